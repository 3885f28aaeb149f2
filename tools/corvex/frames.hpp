// frames.hpp - reading reader frames back into fields, for `corvex decode`
// and for --trace. Frames come either as they were on the line (escapes and
// all) or already decoded, as the library keeps the last reply.
//
//   on the line:  02 | 00 00 | L | code | payload or status+data | sum | 03
//   escaped:      every 0x02, 0x03, 0x10 between start and end byte is
//                 sent behind a 0x10
//   request:      L = payload count + 3, sum = L + code + payload
//   reply:        L = data count + 3,    sum = every decoded byte before it
#pragma once

#include "catalogue.hpp"

#include <span>
#include <string>
#include <utility>
#include <vector>

namespace corvex::tool {

// One frame taken off the line.
struct Unframed {
    Bytes decoded;             // between start and end byte, unescaped
    std::vector<bool> escaped; // decoded[i] came behind an escape byte
    std::size_t skipped = 0;   // bytes before the start byte
    std::size_t length = 0;    // line bytes up to and including the end byte
    std::string error;         // empty when a whole frame was found
};
Unframed unframe(std::span<const std::uint8_t> line);

struct Field {
    Field(std::string name_, std::string bytes_, std::string note_ = "",
          std::string help_ = "")
        : name(std::move(name_)), bytes(std::move(bytes_)),
          note(std::move(note_)), help(std::move(help_)) {}

    std::string name;
    std::string bytes; // as on the line where known, else decoded
    std::string note;  // what the bytes say
    std::string help;  // what the field is; left out of traces
};

struct Description {
    enum class Kind { request, reply, invalid } kind = Kind::invalid;
    std::vector<Field> fields;
    std::string problem; // a failed test of the frame, if any
};

// A request from its decoded bytes; escape flags may be empty when not
// known. Secret fields are masked, bytes and all.
Description describe_request(const Bytes &decoded,
                             const std::vector<bool> &escaped);
// A request the tool knows only from its row and arguments (the library
// wipes frames that carried a secret).
Description describe_request(const Subcommand &row, const Bytes &payload);
// A reply from its decoded bytes, as `cReceBuf` holds it.
Description describe_reply(const Bytes &decoded,
                           const std::vector<bool> &escaped);
// Whichever of the two the frame's length byte says it is.
Description describe(const Unframed &frame);

// "name bytes note | name bytes note | ...": one line for a trace.
std::string compact(const Description &d);
// One aligned line per field.
std::vector<std::string> table(const Description &d);

} // namespace corvex::tool
