/*
 * corvex.h - the whole public interface of libcorvex, the host driver for a
 * contactless card reader on a serial line.
 *
 * What holds for every function declared here:
 *  - Each command function is one synchronous exchange with the reader: it
 *    encodes one request frame, writes it, waits for the reply frame to that
 *    request and returns when the reply was decoded, an error was detected,
 *    or a time limit passed (see "Exchanges" below).
 *  - The result is a signed int: 0 on success, a negative CORVEX_ERR_* code on
 *    failure (rfClosePort, closePort and corvex_close return 1 when close
 *    fails). The library never prints, logs, retries or reads the
 *    environment, and has no threads of its own.
 *  - Out-parameters (buffers and lengths) are written only when the function
 *    returns 0; on every failure they keep their earlier content.
 *  - Output buffers carry no capacity: a data reply is copied whole. A buffer
 *    of CORVEX_MAX_REPLY_DATA (249) bytes holds any data reply; a
 *    fixed-length reply writes exactly its stated count (rfRequest 2 bytes,
 *    rfSelect 1) and any other count is -5 with nothing written.
 *  - Multi-byte inputs (keys, UIDs, block data, values, passwords) are sent
 *    as raw bytes in memory order; the library never reorders them. An input
 *    buffer is read only after the port test has passed.
 *  - No heap memory is used on any exchange.
 *
 * Ports (the names rfInitCom and corvex_open take, and corvex_reopen opens
 * again):
 *  - A path opens a serial device (/dev/ttyUSB0, a pseudo-terminal).
 *  - tcp://HOST:PORT connects to a serial server that relays the line's
 *    bytes unchanged (ser2net's raw `tcp` accepter): the reader is told the
 *    speed, but nothing can set the far port's, which must already run at
 *    the speed given, 8N1.
 *  - rfc2217://HOST:PORT connects to a Telnet server with the COM-PORT
 *    option (RFC 2217, ser2net's `telnet(rfc2217)` accepter): before the
 *    reader is told the speed, the far port is set to it and to 8N1
 *    (SET-BAUDRATE, SET-DATASIZE, SET-PARITY, SET-STOPSIZE), and the open
 *    fails with -8 unless the far side agrees to COM-PORT and answers that
 *    it now uses exactly those. Data bytes 255 travel doubled both ways.
 *  - HOST is a name, a dotted IPv4 address or an IPv6 address in brackets,
 *    PORT a number from 1 to 65535, and nothing may follow it; another
 *    name beginning tcp:// or rfc2217:// is -2 with nothing opened.
 *  - A host name is resolved at open only, through getaddrinfo, which
 *    blocks for as long as the system's resolver takes (with glibc's
 *    defaults, up to 5 s per try and 2 tries per name server of
 *    resolv.conf), cannot be cancelled, and is the one use of the heap; a
 *    numeric address needs neither. The connection must be made within 5 s
 *    (every address of the name together), and an rfc2217 far side must
 *    answer each step of the negotiation within 3 s 500 us. A handled
 *    signal ends these waits, and for rfInitCom and corvex_reopen also a
 *    cancel of that reader and its watched descriptor; the open then fails.
 *  - Once open, exchanges are bounded, cancelled and settled as on a serial
 *    line. A connection the far side closes or resets gives -7 with
 *    CORVEX_REASON_DEVICE_GONE at once, and at every call until the port is
 *    opened again (corvex_reopen connects again); a far side that falls
 *    silent without closing (a cable pulled) gives time-outs.
 *  - Raw TCP and Telnet carry every byte in clear, keys and passwords
 *    included: across any network that is not trusted, run them through a
 *    tunnel (stunnel, socat OPENSSL, ssh -L; see the README).
 *  - The same device, for settling across a close and an open and for
 *    refusing a port this process holds already: a serial device is known
 *    by its device number, whatever path names it; a network reader by its
 *    name as given, byte for byte (tcp://localhost:4001 and
 *    tcp://127.0.0.1:4001 are two devices to the library).
 *
 * Readers and `icdev`:
 *  - The default port is the one rfInitCom opens; `fd`, `cSendBuf` and
 *    `cReceBuf` describe it. Further readers are opened with corvex_open
 *    (or corvex_open_fd), which hands out a reader number (counting up from
 *    1, never reused within the process).
 *  - Every command function takes `icdev` first: a number handed out by
 *    corvex_open addresses that reader (-4 once it is closed); 0 and any
 *    number never handed out address the default port. rfInitCom,
 *    rfClosePort, SendDataGroup and SendReceData always act on the default
 *    port.
 *  - The default port and its exported globals stay for the programs
 *    written against them; new code opens its readers with corvex_open and
 *    addresses them by number.
 *  - Nothing mutable is shared between readers: calls on different readers
 *    run concurrently from any threads. Calls on one reader from several
 *    threads are serialised by the library, each getting its own reply (a
 *    call waits while another is in progress on the same reader). The
 *    exported buffers `cSendBuf` and `cReceBuf` are safe to read only while
 *    no call on the default port is in progress; the SendDataGroup and
 *    SendReceData pair shares cSendBuf, so a caller of the pair from several
 *    threads keeps the two together itself. corvex_last_request and
 *    corvex_last_reply give any reader's frames under its lock.
 *  - corvex_cancel ends the exchange in progress on a reader from any thread
 *    or from a signal handler; so does a signal whose handler runs while the
 *    call waits, and the descriptor given to corvex_watch_fd becoming
 *    readable. Each way the call returns -7 and the reader stays usable. A
 *    stop and continue of the process (SIGSTOP, SIGTSTP, SIGCONT without a
 *    handler), a signal without a handler and a signal that is blocked never
 *    end a wait. What a plain signal handler cannot close: a signal that
 *    arrives while the call is between its waits (or just before the first)
 *    runs its handler then, and the next wait does not see it; that wait
 *    ends as it would have (reply, time-out, cancel). A handler that calls
 *    corvex_cancel, or writes to a pipe given to corvex_watch_fd (as
 *    Python's signal.set_wakeup_fd does), ends the call at any moment.
 *  - corvex_last_error tells why the calling thread's last call on a reader
 *    failed (CORVEX_REASON_CODES); the result codes stay as they are.
 *  - fork: a child never shares a reader with its parent. In the child
 *    every reader it inherited is forgotten at once: its descriptors are
 *    closed in the child only (the parent's stay open, and so does the
 *    parent's lock on each device: the child can open other devices, not
 *    the parent's), `fd` reads 0, calls with the default port or the
 *    parent's reader numbers return -4 at once, and no reader's lock is
 *    held, even when the fork came while a parent thread was inside an
 *    exchange. The parent's readers, cancels and watched descriptors go on
 *    as before. This holds for fork(); a child made without the fork
 *    handlers (_Fork, clone) must exec or touch no reader.
 *
 * Exchanges (what keeps replies in step with requests, and every call
 * bounded):
 *  - A reply is accepted only when it echoes the request's command code
 *    (decoded byte 3). A frame with another code answers some other request:
 *    it is skipped and the wait goes on, without starting again.
 *  - Every byte read from a port goes through one decoder that is never
 *    started afresh while the port is open (not between exchanges, not
 *    while settling, not for the bytes behind an accepted reply), so it
 *    always knows whether the line is inside a frame: an escaped 02 inside a
 *    frame's data is never taken for the start of another, whatever a card
 *    puts in its data. A request goes out only while the line is outside
 *    any frame.
 *  - Input already queued when a request goes out is read and discarded
 *    through the decoder; when it leaves a frame open, that frame is waited
 *    out as below before the request goes out.
 *  - After an exchange that ended without its reply (-7: time-out, signal,
 *    cancel, rejected frame, failed write, device gone), the next exchange on
 *    that reader first waits until 100 ms have passed since the failure, the
 *    line has then been quiet for 20 ms, and the line is outside any frame,
 *    discarding what arrives, so that a late reply is never taken as a later
 *    request's. A frame that stays open without input for 3 s 500 us (the
 *    most any gap inside a reply may last) is given up. This survives
 *    closing and opening the same device again (rfClosePort and rfInitCom,
 *    corvex_close and corvex_open, in any mix: the same device as "Ports"
 *    says): input that arrives while it is closed is lost, so
 *    after such a reopen any input seen while settling must be followed by
 *    3 s 500 us of quiet before a request goes out. What stays possible: a
 *    reply that comes later than that, or a second copy of a reply that the
 *    reader sends after the next request went out, is taken for the next
 *    request when that request has the same command code (this protocol has
 *    no sequence number that could tell them apart); and after a reopen, a
 *    reply that the reader had begun while the device was closed and that
 *    pauses past the settling before it goes on. A descriptor of the
 *    library's that the application closes behind its back is no longer
 *    waited on: an exchange on its number takes no reply and fails.
 *  - The reply must begin within 3 s 500 us after the request was written;
 *    input that opens no frame (noise, a stray escape) does not extend that.
 *    Inside an open frame each gap may again last 3 s 500 us, so a reply may
 *    trickle in. A frame that grows past 255 decoded bytes is rejected at
 *    once (-7).
 *  - Bound: whatever the line does, an exchange ends within 10 s after the
 *    call took the reader (settling, a pushed-back write and every wait
 *    included; a line that does not settle in time gives -7 with nothing
 *    sent). Only a wait for another thread's call on the same reader comes
 *    on top.
 */
