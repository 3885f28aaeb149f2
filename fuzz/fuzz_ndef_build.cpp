// fuzz_ndef_build.cpp - the record builders from parts cut out of the
// input: a Wi-Fi network, a contact, a smart poster and an Android
// application record. Whatever a builder accepts is a message that parses
// back, and decodes to the parts it was built from.
#include "fuzz_support.hpp"

#include "builders.hpp"
#include "content.hpp"
#include "record.hpp"

#include <string>
#include <variant>

namespace {

using namespace corvex::ndef;

// Cuts the input into parts at each 00 byte.
std::vector<std::string> parts_of(const std::uint8_t *data, std::size_t size) {
    std::vector<std::string> parts(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            parts.emplace_back();
        else
            parts.back() += static_cast<char>(data[i]);
    }
    return parts;
}

// The part at `i`, or an empty one.
const std::string &part(const std::vector<std::string> &parts, std::size_t i) {
    static const std::string none;
    return i < parts.size() ? parts[i] : none;
}

Bytes bytes_of(const std::string &s) {
    return Bytes(s.begin(), s.end());
}

// A built record: the message it makes parses back to it.
const Record *round_trip(const Record &r, Message &out) {
    out = parse_message(build_message({r}));
    corvex::fuzz::check(out.size() == 1 && out[0] == r,
                        "a built record parses back to itself");
    return &out[0];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
    if (size < 1)
        return 0;
    const auto copy = corvex::fuzz::exact_copy(data + 1, size - 1);
    const auto parts = parts_of(copy.get(), size - 1);
    Message parsed;
    try {
        switch (data[0] % 4) {
        case 0: {
            const auto auth = wifi_auth(part(parts, 1));
            WifiNetwork n{bytes_of(part(parts, 0)),
                          auth.value_or(WifiAuth::wpa2),
                          bytes_of(part(parts, 2))};
            const Record *r = round_trip(wifi_record(n), parsed);
            const Content c = decode(*r);
            const auto *wifi = std::get_if<WifiContent>(&c.value);
            corvex::fuzz::check(wifi && wifi->credentials.size() == 1 &&
                                    wifi->credentials[0].ssid == n.ssid &&
                                    wifi->credentials[0].key_length ==
                                        n.key.size(),
                                "a Wi-Fi record decodes to its SSID and key");
            break;
        }
        case 1: {
            Contact contact{part(parts, 0),
                            {part(parts, 1)},
                            {part(parts, 2)},
                            {part(parts, 3)}};
            const Record *r = round_trip(vcard_record(contact), parsed);
            const Content c = decode(*r);
            const auto *text = std::get_if<MimeText>(&c.value);
            corvex::fuzz::check(text &&
                                    text->text.starts_with("BEGIN:VCARD\r\n") &&
                                    text->text.ends_with("END:VCARD\r\n"),
                                "a vCard decodes as one card of text");
            // Each field is one line: no line break got in.
            std::size_t lines = 0;
            for (char ch : text->text)
                lines += ch == '\n';
            corvex::fuzz::check(lines == 8, "a vCard has its eight lines");
            break;
        }
        case 2: {
            std::vector<Title> titles;
            for (std::size_t i = 1; i + 1 < parts.size() && i < 7; i += 2)
                titles.push_back({parts[i], parts[i + 1]});
            const Record *r =
                round_trip(smart_poster_record(part(parts, 0), titles), parsed);
            const Content c = decode(*r);
            const auto *sp = std::get_if<SmartPosterContent>(&c.value);
            corvex::fuzz::check(sp && sp->uri == part(parts, 0) &&
                                    sp->titles.size() == titles.size(),
                                "a smart poster decodes to its URI and titles");
            break;
        }
        default: {
            const Record *r =
                round_trip(android_app_record(part(parts, 0)), parsed);
            corvex::fuzz::check(r->payload == bytes_of(part(parts, 0)),
                                "an application record holds the package");
            break;
        }
        }
    } catch (const FormatError &) {
        // Refused parts: fine, as long as nothing was built of them.
    }
    return 0;
}
