// reader_calls.cpp - tracing the NDEF module's library calls.
#include "reader_calls.hpp"

#include "corvex.h"

namespace corvex::tool {

void SessionCalls::called(std::string_view function,
                          std::initializer_list<ndef::View> arguments,
                          int result) {
    // A function without a catalogue row is left out of the trace, since the row supplies both the
    // name and the way the request is described.
    const Subcommand *row = find_subcommand(function);
    if (!row)
        return;
    Values values;
    for (ndef::View a : arguments)
        values.v.emplace_back(a.begin(), a.end());
    // A non-empty hidden_ makes trace() print that reason in place of the frames.
    session_.trace(*row, values, result, hidden_);
}

void SessionCalls::scanned(unsigned flags, int result,
                           std::span<const corvex_card> cards) {
    session_.trace_scan(flags, result, cards);
}

} // namespace corvex::tool
