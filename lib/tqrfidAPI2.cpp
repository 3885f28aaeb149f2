// tqrfidAPI2.cpp - the command module: the port lifecycle and the catalogue
// of reader commands. Each function takes its command code and reply shape
// from the table of command_table.hpp, lays out its payload and hands it to
// the one pattern of command.hpp. Nothing here reads or interprets card
// data.
#include <utility>

#include "command.hpp"
#include "corvex.h"
#include "held_commands.hpp"
#include "network_name.hpp"
#include "transceive.hpp"

// Turns the exported C calls into reader exchanges: a call lays its arguments out as a payload,
// pairs it with a command constant and passes both on, and the reply lands in the caller's
// buffers. Two paths lead there. Calls that take a handle use run, directly or through the small
// payload helpers; exchanges the card layer shares live in the held namespace, take a Reader whose
// lock is already held, and are reached from outside through on_reader. The default reader's port
// is the shared state: rfInitCom replaces it and tells the reader the line speed, and rfClosePort
// closes it.
int fd = 0;

namespace corvex {
namespace {

// clang-format off
// Each command function's code, reply shape and secrecy, from the table.
constexpr Command kLineSpeed         = command_of("rfInitCom");
// These are constant initialisers, so the table is searched at compile time and no call can run
// before its command is ready.
constexpr Command kAntennaSta        = command_of("rfAntennaSta");
constexpr Command kInitType          = command_of("rfInitType");
constexpr Command kLight             = command_of("rfLight");
constexpr Command kBeep              = command_of("rfBeep");
constexpr Command kRequest           = command_of("rfRequest");
constexpr Command kAnticoll          = command_of("rfAnticoll");
constexpr Command kSelect            = command_of("rfSelect");
constexpr Command kHalt              = command_of("rfHalt");
constexpr Command kM1Authentication1 = command_of("rfM1Authentication1");
constexpr Command kM1Authentication2 = command_of("rfM1Authentication2");
constexpr Command kM1Authentication3 = command_of("rfM1Authentication3");
constexpr Command kDownloadKey       = command_of("rfDownloadKey");
constexpr Command kDownloadKey2      = command_of("rfDownloadKey2");
constexpr Command kM1read            = command_of("rfM1read");
constexpr Command kM1readSector      = command_of("rfM1readSector");
constexpr Command kM1Write           = command_of("rfM1Write");
constexpr Command kM1WriteSector     = command_of("rfM1WriteSector");
constexpr Command kM1InitVal         = command_of("rfM1InitVal");
constexpr Command kM1ReadVal         = command_of("rfM1ReadVal");
constexpr Command kM1Decrement       = command_of("rfM1Decrement");
constexpr Command kM1Increment       = command_of("rfM1Increment");
constexpr Command kM1Restore         = command_of("rfM1Restore");
constexpr Command kM1Transfer        = command_of("rfM1Transfer");
constexpr Command kTypeARst          = command_of("rfTypeARst");
constexpr Command kCosCommand        = command_of("rfCosCommand");
constexpr Command kClDeselect        = command_of("rfClDeselect");
constexpr Command kInitSam           = command_of("rfInitSam");
constexpr Command kSamRst            = command_of("rfSamRst");
constexpr Command kSamCos            = command_of("rfSamCos");
constexpr Command kSamRst2           = command_of("rfSamRst2");
constexpr Command kSamCos2           = command_of("rfSamCos2");
constexpr Command kAtqb              = command_of("rfAtqb");
constexpr Command kAttrib            = command_of("rfAttrib");
constexpr Command kHltb              = command_of("rfHltb");
constexpr Command kTypeBCos          = command_of("rfTypeBCos");
constexpr Command kStSelect          = command_of("rfStSelect");
constexpr Command kStCompletion      = command_of("rfStCompletion");
constexpr Command kSrix4kReadBlock   = command_of("rfSrix4kReadBlock");
constexpr Command kSrix4kWriteBlock  = command_of("rfSrix4kWriteBlock");
constexpr Command kSrix4kGetUid      = command_of("rfSrix4kGetUid");
// The constant's name is shorter than the table's: the string must match the table entry, while
// the constant may be named freely.
constexpr Command kSrix4kWriteLock   = command_of("rfSrix4kWriteLockReg");
constexpr Command kSri512WriteLock   = command_of("rfSri512WriteLockReg");
constexpr Command kGetNameCardUid    = command_of("rfGetNameCardUid");
constexpr Command kFelicaGetUid      = command_of("rfFelicaGetUid");
constexpr Command kULSelect          = command_of("rfULSelect");
constexpr Command kULWrite           = command_of("rfULWrite");
constexpr Command kNFCSelectSector   = command_of("rfNFCSelectSector");
constexpr Command kNtagGetVersion    = command_of("rfNtagGetVersion");
constexpr Command kNtagFastRead      = command_of("rfNtagFastRead");
constexpr Command kNtagReadCNT       = command_of("rfNtagReadCNT");
constexpr Command kNtagPasswordAuth  = command_of("rfNtagPasswordAuth");
constexpr Command kNtagReadSignature = command_of("rfNtagReadSignature");
constexpr Command kInventory         = command_of("ISO15693Inventory");
constexpr Command kStayQuiet         = command_of("ISO15693StayQuiet");
// The 15693 in this name keeps it apart from kSelect, the ISO 14443A command with another code and
// payload.
constexpr Command kSelect15693       = command_of("ISO15693Select");
constexpr Command kResetToReady      = command_of("ISO15693ResetToReady");
constexpr Command kRead15693         = command_of("ISO15693Read");
constexpr Command kWrite15693        = command_of("ISO15693Write");
constexpr Command kLockBlock         = command_of("ISO15693LockBlock");
constexpr Command kWriteAFI          = command_of("ISO15693WriteAFI");
constexpr Command kLockAFI           = command_of("ISO15693LockAFI");
constexpr Command kWriteDSFID        = command_of("ISO15693WriteDSFID");
constexpr Command kLockDSFID         = command_of("ISO15693LockDSFID");
constexpr Command kSystemInformation = command_of("ISO15693GetSystemInformation");
constexpr Command kBlockSecurity     = command_of("ISO15693GetBlockSecurity");
constexpr Command kSetEas            = command_of("ISO15693SetEasIcode");
constexpr Command kResetEas          = command_of("ISO15693ResetEasIcode");
constexpr Command kLockEas           = command_of("ISO15693LockEasIcode");
constexpr Command kEasAlarm          = command_of("ISO15693EasAlarmIcode");
// clang-format on

constexpr std::size_t kUidSize = 8;
// Sizes the single key of rfM1Authentication2. The two key download functions state their own
// totals, 96 and 12 bytes, so changing this value does not change them.
constexpr std::size_t kKeySize = 6;

// Most commands carry one byte from the caller.
int one_byte(int icdev, const Command &c, std::uint8_t b, Out out = {}) {
    // The lambda fills the request that run supplies. It captures b by reference, which holds
    // because the exchange is over before this function returns. With the default out, the caller
    // gets a result code and no data.
    return run(
        icdev, c, [&](Request &r) { r.byte(b); }, out);
}
// The first argument picks the overload: an int handle goes through run, a Reader goes through
// run_held on the lock the caller already has. Held functions must pass their Reader on, not a
// handle, to stay inside that lock.
int one_byte(Reader &reader, const Command &c, std::uint8_t b, Out out = {}) {
    return run_held(
        reader, c, [&](Request &r) { r.byte(b); }, out);
}

// An exported function whose exchange the card layer makes too: the lock,
// then the held function of the same name.
template <class Held> int on_reader(int icdev, Held &&held) {
    // with_reader finds the Reader for the handle and calls the lambda with it; the lambda's
    // result code becomes the exported function's result.
    return with_reader(icdev, std::forward<Held>(held));
}

// ISO 15693 commands addressed by mode and UID, with `more` behind them.
template <class More>
int mode_uid(int icdev, const Command &c, std::uint8_t mode,
             const std::uint8_t *uid, More &&more, Out out = {}) {
    // The payload is the mode, the 8 UID bytes, then whatever more adds. ISO15693Read, for
    // example, sends 1 + 8 + 1 + 1 = 11 bytes, and a command with no_payload sends 9.
    return run(
        icdev, c,
        [&](Request &r) {
            // The UID goes in whatever the mode is, so uid must point at 8 readable bytes even if
            // the mode does not address a single card.
            r.byte(mode).bytes(uid, kUidSize);
            // Runs on the same request after the UID, so the command's own fields follow it.
            // Calling it earlier would shift the mode and UID out of their places.
            more(r);
        },
        out);
}

} // namespace

// --- The exchanges the card layer makes under a lock it holds --------------

namespace held {

// Like the other functions in this namespace, it takes no lock itself. That lets a caller make
// several exchanges in a row under one lock, with no other thread's command between them.
int rfAntennaSta(Reader &r, std::uint8_t state) {
    return one_byte(r, kAntennaSta, state);
}
int rfInitType(Reader &r, std::uint8_t type) {
    return one_byte(r, kInitType, type);
}
// An unknown mode is replaced, not refused: 0x00 goes out as 0x52. In ISO 14443A, WUPA also wakes
// halted cards, so a caller that wants halted cards left asleep must pass exactly 0x26.
int rfRequest(Reader &r, std::uint8_t mode, std::uint8_t *atqa) {
    // Only REQA (0x26) and WUPA (0x52) ever reach the reader.
    const std::uint8_t sent = (mode == 0x26 || mode == 0x52) ? mode : 0x52;
    // Out gets a data pointer and no length pointer, so the caller is not told a byte count; atqa
    // must have room for the whole answer.
    return one_byte(r, kRequest, sent, {atqa});
}
int rfAnticoll(Reader &r, std::uint8_t *uid, std::uint8_t *length) {
    // The reader always takes 0x04 here.
    return one_byte(r, kAnticoll, 0x04, {uid, length});
}
// The UID goes out as it stands, with no length byte in front: a 4-byte UID makes a 4-byte payload
// and a 7-byte UID a 7-byte one. The length should be the one rfAnticoll gave for the same card.
int rfSelect(Reader &r, const std::uint8_t *uid, std::uint8_t length,
             std::uint8_t *sak) {
    return run_held(r, kSelect, [&](Request &q) { q.bytes(uid, length); },
                    {sak});
}
int rfHalt(Reader &r) {
    return run_held(r, kHalt, no_payload);
}
// The mode byte goes out unchanged. The answer's size varies from card to card, so it comes back
// with a length, unlike the fixed answers of rfRequest and rfSelect.
int rfTypeARst(Reader &r, std::uint8_t mode, std::uint8_t *ats,
               std::uint8_t *length) {
    return one_byte(r, kTypeARst, mode, {ats, length});
}
int rfInitSam(Reader &r, std::uint8_t param) {
    return one_byte(r, kInitSam, param);
}
int rfSamRst(Reader &r, std::uint8_t *atr, std::uint8_t *length) {
    return run_held(r, kSamRst, no_payload, {atr, length});
}
int rfAtqb(Reader &r, std::uint8_t mode, std::uint8_t *atqb,
           std::uint8_t *length) {
    return one_byte(r, kAtqb, mode, {atqb, length});
}
// Here too the answer comes without a length; chip_id alone is filled.
int rfStSelect(Reader &r, std::uint8_t *chip_id) {
    return run_held(r, kStSelect, no_payload, {chip_id});
}
int rfSrix4kReadBlock(Reader &r, std::uint8_t block, std::uint8_t *data,
                      std::uint8_t *length) {
    return one_byte(r, kSrix4kReadBlock, block, {data, length});
}
int rfSrix4kGetUid(Reader &r, std::uint8_t *uid, std::uint8_t *length) {
    return run_held(r, kSrix4kGetUid, no_payload, {uid, length});
}
int rfGetNameCardUid(Reader &r, std::uint8_t param, std::uint8_t *uid,
                     std::uint8_t *length) {
    return one_byte(r, kGetNameCardUid, param, {uid, length});
}
int rfFelicaGetUid(Reader &r, std::uint8_t *idm, std::uint8_t *length) {
    return run_held(r, kFelicaGetUid, no_payload, {idm, length});
}
int rfULSelect(Reader &r, std::uint8_t *uid, std::uint8_t *length) {
    return run_held(r, kULSelect, no_payload, {uid, length});
}
int rfNtagGetVersion(Reader &r, std::uint8_t *version, std::uint8_t *length) {
    return run_held(r, kNtagGetVersion, no_payload, {version, length});
}
int ISO15693Inventory(Reader &r, std::uint8_t *answer, std::uint8_t *length) {
    return run_held(r, kInventory, no_payload, {answer, length});
}
int ISO15693GetSystemInformation(Reader &r, std::uint8_t mode,
                                 const std::uint8_t *uid, std::uint8_t *data,
                                 std::uint8_t *length) {
    // Lays out the same 9 bytes as mode_uid, mode then UID. It is written out here because
    // mode_uid starts from a handle and this function already has the Reader.
    return run_held(r, kSystemInformation,
                    [&](Request &q) { q.byte(mode).bytes(uid, kUidSize); },
                    {data, length});
}

// Gives the data byte count of the reply now in the Reader, for commands whose functions return no
// length. Read it under the same lock and before the next exchange, which brings a new reply.
std::uint8_t last_data_count(const Reader &r) {
    // The link accepts only replies with L >= 3.
    return static_cast<std::uint8_t>(r.reply[kReplyLengthAt] - 3);
}

} // namespace held

// Sends the speed as its one-byte code, not as a number. The baud rate must have a code, which
// rfInitCom checks before it opens anything. It takes no lock and calls exchange directly, so the
// caller must already have the reader to itself.
int tell_line_speed(Reader &reader, int baud) {
    Request request;
    request.byte(speed_code(baud));
    return exchange(reader, kLineSpeed, request, {});
}

} // namespace corvex

