// Python 3 as a test oracle: the first interpreter that can import a module
// (the distribution's python3 holds the Debian python3-* modules even where
// another python3 comes first on PATH), and running a script through it.
#pragma once

#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/testing/temp_dir.h"
#include "platform/testing/tools.h"

namespace platform::testing {

// "python3" or "/usr/bin/python3", whichever imports `module`; "" when none.
inline std::string python_with(const std::string& module) {
    for (const char* python : {"python3", "/usr/bin/python3"}) {
        int status = -1;
        run(std::string(python) + " -c 'import " + module + "' >/dev/null 2>&1", &status);
        if (status == 0) return python;
    }
    return {};
}

// Runs `script` with `python` and the arguments (already quoted for the
// shell); its standard output (its errors go to the test's), its exit status
// in *status.
inline std::string run_python(const std::string& python, const std::string& script, int* status = nullptr,
                              const std::string& args = {}) {
    TempDir dir("nvr-python");
    const std::string file = dir.file("script.py");
    std::ofstream(file, std::ios::binary) << script;
    return run(python + " '" + file + "' " + args, status);
}

}  // namespace platform::testing

// Declares `python`, an interpreter that imports `module` (a string literal);
// skips the test when there is none, fails it in CI.
#define NVR_REQUIRE_PYTHON(python, module)                                                       \
    const std::string python = ::platform::testing::python_with(module);                       \
    if (python.empty()) {                                                                      \
        if (::platform::testing::in_ci()) FAIL() << "python3 with " module " is required in CI"; \
        GTEST_SKIP() << "python3 with " module " is not installed; this check is skipped";       \
    }
