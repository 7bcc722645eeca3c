// The camera's system logs as its file interface serves them ("/var/log/
// messages" and "/var/log/messages.old"): syslog lines made from a seed, the
// same records for the server and for the tests that check what it sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace camsim {

// One line of a log. `kind` is the code's letter (A alarm, B boot, I image,
// S system, D disk, P pan/tilt, H network; 0 for a line without code) and
// `level` its digit (0 information, 1-2 warning, 3-5 error; -1 without code).
struct LogLine {
    std::string text;  // without its line end
    char kind = 0;
    int level = -1;
};

// What the generator makes and how the files come out.
struct LogOptions {
    uint64_t seed = 1;
    size_t messagesBytes = 8192;  // each file grows by whole lines until it reaches its size
    size_t oldBytes = 4096;
    bool invalidUtf8 = false;  // one line of "messages" carries a byte that is not UTF-8
    bool empty = false;        // "messages" holds zero bytes
    bool noFinalLf = false;    // the last line of "messages" has no line end
};

// The lines of one file: "messages.old" (`older`) covers Jan 5 and Feb 29
// 2008, "messages" Apr 1 2008. Deterministic per seed; each file holds every
// code kind and level, lines without code, lines of at most 20 characters,
// lines whose time the camera did not know ("--- -- --:--:-- "), and alarm
// lines (A023) naming "In1", "In2" and "motion".
std::vector<LogLine> camera_log_lines(const LogOptions& o, bool older);
// The file's bytes from those lines (LF ends; the options' variations).
std::string camera_log_text(const LogOptions& o, bool older);

}  // namespace camsim