#ifndef CORVEX_H
#define CORVEX_H

#define CORVEX_VERSION_MAJOR 1
#define CORVEX_VERSION_MINOR 1
#define CORVEX_VERSION_PATCH 0
#define CORVEX_VERSION_STRING "1.1.0"

#if defined(CORVEX_BUILDING_LIBRARY)
#define CORVEX_API __attribute__((visibility("default")))
#else
#define CORVEX_API
#endif

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Result codes: X(name, value, description). One table serves the enum below
 * and any tool that wants to print the codes.
 */
#define CORVEX_RESULT_CODES(X)                                                 \
    X(CORVEX_OK, 0, "success")                                                 \
    X(CORVEX_CLOSE_FAILED, 1, "closing the port failed")                       \
    X(CORVEX_ERR_PARAM, -2,                                                    \
      "unsupported argument: data bits, parity or stop bits of the line, a "   \
      "missing port name or buffer, or a request too large for one frame "     \
      "(nothing was sent)")                                                    \
    X(CORVEX_ERR_NO_PORT, -4, "no port open; nothing was sent")                \
    X(CORVEX_ERR_REPLY_LENGTH, -5,                                             \
      "the reply's payload count is wrong for the command")                    \
    X(CORVEX_ERR_STATUS, -6, "the reader reported a failure (status byte)")    \
    X(CORVEX_ERR_LINK, -7,                                                     \
      "link failure: the write failed, the wait failed or timed out, the "     \
      "device went away, or the reply frame failed its tests")                 \
    X(CORVEX_ERR_OPEN, -8,                                                     \
      "opening or configuring the port failed, or the reader did not accept "  \
      "the line-speed command")                                                \
    X(CORVEX_ERR_NO_CARD, -9,                                                  \
      "the card asked for did not answer: it left the field, or another card " \
      "answered in its place")

enum corvex_result {
#define CORVEX_RESULT_ENUM_(name, value, text) name = (value),
    CORVEX_RESULT_CODES(CORVEX_RESULT_ENUM_)
#undef CORVEX_RESULT_ENUM_
};

/*
 * Why a call failed, as corvex_last_error gives it: X(name, value,
 * description). -2, -4, -5, -6, -8 and -9 each have one reason; a -7 has the
 * reason of the link, and an rfInitCom or corvex_open whose line-speed
 * command failed has that command's; an rfInitCom whose connection or
 * COM-PORT negotiation ended in a wait has that wait's (time-out, cancel,
 * signal, the far side gone).
 */
#define CORVEX_REASON_CODES(X)                                                 \
    X(CORVEX_REASON_NONE, 0, "no failure")                                     \
    X(CORVEX_REASON_BAD_ARGUMENT, 1,                                           \
      "an argument is out of range or missing; nothing was sent")              \
    X(CORVEX_REASON_NO_PORT, 2,                                                \
      "no port is open there, the reader is closed, or it was the parent "     \
      "process's; nothing was sent")                                           \
    X(CORVEX_REASON_REPLY_LENGTH, 3,                                           \
      "the reply's data count is wrong for the command")                       \
    X(CORVEX_REASON_STATUS, 4, "the reader reported a failure (status byte)")  \
    X(CORVEX_REASON_TIMED_OUT, 5,                                              \
      "no reply began in time, or a begun reply paused too long")              \
    X(CORVEX_REASON_OTHER_REPLY, 6,                                            \
      "no reply in time; a reply to another request came and was discarded")   \
    X(CORVEX_REASON_CANCELLED, 7,                                              \
      "cancelled: corvex_cancel, or the port was closed or replaced")          \
    X(CORVEX_REASON_INTERRUPTED, 8,                                            \
      "interrupted: a signal handler ran, or the watched descriptor became "   \
      "readable")                                                              \
    X(CORVEX_REASON_DEVICE_GONE, 9,                                            \
      "the device went away: hang-up, end of file or a read or write error")   \
    X(CORVEX_REASON_WRITE_FAILED, 10,                                          \
      "the request could not be written whole in time")                        \
    X(CORVEX_REASON_BAD_FRAME, 11,                                             \
      "a reply frame failed its tests (checksum, length byte, size)")          \
    X(CORVEX_REASON_UNSETTLED, 12,                                             \
      "the line did not settle after an earlier failure within the bound; "    \
      "nothing was sent")                                                      \
    X(CORVEX_REASON_WAIT_FAILED, 13, "the wait itself failed")                 \
    X(CORVEX_REASON_OPEN_FAILED, 14,                                           \
      "opening, locking or configuring the port failed")                       \
    X(CORVEX_REASON_NO_CARD, 15, "the card asked for did not answer")

enum corvex_reason {
#define CORVEX_REASON_ENUM_(name, value, text) name = (value),
    CORVEX_REASON_CODES(CORVEX_REASON_ENUM_)
#undef CORVEX_REASON_ENUM_
};

#define CORVEX_SEND_BUF_SIZE 300
#define CORVEX_RECE_BUF_SIZE 512
/** Largest request payload one frame can describe (L = n + 3). */
#define CORVEX_MAX_PAYLOAD 252
/** Largest data of one reply: 255 decoded bytes less 6 of framing. */
#define CORVEX_MAX_REPLY_DATA 249
/** Largest decoded reply frame. */
#define CORVEX_MAX_DECODED_REPLY 255
/** Largest request frame on the line: 252 payload bytes with L, code and
 * sum all escaped, start, two address bytes and end (3 + 2 * 255 + 1). */
#define CORVEX_MAX_FRAME 514
/** Readers open at once through corvex_open, besides the default port. */
#define CORVEX_MAX_READERS 32

/* ------------------------------------------------------------------------ */
/* The reader's vocabulary. Each table is X(...) rows, like the result codes:
 * the library, the tool, the PC/SC driver and the Python package read these
 * and keep no copy of their own.                                           */

/** The status byte of a reply: X(name, value, text). 0 is success; the
 * library turns any other into CORVEX_ERR_STATUS (corvex_last_status gives
 * it). The texts say what the reader means by each. */
#define CORVEX_STATUS_BYTES(X)                                                 \
    X(CORVEX_STATUS_OK, 0x00, "ok")                                            \
    X(CORVEX_STATUS_NO_CARD, 0x01,                                             \
      "no card: nothing answered, or the card is not activated")               \
    X(CORVEX_STATUS_AUTH_FAILED, 0x02,                                         \
      "authentication failed: wrong key or password")                          \
    X(CORVEX_STATUS_DENIED, 0x03,                                              \
      "denied: not authenticated for this block or page, or it is "            \
      "read-only or locked")                                                   \
    X(CORVEX_STATUS_BAD_PARAM, 0x04,                                           \
      "bad parameter: a block, page or sector number out of range, or a "      \
      "length or value the command does not take")                             \
    X(CORVEX_STATUS_CARD_ERROR, 0x05,                                          \
      "card error: not a value block, a value overflow, or a command this "    \
      "card does not have")                                                    \
    X(CORVEX_STATUS_UNKNOWN_COMMAND, 0xFF, "unknown command")

enum corvex_status_byte {
#define CORVEX_STATUS_ENUM_(name, value, text) name = (value),
    CORVEX_STATUS_BYTES(CORVEX_STATUS_ENUM_)
#undef CORVEX_STATUS_ENUM_
};

/** The card-type modes of rfInitType (0x3A): X(name, value, family). A card
 * answers only in its family's mode; FeliCa, name cards and the SAM slot
 * need none. */
#define CORVEX_CARD_TYPE_MODES(X)                                              \
    X(CORVEX_MODE_TYPE_A, 0x41, "ISO 14443 A")                                 \
    X(CORVEX_MODE_TYPE_B, 0x42, "ISO 14443 B")                                 \
    X(CORVEX_MODE_ISO15693, 0x31, "ISO 15693")

enum corvex_card_type_mode {
#define CORVEX_MODE_ENUM_(name, value, family) name = (value),
    CORVEX_CARD_TYPE_MODES(CORVEX_MODE_ENUM_)
#undef CORVEX_MODE_ENUM_
};

/** The line speeds the reader has a code for: X(baud, code), the code the
 * line-speed command (0x15) carries. rfInitCom and corvex_open run the port
 * at exactly these speeds; the reader has no code for 2400 and 4800. */
#define CORVEX_LINE_SPEEDS(X)                                                  \
    X(9600, 0x01)                                                              \
    X(14400, 0x02)                                                             \
    X(19200, 0x03)                                                             \
    X(28800, 0x04)                                                             \
    X(38400, 0x05)                                                             \
    X(57600, 0x06)                                                             \
    X(115200, 0x07)
/** The code sent for a speed the table lacks (the port then runs at 19200). */
#define CORVEX_DEFAULT_SPEED_CODE 0x03

/* ------------------------------------------------------------------------ */
/* Library data. Owned by the library and changed by every call: read it only
 * between calls, never write it.                                           */

/** Descriptor of the default port; above 0 exactly while it is open. */
extern CORVEX_API int fd;
/** The last encoded request frame when it fits here, else all zero (a
 * frame of a command function may be up to CORVEX_MAX_FRAME bytes:
 * corvex_last_request gives it whole). Wiped after requests that carry a
 * key or a password. */
