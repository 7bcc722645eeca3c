// camsim: runs the camera servers of a profile file on loopback addresses
// until SIGINT or SIGTERM, printing the address of each; with --frame-log,
// appends each frame the servers send to a file as it goes out.
#include <csignal>
#include <ctime>
#include <map>
#include <cstdio>
#include <cstring>
#include <string>

#include "sim/simulator.h"

int main(int argc, char** argv) {
    std::string profilePath, frameLogPath;
    bool harnessNamespace = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--profile") == 0 && i + 1 < argc) {
            profilePath = argv[++i];
        } else if (std::strcmp(argv[i], "--frame-log") == 0 && i + 1 < argc) {
            frameLogPath = argv[++i];
        } else if (std::strcmp(argv[i], "--harness-namespace") == 0) {
            harnessNamespace = true;
        } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::printf("usage: camsim --profile <file> [--frame-log <file>] [--harness-namespace]\n");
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
    // The frame log: one line per frame sent, "<server> <sequence> <camera> <bytes> <sha256>",
    // written every 50 ms while waiting for the stop signal.
    std::map<size_t, uint64_t> logged;
    const timespec tick{0, 50 * 1000 * 1000};
    for (;;) {
        const int sig = frameLog ? sigtimedwait(&stopSignals, nullptr, &tick) : sigwaitinfo(&stopSignals, nullptr);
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
        if (sig > 0) break;
    }
    if (frameLog) std::fclose(frameLog);
    sim.stop();
    return 0;
}
