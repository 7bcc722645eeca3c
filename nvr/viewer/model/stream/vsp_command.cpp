// A command of the stream client (see vsp_command.h).
#include "nvr/viewer/model/stream/vsp_command.h"

#include <atomic>
#include <cstdio>
#include <limits>

namespace {

// Shared by the whole process. The constructor takes the value after the increment, so the first
// command gets 1.
std::atomic<uint64_t> g_sequence{0};

bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

void append_encoded(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (const char ch : text) {
        // The cast matters for bytes from 0x80 up, which as a signed char would give a negative
        // index into kHex. With it 0xE9 becomes "%E9" and a blank "%20".
        const auto c = static_cast<unsigned char>(ch);
        if (unreserved(c)) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
}

int32_t parse_decimal(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
    int64_t v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        v = v * 10 + (s[i] - '0');
        // Holding v at 2147483648, one past the int32_t maximum, keeps a long run of digits from
        // overflowing int64_t and still lets a minus sign reach the minimum: "99999999999" gives
        // 2147483647 and "-99999999999" gives -2147483648.
        if (v > int64_t(std::numeric_limits<int32_t>::max()) + 1)
            v = int64_t(std::numeric_limits<int32_t>::max()) + 1;
    }
    if (negative) v = -v;
    if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    return int32_t(v);
}

}  // namespace

VSP_Command::VSP_Command(std::string name, const void* issuer)
    : name_(std::move(name)), issuer_(issuer), sequence_(++g_sequence) {}

// The new command has a mutex of its own; the assignment locks it together with the one of
// `other`.
VSP_Command::VSP_Command(const VSP_Command& other) {
    *this = other;
}

VSP_Command& VSP_Command::operator=(const VSP_Command& other) {
    if (this == &other) return *this;
    // Both mutexes are taken in one step, so two threads assigning a pair of commands to each
    // other cannot deadlock. The self-assignment test must come first, or the same mutex would be
    // locked twice.
    std::scoped_lock lock(mutex_, other.mutex_);
    name_ = other.name_;
    issuer_ = other.issuer_;
    sequence_ = other.sequence_;
    parameters_ = other.parameters_;
    reply_ = other.reply_;
    // Copies share one event, so completing a queued copy wakes whoever waits on the original's
    // event. The status and reply stay in the copy.
    completion_ = other.completion_;
    done_ = other.done_;
    status_ = other.status_;
    return *this;
}

void VSP_Command::SetParameter(const std::string& key, const std::string& value) {
    std::lock_guard lock(mutex_);
    parameters_[key] = value;
}

void VSP_Command::SetParameter(const std::string& key, int64_t value) {
    // No lock here: the string overload takes the mutex, which is not recursive.
    SetParameter(key, std::to_string(value));
}

std::optional<std::string> VSP_Command::Parameter(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const auto it = parameters_.find(key);
    if (it == parameters_.end()) return std::nullopt;
    return it->second;
}

std::string VSP_Command::Url() const {
    std::lock_guard lock(mutex_);
    std::string url = std::string(VSP_SCRIPT_FOLDER) + "control.fcgi?command=";
    append_encoded(url, name_);
    for (const auto& [key, value] : parameters_) {
        url += '&';
        append_encoded(url, key);
        url += '=';
        append_encoded(url, value);
    }
    return url;
}

void VSP_Command::AddReplyLine(std::string_view line) {
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return;
    std::lock_guard lock(mutex_);
    reply_[std::string(line.substr(0, colon))] = std::string(line.substr(colon + 1));
}

std::optional<std::string> VSP_Command::ReplyField(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const auto it = reply_.find(key);
    if (it == reply_.end()) return std::nullopt;
    return it->second;
}

int32_t VSP_Command::ReplyFieldInt(const std::string& key) const {
    const std::optional<std::string> v = ReplyField(key);
    return v ? parse_decimal(*v) : 0;
}

int32_t VSP_Command::ReplyCode() const {
    const std::optional<std::string> v = ReplyField("Reply");
    return v ? parse_decimal(*v) : -1;
}

void VSP_Command::Complete(int32_t status) {
    std::shared_ptr<platform::thread::Event> event;
    {
        std::lock_guard lock(mutex_);
        status_ = status;
        done_ = true;
        // The event is signalled after the mutex is released, so a woken waiter can read this
        // command at once, with the status already stored.
        event = completion_;
    }
    if (event) event->set();
}

bool VSP_Command::Done() const {
    std::lock_guard lock(mutex_);
    return done_;
}

int32_t VSP_Command::Status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

bool VSP_Command::Succeeded() const {
    {
        // ReplyCode takes the mutex again through ReplyField, so this lock must end with the inner
        // block; holding it longer would deadlock.
        std::lock_guard lock(mutex_);
        if (!done_ || status_ != 200) return false;
    }
    return ReplyCode() == 200;
}

void VSP_Command::SetCompletion(std::shared_ptr<platform::thread::Event> event) {
    std::lock_guard lock(mutex_);
    completion_ = std::move(event);
}
