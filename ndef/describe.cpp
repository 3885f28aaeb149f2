// describe.cpp - the text and JSON forms of records.
#include "describe.hpp"

#include "content.hpp"
#include "json.hpp"
#include "text.hpp"

namespace corvex::ndef {

namespace {

// Renders records as indented text or as JSON. describe_record and record_json each decode the
// record and pass the resulting variant to a visitor, TextForm or JsonForm, which needs an
// overload for every alternative, so a content type added to the variant must be handled in both
// before this compiles. A record that failed to decode arrives as raw content with a problem, and
// both forms then give its bytes as well as the reason. message_json strings the single JSON
// objects together.
constexpr std::size_t hex_line_bytes = 32;

// The switch has no default, so a compiler can warn when an enumerator is added. The reserved
// value breaks out to the return below, which also catches any value outside the enumeration.
std::string kind_of(Tnf tnf) {
    switch (tnf) {
    case Tnf::empty:
        return "empty record";
    case Tnf::well_known:
        return "well-known type";
    case Tnf::media:
        return "MIME";
    case Tnf::absolute_uri:
        return "absolute URI";
    case Tnf::external:
        return "external type";
    case Tnf::unknown:
        return "unknown type";
    case Tnf::unchanged:
        return "unchanged type";
    case Tnf::reserved:
        break;
    }
    return "reserved TNF 7";
}

// "(n bytes): hex" on the line itself when short, else below it.
std::string hex_block(View payload) {
    if (payload.empty())
        return " (no payload)\n";
    // 32 bytes still fit on the record's own line; 33 give a block of two lines, one of 32 bytes
    // and one of 1.
    if (payload.size() <= hex_line_bytes)
        return " (" + counted(payload.size(), "byte") +
               "): " + to_hex(payload) + "\n";
    std::string out = " (" + counted(payload.size(), "byte") + "):\n";
    // The last line may be short, and subspan must not be asked for more than is left, hence the
    // minimum.
    for (std::size_t at = 0; at < payload.size(); at += hex_line_bytes)
        out += "  " +
               to_hex(payload.subspan(
                   at, std::min(hex_line_bytes, payload.size() - at))) +
               "\n";
    return out;
}

// Puts two spaces before each line and ends with exactly one added newline if the text had none:
// "a\nb" becomes "  a\n  b\n".
std::string indented(const std::string &text) {
    std::string out = "  ";
    for (std::size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        // A newline that ends the text gets no indent after it, which would leave a stray line of
        // spaces.
        if (text[i] == '\n' && i + 1 < text.size())
            out += "  ";
    }
    // back() needs a non-empty string; the two leading spaces guarantee that even for empty text.
    if (out.back() != '\n')
        out += '\n';
    return out;
}

// Shared by text records and poster titles, giving "(en): Hello" or "(en, UTF-16): Hello". It adds
// no newline; the callers do.
std::string title_line(const TextContent &t) {
    return "(" + printable(t.language) + (t.utf16 ? ", UTF-16" : "") +
           "): " + printable(t.text);
}

// The newline comes from hex_block, in each of its three cases.
std::string raw_line(const Record &r) {
    std::string line = kind_of(r.tnf);
    if (!r.type.empty())
        line += " " + printable_bytes(r.type);
    return line + hex_block(r.payload);
}

// Every overload returns whole lines with their final newline, because describe_record appends
// further lines directly. The record is held by reference, for the type and payload that the
// decoded content does not carry, and must outlive the visitor.
struct TextForm {
    const Record &r;
    std::string operator()(const RawContent &) const { return raw_line(r); }
    std::string operator()(const UriContent &u) const {
        return "URI " + printable(u.uri) + "\n";
    }
    std::string operator()(const TextContent &t) const {
        return "text " + title_line(t) + "\n";
    }
    std::string operator()(const SmartPosterContent &sp) const {
        std::string out = "smart poster " + printable(sp.uri) + "\n";
        for (const TextContent &t : sp.titles)
            out += "  title " + title_line(t) + "\n";
        // Tests whether the value is present, not whether it is non-zero: action 0 still prints
        // "do", and a size of 0 is still listed.
        if (sp.action)
            out += "  action: " + poster_action(*sp.action) + "\n";
        if (sp.size)
            out += "  size: " + counted(*sp.size, "byte") + "\n";
        if (!sp.type.empty())
            out += "  type: " + printable(sp.type) + "\n";
        for (const Bytes &icon : sp.icons)
            out += "  icon: " + printable_bytes(icon) + "\n";
        return out;
    }
    std::string operator()(const MimeText &m) const {
        // The count is of payload bytes, which differs from the number of characters once the text
        // leaves ASCII.
        return "MIME " + printable_bytes(r.type) + " (" +
               counted(r.payload.size(), "byte") + "):\n" +
               indented(printable(m.text, true));
    }
    std::string operator()(const WifiContent &w) const {
        std::string out =
            "Wi-Fi configuration (" + printable_bytes(r.type) + ")\n";
        for (const WifiCredential &c : w.credentials) {
            out += "  network " + printable_bytes(c.ssid);
            // Empty when the credential lacked the attribute or had none of its bits set; the line
            // then leaves that part out.
            if (!c.authentication.empty())
                out += ", " + c.authentication;
            if (!c.encryption.empty())
                out += ", encryption " + c.encryption;
            out += ", network key of " + counted(c.key_length, "byte") +
                   " (not shown)\n";
            if (!c.mac.empty())
                out += "  MAC address " + to_hex(c.mac) + "\n";
        }
        return out;
    }
};

// Adds members to the caller's object, behind those record_json has already written. The overloads
// can be const because the object is held by reference. Raw content adds nothing, as its type and
// payload are there already.
struct JsonForm {
    JsonObject &o;
    void operator()(const RawContent &) const {}
    void operator()(const UriContent &u) const { o.add_string("uri", u.uri); }
    void operator()(const TextContent &t) const {
        o.add_string("text", t.text)
            .add_string("language", t.language)
            .add_string("encoding", t.utf16 ? "UTF-16" : "UTF-8");
    }
    void operator()(const SmartPosterContent &sp) const {
        o.add_string("uri", sp.uri);
        JsonArray titles;
        for (const TextContent &t : sp.titles)
            titles.add(JsonObject()
                           .add_string("language", t.language)
                           .add_string("text", t.text)
                           .str());
        // Titles and icons are written even when there are none, so a reader can rely on both
        // members; action, size and target type appear only when the poster has them.
        o.add("titles", titles.str());
        if (sp.action)
            o.add_string("action", poster_action(*sp.action));
        if (sp.size)
            o.add_number("size", *sp.size);
        // Named apart from "type", which the same object already uses for the record's own type.
        if (!sp.type.empty())
            o.add_string("target_type", sp.type);
        JsonArray icons;
        for (const Bytes &icon : sp.icons)
            icons.add(JsonObject().add_text_or_hex("type", icon).str());
        o.add("icons", icons.str());
    }
    void operator()(const MimeText &m) const { o.add_string("text", m.text); }
    void operator()(const WifiContent &w) const {
        JsonArray list;
        // Each credential gets all five members, present on the card or not, unlike the text form,
        // which omits empty ones.
        for (const WifiCredential &c : w.credentials)
            list.add(JsonObject()
                         .add_text_or_hex("ssid", c.ssid)
                         .add_string("authentication", c.authentication)
                         .add_string("encryption", c.encryption)
                         .add_number("network_key_length", c.key_length)
                         .add_string("mac", to_hex(c.mac))
                         .str());
        o.add("wifi", list.str());
    }
};

} // namespace

std::string describe_record(const Record &record, std::size_t number) {
    const Content content = decode(record);
    std::string out = "record " + std::to_string(number) + ": ";
    // An empty record is caught before the visitor, since raw_line would add a needless "(no
    // payload)" to it.
    out += record.tnf == Tnf::empty
               ? "empty record\n"
               : std::visit(TextForm{record}, content.value);
    if (!record.id.empty())
        out += "  ID " + printable_bytes(record.id) + "\n";
    // Follows the raw bytes, so the reader sees both what was there and why it did not decode.
    if (!content.problem.empty())
        out += "  not a valid " + printable_bytes(record.type) +
               " record: " + printable(content.problem) + "\n";
    return out;
}

std::string record_json(const Record &record) {
    const Content content = decode(record);
    JsonObject o;
    o.add_string("tnf", tnf_name(record.tnf))
        .add_text_or_hex("type", record.type)
        .add_text_or_hex("id", record.id)
        .add_number("payload_length", record.payload.size());
    // The payload of a decoded Wi-Fi record contains the network key itself, which the hex would
    // give away; its length is still reported.
    if (!std::holds_alternative<WifiContent>(content.value))
        o.add_string("payload", to_hex(record.payload));
    std::visit(JsonForm{o}, content.value);
    if (!content.problem.empty())
        o.add_string("error", content.problem);
    return o.str();
}

// Keeps the order of the message. A record that does not decode still gets its object, with an
// "error" member, and the ones after it follow as usual.
std::string message_json(const Message &message) {
    JsonArray out;
    for (const Record &r : message)
        out.add(record_json(r));
    return out.str();
}

} // namespace corvex::ndef