extern CORVEX_API unsigned char cSendBuf[CORVEX_SEND_BUF_SIZE];
/** The decoded frame of the last accepted reply: address 1, address 2,
 * length L, command code, status, L - 3 data bytes, checksum. After a 0, -5
 * or -6 it is the reply of that very command; after -4, -7 or -2 the reply of
 * an earlier one. */
extern CORVEX_API unsigned char cReceBuf[CORVEX_RECE_BUF_SIZE];
/** Decode scratch; no meaning between calls. */
extern CORVEX_API unsigned char cReceDataBuf[CORVEX_RECE_BUF_SIZE];

/* ------------------------------------------------------------------------ */
/* Serial port. */

/**
 * Opens the serial device `pPortName` (read-write, no controlling terminal,
 * non-blocking, close-on-exec), takes an exclusive advisory lock on it
 * (flock) so that no second program drives the same reader, and configures
 * it through serial_set_parity. Returns the descriptor (above 0), or 0 on any
 * failure (a null pPortName too, which is never handed to open); a
 * descriptor that could not be configured is closed again. The
 * lock refuses a second open of the same port in the same process too (as
 * the default port, another reader, or a direct openCom). Programs that
 * honour only UUCP lock files (/var/lock/LCK..*, as minicom and cu do) are
 * not kept out by it, nor does the library create such files.
 */
CORVEX_API int openCom(const char *pPortName, int nBaudRate, int nDataBits,
                       int nStopBits, int nParity);

/**
 * Puts the open terminal `nFd` into raw mode with CLOCAL and CREAD, the given
 * data bits (7 or 8), parity letter ('N', 'E', 'O' or 'S', either case) and
 * stop bits (1 or 2), and the speed nBaudRate (2400, 4800, 9600, 19200,
 * 38400, 57600 or 115200; any other value gives 19200), with VMIN and VTIME 0,
 * discards unread input and applies the settings at once. E and O parity
 * also set ISTRIP: bit 7 of every received byte is cleared. Where the serial
 * driver offers a low-latency mode (ASYNC_LOW_LATENCY) it is asked for, best
 * effort, once the settings are applied; a driver without it is configured
 * exactly the same. It stays set after closePort or close of such a
 * descriptor (only the ports of rfInitCom and corvex_open are put back).
 * Returns 0; -2 for an unsupported data-bit count, parity letter or stop-bit
 * count (tested in that order; the device is not touched); -8 when reading or
 * applying the terminal attributes fails.
 */
CORVEX_API int serial_set_parity(int nFd, int nBaudRate, int nDataBits,
                                 int nStopBits, int nParity);

/** Closes `nFd`. When it is the port of the default port or of a reader,
 * that one is closed as rfClosePort or corvex_close would close its port
 * (`fd` becomes 0; a reader's later calls give -4). When the library's port
 * under that number was closed behind its back and the number is the
 * application's again, the library forgets its port and nFd is closed like
 * any other descriptor. Returns 0, or 1 when close failed. */
CORVEX_API int closePort(int nFd);

/* ------------------------------------------------------------------------ */
/* Frames and transceive. */

/**
 * Encodes one request frame for command `cCmd` with the `nLen` payload bytes
 * at `pData` (null allowed when nLen is 0) into cSendBuf, clears
 * cReceDataBuf, and returns the frame's length (at least 8); the frame is
 * also what corvex_last_request(0, ...) gives. Returns 0 and touches nothing
 * when nLen is outside 0..252 or the escaped frame would not fit cSendBuf
 * (the command functions have no such limit: they frame into a buffer of
 * CORVEX_MAX_FRAME bytes).
 */
CORVEX_API int SendDataGroup(int icdev, unsigned char cCmd,
                             const unsigned char *pData, int nLen);

/**
 * One exchange on descriptor `nFd` with the default port's receive state
 * and settling: discards any input already queued, writes the `nSendLen`
 * bytes at `pSendData` whole (waiting while the port pushes back), then
 * decodes the input until a reply frame to command `cCmd` passes its tests:
 * checksum, length byte equal to the decoded count less 3, at least a status
 * byte (L of 3 or more), and the echoed command code equal to cCmd (frames
 * of other codes are skipped). nFd is waited on by itself, whatever the
 * library's own port is, so it may be a descriptor of the application's.
 * The waits and the 10 s bound are those of "Exchanges" above. An accepted
 * frame is copied to `pReceData` (255 bytes needed), its length stored in
 * *pReceLen (when not null), and 0 returned. Returns -2, nothing sent, for
 * a null pSendData or pReceData, an nSendLen below 1 or a negative nFd.
 * Every other failure is -7: the write failed, the wait timed out or was
 * cancelled or interrupted, the device went away (hang-up, end of file or a
 * read error), or a frame failed its tests (then *pReceLen is 0).
 */
CORVEX_API int SendReceData(int nFd, int icdev, unsigned char cCmd,
                            const unsigned char *pSendData, int nSendLen,
                            unsigned char *pReceData, int *pReceLen);

/* ------------------------------------------------------------------------ */
/* Port lifecycle and reader control.
 *
 * Reply shapes of the command functions: a status-only reply returns 0 when
 * the status byte is 0 and ignores any data; a data reply returns -5 when it
 * carries no data, else copies the data and its count; a fixed-length reply
 * returns -5 unless it carries exactly the stated count (nothing copied).
 * Every command function returns -4 while no port is open (nothing is sent
 * or read), -2 for a payload longer than one frame can describe (252
 * bytes; any payload up to that is sent, whatever its bytes), -7 from the
 * link, -6 when the status byte is not 0 (nothing copied). */

/** Writes the version 0x00, 0x01 to pVer[0..1]; always 0, port or none. */
CORVEX_API int rfLibver(int icdev, unsigned char *pVer);
/**
 * Opens the port `pPortName` (a serial device or a network name: see
 * "Ports" at the top) at nBaudRate, 8N1, as the default port (a port the
 * library still holds there is released first, and a call waiting on it from
 * another thread is cancelled), and tells the reader its line speed (command
 * 0x15 with the code of CORVEX_LINE_SPEEDS; any other speed sends
 * CORVEX_DEFAULT_SPEED_CODE with the port at 19200). Port
 * and reader always run at the same speed: 14400 and 28800 are set exactly
 * (termios2), or the call fails with -8. On a serial device, low latency is
 * asked for as
 * serial_set_parity asks for it; where the driver refuses it and the port
 * has a writable latency timer in sysfs (a USB adapter's, e.g. ftdi_sio's
 * /sys/dev/char/MAJOR:MINOR/device/latency_timer), that is set to 1 ms
 * instead; closing the port (rfClosePort, closePort, or a later rfInitCom)
 * puts back what the open changed, each setting only while it is still as
 * the library left it. Returns 0; -2 for 2400 and 4800,
 * which the reader has no code for, and for a malformed network name
 * (nothing is opened or released); -8 when
 * the open, the lock or the configuration failed (`fd` is 0) or the reader
 * did not accept the speed (the port stays open). A null pPortName is -2,
 * nothing opened or released.
 */
CORVEX_API int rfInitCom(int icdev, const char *pPortName, int nBaudRate);
/** Closes the default port (a call waiting on it from another thread is
 * cancelled first); 0 (also with no port open), or 1 when close failed or
 * the descriptor was no longer the library's (closed or replaced behind its
 * back; it is then left alone). `fd` is 0 afterwards. */
CORVEX_API int rfClosePort(void);
/** 0x05: antenna state (0 off, 1 on). Status-only. */
CORVEX_API int rfAntennaSta(int icdev, unsigned char cState);
/** 0x3A: card-type mode, one of CORVEX_CARD_TYPE_MODES. */
CORVEX_API int rfInitType(int icdev, unsigned char cType);
/** 0x6A: LED. Status-only. */
CORVEX_API int rfLight(int icdev, unsigned char cLight);
/** 0x1D: buzzer. Status-only. */
CORVEX_API int rfBeep(int icdev, unsigned char cBeep);

/* ------------------------------------------------------------------------ */
/* ISO 14443A activation and MIFARE Classic. */

/** 0x46: request; mode 0x26 (REQA) or 0x52 (WUPA), anything else sends
 * 0x52. Fixed-length reply of 2 (the ATQA) into cTagType; no length. */
CORVEX_API int rfRequest(int icdev, unsigned char mode,
                         unsigned char *cTagType);
/** 0x47: anticollision; always sends 0x04, `btn` is ignored. Data reply (UID)
 * into cTagNo, its count into *cRetLen. */
CORVEX_API int rfAnticoll(int icdev, unsigned char btn, unsigned char *cTagNo,
                          unsigned char *cRetLen);
/** 0x48: select with the first cTagNoLen bytes of cTagNo. Fixed-length
 * reply of 1 (the SAK) into cSize; no length. */
CORVEX_API int rfSelect(int icdev, const unsigned char *cTagNo,
                        unsigned char cTagNoLen, unsigned char *cSize);
/** 0x29: halt. Status-only. */
CORVEX_API int rfHalt(int icdev);
/** 0x49: authenticate with a reader-held key: mode, cBlock. */
CORVEX_API int rfM1Authentication1(int icdev, unsigned char mode,
                                   unsigned char cBlock);
