// The kernel names of this process's threads, as ps -L and a debugger show
// them (/proc/self/task/*/comm), in no particular order.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace platform::testing {

inline std::vector<std::string> thread_names() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream in(task.path() / "comm");
        std::string name;
        // A thread that ended meanwhile has no name to read.
        if (std::getline(in, name)) names.push_back(name);
    }
    return names;
}

}  // namespace platform::testing
