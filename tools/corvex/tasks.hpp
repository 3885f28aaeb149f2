// tasks.hpp - the tool's own commands beside the one-to-one library calls:
// one row each, so that a new task is one line in tasks.cpp.
#pragma once

#include "session.hpp"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvex::tool {

struct Task {
    std::string_view name;
    std::string_view synopsis; // after "corvex [OPTIONS] "
    std::string_view summary;
    // `args` follows the task's name; the global options are parsed.
    int (*run)(const Options &options, const std::vector<std::string> &args);
    void (*help)();
};

std::span<const Task> tasks();
const Task *find_task(std::string_view name);

} // namespace corvex::tool
