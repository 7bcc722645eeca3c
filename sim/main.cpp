// camsim: runs the camera servers of a profile file on loopback addresses
// until SIGINT or SIGTERM, printing the address of each; with --frame-log and
// --request-log, appends each frame the servers send and each request they
// answer to a file as they go.
#include <csignal>
#include <ctime>
#include <map>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "sim/simulator.h"

namespace {

// Appends the requests of `sim` not yet written, in order, one line each:
// "<server> <sequence> <status> <body length> <body sha256 or -> <method> <target>".
// A request is written once its reply status is known or its connection has
// shut without one (status 0); with `all`, every request held.
void write_requests(camsim::Simulator& sim, std::map<size_t, uint64_t>& logged, FILE* log, bool all) {
    for (size_t i = 0; i < sim.size(); ++i) {
        const camsim::Observation& o = sim.server(i).observation();
        const std::vector<uint64_t> endedList = o.endedConnections();
        const std::set<uint64_t> ended(endedList.begin(), endedList.end());
        for (const camsim::RequestRecord& r : o.requests()) {
            if (r.sequence <= logged[i]) continue;
            if (!all && r.status == 0 && !ended.count(r.connection)) break;
            logged[i] = r.sequence;
            std::fprintf(log, "%zu %llu %d %zu %s %s %s\n", i, static_cast<unsigned long long>(r.sequence),
                         r.status, r.bodyLength, r.bodySha256.empty() ? "-" : r.bodySha256.c_str(),
                         r.raw.substr(0, r.raw.find(' ')).c_str(), r.target.c_str());
        }
    }
    std::fflush(log);
}

}  // namespace

int main(int argc, char** argv) {
    std::string profilePath, frameLogPath, requestLogPath;
    bool harnessNamespace = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--profile") == 0 && i + 1 < argc) {
            profilePath = argv[++i];
        } else if (std::strcmp(argv[i], "--frame-log") == 0 && i + 1 < argc) {
            frameLogPath = argv[++i];
        } else if (std::strcmp(argv[i], "--request-log") == 0 && i + 1 < argc) {
            requestLogPath = argv[++i];
        } else if (std::strcmp(argv[i], "--harness-namespace") == 0) {
            harnessNamespace = true;
        } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::printf(
                "usage: camsim --profile <file> [--frame-log <file>] [--request-log <file>] [--harness-namespace]\n");
            return 0;
        } else {
            std::fprintf(stderr, "camsim: unknown argument %s (usage: camsim --profile <file>)\n", argv[i]);
            return 2;
        }
    }
    if (profilePath.empty()) {
        std::fprintf(stderr, "usage: camsim --profile <file>\n");
        return 2;
    }
    std::string error;
    auto profiles = camsim::profile_load(profilePath, error);
    if (!profiles) {
        std::fprintf(stderr, "camsim: %s: %s\n", profilePath.c_str(), error.c_str());
        return 1;
    }
    for (auto& p : *profiles) p.harnessNamespace = harnessNamespace;
    // Block the stop signals before any thread starts, so that only sigwait sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    camsim::Simulator sim;
    if (!sim.start(*profiles, error)) {
        std::fprintf(stderr, "camsim: %s\n", error.c_str());
        return 1;
    }
    for (size_t i = 0; i < sim.size(); ++i) {
        auto& s = sim.server(i);
        std::printf("%s %s %s\n", camsim::family_name(s.profile().family), s.url().c_str(),
                    s.profile().model_or_default().c_str());
    }
    if (sim.discoveryPort() != 0) std::printf("discovery udp %u\n", unsigned(sim.discoveryPort()));
    std::fflush(stdout);
    FILE* frameLog = nullptr;
    if (!frameLogPath.empty() && !(frameLog = std::fopen(frameLogPath.c_str(), "a"))) {
        std::fprintf(stderr, "camsim: cannot write %s\n", frameLogPath.c_str());
        return 1;
    }
    FILE* requestLog = nullptr;
    if (!requestLogPath.empty() && !(requestLog = std::fopen(requestLogPath.c_str(), "a"))) {
        std::fprintf(stderr, "camsim: cannot write %s\n", requestLogPath.c_str());
        return 1;
    }
    // The frame log: one line per frame sent, "<server> <sequence> <camera> <bytes> <sha256>";
    // both logs written every 50 ms while waiting for the stop signal.
    std::map<size_t, uint64_t> logged, requestsLogged;
    const timespec tick{0, 50 * 1000 * 1000};
    for (;;) {
        const bool logging = frameLog || requestLog;
        const int sig = logging ? sigtimedwait(&stopSignals, nullptr, &tick) : sigwaitinfo(&stopSignals, nullptr);
        if (frameLog) {
            for (size_t i = 0; i < sim.size(); ++i)
                for (const auto& f : sim.server(i).observation().frames()) {
                    if (f.sequence <= logged[i]) continue;
                    logged[i] = f.sequence;
                    std::fprintf(frameLog, "%zu %llu %d %zu %s\n", i, static_cast<unsigned long long>(f.sequence),
                                 f.camera, f.length, f.sha256.c_str());
                }
            std::fflush(frameLog);
        }
        if (requestLog) write_requests(sim, requestsLogged, requestLog, sig > 0);
        if (sig > 0) break;
    }
    if (frameLog) std::fclose(frameLog);
    if (requestLog) std::fclose(requestLog);
    sim.stop();
    return 0;
}