/** 0x4A: authenticate with the 6-byte cKey: mode (0x60 key A, 0x61 key B),
 * cBlock, key. The key is wiped from the library's memory afterwards. */
CORVEX_API int rfM1Authentication2(int icdev, unsigned char mode,
                                   unsigned char cBlock,
                                   const unsigned char *cKey);
/** 0x84: authenticate with a reader-held key: mode, cBlock. */
CORVEX_API int rfM1Authentication3(int icdev, unsigned char mode,
                                   unsigned char cBlock);
/** 0x2A: load 96 key bytes into the reader: mode, keys. Wiped afterwards. */
CORVEX_API int rfDownloadKey(int icdev, unsigned char mode,
                             const unsigned char *cKeys);
/** 0x83: load 12 key bytes into the reader: mode, keys. Wiped afterwards. */
CORVEX_API int rfDownloadKey2(int icdev, unsigned char mode,
                              const unsigned char *cKeys);
/** 0x4B: read block; fixed-length reply of 16, *cRetLen = 16. */
CORVEX_API int rfM1read(int icdev, unsigned char cBlock,
                        unsigned char *cReadData, unsigned char *cRetLen);
/** 0x22: read sector; fixed-length reply of 48, *cRetLen = 48. */
CORVEX_API int rfM1readSector(int icdev, unsigned char cSector,
                              unsigned char *cReadData, unsigned char *cRetLen);
/** 0x4C: write block: cBlock, 16 bytes. Status-only. */
CORVEX_API int rfM1Write(int icdev, unsigned char cBlock,
                         const unsigned char *cData);
/** 0x4C: write sector: cSector, 48 bytes. Status-only. */
CORVEX_API int rfM1WriteSector(int icdev, unsigned char cSector,
                               const unsigned char *cData);
/** 0x4D: initialise a value block: cBlock, 4 value bytes. */
CORVEX_API int rfM1InitVal(int icdev, unsigned char cBlock,
                           const unsigned char *cVal);
/** 0x4E: read a value; fixed-length reply of 4 into cVal; no length. */
CORVEX_API int rfM1ReadVal(int icdev, unsigned char cBlock,
                           unsigned char *cVal);
/** 0x4F: decrement: cBlock, 4 value bytes. */
CORVEX_API int rfM1Decrement(int icdev, unsigned char cBlock,
                             const unsigned char *cDecVal);
/** 0x50: increment: cBlock, 4 value bytes. */
CORVEX_API int rfM1Increment(int icdev, unsigned char cBlock,
                             const unsigned char *cIncVal);
/** 0x51: restore a value block into the transfer buffer. */
CORVEX_API int rfM1Restore(int icdev, unsigned char cBlock);
/** 0x52: transfer the transfer buffer into a block. */
CORVEX_API int rfM1Transfer(int icdev, unsigned char cBlock);

/* ------------------------------------------------------------------------ */
/* Contactless CPU cards (ISO 14443-4) and the SAM slot (ISO 7816). APDUs are
 * carried unchanged; status words are not examined. */

/** 0x53: activate a Type A CPU card; mode sent unchanged. Data reply. */
CORVEX_API int rfTypeARst(int icdev, unsigned char mode,
                          unsigned char *cTagType, unsigned char *cRetLen);
/** 0x54: one APDU of cSendLen bytes (0..252) to the contactless card. */
CORVEX_API int rfCosCommand(int icdev, const unsigned char *cCommand,
                            unsigned char cSendLen, unsigned char *cRetData,
                            unsigned char *cRetLen);
/** 0x6B: deselect the ISO 14443-4 card. Status-only. */
CORVEX_API int rfClDeselect(int icdev);
/** 0x36: prepare the SAM slot. Status-only. */
CORVEX_API int rfInitSam(int icdev, unsigned char cParam);
/** 0x37: reset the SAM; its answer to reset into cTagType. Data reply. */
CORVEX_API int rfSamRst(int icdev, unsigned char *cTagType,
                        unsigned char *cRetLen);
/** 0x38: one APDU of cSendLen bytes (0..252) to the SAM. */
CORVEX_API int rfSamCos(int icdev, const unsigned char *cCommand,
                        unsigned char cSendLen, unsigned char *cRetData,
                        unsigned char *cRetLen);
/** 0x19: reset the SAM with cSendLen request bytes (0..252). Data reply. */
CORVEX_API int rfSamRst2(int icdev, const unsigned char *cSendData,
                         unsigned char cSendLen, unsigned char *cRetData,
                         unsigned char *cRetLen);
/** 0x1A: one APDU to the SAM behind the byte cParam (cSendLen 0..251). */
CORVEX_API int rfSamCos2(int icdev, unsigned char cParam,
                         const unsigned char *cCommand, unsigned char cSendLen,
                         unsigned char *cRetData, unsigned char *cRetLen);

/* ------------------------------------------------------------------------ */
/* ISO 14443B, ST SRI, FeliCa and name cards. */

/** 0x3B: request a Type B card; ATQB into cTagType. Data reply. */
CORVEX_API int rfAtqb(int icdev, unsigned char mode, unsigned char *cTagType,
                      unsigned char *cRetLen);
/** 0x55: ATTRIB: the 4 PUPI bytes, cParam. Status-only. */
CORVEX_API int rfAttrib(int icdev, const unsigned char *cPupi,
                        unsigned char cParam);
/** 0x3D: HLTB: the 4 PUPI bytes. Status-only. */
CORVEX_API int rfHltb(int icdev, const unsigned char *cPupi);
/** 0x3C: one APDU to the Type B card behind the byte cParam (cSendLen
 * 0..251). Data reply. */
CORVEX_API int rfTypeBCos(int icdev, unsigned char cParam,
                          const unsigned char *cCommand, unsigned char cSendLen,
                          unsigned char *cRetData, unsigned char *cRetLen);
/** 0x60: select an ST SRI card; fixed-length reply of 1 into *cChipId. */
CORVEX_API int rfStSelect(int icdev, unsigned char *cChipId);
/** 0x61: completion of the selected ST SRI card. Status-only. */
CORVEX_API int rfStCompletion(int icdev);
/** 0x65: read an SRIX4K block. Data reply. */
CORVEX_API int rfSrix4kReadBlock(int icdev, unsigned char cBlock,
                                 unsigned char *cReadData,
                                 unsigned char *cRetLen);
/** 0x66: write an SRIX4K block: cBlock, 4 bytes. Status-only. */
CORVEX_API int rfSrix4kWriteBlock(int icdev, unsigned char cBlock,
                                  const unsigned char *cData);
/** 0x68: UID of an SRIX4K card. Data reply. */
CORVEX_API int rfSrix4kGetUid(int icdev, unsigned char *cTagNo,
                              unsigned char *cRetLen);
/** 0x69: SRIX4K lock register (1 byte). Status-only. */
CORVEX_API int rfSrix4kWriteLockReg(int icdev, unsigned char cLockReg);
/** 0x6C: SRI512 lock register (4 bytes). Status-only. */
CORVEX_API int rfSri512WriteLockReg(int icdev, const unsigned char *cLockReg);
/** 0x82: UID of a name card. Data reply. */
CORVEX_API int rfGetNameCardUid(int icdev, unsigned char cParam,
                                unsigned char *cTagNo, unsigned char *cRetLen);
/** 0x81: UID of a FeliCa card. Data reply. */
CORVEX_API int rfFelicaGetUid(int icdev, unsigned char *cTagNo,
                              unsigned char *cRetLen);

/* ------------------------------------------------------------------------ */
/* MIFARE Ultralight and NTAG. */

/** 0x33: select an Ultralight card. Data reply. */
CORVEX_API int rfULSelect(int icdev, unsigned char *cRetData,
                          unsigned char *cRetLen);
/** 0x35: WRITE one page: cPage, 4 bytes. Status-only. */
CORVEX_API int rfULWrite(int icdev, unsigned char cPage,
                         const unsigned char *cData);
/** 0x86: SECTOR_SELECT. Status-only. */
CORVEX_API int rfNFCSelectSector(int icdev, unsigned char cSector);
/** 0x87: GET_VERSION. Data reply. */
CORVEX_API int rfNtagGetVersion(int icdev, unsigned char *cRetData,
                                unsigned char *cRetLen);
/** 0x88: FAST_READ of pages cStartPage..cEndPage. Data reply. */
CORVEX_API int rfNtagFastRead(int icdev, unsigned char cStartPage,
                              unsigned char cEndPage, unsigned char *cReadData,
                              unsigned char *cRetLen);
/** 0x89: READ_CNT. Data reply. */
CORVEX_API int rfNtagReadCNT(int icdev, unsigned char *cRetData,
                             unsigned char *cRetLen);
/** 0x8A: PWD_AUTH with the 4 password bytes; PACK into cRetData. The
 * password is wiped from the library's memory afterwards. */
CORVEX_API int rfNtagPasswordAuth(int icdev, const unsigned char *cPassword,
                                  unsigned char *cRetData,
                                  unsigned char *cRetLen);
