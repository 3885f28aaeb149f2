// readers_api.cpp - the exported calls for readers beyond the default port:
// open one (by name, or by a descriptor of the caller's) and close it,
// cancel a wait, watch a descriptor of the caller's, and look at a reader's
// last frames. Opening may take a slot and a wake-up descriptor; nothing
// here allocates but resolving a host name.
#include <cstring>

#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "command.hpp"
#include "corvex.h"
#include "network_name.hpp"
#include "reader.hpp"
#include "transceive.hpp"

using namespace corvex;

namespace {

// Runs `look(reader)` under the reader's lock; -4 for a closed reader.
template <class Look> int look_at(int icdev, Look &&look) {
    return look_at_reader(icdev, [&](Reader &reader) -> int {
        look(reader);
        return CORVEX_OK;
    });
}

// Stops watching the caller's descriptor, if one is watched.
void unwatch(Reader &r) {
    if (r.watch >= 0) {
        // Fails harmlessly when the caller closed it already.
        (void)epoll_ctl(r.waits, EPOLL_CTL_DEL, r.watch, nullptr);
    }
    r.watch = -1;
}

// A terminal, or a stream socket: what corvex_open_fd can drive.
bool adoptable(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        return false;
    }
    if (S_ISSOCK(st.st_mode)) {
        int type = 0;
        socklen_t size = sizeof type;
        return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) == 0 &&
               type == SOCK_STREAM;
    }
    return isatty(fd) == 1;
}

void clear_frames(Reader &r) {
    wipe_request(r);
    explicit_bzero(r.decode, CORVEX_RECE_BUF_SIZE);
    explicit_bzero(r.reply, CORVEX_RECE_BUF_SIZE);
    r.reply_length = 0;
}

// Reserves a slot and gives it a port by `attach` (> 0 when it has one);
// tells the reader its line speed when `tell`, then hands out the number.
// A failure after the port came lets `undo` take the port back; the slot
// is freed and -8 returned.
template <class Attach, class Undo>
int open_reader(int baud, bool tell, Attach &&attach, Undo &&undo) {
    Reader *slot = reserve_slot();
    if (slot == nullptr) {
        return CORVEX_ERR_OPEN;
    }
    // The slot is reserved: no lookup finds it and no other open takes it,
    // so its lock is this thread's alone until the number is published.
    int number = 0;
    {
        const CallGuard guard(*slot, -1);
        clear_frames(*slot);
        if (attach(*slot) > 0) {
            if (!tell || tell_line_speed(*slot, baud) == CORVEX_OK) {
                number = publish_slot(*slot);
            }
            if (number == 0) {
                undo(*slot);
            }
        }
    }
    if (number == 0) {
        free_slot(*slot);
        return CORVEX_ERR_OPEN;
    }
    return number;
}

} // namespace

extern "C" {

int corvex_open(const char *pPortName, int nBaudRate) {
    if (pPortName == nullptr || speed_without_code(nBaudRate) ||
        malformed_network_name(pPortName)) {
        return CORVEX_ERR_PARAM;
    }
    return open_reader(
        nBaudRate, true,
        [&](Reader &r) { return open_port(r, pPortName, nBaudRate); },
        [](Reader &r) { (void)release_port(r); });
}

int corvex_open_fd(int nFd, int nBaudRate, unsigned flags) {
    if (nFd <= 0 || speed_without_code(nBaudRate) ||
        (flags & ~static_cast<unsigned>(CORVEX_OPEN_SET_SPEED)) != 0 ||
        !adoptable(nFd)) {
        return CORVEX_ERR_PARAM;
    }
    // On a failure the descriptor stays the caller's.
    return open_reader(
        nBaudRate, (flags & CORVEX_OPEN_SET_SPEED) != 0,
        [&](Reader &r) { return adopt_port(r, nFd, nBaudRate); },
        [](Reader &r) { forget_port(r); });
}

int corvex_close(int icdev) {
    Reader *reader = claim_slot(icdev);
    if (reader == nullptr) {
        return CORVEX_OK;
    }
    int closed = CORVEX_OK;
    {
        const PortChange change(*reader);
        closed = release_port(*reader);
        unwatch(*reader);
        clear_frames(*reader);
    }
    free_slot(*reader);
    return closed;
}

int corvex_reopen(int icdev) {
    Reader *reader = find_reader(icdev);
    if (reader == nullptr) {
        note_closed_number(icdev);
        return CORVEX_ERR_NO_PORT;
    }
    const int number = reader->index == 0 ? 0 : icdev;
    int result = CORVEX_ERR_OPEN;
    {
        const PortChange change(*reader);
        // Closed meanwhile (its slot perhaps another reader's by now), or a
        // default port never opened.
        if ((number != 0 && reader->number.load() != number) ||
            reader->name[0] == '\0') {
            result = CORVEX_ERR_NO_PORT;
        } else {
            (void)release_port(*reader);
            clear_frames(*reader);
            if (open_port(*reader, reader->name, reader->baud) > 0) {
                result = tell_line_speed(*reader, reader->baud) == CORVEX_OK
                             ? CORVEX_OK
                             : CORVEX_ERR_OPEN;
            }
            if (result != CORVEX_OK) {
                (void)release_port(*reader);
            }
        }
    }
    note_result(*reader, number, result);
    return result;
}

int corvex_cancel(int icdev) {
    if (Reader *reader = find_reader(icdev)) {
        request_cancel(*reader);
    }
    return CORVEX_OK;
}

int corvex_last_status(int icdev, unsigned char *pStatus) {
    return look_at(icdev,
                   [&](Reader &r) { *pStatus = r.reply[kReplyStatusAt]; });
}

int corvex_watch_fd(int icdev, int nFd) {
    return with_reader(icdev, [&](Reader &r) -> int {
        if (nFd < 0) {
            unwatch(r);
            return CORVEX_OK;
        }
        if (nFd == r.watch) {
            return CORVEX_OK;
        }
        if (!make_wait_set(r)) {
            return CORVEX_ERR_OPEN;
        }
        unwatch(r);
        epoll_event readable{};
        readable.events = EPOLLIN;
        readable.data.u64 = kWatchEvent;
        if (nFd == port_of(r) || nFd == r.wake.load() || nFd == r.waits ||
            epoll_ctl(r.waits, EPOLL_CTL_ADD, nFd, &readable) != 0) {
            return CORVEX_ERR_PARAM;
        }
        r.watch = nFd;
        return CORVEX_OK;
    });
}

int corvex_last_request(int icdev, unsigned char *pFrame, int *pLen) {
    return look_at(icdev, [&](Reader &r) {
        std::memcpy(pFrame, r.frame, r.request_length);
        *pLen = static_cast<int>(r.request_length);
    });
}

int corvex_last_reply(int icdev, unsigned char *pFrame, int *pLen) {
    return look_at(icdev, [&](Reader &r) {
        std::memcpy(pFrame, r.reply, r.reply_length);
        *pLen = static_cast<int>(r.reply_length);
    });
}

} // extern "C"
