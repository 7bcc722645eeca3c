// Outside tools in tests: whether one is installed, the rule that a missing
// one skips a check on a developer's machine but fails it in CI (CI=true),
// and running a command for its output.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

namespace platform::testing {

// What must happen happens well before this, on a loaded machine too.
inline constexpr std::chrono::seconds kArrives{60};

inline bool in_ci() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string_view(ci) == "true";
}

inline bool have_tool(std::string_view name) {
    const std::string cmd = "command -v " + std::string(name) + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// Runs a shell command and returns its standard output; its exit status in
// *status (-1 when it did not exit normally or could not start).
inline std::string run(const std::string& cmd, int* status = nullptr) {
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) {
        if (status != nullptr) *status = -1;
        return out;
    }
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    const int st = ::pclose(p);
    if (status != nullptr) *status = st != -1 && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

// "codec pixel-format width height" of a picture file as ffprobe reads it ("?" for a field it
// does not give).
inline std::string probe_picture(const std::filesystem::path& file) {
    const std::string out =
        run("ffprobe -v error -show_streams -of default=nw=1 '" + file.string() + "' 2>&1");
    auto field = [&](const std::string& key) {
        const size_t at = out.find("\n" + key + "=");
        if (at == std::string::npos) return std::string("?");
        const size_t from = at + key.size() + 2;
        return out.substr(from, out.find('\n', from) - from);
    };
    return field("codec_name") + " " + field("pix_fmt") + " " + field("width") + " " + field("height");
}

// Bytes as lower-case hexadecimal digits, two per byte (for piping text through
// an outside tool without the shell reading it).
inline std::string hex_of(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char b : bytes) out += {kHex[b >> 4], kHex[b & 15]};
    return out;
}

}  // namespace platform::testing

// Skips the test when one of the tools is missing; fails it instead in CI.
#define NVR_REQUIRE_TOOL(...)                                                              \
    do {                                                                                   \
        for (std::string_view nvr_required_tool_ : std::initializer_list<std::string_view>{__VA_ARGS__}) { \
            if (::platform::testing::have_tool(nvr_required_tool_)) continue;              \
            if (::platform::testing::in_ci()) FAIL() << nvr_required_tool_ << " is required in CI"; \
            GTEST_SKIP() << nvr_required_tool_ << " is not installed; this check is skipped"; \
        }                                                                                  \
    } while (0)
