// bed.hpp - the card layer's test bed: a simulated reader served on a real
// pseudo-terminal in this process, opened with corvex_open as new code
// opens a reader, with the cards of every family at hand, the requests the
// reader received, and cards taken out of the field and put back.
//
// The expected values (UIDs in the card layer's order, answers) are written
// here from the simulator's documented cards, not taken from the library.
#pragma once

#include "corvex.h"
#include "reader.hpp"
#include "server.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace corvex::cards_test {

using sim::Bytes;

inline Bytes hex(std::string_view text) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<std::uint8_t>(
            std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
        i += 2;
    }
    return out;
}

inline Bytes bytes(const unsigned char *p, std::size_t n) {
    return Bytes(p, p + n);
}
inline Bytes uid(const corvex_card &c) {
    return bytes(c.uid, c.uid_length);
}

// Every card the simulator has: its default field and SAM, and the NTAG215,
// SRIX4K, FeliCa card and name card it adds on request.
inline sim::ReaderConfig every_card() {
    sim::ReaderConfig c;
    c.ntag = sim::NtagKind::ntag215;
    c.sri = sim::SriKind::srix4k;
    c.felica = true;
    c.name_card = true;
    return c;
}

// Only the cards named true: the rest of every_card() left out.
inline sim::ReaderConfig only(bool classic, bool typea_cpu, bool ntag,
                              bool typeb_cpu, bool sri, bool iso15693,
                              bool uid_cards, bool sam) {
    sim::ReaderConfig c = every_card();
    if (!classic) {
        c.classic.reset();
    }
    c.typea_cpu = typea_cpu;
    if (!ntag) {
        c.ntag.reset();
    }
    c.typeb_cpu = typeb_cpu;
    if (!sri) {
        c.sri.reset();
    }
    c.iso15693 = iso15693;
    c.felica = c.name_card = uid_cards;
    c.sam = sam;
    return c;
}

class Bed : public ::testing::Test {
  protected:
    void start(const sim::ReaderConfig &config = every_card(),
               sim::Faults faults = {}) {
        reader_.emplace(config);
        server_.emplace(*reader_, std::move(faults));
        icdev_ = corvex_open(server_->port().c_str(), 19200);
        ASSERT_GT(icdev_, 0);
        mark();
    }
    void TearDown() override {
        if (icdev_ > 0) {
            corvex_close(icdev_);
        }
        server_.reset();
    }

    // A scan of `flags`; every card it found (it must succeed).
    std::vector<corvex_card> scan(unsigned flags = CORVEX_SCAN_ALL) {
        std::vector<corvex_card> cards(CORVEX_MAX_CARDS);
        std::size_t found = 0;
        const int result =
            corvex_scan(icdev_, cards.data(), cards.size(), &found, flags);
        EXPECT_EQ(result, CORVEX_OK);
        cards.resize(result == CORVEX_OK ? found : 0);
        return cards;
    }
    // The one card a scan of one probe finds.
    corvex_card one(unsigned flag) {
        auto cards = scan(flag);
        EXPECT_EQ(cards.size(), 1u) << "probe " << flag;
        return cards.empty() ? corvex_card{} : cards[0];
    }

    // Forgets the requests made so far; sent() gives those after it.
    void mark() { mark_ = server_->requests().size(); }
    // The command codes of the requests since mark(), in order.
    Bytes sent() const {
        Bytes codes;
        const auto all = server_->requests();
        for (std::size_t i = mark_; i < all.size(); ++i) {
            codes.push_back(all[i].code);
        }
        return codes;
    }

    bool remove(sim::Place place) {
        return server_->inspect<sim::VirtualReader>(
            [&](sim::VirtualReader &r) { return r.remove(place); });
    }
    bool insert(sim::Place place) {
        return server_->inspect<sim::VirtualReader>(
            [&](sim::VirtualReader &r) { return r.insert(place); });
    }

    int icdev_ = 0;
    std::optional<sim::VirtualReader> reader_;
    std::optional<sim::Server> server_;
    std::size_t mark_ = 0;
};

} // namespace corvex::cards_test
