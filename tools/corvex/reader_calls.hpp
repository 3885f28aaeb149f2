// reader_calls.hpp - the session's eye on the library calls the NDEF
// module's reader part makes: each command and each scan traced as the
// session's own calls are.
#pragma once

#include "session.hpp"

#include "reader_tag.hpp"

namespace corvex::tool {

class SessionCalls : public ndef::CallObserver {
  public:
    explicit SessionCalls(const Session &session) : session_(session) {}
    void called(std::string_view function,
                std::initializer_list<ndef::View> arguments,
                int result) override;
    void scanned(unsigned flags, int result,
                 std::span<const corvex_card> cards) override;
    unsigned scan_options() const override { return session_.scan_options(); }
    // From now on the frames are not traced, for `why` (a message that
    // holds a network key is being written).
    void hide_frames(std::string why) { hidden_ = std::move(why); }

  private:
    const Session &session_;
    std::string hidden_;
};

} // namespace corvex::tool