/** 0x8B: READ_SIG. Data reply. */
CORVEX_API int rfNtagReadSignature(int icdev, unsigned char *cRetData,
                                   unsigned char *cRetLen);

/* ------------------------------------------------------------------------ */
/* ISO 15693 vicinity cards. cUid is 8 bytes sent in memory order; cData is
 * 4 bytes; cMode is payload byte 0 where a command has one. */

/** The cMode (the ISO 15693 request flags) of a request addressed to one tag
 * by its UID at the high data rate: what the card layer, the NDEF library
 * and the tool send. */
#define CORVEX_ISO15693_ADDRESSED 0x22

/** 0x70: inventory; the payload (flags byte, UID) into cTagNo, count into
 * *cPlen. Data reply. */
CORVEX_API int ISO15693Inventory(int icdev, unsigned char *cTagNo,
                                 unsigned char *cPlen);
/** 0x71: stay quiet: UID. */
CORVEX_API int ISO15693StayQuiet(int icdev, const unsigned char *cUid);
/** 0x72: select: UID. */
CORVEX_API int ISO15693Select(int icdev, const unsigned char *cUid);
/** 0x73: reset to ready: mode, UID. */
CORVEX_API int ISO15693ResetToReady(int icdev, unsigned char cMode,
                                    const unsigned char *cUid);
/** 0x74: read multiple blocks: mode, UID, block, count. Data reply. */
CORVEX_API int ISO15693Read(int icdev, unsigned char cMode,
                            const unsigned char *cUid, unsigned char cBlock,
                            unsigned char cNumber, unsigned char *cReadData,
                            unsigned char *cRetLen);
/** 0x75: write single block: mode, UID, block, 4 data bytes. */
CORVEX_API int ISO15693Write(int icdev, unsigned char cMode,
                             const unsigned char *cUid, unsigned char cBlock,
                             const unsigned char *cData);
/** 0x76: lock block: mode, UID, block. */
CORVEX_API int ISO15693LockBlock(int icdev, unsigned char cMode,
                                 const unsigned char *cUid,
                                 unsigned char cBlock);
/** 0x77: write AFI: mode, UID, AFI. */
CORVEX_API int ISO15693WriteAFI(int icdev, unsigned char cMode,
                                const unsigned char *cUid, unsigned char cAfi);
/** 0x78: lock AFI: mode, UID. */
CORVEX_API int ISO15693LockAFI(int icdev, unsigned char cMode,
                               const unsigned char *cUid);
/** 0x79: write DSFID: mode, UID, DSFID. */
CORVEX_API int ISO15693WriteDSFID(int icdev, unsigned char cMode,
                                  const unsigned char *cUid,
                                  unsigned char cDsfid);
/** 0x7A: lock DSFID: mode, UID. */
CORVEX_API int ISO15693LockDSFID(int icdev, unsigned char cMode,
                                 const unsigned char *cUid);
/** 0x7B: get system information: mode, UID. Data reply. */
CORVEX_API int ISO15693GetSystemInformation(int icdev, unsigned char cMode,
                                            const unsigned char *cUid,
                                            unsigned char *cRetData,
                                            unsigned char *cRetLen);
/** 0x7C: get multiple block security status: mode, UID, block, count. */
CORVEX_API int ISO15693GetBlockSecurity(int icdev, unsigned char cMode,
                                        const unsigned char *cUid,
                                        unsigned char cBlock,
                                        unsigned char cNumber,
                                        unsigned char *cRetData,
                                        unsigned char *cRetLen);
/** 0x7D: set EAS (ICODE): mode, UID. */
CORVEX_API int ISO15693SetEasIcode(int icdev, unsigned char cMode,
                                   const unsigned char *cUid);
/** 0x7E: reset EAS (ICODE): mode, UID. */
CORVEX_API int ISO15693ResetEasIcode(int icdev, unsigned char cMode,
                                     const unsigned char *cUid);
/** 0x7F: lock EAS (ICODE): mode, UID. */
CORVEX_API int ISO15693LockEasIcode(int icdev, unsigned char cMode,
                                    const unsigned char *cUid);
/** 0x80: EAS alarm (ICODE): mode, UID. Data reply. */
CORVEX_API int ISO15693EasAlarmIcode(int icdev, unsigned char cMode,
                                     const unsigned char *cUid,
                                     unsigned char *cRetData,
                                     unsigned char *cRetLen);

/* ------------------------------------------------------------------------ */
/* Several readers in one process. See "Readers and `icdev`" at the top.    */

/**
 * Opens the port pPortName (a serial device or a network name: see "Ports"
 * at the top) at nBaudRate, 8N1, as a reader of its own and tells the
 * reader its line speed, exactly as rfInitCom does for the default port
 * (exclusive lock; a port this process already holds, as the default port
 * or another reader, or that another process holds, is refused; low
 * latency as for rfInitCom, put back by corvex_close). Returns the reader
 * number (> 0), or -2 for 2400 and 4800, a null pPortName or a malformed
 * network name (nothing opened), or -8 when the open, lock, configuration,
 * connection or line-speed command failed or CORVEX_MAX_READERS readers
 * are open (nothing held).
 */
CORVEX_API int corvex_open(const char *pPortName, int nBaudRate);

/** corvex_open_fd: tell the reader its line speed, as corvex_open does. */
#define CORVEX_OPEN_SET_SPEED 0x0001

/**
 * Makes a descriptor the caller opened a reader of its own (for a sandbox
 * that is handed its descriptors, or a test): a terminal, or a connected
 * stream socket (TCP, a Unix socket pair). A terminal is driven as
 * corvex_open drives a serial device: locked (flock), made non-blocking and
 * set to 8N1 at nBaudRate with low latency asked for. A socket's settings
 * are never changed, and its bytes go both ways unchanged, as over tcp://.
 * The reader's line-speed command is sent only when `flags` has
 * CORVEX_OPEN_SET_SPEED. Returns the reader number (> 0): the descriptor
 * is the library's from then on, and corvex_close closes it. -2 for a
 * descriptor that is neither (closed, 0, a file, a datagram socket), for
 * 2400 and 4800, or for another flag; -8 when the lock or the
 * configuration failed, the line-speed command failed, or
 * CORVEX_MAX_READERS readers are open: the descriptor then stays the
 * caller's, open (a terminal's settings may have changed). A terminal is
 * the same device as its device number (see "Ports"); nothing is
 * remembered of a socket's line once it is closed. Having no name, such a
 * reader cannot be opened again: corvex_reopen gives -4 and leaves it as
 * it is.
 */
CORVEX_API int corvex_open_fd(int nFd, int nBaudRate, unsigned flags);

/**
 * Closes the reader `icdev` opened by corvex_open or corvex_open_fd: a call
 * waiting on it from another thread is cancelled first (it returns -7), and
 * later calls with the number return -4. Its frames are wiped and its
 * watched descriptor is no longer watched. Returns 0, or 1 when close failed.
 * For any other number: 0, and nothing happens.
 */
CORVEX_API int corvex_close(int icdev);

/** The longest port name corvex_reopen can open again, in bytes. */
#define CORVEX_MAX_PORT_NAME 4095

/**
 * Opens the port of reader `icdev` again, by the name and at the speed it
 * was last opened with (corvex_open's, or rfInitCom's for the default
 * port: 0 or a number never handed out), as they were given: for a device
 * that went away and came back, perhaps under a new device behind a stable
 * name, or a network reader whose far side closed or restarted (it
 * connects again; a cancel of the reader ends a connect that hangs). The reader
 * keeps its number; its old descriptor is closed first (a call waiting on it
 * from another thread is cancelled: it returns -7), its frames are wiped, its
 * watched descriptor stays watched. The port is opened and the reader told its
 * line speed exactly as corvex_open does, and the rule after a failed exchange
 * holds across the reopen of the same device. One attempt: the library never
 * retries or reopens by itself. Returns 0; -4 for a reader number since closed,
 * or a default port never opened (or whose name was longer than
 * CORVEX_MAX_PORT_NAME); -8 when the open, lock, configuration or line-speed
 * command failed: the reader then holds no port (its calls return -4) and may
 * be reopened again later.
 */
CORVEX_API int corvex_reopen(int icdev);

/** The process holding a port's lock, as corvex_port_holder finds it. */
struct corvex_holder {
    int pid;          /* its process id */
    char command[16]; /* its name (/proc/PID/comm), NUL-terminated */
};

/**
 * Which process holds a lock on the device the path pPortName leads to:
 * the lock corvex_open and rfInitCom take, or any program's flock or POSIX
 * lock on it (pcscd's driver, another tool), from /proc/locks and
 * /proc/PID/comm. For a front end that has to say who keeps a port it
 * cannot open, and so how to free it; the library only reads /proc, opens
 * nothing of the device's and prints nothing. Returns 1 with *holder
 * filled when a process holds one (the first /proc/locks lists), 0 when
 * none does, -2 for a NULL argument, -8 when the path cannot be looked at
 * (stat fails) or /proc/locks cannot be read. No heap.
 */
CORVEX_API int corvex_port_holder(const char *pPortName,
                                  struct corvex_holder *holder);

/**
 * Ends the exchange in progress on reader `icdev` (0 or a number never
 * handed out: the default port) within a millisecond: that call returns -7
 * and the reader stays usable. A cancel made while no call is in progress
 * on the reader has no effect on later calls. Async-signal-safe; callable
 * from any thread. Returns 0.
 */
