// catalogue.hpp - the tool's subcommands: one row per command function of
// the library. The library's own command table (command_table.hpp) gives
// each row its name, command code, request payload layout, reply shape and
// secrecy; the tool adds what only a command line needs: the family it is
// listed under, a help text per field, what the reply data is, and the call
// of the library function with the parsed arguments. Parsing, help, tracing
// and frame decoding are all driven from these rows.
#pragma once

#include "hex.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvex::tool {

struct Arg {
    enum class Kind : std::uint8_t {
        byte,   // one byte
        fixed,  // exactly `size` bytes
        secret, // exactly `size` bytes of a key or password: never shown
        data,   // 0 to `size` bytes
    };
    std::string_view name;
    Kind kind;
    std::uint8_t size;
    std::string_view help;
};

enum class Reply : std::uint8_t { status_only, data, fixed_length, none };

// The parsed command line of one subcommand, one byte string per Arg.
struct Values {
    std::vector<Bytes> v;
    // Keys and passwords are among them: none outlives its use.
    ~Values() {
        for (auto &b : v)
            wipe(b);
    }
    std::uint8_t b(std::size_t i) const { return v[i][0]; }
    const std::uint8_t *p(std::size_t i) const { return v[i].data(); }
    std::uint8_t n(std::size_t i) const {
        return static_cast<std::uint8_t>(v[i].size());
    }
    // Every value in order: the request payload of a row whose payload is
    // simply its arguments.
    Bytes joined() const {
        Bytes out;
        for (const auto &b : v)
            out.insert(out.end(), b.begin(), b.end());
        return out;
    }
};

// Where a row's call puts the reply data and its count.
struct Out {
    std::uint8_t *data;
    std::uint8_t *length;
};

// The library function called on reader `icdev` with the parsed arguments.
using Call = int (*)(int icdev, const Values &, Out);

struct Subcommand {
    std::string_view name;
    std::string_view family;
    std::optional<std::uint8_t> code; // none: no frame on the line
    // The command line's arguments: the payload's fields the caller gives.
    std::vector<Arg> args;
    // Every field of the request payload, those the library puts there
    // itself (the line-speed code, the anticollision level) included.
    std::vector<Arg> payload;
    Reply reply;
    std::uint8_t fixed;      // the count of a fixed-length reply
    bool secret;             // the request carries a key or password
    std::string_view result; // what the reply data is
    std::string_view summary;
    Call call;

    // The payload is the arguments in order, nothing added.
    bool payload_is_args() const { return payload.size() == args.size(); }
};

const std::vector<Subcommand> &catalogue();
// "rfM1Write BLOCK DATA": the row's name and its arguments' names.
std::string synopsis(const Subcommand &row);
const Subcommand *find_subcommand(std::string_view name);
// The row a request frame belongs to: by command code, and for the codes
// two functions share, by the payload count.
const Subcommand *find_by_request(std::uint8_t code, std::size_t payload);
// Any row with this code, for replies, whose payload says nothing more.
const Subcommand *find_by_code(std::uint8_t code);

} // namespace corvex::tool
