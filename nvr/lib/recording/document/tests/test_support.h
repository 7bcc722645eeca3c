// Helpers shared by the document tests: outside tools, temporary folders.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/testing/temp_dir.h"
#include "platform/testing/tools.h"

namespace nvrdoc_test {

using platform::testing::have_tool;
using platform::testing::in_ci;
using platform::testing::run;

using ::platform::testing::TempDir;

// Binary mode keeps \r\n, lone \n and UTF-16 bytes exactly as passed; an existing file is
// truncated first.
inline void write_bytes(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(bytes.data(), std::streamsize(bytes.size()));
}

// A file that can't be opened gives an empty string, not an error, so the golden tests check for
// emptiness before they compare.
inline std::string read_bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

}  // namespace nvrdoc_test
