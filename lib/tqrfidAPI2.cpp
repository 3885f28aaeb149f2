// tqrfidAPI2.cpp - the command module: the port lifecycle and the catalogue
// of reader commands. Each entry below is a command code and a reply shape;
// each function lays out its payload and hands it to the one pattern of
// command.hpp. Nothing here reads or interprets card data.
#include "command.hpp"
#include "corvex.h"
#include "transceive.hpp"

int fd = 0;

namespace corvex {
namespace {

// clang-format off
//                                code  reply shape
// Port lifecycle and reader control
constexpr Command kLineSpeed        {0x15, status_only};
constexpr Command kAntennaSta       {0x05, status_only};
constexpr Command kInitType         {0x3A, status_only};
constexpr Command kLight            {0x6A, status_only};
constexpr Command kBeep             {0x1D, status_only};
// ISO 14443A activation and Classic authentication
constexpr Command kRequest          {0x46, data_reply};
constexpr Command kAnticoll         {0x47, data_reply};
constexpr Command kSelect           {0x48, data_reply};
constexpr Command kHalt             {0x29, status_only};
constexpr Command kM1Authentication1{0x49, status_only};
constexpr Command kM1Authentication2{0x4A, status_only, Secrecy::wipe_request};
constexpr Command kM1Authentication3{0x84, status_only};
constexpr Command kDownloadKey      {0x2A, status_only, Secrecy::wipe_request};
constexpr Command kDownloadKey2     {0x83, status_only, Secrecy::wipe_request};
// Classic block and value operations (block and sector write share 0x4C and
// differ in payload length, 17 against 49)
constexpr Command kM1read           {0x4B, fixed_length(16)};
constexpr Command kM1readSector     {0x22, fixed_length(48)};
constexpr Command kM1Write          {0x4C, status_only};
constexpr Command kM1WriteSector    {0x4C, status_only};
constexpr Command kM1InitVal        {0x4D, status_only};
constexpr Command kM1ReadVal        {0x4E, fixed_length(4)};
constexpr Command kM1Decrement      {0x4F, status_only};
constexpr Command kM1Increment      {0x50, status_only};
constexpr Command kM1Restore        {0x51, status_only};
constexpr Command kM1Transfer       {0x52, status_only};
// Contactless CPU cards and the SAM slot
constexpr Command kTypeARst         {0x53, data_reply};
constexpr Command kCosCommand       {0x54, data_reply};
constexpr Command kClDeselect       {0x6B, status_only};
constexpr Command kInitSam          {0x36, status_only};
constexpr Command kSamRst           {0x37, data_reply};
constexpr Command kSamCos           {0x38, data_reply};
constexpr Command kSamRst2          {0x19, data_reply};
constexpr Command kSamCos2          {0x1A, data_reply};
// ISO 14443B, ST SRI, FeliCa and name cards
constexpr Command kAtqb             {0x3B, data_reply};
constexpr Command kAttrib           {0x55, status_only};
constexpr Command kHltb             {0x3D, status_only};
constexpr Command kTypeBCos         {0x3C, data_reply};
constexpr Command kStSelect         {0x60, fixed_length(1)};
constexpr Command kStCompletion     {0x61, status_only};
constexpr Command kSrix4kReadBlock  {0x65, data_reply};
constexpr Command kSrix4kWriteBlock {0x66, status_only};
constexpr Command kSrix4kGetUid     {0x68, data_reply};
constexpr Command kSrix4kWriteLock  {0x69, status_only};
constexpr Command kSri512WriteLock  {0x6C, status_only};
constexpr Command kGetNameCardUid   {0x82, data_reply};
constexpr Command kFelicaGetUid     {0x81, data_reply};
// Ultralight and NTAG
constexpr Command kULSelect         {0x33, data_reply};
constexpr Command kULWrite          {0x35, status_only};
constexpr Command kNFCSelectSector  {0x86, status_only};
constexpr Command kNtagGetVersion   {0x87, data_reply};
constexpr Command kNtagFastRead     {0x88, data_reply};
constexpr Command kNtagReadCNT      {0x89, data_reply};
constexpr Command kNtagPasswordAuth {0x8A, data_reply, Secrecy::wipe_request};
constexpr Command kNtagReadSignature{0x8B, data_reply};
// ISO 15693
constexpr Command kInventory        {0x70, data_reply};
constexpr Command kStayQuiet        {0x71, status_only};
constexpr Command kSelect15693      {0x72, status_only};
constexpr Command kResetToReady     {0x73, status_only};
constexpr Command kRead15693        {0x74, data_reply};
constexpr Command kWrite15693       {0x75, status_only};
constexpr Command kLockBlock        {0x76, status_only};
constexpr Command kWriteAFI         {0x77, status_only};
constexpr Command kLockAFI          {0x78, status_only};
constexpr Command kWriteDSFID       {0x79, status_only};
constexpr Command kLockDSFID        {0x7A, status_only};
constexpr Command kSystemInformation{0x7B, data_reply};
constexpr Command kBlockSecurity    {0x7C, data_reply};
constexpr Command kSetEas           {0x7D, status_only};
constexpr Command kResetEas         {0x7E, status_only};
constexpr Command kLockEas          {0x7F, status_only};
constexpr Command kEasAlarm         {0x80, data_reply};
// clang-format on

constexpr std::size_t kUidSize = 8;
constexpr std::size_t kKeySize = 6;

// Most commands carry one byte from the caller.
int one_byte(int icdev, const Command &c, std::uint8_t b, Out out = {}) {
    return run(
        icdev, c, [&](Request &r) { r.byte(b); }, out);
}

// ISO 15693 commands addressed by mode and UID, with `more` behind them.
template <class More>
int mode_uid(int icdev, const Command &c, std::uint8_t mode,
             const std::uint8_t *uid, More &&more, Out out = {}) {
    return run(
        icdev, c,
        [&](Request &r) {
            r.byte(mode).bytes(uid, kUidSize);
            more(r);
        },
        out);
}

} // namespace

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
    pVer[0] = 0x00;
    pVer[1] = 0x01;
    return CORVEX_OK;
}

