// Processor usage meter (see nvr_cpu_usage.h).
#include "nvr/viewer/foundation/nvr_cpu_usage.h"

#include <charconv>
#include <string_view>
#include <vector>

#include "platform/fs/file_io.h"

namespace {

// /proc/stat of a large machine is some tens of kilobytes; the first line is all we read.
constexpr size_t kMaxStatFile = 4u << 20;

}  // namespace

NvrCpuUsageMeter::NvrCpuUsageMeter(std::string stat_path) : path_(std::move(stat_path)) {}

// The first line: "cpu" and at least four counters (user nice system idle,
// then iowait irq softirq steal, then guest and guest_nice, which user and
// nice already include). Idle time counts iowait.
bool NvrCpuUsageMeter::ReadSample(Sample& out) const {
    std::string content;
    if (platform::fs::read_file(path_, content, kMaxStatFile)) return false;
    std::string_view line(content);
    line = line.substr(0, line.find('\n'));
    if (!line.starts_with("cpu ")) return false;
    line.remove_prefix(4);
    std::vector<uint64_t> fields;
    while (!line.empty()) {
        if (line.front() == ' ') {
            line.remove_prefix(1);
            continue;
        }
        uint64_t v = 0;
        const auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), v);
        if (ec != std::errc() || (end != line.data() + line.size() && *end != ' ')) return false;
        fields.push_back(v);
        line.remove_prefix(size_t(end - line.data()));
    }
    if (fields.size() < 4) return false;
    Sample s;
    for (size_t i = 0; i < fields.size() && i < 8; ++i) s.total += fields[i];
    s.idle = fields[3] + (fields.size() > 4 ? fields[4] : 0);
    out = s;
    return true;
}

bool NvrCpuUsageMeter::Open() {
    std::lock_guard lock(mutex_);
    if (open_) return true;
    Sample probe;
    open_ = ReadSample(probe);
    return open_;
}

int NvrCpuUsageMeter::Read() {
    std::lock_guard lock(mutex_);
    if (!open_) return -1;
    Sample s;
    if (!ReadSample(s)) return -1;
    double usage = 0;
    // Counters that went back (a new boot, another file) give 0, as a first reading does.
    if (have_previous_ && s.total > previous_.total && s.idle >= previous_.idle) {
        const double idle_share = double(s.idle - previous_.idle) / double(s.total - previous_.total);
        usage = 100.0 - idle_share * 100.0 + 0.5;
        if (usage < 0) usage = 0;
    }
    previous_ = s;
    have_previous_ = true;
    return static_cast<int>(usage);
}

void NvrCpuUsageMeter::Close() {
    std::lock_guard lock(mutex_);
    open_ = false;
}

namespace {

NvrCpuUsageMeter& process_meter() {
    static NvrCpuUsageMeter meter;
    return meter;
}

}  // namespace

bool CpuUsage_Open() { return process_meter().Open(); }
int CpuUsage_Read() { return process_meter().Read(); }
void CpuUsage_Close() { process_meter().Close(); }
