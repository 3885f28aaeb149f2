// command_table.hpp - the reader's command catalogue as data: one row per
// command function, with its command code, the fields of its request
// payload in order, its reply shape and whether the request carries a key or
// a password. The command functions take their code, shape and secrecy
// from here; the corvex tool takes its command rows from here as well, so
// that the catalogue is written down once. Data only: no I/O, no state.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

namespace corvex {

struct ReplyShape {
    enum Kind : std::uint8_t { status_only, data, fixed_length } kind;
    std::uint8_t count; // the exact data count of a fixed-length reply
};

inline constexpr ReplyShape status_only{ReplyShape::status_only, 0};
inline constexpr ReplyShape data_reply{ReplyShape::data, 0};
constexpr ReplyShape fixed_length(std::uint8_t count) {
    return {ReplyShape::fixed_length, count};
}

enum class Secrecy : std::uint8_t {
    none,
    // The request carries a key or a password: no copy of it may outlive
    // the exchange in the library's memory.
    wipe_request,
};

struct Command {
    std::uint8_t code;
    ReplyShape shape;
    Secrecy secrecy = Secrecy::none;
};

// One field of a request payload.
struct PayloadField {
    enum Kind : std::uint8_t {
        byte,     // one byte of the caller's
        fixed,    // exactly `size` bytes of the caller's
        secret,   // exactly `size` bytes of a key or a password
        variable, // 0 to `size` bytes, their count given by the caller
        implied,  // one byte the library puts there itself
    };
    std::string_view name; // "BLOCK"
    Kind kind;
    std::uint8_t size;
};

struct CommandRow {
    static constexpr std::size_t kMaxFields = 4;

    std::string_view name; // the command function: "rfM1read"
    Command command;
    std::array<PayloadField, kMaxFields> fields{};
    std::size_t field_count = 0;

