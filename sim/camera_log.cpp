// The camera's syslog files, generated from a seed.
#include "sim/camera_log.h"

#include <array>
#include <cstdio>
#include <ctime>

namespace camsim {
namespace {

// splitmix64: the same numbers on every platform and library.
struct LogRandom {
    // Each draw changes this, so the generator must be passed by reference; a copy would repeat
    // the same numbers.
    uint64_t state;
    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // Gives 0 to n - 1; n must not be 0.
    size_t below(size_t n) { return size_t(next() % n); }
};

struct LogProgram {
    char kind;
    const char* name;
    // Callers pick with below(3), so each program needs all three texts.
    std::array<const char*, 3> texts;
};
// The order matters: camera_log_lines() takes entry 0 for alarm and motion lines and entry 1 for
// the boot line, and its first loop counts to 7.
constexpr std::array<LogProgram, 7> kLogPrograms = {{
    {'A', "alarm", {"terminal input changed", "alarm output reset", "alarm mail sent"}},
    {'B', "boot", {"system started", "firmware checked", "settings loaded"}},
    {'I', "image", {"encoder restarted", "image size changed", "frame dropped"}},
    {'S', "sys", {"camera name set to S\u00FCd-Tor", "clock adjusted", "user admin signed in"}},
    {'D', "disk", {"SD card mounted", "SD card write error", "SD card full"}},
    {'P', "ptz", {"home position reached", "preset 3 recalled", "pan motor timeout"}},
    {'H', "httpd", {"connection refused", "proxy setting changed", "address 192.168.0.10 in use"}},
}};

// Uses UTC, so the machine's time zone does not alter the text. The day is padded with a space to
// two columns and the stamp ends in a space, ready for the host name.
std::string log_stamp(time_t t) {
    tm v{};
    gmtime_r(&t, &v);
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s %2d %02d:%02d:%02d ", kMonths[v.tm_mon], v.tm_mday, v.tm_hour,
                  v.tm_min, v.tm_sec);
    return buf;
}

time_t log_utc(int year, int month, int day, int hour) {
    tm v{};
    v.tm_year = year - 1900, v.tm_mon = month - 1, v.tm_mday = day, v.tm_hour = hour;
    return timegm(&v);
}

// Appends lines while keeping a running clock and byte count. It holds references to the caller's
// vector and generator, so both must outlive it.
class LogWriter {
  public:
    LogWriter(std::vector<LogLine>& out, time_t start, LogRandom& random)
        : out_(out), time_(start), random_(random) {}
    void jump(time_t t) { time_ = t; }
    // The code is the kind, one digit of level and two of number: 'A', 0 and 23 give "A023".
    void coded(const LogProgram& p, int level, int number, const std::string& text) {
        char code[8];
        std::snprintf(code, sizeof code, "%c%d%02d", p.kind, level, number);
        add(log_stamp(next()) + "camera " + p.name + ": " + text + " (" + code + ")", p.kind, level);
    }
    // Kind 0 and level -1 mark a line without a code. No stamp is added, so callers that want one
    // put it in the text.
    void plain(const std::string& text) { add(text, 0, -1); }
    // Moves the clock on by 0 to 89 seconds, so neighbouring lines may share a stamp but do not
    // run backwards.
    time_t next() { return time_ += time_t(random_.below(90)); }
    size_t bytes() const { return bytes_; }

  private:
    void add(std::string text, char kind, int level) {
        // Counts the line feed that camera_log_text() adds, and must read the size before the text
        // is moved away.
        bytes_ += text.size() + 1;
        out_.push_back({std::move(text), kind, level});
    }
    std::vector<LogLine>& out_;
    time_t time_;
    LogRandom& random_;
    size_t bytes_ = 0;
};

}  // namespace

std::vector<LogLine> camera_log_lines(const LogOptions& o, bool older) {
    std::vector<LogLine> lines;
    // The empty option affects only the current file; the older one is still filled.
    if (!older && o.empty) return lines;
    // Gives the two files different streams: seed 3 starts them from 6 and 7.
    LogRandom random{o.seed * 2 + (older ? 1 : 0)};
    LogWriter w(lines, older ? log_utc(2008, 1, 5, 8) : log_utc(2008, 4, 1, 9), random);
    // Every kind and every level at least once, then the special lines.
    for (size_t i = 0; i < 7; ++i)
        w.coded(kLogPrograms[i], int(i % 6), int(random.below(100)), kLogPrograms[i].texts[random.below(3)]);
    w.coded(kLogPrograms[0], 0, 23, "alarm In1 on");
    w.coded(kLogPrograms[0], 0, 23, "alarm In2 on");
    w.coded(kLogPrograms[0], 0, 23, "motion detected");
    w.plain(log_stamp(w.next()) + "camera kernel: eth0 link up");
    w.plain("--- -- --:--:-- camera sys: clock not set (S300)");
    w.plain("kernel: eth0 down");  // a line of 20 characters or less
    if (older) {
        // Puts a line on the leap day, 29 February 2008; the filler lines continue from there.
        w.jump(log_utc(2008, 2, 29, 8));
        w.coded(kLogPrograms[1], 0, 1, "system started");
    }
    const size_t target = older ? o.oldBytes : o.messagesBytes;
    // The target is a lower limit: the last line may overshoot it, and the fixed lines above are
    // written even if it is 0.
    while (w.bytes() < target) {
        const LogProgram& p = kLogPrograms[random.below(kLogPrograms.size())];
        // One draw in ten gives a line without a code, one an alarm or motion line, and the other
        // eight a random coded line.
        switch (random.below(10)) {
            case 0:
                w.plain(log_stamp(w.next()) + "camera " + p.name + ": " + p.texts[random.below(3)]);
                break;
            case 1:
                w.coded(kLogPrograms[0], 0, 23, random.below(2) ? "motion detected" : "alarm In1 on");
                break;
            default:
                w.coded(p, int(random.below(6)), int(random.below(100)), p.texts[random.below(3)]);
        }
    }
    return lines;
}

// The broken bytes and the missing final line feed exist only in this text, not in the lines of
// camera_log_lines(). They can make it 3 bytes longer or 1 shorter than the writer counted.
std::string camera_log_text(const LogOptions& o, bool older) {
    const std::vector<LogLine> lines = camera_log_lines(o, older);
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
        text += lines[i].text;
        // The broken byte: a lone continuation byte and an 0xFF in the middle of the file.
        if (!older && o.invalidUtf8 && i == lines.size() / 2) text += " \x80\xFF";
        text += '\n';
    }
    if (!older && o.noFinalLf && !text.empty()) text.pop_back();
    return text;
}

}  // namespace camsim
