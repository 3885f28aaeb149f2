// bed.hpp - what the catalogue tests share: one scripted reader on a real
// pseudo-terminal with the library's port open on it for the whole test
// program (directly, or through one of the network transports), memory that
// traps on any access, canary-filled output buffers, and one exchange as a test
// sees it (the result and the bytes the reader received).
#pragma once

#include "corvex.h"
#include "network_listener.hpp"
#include "scripted_reader.hpp"
#include "ser2net.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace corvex::test {

using sim::Bytes;
using sim::Step;

// "02 00 1D" -> {0x02, 0x00, 0x1D}; spaces are ignored.
inline Bytes hex(std::string_view text) {
    Bytes out;
    int high = -1;
    for (const char c : text) {
        if (c == ' ') {
            continue;
        }
        const int digit = (c >= '0' && c <= '9')   ? c - '0'
                          : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                          : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                                                   : -1;
        if (digit < 0) {
            ADD_FAILURE() << "not a hex digit in \"" << text << '"';
            return {};
        }
        if (high < 0) {
            high = digit;
        } else {
            out.push_back(static_cast<std::uint8_t>(high * 16 + digit));
            high = -1;
        }
    }
    if (high >= 0) {
        ADD_FAILURE() << "odd number of hex digits in \"" << text << '"';
    }
    return out;
}

inline std::string to_hex(const Bytes &bytes) {
    std::string out;
    char cell[4];
    for (const auto b : bytes) {
        std::snprintf(cell, sizeof cell, "%02X ", b);
        out += cell;
    }
    if (!out.empty()) {
        out.pop_back();
    }
    return out;
}

inline Bytes filled(std::size_t n, std::uint8_t value) {
    return Bytes(n, value);
}

// A page the process may neither read nor write: a pointer into it makes
// the test crash on the first access the library makes through it.
class NoAccess {
  public:
    NoAccess() {
        page_ = mmap(nullptr, page_size(), PROT_NONE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (page_ == MAP_FAILED) {
            page_ = nullptr;
            ADD_FAILURE() << "mmap of a PROT_NONE page failed";
        }
    }
    ~NoAccess() {
        if (page_ != nullptr) {
            munmap(page_, page_size());
        }
    }
    NoAccess(const NoAccess &) = delete;
    NoAccess &operator=(const NoAccess &) = delete;

    unsigned char *get() const { return static_cast<unsigned char *>(page_); }

    static std::size_t page_size() {
        return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    }

  private:
    void *page_ = nullptr;
};

// Input bytes laid out so that they end exactly where a PROT_NONE page
// begins: reading one byte more than the input holds crashes the test.
class GuardedInput {
  public:
    explicit GuardedInput(const Bytes &bytes) : size_(bytes.size()) {
        const std::size_t page = NoAccess::page_size();
        base_ = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base_ == MAP_FAILED || bytes.size() > page) {
            base_ = nullptr;
            ADD_FAILURE() << "cannot lay out a guarded input";
            return;
        }
        auto *first = static_cast<unsigned char *>(base_);
        if (mprotect(first + page, page, PROT_NONE) != 0) {
            ADD_FAILURE() << "mprotect of the guard page failed";
        }
        data_ = first + page - bytes.size();
        if (!bytes.empty()) {
            std::memcpy(data_, bytes.data(), bytes.size());
        }
    }
    ~GuardedInput() {
        if (base_ != nullptr) {
            munmap(base_, 2 * NoAccess::page_size());
        }
    }
    GuardedInput(const GuardedInput &) = delete;
    GuardedInput &operator=(const GuardedInput &) = delete;

    const unsigned char *get() const { return data_; }
    std::size_t size() const { return size_; }

  private:
    void *base_ = nullptr;
    unsigned char *data_ = nullptr;
    std::size_t size_ = 0;
};

// An output buffer and a length byte, both canary-filled, with canary room
// in front of the buffer too, so a write anywhere but the payload shows.
class Outputs {
  public:
    static constexpr std::uint8_t kCanary = 0xA5;
    static constexpr std::uint8_t kLengthCanary = 0x5C;
    static constexpr std::size_t kFront = 16;

    Outputs() {
        buffer_.fill(kCanary);
        length_ = kLengthCanary;
    }

    unsigned char *data() { return buffer_.data() + kFront; }
    unsigned char *length() { return &length_; }

    // Nothing written anywhere.
    ::testing::AssertionResult untouched() const {
        return holds(Bytes{}, kLengthCanary);
    }
    // Exactly `payload` from the first byte of data(), canaries around it,
    // and `length` in the length byte.
    ::testing::AssertionResult holds(const Bytes &payload,
                                     std::uint8_t length) const {
        for (std::size_t i = 0; i < buffer_.size(); ++i) {
            const bool inside = i >= kFront && i - kFront < payload.size();
            const std::uint8_t want = inside ? payload[i - kFront] : kCanary;
            if (buffer_[i] != want) {
                return ::testing::AssertionFailure()
                       << "output byte "
                       << static_cast<long>(i) - static_cast<long>(kFront)
                       << " is " << static_cast<int>(buffer_[i])
                       << ", expected " << static_cast<int>(want);
            }
        }
        if (length_ != length) {
            return ::testing::AssertionFailure()
                   << "length byte is " << static_cast<int>(length_)
                   << ", expected " << static_cast<int>(length);
        }
        return ::testing::AssertionSuccess();
    }

  private:
    std::array<unsigned char, kFront + 512> buffer_{};
    unsigned char length_ = 0;
};

// How the library's port reaches the reader: its pseudo-terminal, or one
// of the network transports through the simulator's listener or a real
// ser2net (the program's --transport=tty|tcp|rfc2217|ser2net-tcp|
// ser2net-rfc2217), so that the whole catalogue runs over each transport.
class Far {
  public:
    explicit Far(std::string transport) : transport_(std::move(transport)) {}