CORVEX_API int corvex_cancel(int icdev);

/**
 * The status byte of the reader's last accepted reply into *pStatus (0
 * before any reply). Returns 0, or -4 for a reader number since closed.
 */
CORVEX_API int corvex_last_status(int icdev, unsigned char *pStatus);

/**
 * Copies the reader's last request frame as it went on the line (at most
 * CORVEX_MAX_FRAME bytes) to pFrame and its length to *pLen. The length
 * is 0 before any request and after a request that carried a key or a
 * password: that frame is wiped, as in cSendBuf. Returns 0, or -4 for a
 * reader number since closed.
 */
CORVEX_API int corvex_last_request(int icdev, unsigned char *pFrame, int *pLen);

/**
 * Copies the reader's last accepted reply, decoded (address 1, address 2,
 * L, command code, status, data, checksum: at most CORVEX_MAX_DECODED_REPLY
 * bytes), to pFrame and its length to *pLen (0 before any reply). Returns 0,
 * or -4 for a reader number since closed.
 */
CORVEX_API int corvex_last_reply(int icdev, unsigned char *pFrame, int *pLen);

/**
 * Why the calling thread's last call on reader `icdev` (0 or a number never
 * handed out: the default port) failed: a CORVEX_REASON_* value, 0 after a
 * success or before any call. Each thread has its own for each reader, so
 * another thread's calls never change it; a reader number since closed
 * keeps the reason of its last call, which is CORVEX_REASON_NO_PORT once a
 * call found it closed. The calls that leave a reason are the command
 * functions, the card functions, rfInitCom, SendReceData and
 * corvex_watch_fd; corvex_open, corvex_open_fd, the close calls,
 * corvex_cancel and the calls that only look at a reader (corvex_last_*)
 * leave it as it was.
 */
CORVEX_API int corvex_last_error(int icdev);

/**
 * Watches the caller's descriptor `nFd` for reader `icdev`: from now on,
 * while it is readable, every wait of a call on that reader ends at once as
 * a cancel would, the call returning -7 with CORVEX_REASON_INTERRUPTED (a
 * request already written has gone out). Registered once in the reader's
 * wait set, so it costs an exchange nothing. The library never reads,
 * writes or closes it: the caller empties it, and keeps it open while it is
 * watched. Meant for the reading end of a pipe that a signal handler
 * writes to (Python's signal.set_wakeup_fd), which closes the window
 * before a wait that a plain handler leaves open. One descriptor per
 * reader: a new one replaces the old, -1 stops watching. The default
 * port's watch lasts across rfClosePort and rfInitCom; an opened reader's
 * ends with corvex_close. Returns 0; -2 for a descriptor that cannot be
 * watched (closed, a regular file, one of the library's own); -4 for a
 * reader number since closed; -8 when the reader's wait set cannot be
 * made.
 */
CORVEX_API int corvex_watch_fd(int icdev, int nFd);

/* ------------------------------------------------------------------------ */
/* Cards: finding, identifying and following them. What is in the field and
 * the SAM slot is found here once for every front end. These calls make
 * several exchanges and hold the reader for all of them: another thread's
 * call on the same reader waits until they return, and corvex_cancel, a
 * signal or the descriptor given to corvex_watch_fd ends them with -7, in
 * an exchange or in corvex_wait_card's pause alike. They use no heap
 * memory. A refusal by the reader inside them is an answer (no card of that
 * family), never a failure; a link failure ends them at once with its
 * result code. corvex_last_error gives the reason of a failure: that of
 * the exchange that failed, CORVEX_REASON_NO_CARD with CORVEX_ERR_NO_CARD;
 * none after a positive result.                                          */

/** Card families: X(name, value, key, title). The key is the JSON name the
 * tool and the Python package give the family. */
#define CORVEX_FAMILIES(X)                                                     \
    X(CORVEX_FAMILY_ISO14443A, 1, "iso14443a", "ISO 14443 A")                  \
    X(CORVEX_FAMILY_ISO14443B, 2, "iso14443b", "ISO 14443 B")                  \
    X(CORVEX_FAMILY_ST_SRI, 3, "st-sri", "ST SRI")                             \
    X(CORVEX_FAMILY_ISO15693, 4, "iso15693", "ISO 15693")                      \
    X(CORVEX_FAMILY_FELICA, 5, "felica", "FeliCa")                             \
    X(CORVEX_FAMILY_NAME_CARD, 6, "name-card", "name card")                    \
    X(CORVEX_FAMILY_SAM, 7, "sam", "SAM slot")

enum corvex_family {
#define CORVEX_FAMILY_ENUM_(name, value, key, title) name = (value),
    CORVEX_FAMILIES(CORVEX_FAMILY_ENUM_)
#undef CORVEX_FAMILY_ENUM_
};

/** What a card is: X(name, value, text); corvex_card_name gives the text. */
#define CORVEX_PRODUCTS(X)                                                     \
    X(CORVEX_PRODUCT_TYPE_A, 1, "ISO 14443-3 Type A")                          \
    X(CORVEX_PRODUCT_CLASSIC_MINI, 2, "MIFARE Classic Mini")                   \
    X(CORVEX_PRODUCT_CLASSIC_1K, 3, "MIFARE Classic 1K")                       \
    X(CORVEX_PRODUCT_CLASSIC_1K_INFINEON, 4, "MIFARE Classic 1K (Infineon)")   \
    X(CORVEX_PRODUCT_CLASSIC_2K, 5, "MIFARE Classic 2K")                       \
    X(CORVEX_PRODUCT_CLASSIC_4K, 6, "MIFARE Classic 4K")                       \
    X(CORVEX_PRODUCT_PLUS_2K_SL2, 7, "MIFARE Plus 2K (SL2)")                   \
    X(CORVEX_PRODUCT_PLUS_4K_SL2, 8, "MIFARE Plus 4K (SL2)")                   \
    X(CORVEX_PRODUCT_ULTRALIGHT_OR_NTAG, 9, "MIFARE Ultralight or NTAG")       \
    X(CORVEX_PRODUCT_ULTRALIGHT, 10, "MIFARE Ultralight")                      \
    X(CORVEX_PRODUCT_ULTRALIGHT_EV1_MF0UL11, 11,                               \
      "MIFARE Ultralight EV1 (MF0UL11)")                                       \
    X(CORVEX_PRODUCT_ULTRALIGHT_EV1_MF0UL21, 12,                               \
      "MIFARE Ultralight EV1 (MF0UL21)")                                       \
    X(CORVEX_PRODUCT_NTAG213, 13, "NTAG213")                                   \
    X(CORVEX_PRODUCT_NTAG215, 14, "NTAG215")                                   \
    X(CORVEX_PRODUCT_NTAG216, 15, "NTAG216")                                   \
    X(CORVEX_PRODUCT_ULTRALIGHT_FAMILY, 16, "MIFARE Ultralight family")        \
    X(CORVEX_PRODUCT_ISO14443_4_A, 17, "ISO 14443-4 Type A")                   \
    X(CORVEX_PRODUCT_ISO14443_4_CLASSIC_1K, 18,                                \
      "ISO 14443-4 with MIFARE Classic 1K")                                    \
    X(CORVEX_PRODUCT_ISO14443_4_CLASSIC_4K, 19,                                \
      "ISO 14443-4 with MIFARE Classic 4K")                                    \
    X(CORVEX_PRODUCT_ISO14443_4_B, 20, "ISO 14443-4 Type B")                   \
    X(CORVEX_PRODUCT_TYPE_B, 21, "ISO 14443-3 Type B")                         \
    X(CORVEX_PRODUCT_SRIX4K, 22, "ST SRIX4K")                                  \
    X(CORVEX_PRODUCT_SRI512, 23, "ST SRI512")                                  \
    X(CORVEX_PRODUCT_ISO15693, 24, "ISO 15693 tag")                            \
    X(CORVEX_PRODUCT_ICODE_SLI, 25, "NXP ICODE SLI")                           \
    X(CORVEX_PRODUCT_ISO15693_NXP, 26, "ISO 15693 tag (NXP)")                  \
    X(CORVEX_PRODUCT_ISO15693_ST, 27, "ISO 15693 tag (ST)")                    \
    X(CORVEX_PRODUCT_ISO15693_INFINEON, 28, "ISO 15693 tag (Infineon)")        \
    X(CORVEX_PRODUCT_ISO15693_TI, 29, "ISO 15693 tag (Texas Instruments)")     \
    X(CORVEX_PRODUCT_ISO15693_EM, 30, "ISO 15693 tag (EM Microelectronic)")    \
    X(CORVEX_PRODUCT_FELICA, 31, "FeliCa")                                     \
    X(CORVEX_PRODUCT_NAME_CARD, 32, "name card")                               \
    X(CORVEX_PRODUCT_SAM, 33, "ISO 7816 card")

enum corvex_product {
#define CORVEX_PRODUCT_ENUM_(name, value, text) name = (value),
    CORVEX_PRODUCTS(CORVEX_PRODUCT_ENUM_)
#undef CORVEX_PRODUCT_ENUM_
};

