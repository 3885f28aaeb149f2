// catalogue.cpp - the tool's part of each row, family by family in the order
// of the library's header: a help text for each payload field of the
// library's table row, what the reply data is, a summary, and the call of
// the library function with the parsed arguments in place. Names, codes,
// layouts, reply shapes and secrecy come from the library's table.
#include "catalogue.hpp"

#include "command_table.hpp"
#include "corvex.h"

#include <algorithm>
#include <stdexcept>

namespace corvex::tool {

namespace {

// For the functions that copy a fixed-length reply but report no count:
// the count is the one the library takes.
int count_fixed(int result, Out out, std::uint8_t count) {
    // The library call is an argument of count_fixed, so it has already run and filled out.data by
    // the time of this test. A failed call leaves *out.length as the caller set it, so the
    // returned code, not the count, tells whether there is data. When rfRequest returns CORVEX_OK
    // the count becomes 2, the two bytes of the ATQA.
    if (result == CORVEX_OK)
        *out.length = count;
    return result;
}

// The hand-written part of one row, filled by position in bindings(), so a change of member order
// must be made there too. The views own nothing: they point at string literals, the constants
// below or the static text of card_type_modes(), and so stay valid after the vector of bindings is
// gone. helps also counts the fields the library fills in itself; row_of() refuses a row where the
// count differs.
struct Binding {
    std::string_view name;
    std::string_view family;
    std::vector<std::string_view> helps; // one per field of the table row
    std::string_view result;
    std::string_view summary;
    Call call;
};

// Help texts that several rows use stand here once, so that the same field reads alike wherever it
// occurs.
constexpr std::string_view kMode15 =
    "mode byte (request flags), sent unchanged";
constexpr std::string_view kUid15 = "the tag's 8 UID bytes, as inventory gave";
// The value 258 (0x0102) is therefore given as 02 01 00 00. The calls below pass the bytes on as
// parsed and do no conversion.
constexpr std::string_view kValue = "4 value bytes, least significant first";
constexpr std::string_view kPupi = "the card's 4 PUPI bytes from its ATQB";

// "41 ISO 14443 A, 42 ISO 14443 B, 31 ISO 15693", from the header's table.
std::string_view card_type_modes() {
    // Built on the first call and kept, because the returned view, and the rows that hold it as a
    // help text, need the characters to outlive this function.
    static const std::string text = [] {
        std::string t;
// Expanded once per entry of CORVEX_CARD_TYPE_MODES. The separator is empty only while t is, so
// the first entry gives "41 ISO 14443 A" and the second appends ", 42 ISO 14443 B". A mode added
// to the header's list appears in the help without a change here.
#define CORVEX_TOOL_MODE_(name, value, family)                                 \
    t += (t.empty() ? "" : ", ") + hex_byte(value) + " " + family;
        CORVEX_CARD_TYPE_MODES(CORVEX_TOOL_MODE_)
#undef CORVEX_TOOL_MODE_
        return t;
    }();
    return text;
}

// In each call the index given to v.b, v.p and v.n counts the arguments the user types, while
// helps counts every payload field. The two differ where the library fills a field itself:
// rfAnticoll has the help "always 04" for such a field, yet its call takes nothing from Values and
// passes 0. The lambdas capture nothing, which is what lets them convert to the plain function
// pointer Call. Row order matters too, since find_by_code() returns the first row with a code.
std::vector<Binding> bindings() {
    // clang-format off
    return {
    // Reader control.
    {"rfLibver", "reader", {}, "library version",
     "the library's version bytes (no port needed)",
     [](int, const Values &, Out o) { return count_fixed(rfLibver(0, o.data), o, 2); }},
    {"rfInitCom", "reader", {"line-speed code"}, "",
     "open the port, set the line speed (--baud)",
     [](int, const Values &, Out) { return 0; }},
    {"rfAntennaSta", "reader", {"00 off, 01 on"}, "", "switch the antenna",
     [](int d, const Values &v, Out) { return rfAntennaSta(d, v.b(0)); }},
    {"rfInitType", "reader", {card_type_modes()},
     "", "set the reader's card-type mode",
     [](int d, const Values &v, Out) { return rfInitType(d, v.b(0)); }},
    {"rfLight", "reader", {"LED byte, sent unchanged"}, "", "set the LED",
     [](int d, const Values &v, Out) { return rfLight(d, v.b(0)); }},
    {"rfBeep", "reader", {"buzzer byte, sent unchanged"}, "", "sound the buzzer",
     [](int d, const Values &v, Out) { return rfBeep(d, v.b(0)); }},

    // ISO 14443 A and MIFARE Classic.
    {"rfRequest", "14443a", {"26 REQA, 52 WUPA (any other value sends 52)"},
     "ATQA", "request a Type A card",
     [](int d, const Values &v, Out o) { return count_fixed(rfRequest(d, v.b(0), o.data), o, 2); }},
    {"rfAnticoll", "14443a", {"always 04"}, "UID", "anticollision: the card's UID",
     [](int d, const Values &, Out o) { return rfAnticoll(d, 0, o.data, o.length); }},
    {"rfSelect", "14443a", {"the UID from rfAnticoll"}, "SAK",
     "select the card with this UID",
     [](int d, const Values &v, Out o) { return count_fixed(rfSelect(d, v.p(0), v.n(0), o.data), o, 1); }},
    {"rfHalt", "14443a", {}, "", "halt the selected card",
     [](int d, const Values &, Out) { return rfHalt(d); }},
    {"rfM1Authentication1", "14443a", {"60 key A, 61 key B", "block number"}, "",
     "authenticate with the bank of rfDownloadKey",
     [](int d, const Values &v, Out) { return rfM1Authentication1(d, v.b(0), v.b(1)); }},
    {"rfM1Authentication2", "14443a",
     {"60 key A, 61 key B", "block number", "the 6 key bytes"}, "",
     "authenticate a sector with the key given",
     [](int d, const Values &v, Out) { return rfM1Authentication2(d, v.b(0), v.b(1), v.p(2)); }},
    {"rfM1Authentication3", "14443a", {"60 key A, 61 key B", "block number"}, "",
     "authenticate with the pair of rfDownloadKey2",
     [](int d, const Values &v, Out) { return rfM1Authentication3(d, v.b(0), v.b(1)); }},
    {"rfDownloadKey", "14443a", {"mode byte", "96 key bytes"}, "",
     "load a bank of keys into the reader",
     [](int d, const Values &v, Out) { return rfDownloadKey(d, v.b(0), v.p(1)); }},
    {"rfDownloadKey2", "14443a", {"mode byte", "key A then key B"}, "",
     "load one key pair into the reader",
     [](int d, const Values &v, Out) { return rfDownloadKey2(d, v.b(0), v.p(1)); }},
    {"rfM1read", "14443a", {"block number"}, "block data", "read one 16-byte block",
     [](int d, const Values &v, Out o) { return rfM1read(d, v.b(0), o.data, o.length); }},
    {"rfM1readSector", "14443a", {"sector number"}, "sector data",
     "read the 48 data bytes of a sector",
     [](int d, const Values &v, Out o) { return rfM1readSector(d, v.b(0), o.data, o.length); }},
    {"rfM1Write", "14443a", {"block number", "16 bytes"}, "", "write one 16-byte block",
     [](int d, const Values &v, Out) { return rfM1Write(d, v.b(0), v.p(1)); }},
    {"rfM1WriteSector", "14443a", {"sector number", "48 bytes"}, "",
     "write the 48 data bytes of a sector",
     [](int d, const Values &v, Out) { return rfM1WriteSector(d, v.b(0), v.p(1)); }},
    {"rfM1InitVal", "14443a", {"block number", kValue}, "",
     "make a block a value block holding VALUE",
     [](int d, const Values &v, Out) { return rfM1InitVal(d, v.b(0), v.p(1)); }},
    {"rfM1ReadVal", "14443a", {"block number"}, "value", "read a value block's value",
     [](int d, const Values &v, Out o) { return count_fixed(rfM1ReadVal(d, v.b(0), o.data), o, 4); }},
    {"rfM1Decrement", "14443a", {"block number", kValue}, "",
     "subtract VALUE from a value block",
     [](int d, const Values &v, Out) { return rfM1Decrement(d, v.b(0), v.p(1)); }},
    {"rfM1Increment", "14443a", {"block number", kValue}, "",
     "add VALUE to a value block",
     [](int d, const Values &v, Out) { return rfM1Increment(d, v.b(0), v.p(1)); }},
    {"rfM1Restore", "14443a", {"block number"}, "",
     "load a value block into the transfer buffer",
     [](int d, const Values &v, Out) { return rfM1Restore(d, v.b(0)); }},
    {"rfM1Transfer", "14443a", {"block number"}, "",
     "write the transfer buffer into a block",
     [](int d, const Values &v, Out) { return rfM1Transfer(d, v.b(0)); }},

    // Contactless CPU cards and the SAM slot.
    {"rfTypeARst", "cpu", {"52 WUPA, sent unchanged"}, "activation answer",
     "activate a Type A CPU card",
     [](int d, const Values &v, Out o) { return rfTypeARst(d, v.b(0), o.data, o.length); }},
    {"rfCosCommand", "cpu", {"command APDU, 0 to 252 bytes"}, "response",
     "one APDU to the contactless CPU card",
     [](int d, const Values &v, Out o) { return rfCosCommand(d, v.p(0), v.n(0), o.data, o.length); }},
    {"rfClDeselect", "cpu", {}, "", "deselect the contactless CPU card",
     [](int d, const Values &, Out) { return rfClDeselect(d); }},
    {"rfInitSam", "cpu", {"slot parameter, 00"}, "", "prepare the SAM slot",
     [](int d, const Values &v, Out) { return rfInitSam(d, v.b(0)); }},
    {"rfSamRst", "cpu", {}, "ATR", "reset the SAM",
     [](int d, const Values &, Out o) { return rfSamRst(d, o.data, o.length); }},
    {"rfSamCos", "cpu", {"command APDU, 0 to 252 bytes"}, "response",
     "one APDU to the SAM",
     [](int d, const Values &v, Out o) { return rfSamCos(d, v.p(0), v.n(0), o.data, o.length); }},
    {"rfSamRst2", "cpu", {"reset request bytes"}, "ATR",
     "reset the SAM with request bytes",
     [](int d, const Values &v, Out o) { return rfSamRst2(d, v.p(0), v.n(0), o.data, o.length); }},
    {"rfSamCos2", "cpu", {"leading byte", "command APDU, 0 to 251 bytes"},
     "response", "one APDU to the SAM behind a leading byte",
     [](int d, const Values &v, Out o) { return rfSamCos2(d, v.b(0), v.p(1), v.n(1), o.data, o.length); }},

    // ISO 14443 B, ST SRI, FeliCa and name cards.
    {"rfAtqb", "14443b", {"request mode, 00"}, "ATQB", "request a Type B card",
     [](int d, const Values &v, Out o) { return rfAtqb(d, v.b(0), o.data, o.length); }},
    {"rfAttrib", "14443b", {kPupi, "parameter byte"}, "",
     "ATTRIB the Type B card with this PUPI",
     [](int d, const Values &v, Out) { return rfAttrib(d, v.p(0), v.b(1)); }},
    {"rfHltb", "14443b", {kPupi}, "", "HLTB the Type B card with this PUPI",
     [](int d, const Values &v, Out) { return rfHltb(d, v.p(0)); }},
    {"rfTypeBCos", "14443b", {"leading byte", "command APDU, 0 to 251 bytes"},
     "response", "one APDU to the Type B card, leading byte first",
     [](int d, const Values &v, Out o) { return rfTypeBCos(d, v.b(0), v.p(1), v.n(1), o.data, o.length); }},
    {"rfStSelect", "14443b", {}, "chip id", "select an ST SRI card",
     [](int d, const Values &, Out o) { return count_fixed(rfStSelect(d, o.data), o, 1); }},
    {"rfStCompletion", "14443b", {}, "",
     "end the dialogue with the selected ST SRI card",
     [](int d, const Values &, Out) { return rfStCompletion(d); }},
    {"rfSrix4kReadBlock", "14443b", {"block number"}, "block data",
     "read an SRIX4K block",
     [](int d, const Values &v, Out o) { return rfSrix4kReadBlock(d, v.b(0), o.data, o.length); }},
    {"rfSrix4kWriteBlock", "14443b", {"block number", "4 bytes"}, "",
     "write an SRIX4K block",
     [](int d, const Values &v, Out) { return rfSrix4kWriteBlock(d, v.b(0), v.p(1)); }},
    {"rfSrix4kGetUid", "14443b", {}, "UID", "UID of the SRIX4K card",
     [](int d, const Values &, Out o) { return rfSrix4kGetUid(d, o.data, o.length); }},
    {"rfSrix4kWriteLockReg", "14443b", {"lock register"}, "",
     "write the SRIX4K lock register",
     [](int d, const Values &v, Out) { return rfSrix4kWriteLockReg(d, v.b(0)); }},
    {"rfSri512WriteLockReg", "14443b", {"4 lock register bytes"}, "",
     "write the SRI512 lock register",
     [](int d, const Values &v, Out) { return rfSri512WriteLockReg(d, v.p(0)); }},
    {"rfGetNameCardUid", "14443b", {"parameter byte"}, "UID", "UID of a name card",
     [](int d, const Values &v, Out o) { return rfGetNameCardUid(d, v.b(0), o.data, o.length); }},
    {"rfFelicaGetUid", "14443b", {}, "UID", "UID of a FeliCa card",
     [](int d, const Values &, Out o) { return rfFelicaGetUid(d, o.data, o.length); }},

    // MIFARE Ultralight and NTAG.
    {"rfULSelect", "ntag", {}, "UID", "select an Ultralight or NTAG card",
     [](int d, const Values &, Out o) { return rfULSelect(d, o.data, o.length); }},
    {"rfULWrite", "ntag", {"page number", "4 bytes"}, "", "WRITE one page",
     [](int d, const Values &v, Out) { return rfULWrite(d, v.b(0), v.p(1)); }},
    {"rfNFCSelectSector", "ntag", {"sector number"}, "", "SECTOR_SELECT",
     [](int d, const Values &v, Out) { return rfNFCSelectSector(d, v.b(0)); }},
    {"rfNtagGetVersion", "ntag", {}, "version", "GET_VERSION",
     [](int d, const Values &, Out o) { return rfNtagGetVersion(d, o.data, o.length); }},
    {"rfNtagFastRead", "ntag", {"first page", "last page"}, "pages",
     "FAST_READ of pages START to END",
     [](int d, const Values &v, Out o) { return rfNtagFastRead(d, v.b(0), v.b(1), o.data, o.length); }},
    {"rfNtagReadCNT", "ntag", {}, "counter", "READ_CNT",
     [](int d, const Values &, Out o) { return rfNtagReadCNT(d, o.data, o.length); }},
    {"rfNtagPasswordAuth", "ntag", {"4 password bytes"}, "PACK", "PWD_AUTH",
     [](int d, const Values &v, Out o) { return rfNtagPasswordAuth(d, v.p(0), o.data, o.length); }},
    {"rfNtagReadSignature", "ntag", {}, "signature", "READ_SIG",
     [](int d, const Values &, Out o) { return rfNtagReadSignature(d, o.data, o.length); }},

    // ISO 15693 vicinity cards.
    {"ISO15693Inventory", "15693", {}, "flags and UID", "inventory",
     [](int d, const Values &, Out o) { return ISO15693Inventory(d, o.data, o.length); }},
    {"ISO15693StayQuiet", "15693", {kUid15}, "", "stay quiet",
     [](int d, const Values &v, Out) { return ISO15693StayQuiet(d, v.p(0)); }},
    {"ISO15693Select", "15693", {kUid15}, "", "select",
     [](int d, const Values &v, Out) { return ISO15693Select(d, v.p(0)); }},
    {"ISO15693ResetToReady", "15693", {kMode15, kUid15}, "", "reset to ready",
     [](int d, const Values &v, Out) { return ISO15693ResetToReady(d, v.b(0), v.p(1)); }},
    {"ISO15693Read", "15693", {kMode15, kUid15, "block number", "block count"},
     "blocks", "read multiple blocks",
     [](int d, const Values &v, Out o) { return ISO15693Read(d, v.b(0), v.p(1), v.b(2), v.b(3), o.data, o.length); }},
    {"ISO15693Write", "15693", {kMode15, kUid15, "block number", "4 bytes"}, "",
     "write single block",
     [](int d, const Values &v, Out) { return ISO15693Write(d, v.b(0), v.p(1), v.b(2), v.p(3)); }},
    {"ISO15693LockBlock", "15693", {kMode15, kUid15, "block number"}, "",
     "lock block",
     [](int d, const Values &v, Out) { return ISO15693LockBlock(d, v.b(0), v.p(1), v.b(2)); }},
    {"ISO15693WriteAFI", "15693", {kMode15, kUid15, "AFI"}, "", "write AFI",
     [](int d, const Values &v, Out) { return ISO15693WriteAFI(d, v.b(0), v.p(1), v.b(2)); }},
    {"ISO15693LockAFI", "15693", {kMode15, kUid15}, "", "lock AFI",
     [](int d, const Values &v, Out) { return ISO15693LockAFI(d, v.b(0), v.p(1)); }},
    {"ISO15693WriteDSFID", "15693", {kMode15, kUid15, "DSFID"}, "", "write DSFID",
     [](int d, const Values &v, Out) { return ISO15693WriteDSFID(d, v.b(0), v.p(1), v.b(2)); }},
    {"ISO15693LockDSFID", "15693", {kMode15, kUid15}, "", "lock DSFID",
     [](int d, const Values &v, Out) { return ISO15693LockDSFID(d, v.b(0), v.p(1)); }},
    {"ISO15693GetSystemInformation", "15693", {kMode15, kUid15},
     "system information", "get system information",
     [](int d, const Values &v, Out o) { return ISO15693GetSystemInformation(d, v.b(0), v.p(1), o.data, o.length); }},
    {"ISO15693GetBlockSecurity", "15693",
     {kMode15, kUid15, "block number", "block count"}, "security status",
     "get multiple block security status",
     [](int d, const Values &v, Out o) { return ISO15693GetBlockSecurity(d, v.b(0), v.p(1), v.b(2), v.b(3), o.data, o.length); }},
    {"ISO15693SetEasIcode", "15693", {kMode15, kUid15}, "", "set EAS (ICODE)",
     [](int d, const Values &v, Out) { return ISO15693SetEasIcode(d, v.b(0), v.p(1)); }},
    {"ISO15693ResetEasIcode", "15693", {kMode15, kUid15}, "", "reset EAS (ICODE)",
     [](int d, const Values &v, Out) { return ISO15693ResetEasIcode(d, v.b(0), v.p(1)); }},
    {"ISO15693LockEasIcode", "15693", {kMode15, kUid15}, "", "lock EAS (ICODE)",
     [](int d, const Values &v, Out) { return ISO15693LockEasIcode(d, v.b(0), v.p(1)); }},
    {"ISO15693EasAlarmIcode", "15693", {kMode15, kUid15}, "EAS alarm answer",
     "EAS alarm (ICODE)",
     [](int d, const Values &v, Out o) { return ISO15693EasAlarmIcode(d, v.b(0), v.p(1), o.data, o.length); }},
    };
    // clang-format on
}

// An implied field comes out as byte. That shows only in the payload list, because row_of() keeps
// implied fields out of the arguments.
Arg::Kind kind_of(PayloadField::Kind kind) {
    // There is no default label, so a compiler that checks switches over enums can point out a
    // kind added to the library's table. The return after the switch serves byte and implied.
    switch (kind) {
    case PayloadField::fixed:
        return Arg::Kind::fixed;
    case PayloadField::secret:
        return Arg::Kind::secret;
    case PayloadField::variable:
        return Arg::Kind::data;
    case PayloadField::byte:
    case PayloadField::implied:
        break;
    }
    return Arg::Kind::byte;
}

// Reply::none is not among the results: it is left for a row the library's table does not have,
// where row_of() returns before it gets here.
Reply reply_of(ReplyShape shape) {
    switch (shape.kind) {
    case ReplyShape::data:
        return Reply::data;
    case ReplyShape::fixed_length:
        return Reply::fixed_length;
    case ReplyShape::status_only:
        break;
    }
    return Reply::status_only;
}

// The binding on top of the library's row. rfLibver alone puts nothing on
// the line, so the table has no row for it.
Subcommand row_of(const Binding &b) {
    // Start values for a row without a frame: no code, no arguments, Reply::none. The 2 is the
    // number of version bytes, the same count the binding of rfLibver uses; a row found in the
    // library's table has it overwritten below. The initialiser goes by position, so it must
    // follow the member order of Subcommand.
    Subcommand s{b.name, b.family, std::nullopt, {},        {},    Reply::none,
                 2,      false,    b.result,     b.summary, b.call};
    // The name is the only link between the two tables, so a binding has to spell it as the
    // library does. Without a match the code stays empty, and an empty optional equals no byte, so
    // find_by_code() and find_by_request() pass over the row.
    const CommandRow *lib = find_command_row(b.name);
    if (!lib)
        return s;
    // The loop below pairs helps[i] with payload field i, so unequal counts would index past the
    // end or leave a field without its text. That is a mistake in the tables and not in user
    // input, hence logic_error. It surfaces on the first use of catalogue(), whichever subcommand
    // was asked for.
    if (lib->payload().size() != b.helps.size())
        throw std::logic_error(std::string(b.name) +
                               ": one help text per payload field");
    s.code = lib->command.code;
    s.reply = reply_of(lib->command.shape);
    // Has a meaning for fixed-length replies. The bindings state such a count a second time, as
    // the last argument of count_fixed(), so a change in one place needs the same change in the
    // other.
    s.fixed = lib->command.shape.count;
    // Set for the request as a whole, and independent of Arg::Kind::secret, which comes from the
    // kind of a single field.
    s.secret = lib->command.secrecy == Secrecy::wipe_request;
    for (std::size_t i = 0; i < b.helps.size(); ++i) {
        const PayloadField &f = lib->payload()[i];
        // Name, kind and size come from the library and only the help text from the binding. A
        // changed field size there reaches the rows without an edit here, as long as the number of
        // fields stays the same.
        Arg arg{f.name, kind_of(f.kind), f.size, b.helps[i]};
        s.payload.push_back(arg);
        // args is payload minus the implied fields, in the same order. Two things rest on that:
        // the indexes used in the bindings' calls, and payload_is_args(), which compares nothing
        // but the two sizes. rfInitCom, whose one field is the line-speed code the library puts
        // in, ends with one payload entry and no arguments.
        if (f.kind != PayloadField::implied)
            s.args.push_back(arg);
    }
    return s;
}

std::vector<Subcommand> build() {
    std::vector<Subcommand> rows;
    // The temporary vector lives until the loop ends. row_of() copies the views it needs, so no
    // finished row refers to the vector itself.
    for (const Binding &b : bindings())
        rows.push_back(row_of(b));
    return rows;
}

// Byte count of a row's request payload, implied fields included, since they are sent as well. A
// one-byte and a 16-byte field give 17, and no fields give 0.
std::size_t fixed_payload(const Subcommand &s) {
    std::size_t n = 0;
    for (const auto &a : s.payload) {
        // A data field holds anything from 0 to size bytes, so the row has no single count.
        // SIZE_MAX stands for that and matches no real payload, which leaves such a row to the
        // fallback in find_by_request().
        if (a.kind == Arg::Kind::data)
            return SIZE_MAX;
        n += a.size;
    }
    return n;
}

} // namespace

// The rows are const and none is added after the table is built, so the pointers the find
// functions return stay valid and may be kept.
const std::vector<Subcommand> &catalogue() {
    // Initialised by the first call, and once only even with several threads. If build() throws,
    // the table counts as not initialised and the next call builds it again.
    static const std::vector<Subcommand> rows = build();
    return rows;
}

// Goes by args and not by payload, so a field the library fills in is not shown: rfAnticoll comes
// out as its bare name, without a trailing space.
std::string synopsis(const Subcommand &row) {
    std::string s(row.name);
    for (const auto &a : row.args) {
        s += ' ';
        s += a.name;
    }
    return s;
}

// The comparison is exact, case included. An unknown name gives nullptr, which the caller has to
// test before using the row.
const Subcommand *find_subcommand(std::string_view name) {
    for (const auto &s : catalogue())
        if (s.name == name)
            return &s;
    return nullptr;
}

// Where two functions share a code, the one listed first in bindings() is returned. A code no row
// has gives nullptr.
const Subcommand *find_by_code(std::uint8_t code) {
    for (const auto &s : catalogue())
        if (s.code == code)
            return &s;
    return nullptr;
}

const Subcommand *find_by_request(std::uint8_t code, std::size_t payload) {
    // The exact payload count decides between rows with the same code. If two such rows take 17
    // and 49 bytes, a payload of 49 picks the second.
    for (const auto &s : catalogue())
        if (s.code == code && fixed_payload(s) == payload)
            return &s;
    // Reached for rows with a data field, and for a payload whose count fits no row, such as a
    // frame cut short. The first row with the code then stands in; an unknown code gives nullptr.
    return find_by_code(code);
}

} // namespace corvex::tool
