// builders.hpp - the records people write on tags, built from their parts:
// a Wi-Fi network (the Wi-Fi Simple Configuration credential phones join),
// a contact (vCard 3.0), a smart poster (a URI with titles), and an Android
// application record (which app opens the tag). Each throws FormatError
// naming the part that cannot go into the record.
#pragma once

#include "record.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvex::ndef {

enum class WifiAuth {
    open,     // no key
    wpa,      // WPA-Personal, TKIP
    wpa2,     // WPA2-Personal, AES
    wpa_wpa2, // both, TKIP and AES
};

// "open", "wpa", "wpa2", "wpa/wpa2"; nullopt for another word.
std::optional<WifiAuth> wifi_auth(std::string_view name);

struct WifiNetwork {
    Bytes ssid; // 1 to 32 bytes
    WifiAuth auth = WifiAuth::wpa2;
    // A passphrase of 8 to 63 printable ASCII characters or 64 hex digits;
    // none for an open network. A secret: the caller wipes it, and the
    // record's payload, when done.
    Bytes key;
};

// An application/vnd.wfa.wsc record: the version attribute, a credential
// (network index, SSID, authentication and encryption types, network key,
// the broadcast MAC address) and the WFA vendor extension saying version 2.
Record wifi_record(const WifiNetwork &network);

struct Contact {
    std::string name; // the formatted name, required
    std::vector<std::string> phones;
    std::vector<std::string> emails;
    std::vector<std::string> urls;
};

// A text/vcard record of vCard 3.0, lines ended by CR LF, text values
// escaped; no field may hold a control character (a line break would start
// a property of its own).
Record vcard_record(const Contact &contact);

struct Title {
    std::string text;
    std::string language = "en";
};

// A smart poster ("Sp"): the URI record and a Text record per title.
Record smart_poster_record(std::string_view uri,
                           const std::vector<Title> &titles);

// An Android application record: external type android.com:pkg holding the
// package name (dot-separated parts, each a letter then letters, digits or
// '_'; at least two parts).
Record android_app_record(std::string_view package);

} // namespace corvex::ndef