int rfInitCom(int icdev, const char *pPortName, int nBaudRate) {
    (void)icdev; // always the default port
    if (speed_without_code(nBaudRate)) {
        return CORVEX_ERR_PARAM;
    }
    Reader &r = default_reader();
    const PortChange change(r);
    // A retry after -8 must not leak the port the failed attempt kept open.
    (void)release_port(r);
    const int port = open_port(r, pPortName, nBaudRate);
    if (port <= 0) {
        return CORVEX_ERR_OPEN;
    }
    forget_line_history(r);
    set_port(r, port);
    const int told = tell_line_speed(r, nBaudRate);
    return told == CORVEX_OK ? CORVEX_OK : CORVEX_ERR_OPEN;
}

int rfClosePort(void) {
    return close_reader_port(default_reader());
}

int rfAntennaSta(int icdev, unsigned char cState) {
    return one_byte(icdev, kAntennaSta, cState);
}
int rfInitType(int icdev, unsigned char cType) {
    return one_byte(icdev, kInitType, cType);
}
int rfLight(int icdev, unsigned char cLight) {
    return one_byte(icdev, kLight, cLight);
}
int rfBeep(int icdev, unsigned char cBeep) {
    return one_byte(icdev, kBeep, cBeep);
}

// --- ISO 14443A activation and Classic authentication -----------------------

