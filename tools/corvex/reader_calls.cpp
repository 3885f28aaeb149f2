// reader_calls.cpp - tracing and naming the NDEF module's library calls.
#include "reader_calls.hpp"

#include "corvex.h"

namespace corvex::tool {

void SessionCalls::called(std::string_view function,
                          std::initializer_list<ndef::View> arguments,
                          int result) {
    const Subcommand *row = find_subcommand(function);
    if (!row)
        return;
    Values values;
    for (ndef::View a : arguments)
        values.v.emplace_back(a.begin(), a.end());
    session_.trace(*row, values, result, hidden_);
}

std::string SessionCalls::failure(std::string_view function, int result,
                                  std::uint8_t status) {
    std::string text = std::string(function) + ": " + result_text(result);
    if (result == CORVEX_ERR_STATUS)
        text += "; " + status_text(status);
    return text;
}

} // namespace corvex::tool