    // The name to open for the reader on `device`.
    std::string reach(const std::string &device) {
        using Protocol = sim::ListenOptions::Protocol;
        using Accepter = testing::Ser2net::Accepter;
        if (transport_ == "tty") {
            return device;
        }
        if (transport_ == "tcp" || transport_ == "rfc2217") {
            sim::ListenOptions options;
            options.protocol =
                transport_ == "tcp" ? Protocol::raw : Protocol::rfc2217;
            listener_ = std::make_unique<sim::NetworkListener>(device, options);
            return listener_->url();
        }
        if (transport_ == "ser2net-tcp" || transport_ == "ser2net-rfc2217") {
            ser2net_ = std::make_unique<testing::Ser2net>(
                device, transport_ == "ser2net-tcp" ? Accepter::raw
                                                    : Accepter::rfc2217);
            return ser2net_->url();
        }
        ADD_FAILURE() << "no transport " << transport_;
        return device;
    }

  private:
    std::string transport_;
    std::unique_ptr<sim::NetworkListener> listener_;
    std::unique_ptr<testing::Ser2net> ser2net_;
};

// The reader every test of a program talks to, and the library's port on it.
class Bed : public ::testing::Environment {
  public:
    explicit Bed(std::string transport) : far_(std::move(transport)) {}

    // A request that finds the script empty gets this status at once, so a
    // request that should not have been sent never costs a time-out.
    static constexpr std::uint8_t kUnscriptedStatus = 0xEE;
    static constexpr std::string_view kSpeedFrame =
        "02 00 00 04 15 10 03 1C 03";

    static Bed &get() { return *instance_; }
    sim::ScriptedReader &reader() { return *reader_; }

    void SetUp() override {
        instance_ = this;
        reader_ = std::make_unique<sim::ScriptedReader>();
        reader_->otherwise(Step::answer(kUnscriptedStatus));
        try {
            name_ = far_.reach(reader_->port());
        } catch (const testing::Ser2net::Unavailable &e) {
            GTEST_SKIP() << e.what();
        }
        ASSERT_EQ(open(), CORVEX_OK) << name_;
    }
    void TearDown() override {
        (void)rfClosePort();
        far_ = Far("tty");
        reader_.reset();
    }

    // Opens the library's port on the reader; the line-speed command is
    // answered with success.
    int open() {
        reader_->expect(Step::reply(0x15, 0x00));
        return rfInitCom(0, name_.c_str(), 19200);
    }

    // Bytes the reader has received so far.
    std::size_t mark() const { return reader_->received().size(); }
    Bytes since(std::size_t mark) const {
        const Bytes all = reader_->received();
        return mark <= all.size()
                   ? Bytes(all.begin() + static_cast<long>(mark), all.end())
                   : Bytes{};
    }

    // Uses up script steps a faulty call left behind, so one fault does not
    // shift the replies of every later test.
    void settle() {
        while (reader_->remaining() > 0 && fd > 0) {
            (void)rfBeep(0, 0x0A);
        }
    }

  private:
    inline static Bed *instance_ = nullptr;
    Far far_;
    std::string name_;
    std::unique_ptr<sim::ScriptedReader> reader_;
};

// One exchange: the reader is told `step`, `call` runs, and the test gets
// the result and every byte the line carried meanwhile.
struct Exchange {
    int result = 0;
    Bytes line;
    std::size_t unscripted = 0; // requests the script did not expect
    std::size_t left = 0;       // script steps the call did not use
};

template <class Call> Exchange exchange(const Step &step, Call &&call) {
    Bed &bed = Bed::get();
    const std::size_t mark = bed.mark();
    const std::size_t unscripted = bed.reader().unscripted();
    bed.reader().expect(step);
    Exchange e;
    e.result = call();
    e.line = bed.since(mark);
    e.unscripted = bed.reader().unscripted() - unscripted;
    e.left = bed.reader().remaining();
    bed.settle();
    return e;
}

// A call that must put nothing on the line: a status-only request behind it
// must be the only thing the reader receives.
template <class Call> Exchange silent_call(Call &&call) {
    Bed &bed = Bed::get();
    const std::size_t mark = bed.mark();
    const std::size_t unscripted = bed.reader().unscripted();
    Exchange e;
    e.result = call();
    bed.reader().expect(Step::answer(0x00));
    EXPECT_EQ(rfBeep(0, 0x0A), CORVEX_OK) << "the request behind it failed";
    e.line = bed.since(mark);
    e.unscripted = bed.reader().unscripted() - unscripted;
    e.left = bed.reader().remaining();
    bed.settle();
    return e;
}

inline const Bytes &beep_frame() {
    static const Bytes frame = hex("02 00 00 04 1D 0A 2B 03");
    return frame;
}

// The library's exported buffers, to show a refused request changed none.
struct Globals {
    int port = fd;
    Bytes send{cSendBuf, cSendBuf + sizeof cSendBuf};
    Bytes rece{cReceBuf, cReceBuf + sizeof cReceBuf};
    Bytes rece_data{cReceDataBuf, cReceDataBuf + sizeof cReceDataBuf};

    bool operator==(const Globals &) const = default;
};

// The whole of a catalogue program's main: its tests with the Bed as their
// one environment, over the transport of --transport= (tty by default).
inline int run_tests_on_bed(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    std::string transport = "tty";
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.starts_with("--transport=")) {
            transport = arg.substr(12);
        }
    }
    ::testing::AddGlobalTestEnvironment(new Bed(transport));
    return RUN_ALL_TESTS();
}

} // namespace corvex::test
