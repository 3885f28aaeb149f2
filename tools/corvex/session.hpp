// session.hpp - one run of the tool against the reader: the port opened
// with rfInitCom, every library call made through call() so --trace sees
// each exchange, the port closed at the end. Also the words for the
// library's result codes.
#pragma once

#include "catalogue.hpp"
#include "corvex.h"

#include <initializer_list>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

namespace corvex::tool {

// A mistake on the command line: reported with exit status 2, always
// before anything went on the line.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The port, the reader or the card failed, or a card refused what was
// asked before anything was written to it: reported with exit status 1.
// The message names the library's result code and the reader's status
// byte where there is one.
struct ReaderFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// No card or tag answered in the field (or the SAM slot) at all: reported
// with exit status 3, so that a script can wait for one and try again.
struct NoCard : ReaderFailure {
    using ReaderFailure::ReaderFailure;
};

// Standard output failed before the command was done: its error stays set
// on stdout, for the one message the tool gives when it ends.
struct OutputLost : std::runtime_error {
    OutputLost() : std::runtime_error("standard output failed") {}
};

inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNoCard = 3;

struct Options {
    std::string port; // the reader of a command (the first --port)
    // Every --port given, in order: scan and watch go over them all.
    std::vector<std::string> ports;
    int baud = 19200;
    bool trace = false;
    // --mode-resets-field: scans take the mode command as the field's reset.
    bool mode_resets_field = false;
};

// Room for any reply's data, for the calls a task makes.
struct ReplyBuffer {
    std::uint8_t data[256] = {};
    std::uint8_t length = 0;
    Out out() { return {data, &length}; }
    Bytes bytes() const { return Bytes(data, data + length); }
};

// "CORVEX_ERR_STATUS (-6): the reader reported a failure (status byte)".
std::string result_text(int result);
// "status byte 04 (bad parameter: ...)": what the reader's status byte
// says, as the reader documents it.
std::string status_text(std::uint8_t status);
// Why this thread's last call on reader `icdev` failed, in the header's
// words ("no reply began in time, or a begun reply paused too long").
std::string reason_text(int icdev);
// The bit names of CORVEX_SCAN_FLAGS set in `flags`: "CORVEX_SCAN_SAM".
std::string probe_names(unsigned flags);

class Session {
  public:
    // The reader on `port`, else on the options' port.
    explicit Session(Options options, std::string port = {})
        : options_(std::move(options)),
          port_(port.empty() ? options_.port : std::move(port)) {}
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // corvex_open on the port; throws ReaderFailure saying why it failed.
    void open();
    // Lets the port go (another program may take it); open() takes it back.
    void close();
    // One corvex_reopen of the port, the reader number kept (for a device
    // that went away and came back); false while it does not open.
    bool reopen();
    const std::string &port() const { return port_; }
    // The reader number every call addresses, corvex_open's.
    int icdev() const { return icdev_; }
    // One library call through its row, traced. Prints nothing else.
    int call(const Subcommand &row, const Values &values, Out out);
    // The trace of a call of `row` made with `values` that gave `result`,
    // when --trace asks for it: for calls made elsewhere than call().
    // `hidden`: why its frames are not shown (they carry a secret of the
    // data), when they are not.
    void trace(const Subcommand &row, const Values &values, int result,
               std::string_view hidden = {}) const;
    int call(std::string_view name, std::initializer_list<Bytes> values,
             Out out = {});
    // A call whose refusal by the reader (a status byte, or a reply of the
    // wrong length) is an answer: true when it succeeded, false when it was
    // refused; a failure of the port or the link throws ReaderFailure.
    bool attempt(std::string_view name, std::initializer_list<Bytes> values,
                 Out out = {});
    // A call that has to succeed: any failure throws ReaderFailure naming
    // `what` (the call's name when empty).
    void must(std::string_view name, std::initializer_list<Bytes> values,
              Out out = {}, std::string_view what = {});
    // The reader's status byte behind the last CORVEX_ERR_STATUS.
    std::uint8_t last_status() const;
    // corvex_scan with `flags` (CORVEX_SCAN_*), traced as one call: the
    // cards found. A failure of the port or the link throws ReaderFailure.
    std::vector<corvex_card> scan(unsigned flags);
    // The flags every scan for this session adds to its probes.
    unsigned scan_options() const {
        return options_.mode_resets_field ? CORVEX_SCAN_MODE_RESETS : 0u;
    }
    // The trace of a corvex_scan made elsewhere, when --trace asks for it.
    void trace_scan(unsigned flags, int result,
                    std::span<const corvex_card> cards) const;
    // The card of the one probe `flag`, activated, or nothing.
    std::optional<corvex_card> find(unsigned flag);
    // "NAME: <result text>" (with the status byte after -6).
    std::string failure_text(std::string_view what, int result) const;

  private:
    void trace_request(const Subcommand &row, const Values &values) const;
    void trace_reply(int result) const;
    Bytes last_frame(int (*get)(int, unsigned char *, int *)) const;

    Options options_;
    std::string port_;
    int icdev_ = 0; // 0 while no reader is open
};

// One line of standard input, at most a few dozen characters: how a key or
// password given as "-" is read, so that it need not appear in the process
// list or the shell's history.
std::string secret_from_stdin(const std::string &what);

// The value of a secret option (a key, a password) of exactly `size` bytes:
// hex, or "-" for a line of standard input. Throws UsageError naming
// `option`, never the value.
Bytes secret_option(std::string_view option, const std::string &given,
                    std::size_t size);

// The bytes of a secret option, if given, wiped when they go.
struct SecretBytes {
    std::optional<Bytes> value;
    SecretBytes() = default;
    SecretBytes(SecretBytes &&other) noexcept : value(std::move(other.value)) {
        other.value.reset();
    }
    SecretBytes(const SecretBytes &) = delete;
    SecretBytes &operator=(const SecretBytes &) = delete;
    ~SecretBytes() {
        if (value)
            wipe(*value);
    }
};

// Parses the arguments of `row` and checks every count;
// throws UsageError with a message that never repeats a secret.
Values parse_values(const Subcommand &row,
                    const std::vector<std::string> &args);

} // namespace corvex::tool
