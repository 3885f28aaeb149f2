// reconnect.hpp - a reader followed across its device going away and
// coming back (an adapter unplugged and plugged back, behind the same
// stable name): a failure whose reason is the device gone makes the
// reader away, and while it is away each try is one corvex_reopen, which
// fails fast until a device is there again. For the front ends that keep
// a reader open for long (`corvex watch`).
#pragma once

#include "session.hpp"

#include <string>

namespace corvex::tool {

class Reconnecting {
  public:
    explicit Reconnecting(Session &session) : session_(session) {}

    Session &session() { return session_; }
    const std::string &port() const { return session_.port(); }
    bool away() const { return away_; }
    // After a call on the session failed: whether the device went away
    // (corvex_last_error), in which case the reader is away from now on.
    bool went_away();
    // While away: one attempt at opening the port again; true when the
    // reader is back (and no longer away).
    bool came_back();
    // Why the reader went away, as the library says it.
    const std::string &why() const { return why_; }

  private:
    Session &session_;
    bool away_ = false;
    std::string why_;
};

} // namespace corvex::tool
