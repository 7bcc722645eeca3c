// Processor load from /proc/stat: per processor 100 - idle share of the time that passed.
#include "nvr/lib/framedecoder/cpu_load_meter.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace framedecoder::playback {
namespace {

constexpr int64_t kSampleIntervalMs = 500;

std::optional<std::string> ReadProcStat() {
    std::ifstream f("/proc/stat");
    if (!f) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace

CpuLoadMeter::CpuLoadMeter() : CpuLoadMeter(ReadProcStat, RealEngineClock()) {}

CpuLoadMeter::CpuLoadMeter(StatReader reader, EngineClock& clock)
    : reader_(std::move(reader)), clock_(clock) {
    if (auto text = reader_ ? reader_() : std::nullopt) last_ = Parse(*text);
    lastMs_ = clock_.NowMs();
}

std::vector<CpuLoadMeter::Counters> CpuLoadMeter::Parse(const std::string& text) {
    std::vector<Counters> cpus;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // "cpu" alone is the sum over processors; "cpuN" is one processor.
        if (line.size() < 4 || line.compare(0, 3, "cpu") != 0 || line[3] < '0' || line[3] > '9') continue;
        std::istringstream fields(
            line.substr(line.find(' ') == std::string::npos ? line.size() : line.find(' ')));
        // user nice system idle iowait irq softirq steal; guest time is already in user.
        uint64_t v[8] = {};
        int got = 0;
        while (got < 8 && fields >> v[got]) ++got;
        if (got < 4) continue;
        Counters c;
        c.idle = v[3] + v[4];
        for (int i = 0; i < 8; ++i) c.total += v[i];
        cpus.push_back(c);
    }
    return cpus;
}

void CpuLoadMeter::Take() {
    const auto text = reader_ ? reader_() : std::nullopt;
    if (!text) return;
    std::vector<Counters> now = Parse(*text);
    if (now.size() == last_.size()) {
        int32_t busiest = 0;
        for (size_t i = 0; i < now.size(); ++i) {
            if (now[i].total <= last_[i].total) continue;  // no time passed on this processor
            const uint64_t total = now[i].total - last_[i].total;
            const uint64_t idle = now[i].idle >= last_[i].idle ? now[i].idle - last_[i].idle : 0;
            const uint64_t busy = idle >= total ? 0 : total - idle;
            // Rounded up to a whole percent.
            const int32_t load = int32_t((busy * 100 + total - 1) / total);
            if (load > busiest) busiest = load;
        }
        result_ = busiest;
    }
    // A changed processor count starts the tables over.
    last_ = std::move(now);
}

int32_t CpuLoadMeter::Sample() {
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return result_;
    const int64_t now = clock_.NowMs();
    if (now - lastMs_ > kSampleIntervalMs) {
        Take();
        lastMs_ = now;
    }
    return result_;
}

}  // namespace framedecoder::playback