using namespace corvex;

extern "C" {

// --- Port lifecycle and reader control --------------------------------------

int rfLibver(int icdev, unsigned char *pVer) {
    (void)icdev;
    // Writes two bytes and no terminator, so pVer needs room for two and must not be read as a C
    // string. No reader is involved, so this works with no port open.
    pVer[0] = 0x00;
    pVer[1] = 0x01;
    return CORVEX_OK;
}

// Checks the arguments, drops the old port, opens the new one and tells the reader the speed, in
// that order. Success means that the port opened and the reader accepted the speed command.
int rfInitCom(int icdev, const char *pPortName, int nBaudRate) {
    (void)icdev; // always the default port
    Reader &r = default_reader();
    // The checks come before anything is released, so a call with bad arguments leaves a port that
    // is already open as it was. The null test must stay first, since the name is read by the last
    // one.
    if (pPortName == nullptr || speed_without_code(nBaudRate) ||
        malformed_network_name(pPortName)) {
        // The code returned is also noted on the reader, here and at the normal end, so the two
        // agree.
        note_result(r, 0, CORVEX_ERR_PARAM);
        return CORVEX_ERR_PARAM;
    }
    // Must be a named object: it lives until the function returns and so covers the release, the
    // open and the speed exchange. An unnamed temporary would end on this line.
    const PortChange change(r);
    // A retry after -8 must not leak the port the failed attempt kept open.
    (void)release_port(r);
    // Stands as the result if open_port fails, so that path needs no branch of its own.
    int result = CORVEX_ERR_OPEN;
    // Only a positive value from open_port counts as open; zero and negative values both end as
    // CORVEX_ERR_OPEN.
    if (open_port(r, pPortName, nBaudRate) > 0) {
        // Whatever error the speed exchange gives is reported as CORVEX_ERR_OPEN, so the caller
        // sees one code for a port that cannot be opened and for a reader that does not answer on
        // it.
        result = tell_line_speed(r, nBaudRate) == CORVEX_OK ? CORVEX_OK
                                                            : CORVEX_ERR_OPEN;
    }
    note_result(r, 0, result);
    return result;
}

// Takes no handle: it works on the default reader, the same one rfInitCom opens.
int rfClosePort(void) {
    return close_reader_port(default_reader());
}

// The lambda names held:: explicitly, because the exported function has the same name and takes a
// handle instead of a Reader.
int rfAntennaSta(int icdev, unsigned char cState) {
    return on_reader(icdev,
                     [&](Reader &r) { return held::rfAntennaSta(r, cState); });
}
int rfInitType(int icdev, unsigned char cType) {
    return on_reader(icdev,
                     [&](Reader &r) { return held::rfInitType(r, cType); });
}
// Has no held counterpart, so it goes straight from the handle to run instead of through
// on_reader.
int rfLight(int icdev, unsigned char cLight) {
    return one_byte(icdev, kLight, cLight);
}
int rfBeep(int icdev, unsigned char cBeep) {
    return one_byte(icdev, kBeep, cBeep);
}

// --- ISO 14443A activation and Classic authentication -----------------------

int rfRequest(int icdev, unsigned char mode, unsigned char *cTagType) {
    return on_reader(
        icdev, [&](Reader &r) { return held::rfRequest(r, mode, cTagType); });
}
// btn is accepted and ignored: any value gives the same request, with 0x04 in its payload.
int rfAnticoll(int icdev, unsigned char btn, unsigned char *cTagNo,
               unsigned char *cRetLen) {
    (void)btn;
    return on_reader(
        icdev, [&](Reader &r) { return held::rfAnticoll(r, cTagNo, cRetLen); });
}
int rfSelect(int icdev, const unsigned char *cTagNo, unsigned char cTagNoLen,
             unsigned char *cSize) {
    return on_reader(icdev, [&](Reader &r) {
        return held::rfSelect(r, cTagNo, cTagNoLen, cSize);
    });
}
int rfHalt(int icdev) {
    return on_reader(icdev, [](Reader &r) { return held::rfHalt(r); });
}
// The payload is just mode and block; no key travels with the call. Compare rfM1Authentication2,
// which carries one.
int rfM1Authentication1(int icdev, unsigned char mode, unsigned char cBlock) {
    return run(icdev, kM1Authentication1,
               [&](Request &r) { r.byte(mode).byte(cBlock); });
}
// Sends the key with the request: 1 + 1 + 6 = 8 bytes. cKey must point at 6 readable bytes.
int rfM1Authentication2(int icdev, unsigned char mode, unsigned char cBlock,
                        const unsigned char *cKey) {
    return run(icdev, kM1Authentication2, [&](Request &r) {
        r.byte(mode).byte(cBlock).bytes(cKey, kKeySize);
    });
}
// Has the same two-byte payload as rfM1Authentication1; the command code alone tells the reader
// which is meant.
int rfM1Authentication3(int icdev, unsigned char mode, unsigned char cBlock) {
    return run(icdev, kM1Authentication3,
               [&](Request &r) { r.byte(mode).byte(cBlock); });
}
// Reads 96 bytes from cKeys whatever the mode, for a payload of 97. There is no length argument,
// so a shorter buffer would be read past its end.
int rfDownloadKey(int icdev, unsigned char mode, const unsigned char *cKeys) {
    return run(icdev, kDownloadKey,
               [&](Request &r) { r.byte(mode).bytes(cKeys, 96); });
}
// The shorter form reads 12 bytes, for a payload of 13.
int rfDownloadKey2(int icdev, unsigned char mode, const unsigned char *cKeys) {
    return run(icdev, kDownloadKey2,
               [&](Request &r) { r.byte(mode).bytes(cKeys, 12); });
}

// --- Classic block and value operations -------------------------------------

int rfM1read(int icdev, unsigned char cBlock, unsigned char *cReadData,
             unsigned char *cRetLen) {
    return one_byte(icdev, kM1read, cBlock, {cReadData, cRetLen});
}
// Takes a sector number, where rfM1read takes a block number. On a card with four-block sectors,
// sector 2 begins at block 8.
int rfM1readSector(int icdev, unsigned char cSector, unsigned char *cReadData,
                   unsigned char *cRetLen) {
    return one_byte(icdev, kM1readSector, cSector, {cReadData, cRetLen});
}
// Writes one whole 16-byte block; there is no partial write, so cData must hold all 16 bytes even
// to change one.
int rfM1Write(int icdev, unsigned char cBlock, const unsigned char *cData) {
    return run(icdev, kM1Write,
               [&](Request &r) { r.byte(cBlock).bytes(cData, 16); });
}
// The 48 bytes are three 16-byte blocks. In a four-block Classic sector that leaves out the
// trailer, which holds the keys and access bits.
int rfM1WriteSector(int icdev, unsigned char cSector,
                    const unsigned char *cData) {
    return run(icdev, kM1WriteSector,
               [&](Request &r) { r.byte(cSector).bytes(cData, 48); });
}
// The four value bytes go out in the caller's order. No byte order is converted here, so a caller
// holding an integer must lay it out itself; the same goes for rfM1Decrement and rfM1Increment.
int rfM1InitVal(int icdev, unsigned char cBlock, const unsigned char *cVal) {
    return run(icdev, kM1InitVal,
               [&](Request &r) { r.byte(cBlock).bytes(cVal, 4); });
}
// Gives no length, so cVal must have room for the complete value.
int rfM1ReadVal(int icdev, unsigned char cBlock, unsigned char *cVal) {
    return one_byte(icdev, kM1ReadVal, cBlock, {cVal});
}
int rfM1Decrement(int icdev, unsigned char cBlock,
                  const unsigned char *cDecVal) {
    return run(icdev, kM1Decrement,
               [&](Request &r) { r.byte(cBlock).bytes(cDecVal, 4); });
}
int rfM1Increment(int icdev, unsigned char cBlock,
                  const unsigned char *cIncVal) {
    return run(icdev, kM1Increment,
               [&](Request &r) { r.byte(cBlock).bytes(cIncVal, 4); });
}
// In the MIFARE Classic command set, restore loads a value block into the card's internal register
// and transfer writes that register to a block. Used in that order, with two block numbers, they
// copy a value.
int rfM1Restore(int icdev, unsigned char cBlock) {
    return one_byte(icdev, kM1Restore, cBlock);
}
int rfM1Transfer(int icdev, unsigned char cBlock) {
    return one_byte(icdev, kM1Transfer, cBlock);
}

// --- Contactless CPU cards and the SAM slot ---------------------------------
// APDUs go out as the caller's own bytes; the leading-byte variants build
// their payload on the stack, so no allocation can fail.

int rfTypeARst(int icdev, unsigned char mode, unsigned char *cTagType,
               unsigned char *cRetLen) {
    return on_reader(icdev, [&](Reader &r) {
        return held::rfTypeARst(r, mode, cTagType, cRetLen);
    });
}
// The command bytes are the whole payload, with no prefix, and they are borrowed: cCommand must
// stay unchanged until the call returns. cSendLen is one byte, so a command has at most 255.
int rfCosCommand(int icdev, const unsigned char *cCommand,
                 unsigned char cSendLen, unsigned char *cRetData,
                 unsigned char *cRetLen) {
    return run(icdev, kCosCommand,
               [&](Request &r) { r.borrow(cCommand, cSendLen); },
               {cRetData, cRetLen});
}
int rfClDeselect(int icdev) {
    return run(icdev, kClDeselect, no_payload);
}
int rfInitSam(int icdev, unsigned char cParam) {
    return on_reader(icdev,
                     [&](Reader &r) { return held::rfInitSam(r, cParam); });
}
int rfSamRst(int icdev, unsigned char *cTagType, unsigned char *cRetLen) {
    return on_reader(
        icdev, [&](Reader &r) { return held::rfSamRst(r, cTagType, cRetLen); });
}
int rfSamCos(int icdev, const unsigned char *cCommand, unsigned char cSendLen,
             unsigned char *cRetData, unsigned char *cRetLen) {
    return run(icdev, kSamCos,
               [&](Request &r) { r.borrow(cCommand, cSendLen); },
               {cRetData, cRetLen});
}
// Differs from rfSamRst in carrying bytes from the caller; rfSamRst sends an empty payload.
int rfSamRst2(int icdev, const unsigned char *cSendData, unsigned char cSendLen,
              unsigned char *cRetData, unsigned char *cRetLen) {
    return run(icdev, kSamRst2,
               [&](Request &r) { r.borrow(cSendData, cSendLen); },
               {cRetData, cRetLen});
}
// Puts cParam before the command, so the payload is one byte longer than cSendLen: a 5-byte
// command makes 6. Because of that leading byte the caller's buffer cannot be borrowed as it
// stands.
int rfSamCos2(int icdev, unsigned char cParam, const unsigned char *cCommand,
              unsigned char cSendLen, unsigned char *cRetData,
              unsigned char *cRetLen) {
    return run(icdev, kSamCos2,
               [&](Request &r) { r.byte(cParam).bytes(cCommand, cSendLen); },
               {cRetData, cRetLen});
}

// --- ISO 14443B, ST SRI, FeliCa and name cards ------------------------------

int rfAtqb(int icdev, unsigned char mode, unsigned char *cTagType,
           unsigned char *cRetLen) {
    return on_reader(icdev, [&](Reader &r) {
        return held::rfAtqb(r, mode, cTagType, cRetLen);
    });
}
// Here the parameter comes last: four PUPI bytes, then cParam, 5 bytes in all. Most other mixed
// payloads in this module begin with the single byte.
int rfAttrib(int icdev, const unsigned char *cPupi, unsigned char cParam) {
    return run(icdev, kAttrib,
               [&](Request &r) { r.bytes(cPupi, 4).byte(cParam); });
}
// Borrows the four PUPI bytes directly, since nothing goes before or after them.
int rfHltb(int icdev, const unsigned char *cPupi) {
    return run(icdev, kHltb, [&](Request &r) { r.borrow(cPupi, 4); });
}
int rfTypeBCos(int icdev, unsigned char cParam, const unsigned char *cCommand,
               unsigned char cSendLen, unsigned char *cRetData,
               unsigned char *cRetLen) {
    return run(icdev, kTypeBCos,
               [&](Request &r) { r.byte(cParam).bytes(cCommand, cSendLen); },
               {cRetData, cRetLen});
}
int rfStSelect(int icdev, unsigned char *cChipId) {
    return on_reader(icdev,
                     [&](Reader &r) { return held::rfStSelect(r, cChipId); });
}
int rfStCompletion(int icdev) {
    return run(icdev, kStCompletion, no_payload);
}
int rfSrix4kReadBlock(int icdev, unsigned char cBlock, unsigned char *cReadData,
                      unsigned char *cRetLen) {
    return on_reader(icdev, [&](Reader &r) {
        return held::rfSrix4kReadBlock(r, cBlock, cReadData, cRetLen);
    });
}
// Writes one 4-byte block: the payload is the block number and 4 data bytes, 5 in all.
int rfSrix4kWriteBlock(int icdev, unsigned char cBlock,
                       const unsigned char *cData) {
    return run(icdev, kSrix4kWriteBlock,
               [&](Request &r) { r.byte(cBlock).bytes(cData, 4); });
}
int rfSrix4kGetUid(int icdev, unsigned char *cTagNo, unsigned char *cRetLen) {
    return on_reader(icdev, [&](Reader &r) {
        return held::rfSrix4kGetUid(r, cTagNo, cRetLen);
    });
}
int rfSrix4kWriteLockReg(int icdev, unsigned char cLockReg) {
    return one_byte(icdev, kSrix4kWriteLock, cLockReg);
}
// Takes four bytes through a pointer, where rfSrix4kWriteLockReg takes a single byte by value; the
// two are not interchangeable.
int rfSri512WriteLockReg(int icdev, const unsigned char *cLockReg) {
    return run(icdev, kSri512WriteLock,
               [&](Request &r) { r.borrow(cLockReg, 4); });
}
int rfGetNameCardUid(int icdev, unsigned char cParam, unsigned char *cTagNo,
                     unsigned char *cRetLen) {
    return on_reader(icdev, [&](Reader &r) {
        return held::rfGetNameCardUid(r, cParam, cTagNo, cRetLen);
    });
}
int rfFelicaGetUid(int icdev, unsigned char *cTagNo, unsigned char *cRetLen) {
    return on_reader(icdev, [&](Reader &r) {
        return held::rfFelicaGetUid(r, cTagNo, cRetLen);
    });
}

// --- Ultralight and NTAG ----------------------------------------------------

int rfULSelect(int icdev, unsigned char *cRetData, unsigned char *cRetLen) {
    return on_reader(icdev, [&](Reader &r) {
        return held::rfULSelect(r, cRetData, cRetLen);
    });
}
// An Ultralight page is 4 bytes, so one call writes exactly one page.
int rfULWrite(int icdev, unsigned char cPage, const unsigned char *cData) {
    return run(icdev, kULWrite,
               [&](Request &r) { r.byte(cPage).bytes(cData, 4); });
}
int rfNFCSelectSector(int icdev, unsigned char cSector) {
    return one_byte(icdev, kNFCSelectSector, cSector);
}
int rfNtagGetVersion(int icdev, unsigned char *cRetData,
                     unsigned char *cRetLen) {
    return on_reader(icdev, [&](Reader &r) {
        return held::rfNtagGetVersion(r, cRetData, cRetLen);
    });
}
// Both page numbers go out unchecked and in this order. NTAG counts the end page in: 4 to 7 is
// four pages, or 16 bytes, and cReadData must have room for them.
int rfNtagFastRead(int icdev, unsigned char cStartPage, unsigned char cEndPage,
                   unsigned char *cReadData, unsigned char *cRetLen) {
    return run(icdev, kNtagFastRead,
               [&](Request &r) { r.byte(cStartPage).byte(cEndPage); },
               {cReadData, cRetLen});
}
int rfNtagReadCNT(int icdev, unsigned char *cRetData, unsigned char *cRetLen) {
    return run(icdev, kNtagReadCNT, no_payload, {cRetData, cRetLen});
}
// The four password bytes are the whole payload. On success an NTAG answers with its two-byte
// PACK, which is why a password check has an output buffer.
int rfNtagPasswordAuth(int icdev, const unsigned char *cPassword,
                       unsigned char *cRetData, unsigned char *cRetLen) {
    return run(icdev, kNtagPasswordAuth,
               [&](Request &r) { r.borrow(cPassword, 4); },
               {cRetData, cRetLen});
}
int rfNtagReadSignature(int icdev, unsigned char *cRetData,
                        unsigned char *cRetLen) {
    return run(icdev, kNtagReadSignature, no_payload, {cRetData, cRetLen});
}

// --- ISO 15693 ---------------------------------------------------------------

int ISO15693Inventory(int icdev, unsigned char *cTagNo, unsigned char *cPlen) {
    return on_reader(icdev, [&](Reader &r) {
        return held::ISO15693Inventory(r, cTagNo, cPlen);
    });
}
// Sends the UID alone, with no mode byte, so it does not use mode_uid. ISO15693Select has the same
// 8-byte payload.
int ISO15693StayQuiet(int icdev, const unsigned char *cUid) {
    return run(icdev, kStayQuiet,
               [&](Request &r) { r.borrow(cUid, kUidSize); });
}
int ISO15693Select(int icdev, const unsigned char *cUid) {
    return run(icdev, kSelect15693,
               [&](Request &r) { r.borrow(cUid, kUidSize); });
}
int ISO15693ResetToReady(int icdev, unsigned char cMode,
                         const unsigned char *cUid) {
    return mode_uid(icdev, kResetToReady, cMode, cUid, no_payload);
}
// cNumber goes out exactly as given; no count is adjusted here. cReadData must have room for that
// many blocks.
int ISO15693Read(int icdev, unsigned char cMode, const unsigned char *cUid,
                 unsigned char cBlock, unsigned char cNumber,
                 unsigned char *cReadData, unsigned char *cRetLen) {
    return mode_uid(icdev, kRead15693, cMode, cUid,
                    [&](Request &r) { r.byte(cBlock).byte(cNumber); },
                    {cReadData, cRetLen});
}
// The block data is fixed at 4 bytes, so the payload is 1 + 8 + 1 + 4 = 14 bytes. A card with
// larger blocks cannot be written through this call.
int ISO15693Write(int icdev, unsigned char cMode, const unsigned char *cUid,
                  unsigned char cBlock, const unsigned char *cData) {
    return mode_uid(icdev, kWrite15693, cMode, cUid,
                    [&](Request &r) { r.byte(cBlock).bytes(cData, 4); });
}
// Locking is permanent in ISO 15693: a locked block cannot be written again or unlocked. The same
// holds for the AFI and DSFID locks below.
int ISO15693LockBlock(int icdev, unsigned char cMode, const unsigned char *cUid,
                      unsigned char cBlock) {
    return mode_uid(icdev, kLockBlock, cMode, cUid,
                    [&](Request &r) { r.byte(cBlock); });
}
int ISO15693WriteAFI(int icdev, unsigned char cMode, const unsigned char *cUid,
                     unsigned char cAfi) {
    return mode_uid(icdev, kWriteAFI, cMode, cUid,
                    [&](Request &r) { r.byte(cAfi); });
}
int ISO15693LockAFI(int icdev, unsigned char cMode, const unsigned char *cUid) {
    return mode_uid(icdev, kLockAFI, cMode, cUid, no_payload);
}
int ISO15693WriteDSFID(int icdev, unsigned char cMode,
                       const unsigned char *cUid, unsigned char cDsfid) {
    return mode_uid(icdev, kWriteDSFID, cMode, cUid,
                    [&](Request &r) { r.byte(cDsfid); });
}
int ISO15693LockDSFID(int icdev, unsigned char cMode,
                      const unsigned char *cUid) {
    return mode_uid(icdev, kLockDSFID, cMode, cUid, no_payload);
}
int ISO15693GetSystemInformation(int icdev, unsigned char cMode,
                                 const unsigned char *cUid,
                                 unsigned char *cRetData,
                                 unsigned char *cRetLen) {
    return on_reader(icdev, [&](Reader &r) {
        return held::ISO15693GetSystemInformation(r, cMode, cUid, cRetData,
                                                  cRetLen);
    });
}
// Sends the same 11-byte layout as ISO15693Read, but the answer describes the blocks' lock state,
// not their contents.
int ISO15693GetBlockSecurity(int icdev, unsigned char cMode,
                             const unsigned char *cUid, unsigned char cBlock,
                             unsigned char cNumber, unsigned char *cRetData,
                             unsigned char *cRetLen) {
    return mode_uid(icdev, kBlockSecurity, cMode, cUid,
                    [&](Request &r) { r.byte(cBlock).byte(cNumber); },
                    {cRetData, cRetLen});
}
int ISO15693SetEasIcode(int icdev, unsigned char cMode,
                        const unsigned char *cUid) {
    return mode_uid(icdev, kSetEas, cMode, cUid, no_payload);
}
int ISO15693ResetEasIcode(int icdev, unsigned char cMode,
                          const unsigned char *cUid) {
    return mode_uid(icdev, kResetEas, cMode, cUid, no_payload);
}
int ISO15693LockEasIcode(int icdev, unsigned char cMode,
                         const unsigned char *cUid) {
    return mode_uid(icdev, kLockEas, cMode, cUid, no_payload);
}
// Alone among the four EAS calls, it returns data as well as a result code, so it passes output
// pointers on through mode_uid.
int ISO15693EasAlarmIcode(int icdev, unsigned char cMode,
                          const unsigned char *cUid, unsigned char *cRetData,
                          unsigned char *cRetLen) {
    return mode_uid(icdev, kEasAlarm, cMode, cUid, no_payload,
                    {cRetData, cRetLen});
}

} // extern "C"