int rfRequest(int icdev, unsigned char mode, unsigned char *cTagType) {
    // Only REQA (0x26) and WUPA (0x52) ever reach the reader.
    const std::uint8_t sent = (mode == 0x26 || mode == 0x52) ? mode : 0x52;
    return one_byte(icdev, kRequest, sent, {cTagType});
}
int rfAnticoll(int icdev, unsigned char btn, unsigned char *cTagNo,
               unsigned char *cRetLen) {
    (void)btn; // the reader always takes 0x04 here
    return one_byte(icdev, kAnticoll, 0x04, {cTagNo, cRetLen});
}
int rfSelect(int icdev, const unsigned char *cTagNo, unsigned char cTagNoLen,
             unsigned char *cSize) {
    return run(icdev, kSelect, [&](Request &r) { r.bytes(cTagNo, cTagNoLen); },
               {cSize});
}
int rfHalt(int icdev) {
    return run(icdev, kHalt, no_payload);
}
int rfM1Authentication1(int icdev, unsigned char mode, unsigned char cBlock) {
    return run(icdev, kM1Authentication1,
               [&](Request &r) { r.byte(mode).byte(cBlock); });
}
int rfM1Authentication2(int icdev, unsigned char mode, unsigned char cBlock,
                        const unsigned char *cKey) {
    return run(icdev, kM1Authentication2, [&](Request &r) {
        r.byte(mode).byte(cBlock).bytes(cKey, kKeySize);
    });
}
int rfM1Authentication3(int icdev, unsigned char mode, unsigned char cBlock) {
    return run(icdev, kM1Authentication3,
               [&](Request &r) { r.byte(mode).byte(cBlock); });
}
int rfDownloadKey(int icdev, unsigned char mode, const unsigned char *cKeys) {
    return run(icdev, kDownloadKey,
               [&](Request &r) { r.byte(mode).bytes(cKeys, 96); });
}
int rfDownloadKey2(int icdev, unsigned char mode, const unsigned char *cKeys) {
    return run(icdev, kDownloadKey2,
               [&](Request &r) { r.byte(mode).bytes(cKeys, 12); });
}

// --- Classic block and value operations -------------------------------------

int rfM1read(int icdev, unsigned char cBlock, unsigned char *cReadData,
             unsigned char *cRetLen) {
    return one_byte(icdev, kM1read, cBlock, {cReadData, cRetLen});
}
int rfM1readSector(int icdev, unsigned char cSector, unsigned char *cReadData,
                   unsigned char *cRetLen) {
    return one_byte(icdev, kM1readSector, cSector, {cReadData, cRetLen});
}
int rfM1Write(int icdev, unsigned char cBlock, const unsigned char *cData) {
    return run(icdev, kM1Write,
               [&](Request &r) { r.byte(cBlock).bytes(cData, 16); });
}
int rfM1WriteSector(int icdev, unsigned char cSector,
                    const unsigned char *cData) {
    return run(icdev, kM1WriteSector,
               [&](Request &r) { r.byte(cSector).bytes(cData, 48); });
}
int rfM1InitVal(int icdev, unsigned char cBlock, const unsigned char *cVal) {
    return run(icdev, kM1InitVal,
               [&](Request &r) { r.byte(cBlock).bytes(cVal, 4); });
}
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
    return one_byte(icdev, kTypeARst, mode, {cTagType, cRetLen});
}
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
    return one_byte(icdev, kInitSam, cParam);
}
int rfSamRst(int icdev, unsigned char *cTagType, unsigned char *cRetLen) {
    return run(icdev, kSamRst, no_payload, {cTagType, cRetLen});
}
int rfSamCos(int icdev, const unsigned char *cCommand, unsigned char cSendLen,
             unsigned char *cRetData, unsigned char *cRetLen) {
    return run(icdev, kSamCos,
               [&](Request &r) { r.borrow(cCommand, cSendLen); },
               {cRetData, cRetLen});
}
int rfSamRst2(int icdev, const unsigned char *cSendData, unsigned char cSendLen,
              unsigned char *cRetData, unsigned char *cRetLen) {
    return run(icdev, kSamRst2,
               [&](Request &r) { r.borrow(cSendData, cSendLen); },
               {cRetData, cRetLen});
}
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
    return one_byte(icdev, kAtqb, mode, {cTagType, cRetLen});
}
int rfAttrib(int icdev, const unsigned char *cPupi, unsigned char cParam) {
    return run(icdev, kAttrib,
               [&](Request &r) { r.bytes(cPupi, 4).byte(cParam); });
}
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
    return run(icdev, kStSelect, no_payload, {cChipId});
}
int rfStCompletion(int icdev) {
    return run(icdev, kStCompletion, no_payload);
}
int rfSrix4kReadBlock(int icdev, unsigned char cBlock, unsigned char *cReadData,
                      unsigned char *cRetLen) {
    return one_byte(icdev, kSrix4kReadBlock, cBlock, {cReadData, cRetLen});
}
int rfSrix4kWriteBlock(int icdev, unsigned char cBlock,
                       const unsigned char *cData) {
    return run(icdev, kSrix4kWriteBlock,
               [&](Request &r) { r.byte(cBlock).bytes(cData, 4); });
}
int rfSrix4kGetUid(int icdev, unsigned char *cTagNo, unsigned char *cRetLen) {
    return run(icdev, kSrix4kGetUid, no_payload, {cTagNo, cRetLen});
}
int rfSrix4kWriteLockReg(int icdev, unsigned char cLockReg) {
    return one_byte(icdev, kSrix4kWriteLock, cLockReg);
}
int rfSri512WriteLockReg(int icdev, const unsigned char *cLockReg) {
    return run(icdev, kSri512WriteLock,
               [&](Request &r) { r.borrow(cLockReg, 4); });
}
int rfGetNameCardUid(int icdev, unsigned char cParam, unsigned char *cTagNo,
                     unsigned char *cRetLen) {
    return one_byte(icdev, kGetNameCardUid, cParam, {cTagNo, cRetLen});
}
int rfFelicaGetUid(int icdev, unsigned char *cTagNo, unsigned char *cRetLen) {
    return run(icdev, kFelicaGetUid, no_payload, {cTagNo, cRetLen});
}

