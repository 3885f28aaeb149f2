// catalogue.cpp - the rows of the subcommand table, family by family, in
// the order of the library's header. A row's call is the library function
// with the parsed arguments in place; everything else is data.
#include "catalogue.hpp"

#include "corvex.h"

#include <algorithm>

namespace corvex::tool {

namespace {

using K = Arg::Kind;

Arg byte(std::string_view name, std::string_view help) {
    return {name, K::byte, 1, help};
}
Arg bytes(std::string_view name, std::uint8_t size, std::string_view help) {
    return {name, K::fixed, size, help};
}
Arg secret(std::string_view name, std::uint8_t size, std::string_view help) {
    return {name, K::secret, size, help};
}
Arg data(std::string_view name, std::uint8_t max, std::string_view help) {
    return {name, K::data, max, help};
}

const Arg kBlock = byte("BLOCK", "block number");
const Arg kMode15 = byte("MODE", "mode byte (request flags), sent unchanged");
const Arg kUid15 = bytes("UID", 8, "the tag's 8 UID bytes, as inventory gave");
const Arg kValue = bytes("VALUE", 4, "4 value bytes, least significant first");
const Arg kApdu = data("APDU", 252, "command APDU, 0 to 252 bytes");
const Arg kApdu1 = data("APDU", 251, "command APDU, 0 to 251 bytes");
const Arg kPupi = bytes("PUPI", 4, "the card's 4 PUPI bytes from its ATQB");

// For the functions that copy a data reply but report no count: the count
// is the reply's own, in the frame the library just accepted.
int count_from_reply(int result, Out out) {
    if (result == CORVEX_OK)
        *out.length = static_cast<std::uint8_t>(cReceBuf[2] - 3);
    return result;
}
int count_fixed(int result, Out out, std::uint8_t count) {
    if (result == CORVEX_OK)
        *out.length = count;
    return result;
}

std::vector<Subcommand> build() {
    using R = Reply;
    // clang-format off
    return {
    // Reader control.
    {"rfLibver", "reader", std::nullopt, {}, std::nullopt, R::none, 2,
     "library version", "the library's version bytes (no port needed)",
     [](const Values &, Out o) { return count_fixed(rfLibver(0, o.data), o, 2); }},
    {"rfInitCom", "reader", 0x15, {}, std::vector{byte("SPEED", "line-speed code")},
     R::status_only, 0, "", "open the port, set the line speed (--baud)",
     [](const Values &, Out) { return 0; }},
    {"rfAntennaSta", "reader", 0x05, {byte("STATE", "00 off, 01 on")}, {},
     R::status_only, 0, "", "switch the antenna",
     [](const Values &v, Out) { return rfAntennaSta(0, v.b(0)); }},
    {"rfInitType", "reader", 0x3A,
     {byte("TYPE", "41 ISO 14443 A, 42 ISO 14443 B, 31 ISO 15693")}, {},
     R::status_only, 0, "", "set the reader's card-type mode",
     [](const Values &v, Out) { return rfInitType(0, v.b(0)); }},
    {"rfLight", "reader", 0x6A, {byte("LIGHT", "LED byte, sent unchanged")}, {},
     R::status_only, 0, "", "set the LED",
     [](const Values &v, Out) { return rfLight(0, v.b(0)); }},
    {"rfBeep", "reader", 0x1D, {byte("BEEP", "buzzer byte, sent unchanged")}, {},
     R::status_only, 0, "", "sound the buzzer",
     [](const Values &v, Out) { return rfBeep(0, v.b(0)); }},

    // ISO 14443 A and MIFARE Classic.
    {"rfRequest", "14443a", 0x46,
     {byte("MODE", "26 REQA, 52 WUPA (any other value sends 52)")}, {},
     R::data, 0, "ATQA", "request a Type A card",
     [](const Values &v, Out o) { return count_from_reply(rfRequest(0, v.b(0), o.data), o); }},
    {"rfAnticoll", "14443a", 0x47, {}, std::vector{byte("LEVEL", "always 04")},
     R::data, 0, "UID", "anticollision: the card's UID",
     [](const Values &, Out o) { return rfAnticoll(0, 0, o.data, o.length); }},
    {"rfSelect", "14443a", 0x48, {data("UID", 252, "the UID from rfAnticoll")}, {},
     R::data, 0, "SAK", "select the card with this UID",
     [](const Values &v, Out o) { return count_from_reply(rfSelect(0, v.p(0), v.n(0), o.data), o); }},
    {"rfHalt", "14443a", 0x29, {}, {}, R::status_only, 0, "",
     "halt the selected card",
     [](const Values &, Out) { return rfHalt(0); }},
    {"rfM1Authentication1", "14443a", 0x49,
     {byte("MODE", "60 key A, 61 key B"), kBlock}, {}, R::status_only, 0, "",
     "authenticate with the bank of rfDownloadKey",
     [](const Values &v, Out) { return rfM1Authentication1(0, v.b(0), v.b(1)); }},
    {"rfM1Authentication2", "14443a", 0x4A,
     {byte("MODE", "60 key A, 61 key B"), kBlock, secret("KEY", 6, "the 6 key bytes")},
     {}, R::status_only, 0, "", "authenticate a sector with the key given",
     [](const Values &v, Out) { return rfM1Authentication2(0, v.b(0), v.b(1), v.p(2)); }},
    {"rfM1Authentication3", "14443a", 0x84,
     {byte("MODE", "60 key A, 61 key B"), kBlock}, {}, R::status_only, 0, "",
     "authenticate with the pair of rfDownloadKey2",
     [](const Values &v, Out) { return rfM1Authentication3(0, v.b(0), v.b(1)); }},
    {"rfDownloadKey", "14443a", 0x2A,
     {byte("MODE", "mode byte"), secret("KEYS", 96, "96 key bytes")}, {},
     R::status_only, 0, "", "load a bank of keys into the reader",
     [](const Values &v, Out) { return rfDownloadKey(0, v.b(0), v.p(1)); }},
    {"rfDownloadKey2", "14443a", 0x83,
     {byte("MODE", "mode byte"), secret("KEYS", 12, "key A then key B")}, {},
     R::status_only, 0, "", "load one key pair into the reader",
     [](const Values &v, Out) { return rfDownloadKey2(0, v.b(0), v.p(1)); }},
    {"rfM1read", "14443a", 0x4B, {kBlock}, {}, R::fixed_length, 16,
     "block data", "read one 16-byte block",
     [](const Values &v, Out o) { return rfM1read(0, v.b(0), o.data, o.length); }},
    {"rfM1readSector", "14443a", 0x22, {byte("SECTOR", "sector number")}, {},
     R::fixed_length, 48, "sector data", "read the 48 data bytes of a sector",
     [](const Values &v, Out o) { return rfM1readSector(0, v.b(0), o.data, o.length); }},
    {"rfM1Write", "14443a", 0x4C, {kBlock, bytes("DATA", 16, "16 bytes")}, {},
     R::status_only, 0, "", "write one 16-byte block",
     [](const Values &v, Out) { return rfM1Write(0, v.b(0), v.p(1)); }},
    {"rfM1WriteSector", "14443a", 0x4C,
     {byte("SECTOR", "sector number"), bytes("DATA", 48, "48 bytes")}, {},
     R::status_only, 0, "", "write the 48 data bytes of a sector",
     [](const Values &v, Out) { return rfM1WriteSector(0, v.b(0), v.p(1)); }},
    {"rfM1InitVal", "14443a", 0x4D, {kBlock, kValue}, {}, R::status_only, 0, "",
     "make a block a value block holding VALUE",
     [](const Values &v, Out) { return rfM1InitVal(0, v.b(0), v.p(1)); }},
    {"rfM1ReadVal", "14443a", 0x4E, {kBlock}, {}, R::fixed_length, 4, "value",
     "read a value block's value",
     [](const Values &v, Out o) { return count_fixed(rfM1ReadVal(0, v.b(0), o.data), o, 4); }},
    {"rfM1Decrement", "14443a", 0x4F, {kBlock, kValue}, {}, R::status_only, 0, "",
     "subtract VALUE from a value block",
     [](const Values &v, Out) { return rfM1Decrement(0, v.b(0), v.p(1)); }},
    {"rfM1Increment", "14443a", 0x50, {kBlock, kValue}, {}, R::status_only, 0, "",
     "add VALUE to a value block",
     [](const Values &v, Out) { return rfM1Increment(0, v.b(0), v.p(1)); }},
    {"rfM1Restore", "14443a", 0x51, {kBlock}, {}, R::status_only, 0, "",
     "load a value block into the transfer buffer",
     [](const Values &v, Out) { return rfM1Restore(0, v.b(0)); }},
    {"rfM1Transfer", "14443a", 0x52, {kBlock}, {}, R::status_only, 0, "",
     "write the transfer buffer into a block",
     [](const Values &v, Out) { return rfM1Transfer(0, v.b(0)); }},

    // Contactless CPU cards and the SAM slot.
    {"rfTypeARst", "cpu", 0x53, {byte("MODE", "52 WUPA, sent unchanged")}, {},
     R::data, 0, "activation answer", "activate a Type A CPU card",
     [](const Values &v, Out o) { return rfTypeARst(0, v.b(0), o.data, o.length); }},
    {"rfCosCommand", "cpu", 0x54, {kApdu}, {}, R::data, 0, "response",
     "one APDU to the contactless CPU card",
     [](const Values &v, Out o) { return rfCosCommand(0, v.p(0), v.n(0), o.data, o.length); }},
    {"rfClDeselect", "cpu", 0x6B, {}, {}, R::status_only, 0, "",
     "deselect the contactless CPU card",
     [](const Values &, Out) { return rfClDeselect(0); }},
    {"rfInitSam", "cpu", 0x36, {byte("PARAM", "slot parameter, 00")}, {},
     R::status_only, 0, "", "prepare the SAM slot",
     [](const Values &v, Out) { return rfInitSam(0, v.b(0)); }},
    {"rfSamRst", "cpu", 0x37, {}, {}, R::data, 0, "ATR", "reset the SAM",
     [](const Values &, Out o) { return rfSamRst(0, o.data, o.length); }},
    {"rfSamCos", "cpu", 0x38, {kApdu}, {}, R::data, 0, "response",
     "one APDU to the SAM",
     [](const Values &v, Out o) { return rfSamCos(0, v.p(0), v.n(0), o.data, o.length); }},
    {"rfSamRst2", "cpu", 0x19, {data("REQUEST", 252, "reset request bytes")}, {},
     R::data, 0, "ATR", "reset the SAM with request bytes",
     [](const Values &v, Out o) { return rfSamRst2(0, v.p(0), v.n(0), o.data, o.length); }},
    {"rfSamCos2", "cpu", 0x1A, {byte("PARAM", "leading byte"), kApdu1}, {},
     R::data, 0, "response", "one APDU to the SAM behind a leading byte",
     [](const Values &v, Out o) { return rfSamCos2(0, v.b(0), v.p(1), v.n(1), o.data, o.length); }},

    // ISO 14443 B, ST SRI, FeliCa and name cards.
    {"rfAtqb", "14443b", 0x3B, {byte("MODE", "request mode, 00")}, {}, R::data, 0,
     "ATQB", "request a Type B card",
     [](const Values &v, Out o) { return rfAtqb(0, v.b(0), o.data, o.length); }},
    {"rfAttrib", "14443b", 0x55, {kPupi, byte("PARAM", "parameter byte")}, {},
     R::status_only, 0, "", "ATTRIB the Type B card with this PUPI",
     [](const Values &v, Out) { return rfAttrib(0, v.p(0), v.b(1)); }},
    {"rfHltb", "14443b", 0x3D, {kPupi}, {}, R::status_only, 0, "",
     "HLTB the Type B card with this PUPI",
     [](const Values &v, Out) { return rfHltb(0, v.p(0)); }},
    {"rfTypeBCos", "14443b", 0x3C, {byte("PARAM", "leading byte"), kApdu1}, {},
     R::data, 0, "response", "one APDU to the Type B card, leading byte first",
     [](const Values &v, Out o) { return rfTypeBCos(0, v.b(0), v.p(1), v.n(1), o.data, o.length); }},
    {"rfStSelect", "14443b", 0x60, {}, {}, R::fixed_length, 1, "chip id",
     "select an ST SRI card",
     [](const Values &, Out o) { return count_fixed(rfStSelect(0, o.data), o, 1); }},
    {"rfStCompletion", "14443b", 0x61, {}, {}, R::status_only, 0, "",
     "end the dialogue with the selected ST SRI card",
     [](const Values &, Out) { return rfStCompletion(0); }},
    {"rfSrix4kReadBlock", "14443b", 0x65, {kBlock}, {}, R::data, 0, "block data",
     "read an SRIX4K block",
     [](const Values &v, Out o) { return rfSrix4kReadBlock(0, v.b(0), o.data, o.length); }},
    {"rfSrix4kWriteBlock", "14443b", 0x66, {kBlock, bytes("DATA", 4, "4 bytes")},
     {}, R::status_only, 0, "", "write an SRIX4K block",
     [](const Values &v, Out) { return rfSrix4kWriteBlock(0, v.b(0), v.p(1)); }},
    {"rfSrix4kGetUid", "14443b", 0x68, {}, {}, R::data, 0, "UID",
     "UID of the SRIX4K card",
     [](const Values &, Out o) { return rfSrix4kGetUid(0, o.data, o.length); }},
    {"rfSrix4kWriteLockReg", "14443b", 0x69, {byte("LOCKREG", "lock register")},
     {}, R::status_only, 0, "", "write the SRIX4K lock register",
     [](const Values &v, Out) { return rfSrix4kWriteLockReg(0, v.b(0)); }},
    {"rfSri512WriteLockReg", "14443b", 0x6C,
     {bytes("LOCKREG", 4, "4 lock register bytes")}, {}, R::status_only, 0, "",
     "write the SRI512 lock register",
     [](const Values &v, Out) { return rfSri512WriteLockReg(0, v.p(0)); }},
    {"rfGetNameCardUid", "14443b", 0x82, {byte("PARAM", "parameter byte")}, {},
     R::data, 0, "UID", "UID of a name card",
     [](const Values &v, Out o) { return rfGetNameCardUid(0, v.b(0), o.data, o.length); }},
    {"rfFelicaGetUid", "14443b", 0x81, {}, {}, R::data, 0, "UID",
     "UID of a FeliCa card",
     [](const Values &, Out o) { return rfFelicaGetUid(0, o.data, o.length); }},

    // MIFARE Ultralight and NTAG.
    {"rfULSelect", "ntag", 0x33, {}, {}, R::data, 0, "UID",
     "select an Ultralight or NTAG card",
     [](const Values &, Out o) { return rfULSelect(0, o.data, o.length); }},
    {"rfULWrite", "ntag", 0x35, {byte("PAGE", "page number"), bytes("DATA", 4, "4 bytes")},
     {}, R::status_only, 0, "", "WRITE one page",
     [](const Values &v, Out) { return rfULWrite(0, v.b(0), v.p(1)); }},
    {"rfNFCSelectSector", "ntag", 0x86, {byte("SECTOR", "sector number")}, {},
     R::status_only, 0, "", "SECTOR_SELECT",
     [](const Values &v, Out) { return rfNFCSelectSector(0, v.b(0)); }},
    {"rfNtagGetVersion", "ntag", 0x87, {}, {}, R::data, 0, "version",
     "GET_VERSION",
     [](const Values &, Out o) { return rfNtagGetVersion(0, o.data, o.length); }},
    {"rfNtagFastRead", "ntag", 0x88,
     {byte("START", "first page"), byte("END", "last page")}, {}, R::data, 0,
     "pages", "FAST_READ of pages START to END",
     [](const Values &v, Out o) { return rfNtagFastRead(0, v.b(0), v.b(1), o.data, o.length); }},
    {"rfNtagReadCNT", "ntag", 0x89, {}, {}, R::data, 0, "counter", "READ_CNT",
     [](const Values &, Out o) { return rfNtagReadCNT(0, o.data, o.length); }},
    {"rfNtagPasswordAuth", "ntag", 0x8A, {secret("PASSWORD", 4, "4 password bytes")},
     {}, R::data, 0, "PACK", "PWD_AUTH",
     [](const Values &v, Out o) { return rfNtagPasswordAuth(0, v.p(0), o.data, o.length); }},
    {"rfNtagReadSignature", "ntag", 0x8B, {}, {}, R::data, 0, "signature",
     "READ_SIG",
     [](const Values &, Out o) { return rfNtagReadSignature(0, o.data, o.length); }},

    // ISO 15693 vicinity cards.
    {"ISO15693Inventory", "15693", 0x70, {}, {}, R::data, 0, "flags and UID",
     "inventory",
     [](const Values &, Out o) { return ISO15693Inventory(0, o.data, o.length); }},
    {"ISO15693StayQuiet", "15693", 0x71, {kUid15}, {}, R::status_only, 0, "",
     "stay quiet",
     [](const Values &v, Out) { return ISO15693StayQuiet(0, v.p(0)); }},
    {"ISO15693Select", "15693", 0x72, {kUid15}, {}, R::status_only, 0, "",
     "select",
     [](const Values &v, Out) { return ISO15693Select(0, v.p(0)); }},
    {"ISO15693ResetToReady", "15693", 0x73, {kMode15, kUid15}, {},
     R::status_only, 0, "", "reset to ready",
     [](const Values &v, Out) { return ISO15693ResetToReady(0, v.b(0), v.p(1)); }},
    {"ISO15693Read", "15693", 0x74,
     {kMode15, kUid15, kBlock, byte("COUNT", "block count")}, {}, R::data, 0,
     "blocks", "read multiple blocks",
     [](const Values &v, Out o) { return ISO15693Read(0, v.b(0), v.p(1), v.b(2), v.b(3), o.data, o.length); }},
    {"ISO15693Write", "15693", 0x75,
     {kMode15, kUid15, kBlock, bytes("DATA", 4, "4 bytes")}, {},
     R::status_only, 0, "", "write single block",
     [](const Values &v, Out) { return ISO15693Write(0, v.b(0), v.p(1), v.b(2), v.p(3)); }},
    {"ISO15693LockBlock", "15693", 0x76, {kMode15, kUid15, kBlock}, {},
     R::status_only, 0, "", "lock block",
     [](const Values &v, Out) { return ISO15693LockBlock(0, v.b(0), v.p(1), v.b(2)); }},
    {"ISO15693WriteAFI", "15693", 0x77, {kMode15, kUid15, byte("AFI", "AFI")},
     {}, R::status_only, 0, "", "write AFI",
     [](const Values &v, Out) { return ISO15693WriteAFI(0, v.b(0), v.p(1), v.b(2)); }},
    {"ISO15693LockAFI", "15693", 0x78, {kMode15, kUid15}, {}, R::status_only, 0,
     "", "lock AFI",
     [](const Values &v, Out) { return ISO15693LockAFI(0, v.b(0), v.p(1)); }},
    {"ISO15693WriteDSFID", "15693", 0x79,
     {kMode15, kUid15, byte("DSFID", "DSFID")}, {}, R::status_only, 0, "",
     "write DSFID",
     [](const Values &v, Out) { return ISO15693WriteDSFID(0, v.b(0), v.p(1), v.b(2)); }},
    {"ISO15693LockDSFID", "15693", 0x7A, {kMode15, kUid15}, {}, R::status_only,
     0, "", "lock DSFID",
     [](const Values &v, Out) { return ISO15693LockDSFID(0, v.b(0), v.p(1)); }},
    {"ISO15693GetSystemInformation", "15693", 0x7B, {kMode15, kUid15}, {},
     R::data, 0, "system information", "get system information",
     [](const Values &v, Out o) { return ISO15693GetSystemInformation(0, v.b(0), v.p(1), o.data, o.length); }},
    {"ISO15693GetBlockSecurity", "15693", 0x7C,
     {kMode15, kUid15, kBlock, byte("COUNT", "block count")}, {}, R::data, 0,
     "security status", "get multiple block security status",
     [](const Values &v, Out o) { return ISO15693GetBlockSecurity(0, v.b(0), v.p(1), v.b(2), v.b(3), o.data, o.length); }},
    {"ISO15693SetEasIcode", "15693", 0x7D, {kMode15, kUid15}, {},
     R::status_only, 0, "", "set EAS (ICODE)",
     [](const Values &v, Out) { return ISO15693SetEasIcode(0, v.b(0), v.p(1)); }},
    {"ISO15693ResetEasIcode", "15693", 0x7E, {kMode15, kUid15}, {},
     R::status_only, 0, "", "reset EAS (ICODE)",
     [](const Values &v, Out) { return ISO15693ResetEasIcode(0, v.b(0), v.p(1)); }},
    {"ISO15693LockEasIcode", "15693", 0x7F, {kMode15, kUid15}, {},
     R::status_only, 0, "", "lock EAS (ICODE)",
     [](const Values &v, Out) { return ISO15693LockEasIcode(0, v.b(0), v.p(1)); }},
    {"ISO15693EasAlarmIcode", "15693", 0x80, {kMode15, kUid15}, {}, R::data, 0,
     "EAS alarm answer", "EAS alarm (ICODE)",
     [](const Values &v, Out o) { return ISO15693EasAlarmIcode(0, v.b(0), v.p(1), o.data, o.length); }},
    };
    // clang-format on
}

std::size_t fixed_payload(const Subcommand &s) {
    std::size_t n = 0;
    for (const auto &a : s.payload_fields()) {
        if (a.kind == K::data)
            return SIZE_MAX;
        n += a.size;
    }
    return n;
}

} // namespace

bool Subcommand::has_secret() const {
    return std::any_of(args.begin(), args.end(),
                       [](const Arg &a) { return a.kind == K::secret; });
}

const std::vector<Subcommand> &catalogue() {
    static const std::vector<Subcommand> rows = build();
    return rows;
}

std::string synopsis(const Subcommand &row) {
    std::string s(row.name);
    for (const auto &a : row.args) {
        s += ' ';
        s += a.name;
    }
    return s;
}

const Subcommand *find_subcommand(std::string_view name) {
    for (const auto &s : catalogue())
        if (s.name == name)
            return &s;
    return nullptr;
}

const Subcommand *find_by_code(std::uint8_t code) {
    for (const auto &s : catalogue())
        if (s.code == code)
            return &s;
    return nullptr;
}

const Subcommand *find_by_request(std::uint8_t code, std::size_t payload) {
    for (const auto &s : catalogue())
        if (s.code == code && fixed_payload(s) == payload)
            return &s;
    return find_by_code(code);
}

} // namespace corvex::tool
