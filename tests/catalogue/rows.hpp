// rows.hpp - the catalogue as a table: every command function of the
// library, a row each, with how to call it, the request frame it must put on
// the line (worked out by hand from the command's payload layout, never by
// the library's encoder) and the shape of its reply.
#pragma once

#include "corvex.h"

#include <cstdint>
#include <iterator>
#include <ostream>

namespace corvex::test {

// Drives the command tests from plain data, so one test body can run every command. A test turns a
// row's hex input into buffers, points an Io at them and at its output area, and hands that to the
// row's call, which picks the pointers its command needs and supplies the remaining arguments as
// constants. Those constants, the input and the expected frame describe the same request, so a
// change to one means working the others out again. The reply shape then tells the test how much
// data the simulated answer has to carry.
struct Io {
    // Borrowed, and without a size: the caller keeps the buffer alive for the call, and its length
    // is whatever the row's input decodes to. Rows whose command takes a length pass it as a
    // literal, such as 4 in rfSelect or 5 beside APDU, so that literal must change with the input
    // text.
    const unsigned char *in;  // the first input buffer of the call
    const unsigned char *in2; // the second one (only ISO15693Write has one)
    // Rows of kind status_only never pass this on, so their commands cannot reach the buffer
    // through the Io.
    unsigned char *out;       // where a data reply goes
    // Passed on only by rows whose shape has reports_length set. rfM1ReadVal, for one, takes out
    // alone, and its caller has to know that four bytes arrive.
    unsigned char *len;       // where its count goes
};

// Decides how a test builds the reply. With fixed the amount of data must match the row's count;
// the heap test answers the other two kinds with eight bytes and expects CORVEX_OK from both, so
// extra data after a status_only command does not make it fail there.
enum class Kind { status_only, data, fixed };

// Filled by position in the helpers below, so the member order is part of their meaning. Rows use
// those helpers instead of spelling out the three values, which keeps combinations such as a count
// on a status_only reply out of the table.
struct Shape {
    Kind kind;
    // Zero for the other two kinds, where it means that no exact count applies and not that an
    // empty reply is expected. For rfM1readSector it is 48, and the heap test then sends exactly
    // 48 data bytes.
    std::uint8_t count;  // exact data count of a fixed-length reply
    // Independent of kind for fixed replies: rfM1read and rfM1ReadVal both return a set number of
    // bytes, 16 and 4, but only the first takes io.len.
    bool reports_length; // the call has a length out-parameter
};

// Shares its name with an enumerator without a clash, because Kind is a scoped enum and its
// members need the Kind:: prefix. The same holds for data and fixed below.
constexpr Shape status_only{Kind::status_only, 0, false};
// The count stays 0 because the length varies, which is why reports_length is true here: the
// caller can learn the size only through the length pointer, and each row using this shape passes
// io.len.
constexpr Shape data{Kind::data, 0, true};
// Takes both values because neither follows from the other. For example, fixed(2, false) on
// rfRequest stands for two data bytes and no length argument.
constexpr Shape fixed(std::uint8_t count, bool reports_length) {
    return {Kind::fixed, count, reports_length};
}

// Rows are filled by position, and four of the members are plain strings, so swapping input2 and
// frame in a row still compiles and shows up only when a test runs. Copying a Row is cheap and
// sound, since its strings are literals that last for the whole program.
struct Row {
    // Also becomes the test name suffix in the parameterised suites, so it must be unique in the
    // table and hold only letters, digits and underscores, as GoogleTest demands.
    const char *name;
    // A plain function pointer, so the lambdas in the table must stay without captures; anything a
    // call needs comes from the Io or is a constant in its body.
    int (*call)(const Io &);
    // Holds the bytes as the caller supplies them, without the extra 10 bytes that the frame
    // carries. Long inputs are split into adjacent literals that join with no space between them,
    // as in 0F10, so whatever decodes the text cannot count on a separator between bytes.
    const char *input;  // bytes at Io::in, in hex
    const char *input2; // bytes at Io::in2, in hex
    // Starts with 02 00 00 and ends with 03. The length byte counts itself, the command, the
    // payload and the checksum; the checksum is the sum of the bytes from the length through the
    // payload, modulo 256. A 10 goes before a length or payload byte of 02, 03 or 10 and is
    // neither counted nor summed. For rfSelect, 07 covers 07 48 01 02 03 04 59, and
    // 07+48+01+02+03+04 gives 59, while the line carries 01 10 02 10 03 04.
    const char *frame;  // the request on the line, in hex
    Shape shape;
};

// Contains 02 and 03, so each frame that carries it also exercises the inserted 10 bytes: it
// appears there as 01 10 02 10 03 04 05 06 07 08. It still adds eight to the length and 24 hex to
// the checksum. Changing it means recalculating the frame of every row that uses it.
#define UID "01 02 03 04 05 06 07 08"
// Five bytes, matching the literal 5 in the calls that send it, and free of 02, 03 and 10, so it
// appears unchanged in the frames. It adds 8C to the checksum: for rfCosCommand, 08+54+8C gives
// E8.
#define APDU "00 84 00 00 08"

// clang-format off
inline const Row kRows[] = {
    // Reader control
    {"rfAntennaSta", [](const Io &) { return rfAntennaSta(0, 0x01); }, "", "",
     "02 00 00 04 05 01 0A 03", status_only},
    {"rfInitType", [](const Io &) { return rfInitType(0, 0x41); }, "", "",
     "02 00 00 04 3A 41 7F 03", status_only},
    {"rfLight", [](const Io &) { return rfLight(0, 0x02); }, "", "",
     "02 00 00 04 6A 10 02 70 03", status_only},
    {"rfBeep", [](const Io &) { return rfBeep(0, 0x0A); }, "", "",
     "02 00 00 04 1D 0A 2B 03", status_only},
    // ISO 14443A activation and Classic authentication
    {"rfRequest", [](const Io &io) { return rfRequest(0, 0x52, io.out); },
     "", "", "02 00 00 04 46 52 9C 03", fixed(2, false)},
    {"rfAnticoll",
     [](const Io &io) { return rfAnticoll(0, 0x93, io.out, io.len); }, "", "",
     "02 00 00 04 47 04 4F 03", data},
    {"rfSelect", [](const Io &io) { return rfSelect(0, io.in, 4, io.out); },
     "01 02 03 04", "", "02 00 00 07 48 01 10 02 10 03 04 59 03",
     fixed(1, false)},
    {"rfHalt", [](const Io &) { return rfHalt(0); }, "", "",
     "02 00 00 10 03 29 2C 03", status_only},
    {"rfM1Authentication1",
     [](const Io &) { return rfM1Authentication1(0, 0x60, 0x04); }, "", "",
     "02 00 00 05 49 60 04 B2 03", status_only},
    {"rfM1Authentication2",
     [](const Io &io) { return rfM1Authentication2(0, 0x60, 0x04, io.in); },
     "FF FF FF FF FF FF", "",
     "02 00 00 0B 4A 60 04 FF FF FF FF FF FF B3 03", status_only},
    {"rfM1Authentication3",
     [](const Io &) { return rfM1Authentication3(0, 0x61, 0x08); }, "", "",
     "02 00 00 05 84 61 08 F2 03", status_only},
    {"rfDownloadKey",
     [](const Io &io) { return rfDownloadKey(0, 0x00, io.in); },
     "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F"
     "10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F"
     "20 21 22 23 24 25 26 27 28 29 2A 2B 2C 2D 2E 2F"
     "30 31 32 33 34 35 36 37 38 39 3A 3B 3C 3D 3E 3F"
     "40 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F"
     "50 51 52 53 54 55 56 57 58 59 5A 5B 5C 5D 5E 5F", "",
     "02 00 00 64 2A 00 00 01 10 02 10 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F"
     "10 10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F"
     "20 21 22 23 24 25 26 27 28 29 2A 2B 2C 2D 2E 2F"
     "30 31 32 33 34 35 36 37 38 39 3A 3B 3C 3D 3E 3F"
     "40 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F"
     "50 51 52 53 54 55 56 57 58 59 5A 5B 5C 5D 5E 5F 5E 03", status_only},
    {"rfDownloadKey2",
     [](const Io &io) { return rfDownloadKey2(0, 0x01, io.in); },
     "A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB", "",
     "02 00 00 10 10 83 01 A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB 56 03",
     status_only},
    // Classic block and value operations
    {"rfM1read", [](const Io &io) { return rfM1read(0, 4, io.out, io.len); },
     "", "", "02 00 00 04 4B 04 53 03", fixed(16, true)},
    {"rfM1readSector",
     [](const Io &io) { return rfM1readSector(0, 1, io.out, io.len); }, "", "",
     "02 00 00 04 22 01 27 03", fixed(48, true)},
    {"rfM1Write", [](const Io &io) { return rfM1Write(0, 4, io.in); },
     "00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF", "",
     "02 00 00 14 4C 04 00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF 5C 03",
     status_only},
    {"rfM1WriteSector",
     [](const Io &io) { return rfM1WriteSector(0, 1, io.in); },
     "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
     "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
     "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00", "",
     "02 00 00 34 4C 01"
     "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
     "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
     "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 81 03", status_only},
    {"rfM1InitVal", [](const Io &io) { return rfM1InitVal(0, 5, io.in); },
     "64 00 00 00", "", "02 00 00 08 4D 05 64 00 00 00 BE 03", status_only},
    {"rfM1ReadVal", [](const Io &io) { return rfM1ReadVal(0, 5, io.out); },
     "", "", "02 00 00 04 4E 05 57 03", fixed(4, false)},
    {"rfM1Decrement", [](const Io &io) { return rfM1Decrement(0, 5, io.in); },
     "64 00 00 00", "", "02 00 00 08 4F 05 64 00 00 00 C0 03", status_only},
    {"rfM1Increment", [](const Io &io) { return rfM1Increment(0, 5, io.in); },
     "32 00 00 00", "", "02 00 00 08 50 05 32 00 00 00 8F 03", status_only},
    {"rfM1Restore", [](const Io &) { return rfM1Restore(0, 5); }, "", "",
     "02 00 00 04 51 05 5A 03", status_only},
    {"rfM1Transfer", [](const Io &) { return rfM1Transfer(0, 6); }, "", "",
     "02 00 00 04 52 06 5C 03", status_only},
    // Contactless CPU cards and the SAM slot
    {"rfTypeARst",
     [](const Io &io) { return rfTypeARst(0, 0x52, io.out, io.len); }, "", "",
     "02 00 00 04 53 52 A9 03", data},
    {"rfCosCommand",
     [](const Io &io) { return rfCosCommand(0, io.in, 5, io.out, io.len); },
     APDU, "", "02 00 00 08 54 00 84 00 00 08 E8 03", data},
    {"rfClDeselect", [](const Io &) { return rfClDeselect(0); }, "", "",
     "02 00 00 10 03 6B 6E 03", status_only},
    {"rfInitSam", [](const Io &) { return rfInitSam(0, 0x00); }, "", "",
     "02 00 00 04 36 00 3A 03", status_only},
    {"rfSamRst", [](const Io &io) { return rfSamRst(0, io.out, io.len); }, "",
     "", "02 00 00 10 03 37 3A 03", data},
    {"rfSamCos",
     [](const Io &io) { return rfSamCos(0, io.in, 5, io.out, io.len); }, APDU,
     "", "02 00 00 08 38 00 84 00 00 08 CC 03", data},
    {"rfSamRst2",
     [](const Io &io) { return rfSamRst2(0, io.in, 2, io.out, io.len); },
     "3B 02", "", "02 00 00 05 19 3B 10 02 5B 03", data},
    {"rfSamCos2",
     [](const Io &io) { return rfSamCos2(0, 0x01, io.in, 5, io.out, io.len); },
     APDU, "", "02 00 00 09 1A 01 00 84 00 00 08 B0 03", data},
    // ISO 14443B, ST SRI, FeliCa and name cards
    {"rfAtqb", [](const Io &io) { return rfAtqb(0, 0x00, io.out, io.len); },
     "", "", "02 00 00 04 3B 00 3F 03", data},
    {"rfAttrib", [](const Io &io) { return rfAttrib(0, io.in, 0x05); },
     "11 22 33 44", "", "02 00 00 08 55 11 22 33 44 05 0C 03", status_only},
    {"rfHltb", [](const Io &io) { return rfHltb(0, io.in); }, "11 22 33 44",
     "", "02 00 00 07 3D 11 22 33 44 EE 03", status_only},
    {"rfTypeBCos",
     [](const Io &io) { return rfTypeBCos(0, 0x00, io.in, 5, io.out, io.len); },
     APDU, "", "02 00 00 09 3C 00 00 84 00 00 08 D1 03", data},
    {"rfStSelect", [](const Io &io) { return rfStSelect(0, io.out); }, "", "",
     "02 00 00 10 03 60 63 03", fixed(1, false)},
    {"rfStCompletion", [](const Io &) { return rfStCompletion(0); }, "", "",
     "02 00 00 10 03 61 64 03", status_only},
    {"rfSrix4kReadBlock",
     [](const Io &io) { return rfSrix4kReadBlock(0, 7, io.out, io.len); }, "",
     "", "02 00 00 04 65 07 70 03", data},
    {"rfSrix4kWriteBlock",
     [](const Io &io) { return rfSrix4kWriteBlock(0, 7, io.in); },
     "01 02 03 04", "", "02 00 00 08 66 07 01 10 02 10 03 04 7F 03",
     status_only},
    {"rfSrix4kGetUid",
     [](const Io &io) { return rfSrix4kGetUid(0, io.out, io.len); }, "", "",
     "02 00 00 10 03 68 6B 03", data},
    {"rfSrix4kWriteLockReg",
     [](const Io &) { return rfSrix4kWriteLockReg(0, 0x10); }, "", "",
     "02 00 00 04 69 10 10 7D 03", status_only},
    {"rfSri512WriteLockReg",
     [](const Io &io) { return rfSri512WriteLockReg(0, io.in); },
     "F0 0F 03 00", "", "02 00 00 07 6C F0 0F 10 03 00 75 03", status_only},
    {"rfGetNameCardUid",
     [](const Io &io) { return rfGetNameCardUid(0, 0x01, io.out, io.len); },
     "", "", "02 00 00 04 82 01 87 03", data},
    {"rfFelicaGetUid",
     [](const Io &io) { return rfFelicaGetUid(0, io.out, io.len); }, "", "",
     "02 00 00 10 03 81 84 03", data},
    // Ultralight and NTAG
    {"rfULSelect", [](const Io &io) { return rfULSelect(0, io.out, io.len); },
     "", "", "02 00 00 10 03 33 36 03", data},
    {"rfULWrite", [](const Io &io) { return rfULWrite(0, 4, io.in); },
     "A1 B2 C3 D4", "", "02 00 00 08 35 04 A1 B2 C3 D4 2B 03", status_only},
    {"rfNFCSelectSector",
     [](const Io &) { return rfNFCSelectSector(0, 0x01); }, "", "",
     "02 00 00 04 86 01 8B 03", status_only},
    {"rfNtagGetVersion",
     [](const Io &io) { return rfNtagGetVersion(0, io.out, io.len); }, "", "",
     "02 00 00 10 03 87 8A 03", data},
    {"rfNtagFastRead",
     [](const Io &io) { return rfNtagFastRead(0, 0x10, 0x03, io.out, io.len); },
     "", "", "02 00 00 05 88 10 10 10 03 A0 03", data},
    {"rfNtagReadCNT",
     [](const Io &io) { return rfNtagReadCNT(0, io.out, io.len); }, "", "",
     "02 00 00 10 03 89 8C 03", data},
    {"rfNtagPasswordAuth",
     [](const Io &io) { return rfNtagPasswordAuth(0, io.in, io.out, io.len); },
     "12 34 56 78", "", "02 00 00 07 8A 12 34 56 78 A5 03", data},
    {"rfNtagReadSignature",
     [](const Io &io) { return rfNtagReadSignature(0, io.out, io.len); }, "",
     "", "02 00 00 10 03 8B 8E 03", data},
    // ISO 15693
    {"ISO15693Inventory",
     [](const Io &io) { return ISO15693Inventory(0, io.out, io.len); }, "", "",
     "02 00 00 10 03 70 73 03", data},
    {"ISO15693StayQuiet", [](const Io &io) { return ISO15693StayQuiet(0, io.in); },
     UID, "", "02 00 00 0B 71 01 10 02 10 03 04 05 06 07 08 A0 03",
     status_only},
    {"ISO15693Select", [](const Io &io) { return ISO15693Select(0, io.in); },
     UID, "", "02 00 00 0B 72 01 10 02 10 03 04 05 06 07 08 A1 03",
     status_only},
    {"ISO15693ResetToReady",
     [](const Io &io) { return ISO15693ResetToReady(0, 0x22, io.in); }, UID, "",
     "02 00 00 0C 73 22 01 10 02 10 03 04 05 06 07 08 C5 03", status_only},
    {"ISO15693Read",
     [](const Io &io) {
         // The payload keeps the argument order: 02, the eight UID bytes, 07, 0E. With length,
         // command and checksum that makes 14 bytes, so the length is 0E as well, equal to the
         // last argument only by coincidence.
         return ISO15693Read(0, 0x02, io.in, 0x07, 0x0E, io.out, io.len);
     },
     UID, "", "02 00 00 0E 74 10 02 01 10 02 10 03 04 05 06 07 08 07 0E BD 03",
     data},
    {"ISO15693Write",
     [](const Io &io) { return ISO15693Write(0, 0x06, io.in, 0x07, io.in2); },
     UID, "11 22 33 44",
     "02 00 00 11 75 06 01 10 02 10 03 04 05 06 07 08 07 11 22 33 44 61 03",
     status_only},
    {"ISO15693LockBlock",
     [](const Io &io) { return ISO15693LockBlock(0, 0x02, io.in, 0x07); }, UID,
     "", "02 00 00 0D 76 10 02 01 10 02 10 03 04 05 06 07 08 07 B0 03",
     status_only},
    {"ISO15693WriteAFI",
     [](const Io &io) { return ISO15693WriteAFI(0, 0x02, io.in, 0x10); }, UID,
     "", "02 00 00 0D 77 10 02 01 10 02 10 03 04 05 06 07 08 10 10 BA 03",
     status_only},
    {"ISO15693LockAFI",
     [](const Io &io) { return ISO15693LockAFI(0, 0x02, io.in); }, UID, "",
     "02 00 00 0C 78 10 02 01 10 02 10 03 04 05 06 07 08 AA 03", status_only},
    {"ISO15693WriteDSFID",
     [](const Io &io) { return ISO15693WriteDSFID(0, 0x02, io.in, 0x03); }, UID,
     "", "02 00 00 0D 79 10 02 01 10 02 10 03 04 05 06 07 08 10 03 AF 03",
     status_only},
    {"ISO15693LockDSFID",
     [](const Io &io) { return ISO15693LockDSFID(0, 0x02, io.in); }, UID, "",
     "02 00 00 0C 7A 10 02 01 10 02 10 03 04 05 06 07 08 AC 03", status_only},
    {"ISO15693GetSystemInformation",
     [](const Io &io) {
         // Length 0C is 12 bytes: length, command, 02, eight UID bytes and checksum. The checksum
         // is 0C+7B+02+24, which gives AD.
         return ISO15693GetSystemInformation(0, 0x02, io.in, io.out, io.len);
     },
     UID, "", "02 00 00 0C 7B 10 02 01 10 02 10 03 04 05 06 07 08 AD 03", data},
    {"ISO15693GetBlockSecurity",
     [](const Io &io) {
         // The two bytes after the UID, 00 and 1B, need no inserted 10. The checksum is
         // 0E+7C+02+24+00+1B, which gives CB.
         return ISO15693GetBlockSecurity(0, 0x02, io.in, 0x00, 0x1B, io.out,
                                         io.len);
     },
     UID, "", "02 00 00 0E 7C 10 02 01 10 02 10 03 04 05 06 07 08 00 1B CB 03",
     data},
    {"ISO15693SetEasIcode",
     [](const Io &io) { return ISO15693SetEasIcode(0, 0x02, io.in); }, UID, "",
     "02 00 00 0C 7D 10 02 01 10 02 10 03 04 05 06 07 08 AF 03", status_only},
    {"ISO15693ResetEasIcode",
     [](const Io &io) { return ISO15693ResetEasIcode(0, 0x02, io.in); }, UID,
     "", "02 00 00 0C 7E 10 02 01 10 02 10 03 04 05 06 07 08 B0 03",
     status_only},
    {"ISO15693LockEasIcode",
     [](const Io &io) { return ISO15693LockEasIcode(0, 0x02, io.in); }, UID,
     "", "02 00 00 0C 7F 10 02 01 10 02 10 03 04 05 06 07 08 B1 03",
     status_only},
    {"ISO15693EasAlarmIcode",
     [](const Io &io) {
         // Sends the same payload as ISO15693GetSystemInformation, so only the command and
         // checksum differ: 80 is 5 more than 7B, and B2 is 5 more than AD. Unlike the three EAS
         // rows before it, this one returns data and needs both out and len.
         return ISO15693EasAlarmIcode(0, 0x02, io.in, io.out, io.len);
     },
     UID, "", "02 00 00 0C 80 10 02 01 10 02 10 03 04 05 06 07 08 B2 03", data},
};
// clang-format on

// The whole catalogue and the four reader-control commands.
static_assert(std::size(kRows) == 69);

#undef UID
#undef APDU

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// Row. Without it a failing case would print the row as raw bytes, mostly pointer values, instead
// of the command's name.
inline void PrintTo(const Row &row, std::ostream *os) {
    *os << row.name;
}

} // namespace corvex::test