    constexpr std::span<const PayloadField> payload() const {
        return {fields.data(), field_count};
    }
};

namespace table {

constexpr PayloadField byte(std::string_view name) {
    return {name, PayloadField::byte, 1};
}
constexpr PayloadField fixed(std::string_view name, std::uint8_t size) {
    return {name, PayloadField::fixed, size};
}
constexpr PayloadField secret(std::string_view name, std::uint8_t size) {
    return {name, PayloadField::secret, size};
}
constexpr PayloadField variable(std::string_view name, std::uint8_t most) {
    return {name, PayloadField::variable, most};
}
constexpr PayloadField implied(std::string_view name) {
    return {name, PayloadField::implied, 1};
}

constexpr CommandRow row(std::string_view name, Command command,
                         std::initializer_list<PayloadField> fields = {}) {
    CommandRow r{name, command, {}, fields.size()};
    std::size_t i = 0;
    for (const PayloadField &f : fields) {
        r.fields[i++] = f;
    }
    return r;
}

inline constexpr PayloadField kUid15693 = fixed("UID", 8);
inline constexpr PayloadField kMode15693 = byte("MODE");

} // namespace table

// clang-format off
inline constexpr CommandRow kCommandTable[] = {
    // Port lifecycle and reader control; rfInitCom's line-speed command
    // carries the code the library finds for the line speed.
    table::row("rfInitCom",     {0x15, status_only}, {table::implied("SPEED")}),
    table::row("rfAntennaSta",  {0x05, status_only}, {table::byte("STATE")}),
    table::row("rfInitType",    {0x3A, status_only}, {table::byte("TYPE")}),
    table::row("rfLight",       {0x6A, status_only}, {table::byte("LIGHT")}),
    table::row("rfBeep",        {0x1D, status_only}, {table::byte("BEEP")}),
    // ISO 14443A activation and Classic authentication; the anticollision
    // level is always 04.
    table::row("rfRequest",     {0x46, fixed_length(2)}, {table::byte("MODE")}),
    table::row("rfAnticoll",    {0x47, data_reply}, {table::implied("LEVEL")}),
    table::row("rfSelect",      {0x48, fixed_length(1)}, {table::variable("UID", 252)}),
    table::row("rfHalt",        {0x29, status_only}),
    table::row("rfM1Authentication1", {0x49, status_only},
               {table::byte("MODE"), table::byte("BLOCK")}),
    table::row("rfM1Authentication2", {0x4A, status_only, Secrecy::wipe_request},
               {table::byte("MODE"), table::byte("BLOCK"), table::secret("KEY", 6)}),
    table::row("rfM1Authentication3", {0x84, status_only},
               {table::byte("MODE"), table::byte("BLOCK")}),
    table::row("rfDownloadKey", {0x2A, status_only, Secrecy::wipe_request},
               {table::byte("MODE"), table::secret("KEYS", 96)}),
    table::row("rfDownloadKey2", {0x83, status_only, Secrecy::wipe_request},
               {table::byte("MODE"), table::secret("KEYS", 12)}),
    // Classic block and value operations (block and sector write share 0x4C
    // and differ in payload length, 17 against 49)
    table::row("rfM1read",      {0x4B, fixed_length(16)}, {table::byte("BLOCK")}),
    table::row("rfM1readSector", {0x22, fixed_length(48)}, {table::byte("SECTOR")}),
    table::row("rfM1Write",     {0x4C, status_only},
               {table::byte("BLOCK"), table::fixed("DATA", 16)}),
    table::row("rfM1WriteSector", {0x4C, status_only},
               {table::byte("SECTOR"), table::fixed("DATA", 48)}),
    table::row("rfM1InitVal",   {0x4D, status_only},
               {table::byte("BLOCK"), table::fixed("VALUE", 4)}),
    table::row("rfM1ReadVal",   {0x4E, fixed_length(4)}, {table::byte("BLOCK")}),
    table::row("rfM1Decrement", {0x4F, status_only},
               {table::byte("BLOCK"), table::fixed("VALUE", 4)}),
    table::row("rfM1Increment", {0x50, status_only},
               {table::byte("BLOCK"), table::fixed("VALUE", 4)}),
    table::row("rfM1Restore",   {0x51, status_only}, {table::byte("BLOCK")}),
    table::row("rfM1Transfer",  {0x52, status_only}, {table::byte("BLOCK")}),
    // Contactless CPU cards and the SAM slot
    table::row("rfTypeARst",    {0x53, data_reply}, {table::byte("MODE")}),
    table::row("rfCosCommand",  {0x54, data_reply}, {table::variable("APDU", 252)}),
    table::row("rfClDeselect",  {0x6B, status_only}),
    table::row("rfInitSam",     {0x36, status_only}, {table::byte("PARAM")}),
    table::row("rfSamRst",      {0x37, data_reply}),
    table::row("rfSamCos",      {0x38, data_reply}, {table::variable("APDU", 252)}),
    table::row("rfSamRst2",     {0x19, data_reply}, {table::variable("REQUEST", 252)}),
    table::row("rfSamCos2",     {0x1A, data_reply},
               {table::byte("PARAM"), table::variable("APDU", 251)}),
    // ISO 14443B, ST SRI, FeliCa and name cards
    table::row("rfAtqb",        {0x3B, data_reply}, {table::byte("MODE")}),
    table::row("rfAttrib",      {0x55, status_only},
               {table::fixed("PUPI", 4), table::byte("PARAM")}),
    table::row("rfHltb",        {0x3D, status_only}, {table::fixed("PUPI", 4)}),
    table::row("rfTypeBCos",    {0x3C, data_reply},
               {table::byte("PARAM"), table::variable("APDU", 251)}),
    table::row("rfStSelect",    {0x60, fixed_length(1)}),
    table::row("rfStCompletion", {0x61, status_only}),
    table::row("rfSrix4kReadBlock", {0x65, data_reply}, {table::byte("BLOCK")}),
    table::row("rfSrix4kWriteBlock", {0x66, status_only},
               {table::byte("BLOCK"), table::fixed("DATA", 4)}),
    table::row("rfSrix4kGetUid", {0x68, data_reply}),
    table::row("rfSrix4kWriteLockReg", {0x69, status_only}, {table::byte("LOCKREG")}),
    table::row("rfSri512WriteLockReg", {0x6C, status_only},
               {table::fixed("LOCKREG", 4)}),
    table::row("rfGetNameCardUid", {0x82, data_reply}, {table::byte("PARAM")}),
    table::row("rfFelicaGetUid", {0x81, data_reply}),
    // Ultralight and NTAG
    table::row("rfULSelect",    {0x33, data_reply}),
    table::row("rfULWrite",     {0x35, status_only},
               {table::byte("PAGE"), table::fixed("DATA", 4)}),
    table::row("rfNFCSelectSector", {0x86, status_only}, {table::byte("SECTOR")}),
    table::row("rfNtagGetVersion", {0x87, data_reply}),
    table::row("rfNtagFastRead", {0x88, data_reply},
               {table::byte("START"), table::byte("END")}),
    table::row("rfNtagReadCNT", {0x89, data_reply}),
    table::row("rfNtagPasswordAuth", {0x8A, data_reply, Secrecy::wipe_request},
               {table::secret("PASSWORD", 4)}),
    table::row("rfNtagReadSignature", {0x8B, data_reply}),
    // ISO 15693: most commands address the tag by a mode byte and its UID
    table::row("ISO15693Inventory", {0x70, data_reply}),
    table::row("ISO15693StayQuiet", {0x71, status_only}, {table::kUid15693}),
    table::row("ISO15693Select", {0x72, status_only}, {table::kUid15693}),
    table::row("ISO15693ResetToReady", {0x73, status_only},
               {table::kMode15693, table::kUid15693}),
    table::row("ISO15693Read",  {0x74, data_reply},
               {table::kMode15693, table::kUid15693, table::byte("BLOCK"),
                table::byte("COUNT")}),
    table::row("ISO15693Write", {0x75, status_only},
               {table::kMode15693, table::kUid15693, table::byte("BLOCK"),
                table::fixed("DATA", 4)}),
    table::row("ISO15693LockBlock", {0x76, status_only},
               {table::kMode15693, table::kUid15693, table::byte("BLOCK")}),
    table::row("ISO15693WriteAFI", {0x77, status_only},
               {table::kMode15693, table::kUid15693, table::byte("AFI")}),
    table::row("ISO15693LockAFI", {0x78, status_only},
               {table::kMode15693, table::kUid15693}),
    table::row("ISO15693WriteDSFID", {0x79, status_only},
               {table::kMode15693, table::kUid15693, table::byte("DSFID")}),
    table::row("ISO15693LockDSFID", {0x7A, status_only},
               {table::kMode15693, table::kUid15693}),
    table::row("ISO15693GetSystemInformation", {0x7B, data_reply},
               {table::kMode15693, table::kUid15693}),
    table::row("ISO15693GetBlockSecurity", {0x7C, data_reply},
               {table::kMode15693, table::kUid15693, table::byte("BLOCK"),
                table::byte("COUNT")}),
    table::row("ISO15693SetEasIcode", {0x7D, status_only},
               {table::kMode15693, table::kUid15693}),
    table::row("ISO15693ResetEasIcode", {0x7E, status_only},
               {table::kMode15693, table::kUid15693}),
    table::row("ISO15693LockEasIcode", {0x7F, status_only},
               {table::kMode15693, table::kUid15693}),
    table::row("ISO15693EasAlarmIcode", {0x80, data_reply},
               {table::kMode15693, table::kUid15693}),
};
// clang-format on

// The row of the command function `name`; nothing for a name the table does
// not hold.
constexpr const CommandRow *find_command_row(std::string_view name) {
    for (const CommandRow &r : kCommandTable) {
        if (r.name == name) {
            return &r;
        }
    }
    return nullptr;
}

// Never defined, and not constexpr: reaching it in command_of stops the
// compilation.
Command no_command_of_that_name(std::string_view name);

// The command of the command function `name`, at compile time: a name the
// table does not hold does not compile.
consteval Command command_of(std::string_view name) {
    const CommandRow *r = find_command_row(name);
    return r != nullptr ? r->command : no_command_of_that_name(name);
}

} // namespace corvex
