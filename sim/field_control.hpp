// field_control.hpp - the simulated field at run time: a Unix stream socket
// on which a client takes cards out of the field (or the SAM slot) and puts
// them back while the reader serves. One command per line, exactly one
// answer line per command:
//
//   remove CARD   the card leaves (what was selected or authenticated on it
//                 is gone)                                  -> ok
//   insert CARD   the card comes back with the memory it had -> ok
//   retap CARD    out and back in between two requests: a fresh card
//                 with the memory it had                     -> ok
//   list          the cards in place                         -> ok NAME ...
//   clear         every card leaves the field (the SAM stays) -> ok
//   restore       every card configured at start is back     -> ok
//   hold          requests from now on wait unanswered ...   -> ok
//   release       ... until this; then each is answered      -> ok
//   once FAULT    one fault option (faults.hpp, e.g. --no-reply@4b) for
//                 the first request from now on it selects   -> ok
//   count [CODE]  requests (with this command code, hex) so far, held
//                 ones included                              -> ok N
//   anything else, or a card not configured at start   -> error: <why>
//
// CARD: the name of a card kind (card_kinds.hpp). Commands run under the
// server's handler lock, so a card never changes in the middle of a
// request.
#pragma once

#include "reader.hpp"
#include "server.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <thread>

namespace corvex::sim {

// The answer line (without its newline) to one command line about the
// cards, and to any command line of the socket.
std::string field_command(VirtualReader &reader, std::string_view line);
std::string control_command(Server &server, std::string_view line);

class FieldControl {
  public:
    // Listens at `path`. A stale socket left there by a simulator that died
    // is replaced; anything else at the path is refused. Throws
    // std::runtime_error saying why it cannot listen.
    FieldControl(Server &server, std::string path);
    // Stops serving and removes the socket.
    ~FieldControl();
    FieldControl(const FieldControl &) = delete;
    FieldControl &operator=(const FieldControl &) = delete;

    const std::string &path() const { return path_; }

  private:
    void run();

    Server &server_;
    std::string path_;
    int listen_ = -1;
    int wake_[2] = {-1, -1};
    ino_t inode_ = 0; // of our socket, so that only it is removed
    std::thread thread_;
};

// The client side: sends `command` to the control socket at `path` and
// returns the answer line; nothing, with `error` set, when the simulator
// cannot be reached or does not answer within 5 s.
std::optional<std::string> send_field_command(const std::string &path,
                                              std::string_view command,
                                              std::string &error);

} // namespace corvex::sim