/** ISO 14443 A cards by their SAK, after NXP's table: X(sak, product). A SAK
 * not listed is CORVEX_PRODUCT_ISO14443_4_A when it has bit 0x20 (ISO
 * 14443-4), else CORVEX_PRODUCT_TYPE_A. */
#define CORVEX_SAK_PRODUCTS(X)                                                 \
    X(0x00, CORVEX_PRODUCT_ULTRALIGHT_OR_NTAG)                                 \
    X(0x08, CORVEX_PRODUCT_CLASSIC_1K)                                         \
    X(0x09, CORVEX_PRODUCT_CLASSIC_MINI)                                       \
    X(0x10, CORVEX_PRODUCT_PLUS_2K_SL2)                                        \
    X(0x11, CORVEX_PRODUCT_PLUS_4K_SL2)                                        \
    X(0x18, CORVEX_PRODUCT_CLASSIC_4K)                                         \
    X(0x19, CORVEX_PRODUCT_CLASSIC_2K)                                         \
    X(0x20, CORVEX_PRODUCT_ISO14443_4_A)                                       \
    X(0x28, CORVEX_PRODUCT_ISO14443_4_CLASSIC_1K)                              \
    X(0x38, CORVEX_PRODUCT_ISO14443_4_CLASSIC_4K)                              \
    X(0x88, CORVEX_PRODUCT_CLASSIC_1K_INFINEON)

/** MIFARE Ultralight and NTAG by their GET_VERSION answer: X(type, storage,
 * product, pages, data bytes), keyed by bytes 2 (type) and 6 (storage size)
 * of the answer. Pages are of 4 bytes; the data bytes are the NFC Forum
 * Type 2 data area from page 4 on. A card without GET_VERSION is a
 * first-generation Ultralight (CORVEX_ULTRALIGHT_PAGES and
 * CORVEX_ULTRALIGHT_DATA_BYTES); a version not listed is
 * CORVEX_PRODUCT_ULTRALIGHT_FAMILY with its pages not known (0). */
#define CORVEX_ULTRALIGHT_VERSIONS(X)                                          \
    X(0x04, 0x0F, CORVEX_PRODUCT_NTAG213, 45, 144)                             \
    X(0x04, 0x11, CORVEX_PRODUCT_NTAG215, 135, 504)                            \
    X(0x04, 0x13, CORVEX_PRODUCT_NTAG216, 231, 888)                            \
    X(0x03, 0x0B, CORVEX_PRODUCT_ULTRALIGHT_EV1_MF0UL11, 20, 48)               \
    X(0x03, 0x0E, CORVEX_PRODUCT_ULTRALIGHT_EV1_MF0UL21, 41, 128)
#define CORVEX_ULTRALIGHT_PAGES 16
#define CORVEX_ULTRALIGHT_DATA_BYTES 48

/** ISO 15693 tags by their UID (most significant byte first: E0, the IC
 * manufacturer code of ISO/IEC 7816-6, then the manufacturer's IC type):
 * X(manufacturer, IC type or -1 for any, product); the first row that
 * matches names the tag, else CORVEX_PRODUCT_ISO15693. */
#define CORVEX_ISO15693_PRODUCTS(X)                                            \
    X(0x04, 0x01, CORVEX_PRODUCT_ICODE_SLI)                                    \
    X(0x04, -1, CORVEX_PRODUCT_ISO15693_NXP)                                   \
    X(0x02, -1, CORVEX_PRODUCT_ISO15693_ST)                                    \
    X(0x05, -1, CORVEX_PRODUCT_ISO15693_INFINEON)                              \
    X(0x07, -1, CORVEX_PRODUCT_ISO15693_TI)                                    \
    X(0x16, -1, CORVEX_PRODUCT_ISO15693_EM)

/**
 * What corvex_scan looks for, in the order it looks: X(name, bit, what).
 * Each bit is one probe, the way the reader reaches that kind of card; a
 * card's `probe` says which one found it, which is also how corvex_activate
 * brings it back.
 */
#define CORVEX_SCAN_FLAGS(X)                                                   \
    X(CORVEX_SCAN_TYPE_A, 0x0001,                                              \
      "ISO 14443 A by anticollision (rfRequest, rfAnticoll, rfSelect): "       \
      "MIFARE Classic and any card that answers it; an ISO 14443-4 card "      \
      "among them is activated for its ATS")                                   \
    X(CORVEX_SCAN_TYPE_A_CPU, 0x0002,                                          \
      "an ISO 14443-4 Type A card through rfTypeARst, when anticollision "     \
      "found none: its ATS, no UID")                                           \
    X(CORVEX_SCAN_ULTRALIGHT, 0x0004,                                          \
      "MIFARE Ultralight and NTAG (rfULSelect), named by GET_VERSION")         \
    X(CORVEX_SCAN_TYPE_B, 0x0008, "ISO 14443 B by its ATQB (rfAtqb)")          \
    X(CORVEX_SCAN_ST_SRI, 0x0010, "ST SRI (rfStSelect, rfSrix4kGetUid)")       \
    X(CORVEX_SCAN_ISO15693, 0x0020,                                            \
      "ISO 15693 (inventory, then the system information)")                    \
    X(CORVEX_SCAN_FELICA, 0x0040, "FeliCa (rfFelicaGetUid)")                   \
    X(CORVEX_SCAN_NAME_CARD, 0x0080, "name card (rfGetNameCardUid)")           \
    X(CORVEX_SCAN_SAM, 0x0100, "the card in the SAM slot (rfInitSam, rfSamRst)")

enum corvex_scan_flag {
#define CORVEX_SCAN_ENUM_(name, bit, what) name = (bit),
    CORVEX_SCAN_FLAGS(CORVEX_SCAN_ENUM_)
#undef CORVEX_SCAN_ENUM_
};

/** Every probe of the field, and every probe. */
#define CORVEX_SCAN_FIELD 0x00FF
#define CORVEX_SCAN_ALL 0x01FF
/** With the probes: stop at the first card found. */
#define CORVEX_SCAN_FIRST 0x8000
/** With the probes: the field is not switched off and on first; each probe
 * only sets its card-type mode (the antenna is left on). A card that just
 * came into the field has just powered up and answers; one that an earlier
 * command halted, selected or left in a session may not. For a cheap look
 * at a field that was empty: a probe that finds nothing then costs its
 * mode (1, none after a probe of the same mode or for a probe without one)
 * and its first command (1). */
#define CORVEX_SCAN_FIELD_KEPT 0x4000
/** With the probes: the field is reset by the card-type mode command alone;
 * it is not switched off before it (it is still switched on after it, as
 * it may have been off). Relies on the reader switching its field off and
 * on when the mode is set, which resets every card in the field as
 * switching it off does; the reader's documentation does not say it does,
 * so the default keeps the switching off. One exchange less per scan whose
 * first probe sets a mode (corvex_activate always switches the field off).
 * No effect with CORVEX_SCAN_FIELD_KEPT. */
#define CORVEX_SCAN_MODE_RESETS 0x2000

/** The most cards one scan finds: one per probe. */
#define CORVEX_MAX_CARDS 9
/** The longest UID of any family, in bytes. */
#define CORVEX_MAX_UID 10
/** struct corvex_card's `layout` in this version of the header. */
#define CORVEX_CARD_LAYOUT 1
/** `information` bit: the tag answered get system information. */
#define CORVEX_INFORMATION_ANSWERED 0x80

/**
 * One card found. 256 bytes now and later: a later layout (a higher
 * `layout`) only gives meaning to bytes of `reserved`, so a caller built
 * against this one keeps working. Every byte the card's family does not
 * fill is 0. Answers longer than their field are cut to it.
 *
 * UID byte order, the same for every front end: ISO 14443 A UIDs as
 * anticollision (or rfULSelect) delivers them, manufacturer byte first
 * (04... for NXP); the Type B PUPI as the ATQB carries it; the FeliCa IDm
 * and the name card's UID as the reader delivers them; ISO 15693 and ST SRI
 * UIDs most significant byte first (E0..., D0...), as tags are labelled and
 * phone apps print them, which is the reverse of the order these tags send
 * them and the ISO15693* commands take them in.
 */
struct corvex_card {
    /* CORVEX_CARD_LAYOUT of the library that filled it in. */
    unsigned char layout;
    unsigned char family;  /* CORVEX_FAMILY_* */
    unsigned short probe;  /* the CORVEX_SCAN_* bit that found it */
    unsigned char product; /* CORVEX_PRODUCT_* */
    /* 0: none known (the SAM, a card found by rfTypeARst). */
    unsigned char uid_length;
    unsigned char uid[10]; /* CORVEX_MAX_UID */
    /* ISO 14443 A: the answer to request and to select. */
    unsigned char atqa[2];
    unsigned char sak;
    /* ISO 14443-4 Type A: the answer to select. */
    unsigned char ats_length;
    unsigned char ats[64];
    /* Ultralight and NTAG: GET_VERSION (none from a first-generation
     * Ultralight) and the pages of 4 bytes (0: not known). */
    unsigned char version_length;
    unsigned char version[8];
    /* ST SRI: the chip id of its select. */
    unsigned char chip_id;
    unsigned short pages;
    /* ISO 14443 B: the ATQB. */
    unsigned char atqb_length;
    unsigned char atqb[15];
    /* ISO 15693 system information: `information` is the tag's info flags
     * (0x01 DSFID, 0x02 AFI, 0x04 memory size, 0x08 IC reference: which
     * fields below it gave) with CORVEX_INFORMATION_ANSWERED; 0 when the tag
     * gave none. */
    unsigned char information;
    unsigned char dsfid;
    unsigned char afi;
    unsigned char block_size; /* bytes */
    unsigned short blocks;
    unsigned char ic_reference;
    /* The SAM: its answer to reset. */
    unsigned char atr_length;
    unsigned char atr[33];
    /* ISO 14443-4 Type A (from the ATS) and the SAM (from the ATR): the
     * historical bytes; ISO 14443-4 (from the ATS or the ATQB): the frame
     * size the card takes (bytes) and its frame waiting time integer; 0
     * where the answer gives none. */
    unsigned char historical_length;
    unsigned char historical[15];
    unsigned char fwi;
    unsigned short frame_size;
    unsigned char reserved[84];
};

