// task_args.cpp - a task's options and numbers.
#include "task_args.hpp"

#include "session.hpp"

#include <charconv>

namespace corvex::tool {

// Splits a task's arguments into options and words in one pass from left to right, and answers
// later lookups from what that pass stored; parse_number separately turns text into a
// range-checked number. Each option or word is recorded in `in_order_`, and also in `words_` or,
// by name, in `values_`, where a repeated option overwrites the earlier one. Bad input throws
// UsageError, so a constructed object holds only declared options.
TaskArgs::TaskArgs(std::string_view task, const std::vector<std::string> &args,
                   std::span<const TaskOption> options) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        if (!a.starts_with("--")) {
            words_.push_back(a);
            in_order_.push_back({"", a});
            continue;
        }
        std::string name = a.substr(0, a.find('='));
        std::optional<std::string> given;
        // `name` is shorter than `a` just when there was an '='. So "--exec=" gives an empty
        // value, which still counts as given.
        if (name.size() < a.size())
            given = a.substr(name.size() + 1);
        const TaskOption *option = nullptr;
        for (const auto &o : options)
            if (o.name == name)
                option = &o;
        if (!option)
            throw UsageError(std::string(task) + ": unknown option " + name +
                             " (see corvex help " + std::string(task) + ")");
        if (option->takes_value && !given) {
            if (i + 1 >= args.size())
                throw UsageError(std::string(task) + ": " + name +
                                 " needs a value");
            // The next argument is taken whatever it looks like, even if it starts with "--";
            // moving `i` keeps it from being read again as a word.
            given = args[++i];
        }
        if (!option->takes_value && given)
            throw UsageError(std::string(task) + ": " + name +
                             " takes no value");
        values_[name] = given.value_or("");
        in_order_.push_back({name, given.value_or("")});
    }
}

bool TaskArgs::has(std::string_view name) const {
    return values_.find(name) != values_.end();
}

// Null means the option was not given; an empty string means it was given empty or takes no value.
const std::string *TaskArgs::value(std::string_view name) const {
    auto it = values_.find(name);
    return it == values_.end() ? nullptr : &it->second;
}

long long parse_number(std::string_view what, std::string_view text,
                       long long low, long long high) {
    std::string_view digits = text;
    bool negative = digits.starts_with('-');
    if (negative)
        digits.remove_prefix(1);
    int base = 10;
    if (digits.starts_with("0x") || digits.starts_with("0X")) {
        digits.remove_prefix(2);
        base = 16;
    }
    unsigned long long magnitude = 0;
    auto [end, ec] = std::from_chars(
        digits.data(), digits.data() + digits.size(), magnitude, base);
    // The whole text must be used up, so "12x" fails, and so does "0x" alone. The 2^62 cap keeps
    // the cast and the negation below from overflowing, whatever the range asked for.
    bool parsed = !digits.empty() && ec == std::errc{} &&
                  end == digits.data() + digits.size() &&
                  magnitude <= (1ULL << 62);
    long long value = static_cast<long long>(magnitude);
    if (negative)
        value = -value;
    if (!parsed || value < low || value > high)
        throw UsageError(std::string(what) + ": '" + std::string(text) +
                         "' is not a number from " + std::to_string(low) +
                         " to " + std::to_string(high));
    return value;
}

} // namespace corvex::tool
