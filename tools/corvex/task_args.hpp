// task_args.hpp - the command line of one task (scan, watch, classic, ...):
// its own options, each declared once, and the words left over. Also the
// numbers the tasks take (block numbers, values, periods), in decimal or
// with 0x in hex, range-checked.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvex::tool {

struct TaskOption {
    std::string_view name; // "--json"
    bool takes_value;
};

class TaskArgs {
  public:
    // Throws UsageError for an option the task does not have, or one that
    // lacks its value. "--name=value" and "--name value" are the same.
    TaskArgs(std::string_view task, const std::vector<std::string> &args,
             std::initializer_list<TaskOption> options)
        : TaskArgs(
              task, args,
              std::span<const TaskOption>(options.begin(), options.end())) {}
    TaskArgs(std::string_view task, const std::vector<std::string> &args,
             std::span<const TaskOption> options);

    bool has(std::string_view name) const;
    // The value of the option's last occurrence.
    const std::string *value(std::string_view name) const;
    // Every word that is not an option, in order.
    const std::vector<std::string> &words() const { return words_; }

    // Options and words in the order given: an option with its value (""
    // for one that takes none), a word with an empty name.
    struct Given {
        std::string name;
        std::string value;
    };
    const std::vector<Given> &in_order() const { return in_order_; }

  private:
    std::map<std::string, std::string, std::less<>> values_;
    std::vector<std::string> words_;
    std::vector<Given> in_order_;
};

// A whole number from `low` to `high`, decimal or 0x-prefixed hex; throws
// UsageError naming `what` otherwise.
long long parse_number(std::string_view what, std::string_view text,
                       long long low, long long high);

} // namespace corvex::tool
