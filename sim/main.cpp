// camsim: runs the camera servers of a profile file on loopback addresses
// until SIGINT or SIGTERM, printing the address of each.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "sim/simulator.h"

int main(int argc, char** argv) {
    std::string profilePath;
    bool harnessNamespace = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--profile") == 0 && i + 1 < argc) {
            profilePath = argv[++i];
        } else if (std::strcmp(argv[i], "--harness-namespace") == 0) {
            harnessNamespace = true;
        } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::printf("usage: camsim --profile <file> [--harness-namespace]\n");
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
    int sig = 0;
    sigwait(&stopSignals, &sig);
    sim.stop();
    return 0;
}
