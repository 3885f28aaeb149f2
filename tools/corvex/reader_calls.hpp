// reader_calls.hpp - the session's eye on the library calls the NDEF
// module's reader access makes: each one traced as the session's own calls
// are, and a refused one named in the session's words (result code and
// the reader's status byte).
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
    std::string failure(std::string_view function, int result,
                        std::uint8_t status) override;
    // From now on the frames are not traced, for `why` (a message that
    // holds a network key is being written).
    void hide_frames(std::string why) { hidden_ = std::move(why); }

  private:
    const Session &session_;
    std::string hidden_;
};

} // namespace corvex::tool
