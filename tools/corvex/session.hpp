// session.hpp - one run of the tool against the reader: the port opened
// with rfInitCom, every library call made through call() so --trace sees
// each exchange, the port closed at the end. Also the words for the
// library's result codes.
#pragma once

#include "catalogue.hpp"

#include <initializer_list>
#include <stdexcept>
#include <string>

namespace corvex::tool {

// A mistake on the command line: reported with exit status 2, always
// before anything went on the line.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

struct Options {
    std::string port;
    int baud = 19200;
    bool trace = false;
};

// "CORVEX_ERR_STATUS (-6): the reader reported a failure (status byte)".
std::string result_text(int result);

class Session {
  public:
    explicit Session(Options options) : options_(std::move(options)) {}
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // rfInitCom on the port; on failure prints why and returns the result.
    int open();
    // One library call through its row, traced. Prints nothing else.
    int call(const Subcommand &row, const Values &values, Out out);
    int call(std::string_view name, std::initializer_list<Bytes> values,
             Out out);
    // Prints "corvex: NAME: <result text>" (with the status byte after -6).
    void report_failure(std::string_view what, int result) const;

  private:
    void trace_request(const Subcommand &row, const Values &values) const;
    void trace_reply(int result) const;

    Options options_;
    bool opened_ = false;
};

// One line of standard input: how a key or password given as "-" is read,
// so that it need not appear in the process list or the shell's history.
std::string secret_from_stdin(const std::string &what);

// Parses the arguments of `row`, checks every count and the frame size;
// throws UsageError with a message that never repeats a secret.
Values parse_values(const Subcommand &row,
                    const std::vector<std::string> &args);

} // namespace corvex::tool