// --- Ultralight and NTAG ----------------------------------------------------

int rfULSelect(int icdev, unsigned char *cRetData, unsigned char *cRetLen) {
    return run(icdev, kULSelect, no_payload, {cRetData, cRetLen});
}
int rfULWrite(int icdev, unsigned char cPage, const unsigned char *cData) {
    return run(icdev, kULWrite,
               [&](Request &r) { r.byte(cPage).bytes(cData, 4); });
}
int rfNFCSelectSector(int icdev, unsigned char cSector) {
    return one_byte(icdev, kNFCSelectSector, cSector);
}
int rfNtagGetVersion(int icdev, unsigned char *cRetData,
                     unsigned char *cRetLen) {
    return run(icdev, kNtagGetVersion, no_payload, {cRetData, cRetLen});
}
int rfNtagFastRead(int icdev, unsigned char cStartPage, unsigned char cEndPage,
                   unsigned char *cReadData, unsigned char *cRetLen) {
    return run(icdev, kNtagFastRead,
               [&](Request &r) { r.byte(cStartPage).byte(cEndPage); },
               {cReadData, cRetLen});
}
int rfNtagReadCNT(int icdev, unsigned char *cRetData, unsigned char *cRetLen) {
    return run(icdev, kNtagReadCNT, no_payload, {cRetData, cRetLen});
}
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
    return run(icdev, kInventory, no_payload, {cTagNo, cPlen});
}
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
int ISO15693Read(int icdev, unsigned char cMode, const unsigned char *cUid,
                 unsigned char cBlock, unsigned char cNumber,
                 unsigned char *cReadData, unsigned char *cRetLen) {
    return mode_uid(icdev, kRead15693, cMode, cUid,
                    [&](Request &r) { r.byte(cBlock).byte(cNumber); },
                    {cReadData, cRetLen});
}
int ISO15693Write(int icdev, unsigned char cMode, const unsigned char *cUid,
                  unsigned char cBlock, const unsigned char *cData) {
    return mode_uid(icdev, kWrite15693, cMode, cUid,
                    [&](Request &r) { r.byte(cBlock).bytes(cData, 4); });
}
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
    return mode_uid(icdev, kSystemInformation, cMode, cUid, no_payload,
                    {cRetData, cRetLen});
}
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
int ISO15693EasAlarmIcode(int icdev, unsigned char cMode,
                          const unsigned char *cUid, unsigned char *cRetData,
                          unsigned char *cRetLen) {
    return mode_uid(icdev, kEasAlarm, cMode, cUid, no_payload,
                    {cRetData, cRetLen});
}

} // extern "C"
