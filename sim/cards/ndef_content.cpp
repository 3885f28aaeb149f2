// ndef_content.cpp - the NDEF messages of the virtual tags.
#include "ndef_content.hpp"

namespace corvex::sim {

Bytes ndef_message(NdefContent content) {
    switch (content) {
    case NdefContent::url:
        // MB ME SR, well-known "U", prefix 04 (https://)
        return {0xD1, 0x01, 0x13, 0x55, 0x04, 'e', 'x', 'a', 'm', 'p', 'l', 'e',
                '.',  'o',  'r',  'g',  '/',  'c', 'o', 'r', 'v', 'e', 'x'};
    case NdefContent::text:
        // MB ME SR, well-known "T", UTF-8 with the 2-byte language "en"
        return {0xD1, 0x01, 0x11, 0x54, 0x02, 'e', 'n', 'H', 'e', 'l', 'l',
                'o',  ',',  ' ',  'c',  'o',  'r', 'v', 'e', 'x', '!'};
    case NdefContent::blank:
    case NdefContent::empty:
        break;
    }
    return {};
}

Bytes ndef_tlvs(NdefContent content) {
    Bytes tlvs = ndef_message(content);
    const auto length = static_cast<std::uint8_t>(tlvs.size());
    tlvs.insert(tlvs.begin(), {0x03, length});
    tlvs.push_back(0xFE);
    return tlvs;
}

bool parse_ndef_content(std::string_view word, NdefContent &out) {
    if (word == "blank")
        out = NdefContent::blank;
    else if (word == "empty")
        out = NdefContent::empty;
    else if (word == "url")
        out = NdefContent::url;
    else if (word == "text")
        out = NdefContent::text;
    else
        return false;
    return true;
}

} // namespace corvex::sim
