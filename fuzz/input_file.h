// For targets whose code under test reads a file: one temporary file per
// process, removed at exit, rewritten with every input.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz {

inline const std::string& input_file_path() {
    static const std::string path = [] {
        char name[] = "/tmp/nvr-fuzz-input-XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd < 0) std::abort();
        ::close(fd);
        std::atexit([] { std::remove(input_file_path().c_str()); });
        return std::string(name);
    }();
    return path;
}

// The input's bytes as the file's whole content; its path.
inline const std::string& write_input_file(const uint8_t* data, size_t size) {
    FILE* file = std::fopen(input_file_path().c_str(), "wb");
    if (!file) std::abort();
    if (size && std::fwrite(data, 1, size, file) != size) std::abort();
    std::fclose(file);
    return input_file_path();
}

}  // namespace fuzz