/** The most exchanges one scan makes (every probe, every card there). */
#define CORVEX_SCAN_MAX_EXCHANGES 22

/**
 * Finds the cards in the field and the SAM slot that the probes of `flags`
 * reach (CORVEX_SCAN_* bits, CORVEX_SCAN_FIRST among them; 0 finds
 * nothing), in the order of CORVEX_SCAN_FLAGS, and copies the first
 * `capacity` of them to `cards` (may be NULL when `capacity` is 0); the
 * number found goes to *found, which may exceed `capacity`. Returns 0; -2
 * for a bit no probe has, or `found` NULL; -4 for a closed reader; -7 and
 * the other codes of the exchange that failed (nothing written).
 *
 * Exchanges, with every probe (the fewest that find every family, relying
 * only on what the reader and the card standards promise):
 *  - 3: the antenna off, the first probe's card-type mode, the antenna on.
 *    Switching the field off is the one reset of the cards the reader
 *    promises, so every card answers its first activation whatever an
 *    earlier program or scan left it in. A mode change is not taken to
 *    reset the field, and no later probe needs a reset: a Type A card left
 *    selected answers no further wake-up (ISO 14443-3), and cards ignore
 *    the frames of other families.
 *  - Type A: rfRequest (WUPA), rfAnticoll, rfSelect: 3. A card whose SAK
 *    says ISO 14443-4 is then halted and activated by rfTypeARst for its
 *    ATS (2); without one, rfTypeARst looks for such a card that
 *    anticollision did not reach (1). rfULSelect and rfNtagGetVersion (2;
 *    the card rfULSelect finds is the one of anticollision when both give
 *    the same UID with SAK 00).
 *  - Type B: the mode (1), rfAtqb with 0x00 (1), rfStSelect, rfSrix4kGetUid
 *    and a read of block 16, which only an SRIX4K has (3).
 *  - ISO 15693: the mode (1), inventory and get system information (2).
 *  - FeliCa and the name card in whatever mode is set (1 each).
 *  - The SAM slot: rfInitSam, rfSamRst (2).
 * A probe whose first command finds no card skips the rest of it. At most
 * CORVEX_SCAN_MAX_EXCHANGES exchanges, each bounded as every exchange is
 * (10 s): that bounds the whole scan whatever the line does.
 *
 * Afterwards the card of a scan with one probe is activated as
 * corvex_activate leaves it; after a scan with several, later probes may
 * have taken the earlier cards' state away: activate the card to use.
 */
CORVEX_API int corvex_scan(int icdev, struct corvex_card *cards,
                           size_t capacity, size_t *found, unsigned flags);

/** The readable name of the card's product ("MIFARE Classic 1K",
 * "NTAG215", ...), a string that lives as long as the library; "unknown"
 * for a product this library does not know. */
CORVEX_API const char *corvex_card_name(const struct corvex_card *card);

/** 1 when `a` and `b` are the same card: the same family, product and UID,
 * or, for a card without a UID, the same identifying answer (ATS, ATQB,
 * ATR); else 0. */
CORVEX_API int corvex_card_same(const struct corvex_card *a,
                                const struct corvex_card *b);

/**
 * Brings a card found by corvex_scan back to the state where its commands
 * work: the antenna off, the card's mode, the antenna on (3; every card in
 * the field starts over: an authenticated sector, a password, an ISO
 * 14443-4 session are gone), then its probe's activation, checking that
 * the same card answers:
 *  - CORVEX_SCAN_TYPE_A: rfRequest (WUPA), rfAnticoll, rfSelect of its UID
 *    (3); a card whose SAK says ISO 14443-4 is then halted and activated by
 *    rfTypeARst (2);
 *  - CORVEX_SCAN_TYPE_A_CPU: rfTypeARst, the same ATS (1);
 *  - CORVEX_SCAN_ULTRALIGHT: rfULSelect (1);
 *  - CORVEX_SCAN_TYPE_B: rfAtqb with 0x00, the same PUPI (1; the reader
 *    attaches the card, APDUs follow at once);
 *  - CORVEX_SCAN_ST_SRI: rfStSelect, rfSrix4kGetUid (2);
 *  - CORVEX_SCAN_ISO15693: inventory (1; the tag is then ready);
 *  - CORVEX_SCAN_FELICA, CORVEX_SCAN_NAME_CARD: the antenna on and the UID
 *    read (2); these cards have no state of their own;
 *  - CORVEX_SCAN_SAM: rfInitSam, rfSamRst, the same ATR (2; the field is
 *    not touched).
 * Returns 0; CORVEX_ERR_NO_CARD when the card did not answer, or another
 * card answered in its place; -2 for a card no scan filled in; the codes of
 * a failed exchange.
 */
CORVEX_API int corvex_activate(int icdev, const struct corvex_card *card);

/** corvex_card_present: the card answers as the same card. */
#define CORVEX_CARD_THERE 1
/** corvex_card_present: it does not (it left, or another card answers). */
#define CORVEX_CARD_GONE 0
/** corvex_card_present: no command checks this card without disturbing its
 * state; nothing was sent. Its removal shows as CORVEX_STATUS_NO_CARD at its
 * next command. */
#define CORVEX_CARD_UNCHECKED 2

/**
 * Whether a card that corvex_activate (or a one-probe scan) brought to its
 * working state is still there, without disturbing a card whose state can
 * be disturbed. By its probe:
 *  - CORVEX_SCAN_ULTRALIGHT: GET_VERSION, the same answer (1 exchange;
 *    NTAG and Ultralight EV1 answer it without leaving their state, a
 *    password given included); a first-generation Ultralight, which keeps
 *    no state but its selection, is selected again (rfULSelect, 1);
 *  - CORVEX_SCAN_ST_SRI: rfSrix4kGetUid, the same UID (1; it stays
 *    selected);
 *  - CORVEX_SCAN_ISO15693: get system information addressed to its UID
 *    when the scan had it, else inventory (1; its state, quiet or selected,
 *    stays);
 *  - CORVEX_SCAN_FELICA, CORVEX_SCAN_NAME_CARD: the UID read again (1);
 *  - CORVEX_SCAN_TYPE_A (MIFARE Classic, an ISO 14443-4 card),
 *    CORVEX_SCAN_TYPE_A_CPU, CORVEX_SCAN_TYPE_B and CORVEX_SCAN_SAM:
 *    unchecked. Any command that reaches a Classic card outside its
 *    authenticated sector, or an activation, ends its authentication (ISO
 *    14443-3); an APDU of the library's own would break an ISO 14443-4 or
 *    SAM session (command chaining, a selected file); a reset ends it.
 * Returns CORVEX_CARD_THERE, CORVEX_CARD_GONE or CORVEX_CARD_UNCHECKED; -2
 * for a card no scan filled in; the codes of a failed exchange.
 */
CORVEX_API int corvex_card_present(int icdev, const struct corvex_card *card);

/** The pause between two polls of corvex_wait_card, in milliseconds. */
#define CORVEX_WAIT_PERIOD_MS 200

/**
 * Waits for a card: with `held` NULL, until a scan of `flags` (as
 * corvex_scan, stopping at the first card) finds one, which goes to
 * *arrived; with `held`, until that card is gone (`arrived` and `flags` are
 * not used): corvex_card_present each poll, and for a card it leaves
 * unchecked corvex_activate's sequence, which ends the card's session (so
 * wait for the removal of a card that is not in use). Polls at once, then
 * every CORVEX_WAIT_PERIOD_MS, until `timeout_ms` have passed (-1: no
 * limit; 0: one poll). Returns 1 when the card arrived or left, 0 when the
 * time ran out (nothing written), -7 when corvex_cancel, a signal or the
 * watched descriptor ended the wait (CORVEX_REASON_CANCELLED or
 * CORVEX_REASON_INTERRUPTED), -2 for a negative `timeout_ms` other than -1,
 * and the codes of a failed exchange. Holds the reader for the whole wait.
 */
CORVEX_API int corvex_wait_card(int icdev, const struct corvex_card *held,
                                int timeout_ms, struct corvex_card *arrived,
                                unsigned flags);

#ifdef __cplusplus
}
#endif

#endif /* CORVEX_H */
