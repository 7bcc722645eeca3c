// nvr_regsvr: registers component libraries (the audio control,
// libSoundPort.so) in the machine registry that the viewer and the tools
// create them from, or with -u takes them out again. Each library is loaded
// and its own DllRegisterServer (DllUnregisterServer) writes its classes,
// naming itself by its absolute path.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/component/component.h"
#include "platform/registry/registry.h"

namespace {

void usage(FILE* out) {
    std::fputs(
        "usage: nvr_regsvr [-u] LIBRARY...\n"
        "\n"
        "Registers each component library (libSoundPort.so) in the machine registry,\n"
        "$HALVI_REGISTRY or /etc/halvi/registry, where the viewer finds it; with -u the\n"
        "library's classes are taken out again. The library registers the path it was\n"
        "loaded from (made absolute): register it where it stays installed.\n",
        out);
}

}  // namespace

int main(int argc, char** argv) {
    bool unregister = false;
    std::vector<std::string> libraries;
    for (int k = 1; k < argc; ++k) {
        if (std::strcmp(argv[k], "-u") == 0 || std::strcmp(argv[k], "--unregister") == 0) {
            unregister = true;
        } else if (std::strcmp(argv[k], "-h") == 0 || std::strcmp(argv[k], "--help") == 0) {
            usage(stdout);
            return 0;
        } else if (argv[k][0] == '-') {
            usage(stderr);
            return 2;
        } else {
            libraries.emplace_back(argv[k]);
        }
    }
    if (libraries.empty()) {
        usage(stderr);
        return 2;
    }
    const std::string root = platform::registry::Root::machine().dir.string();
    int status = 0;
    for (const std::string& library : libraries) {
        std::string why;
        const platform::component::Result r = platform::component::register_library(library, unregister, &why);
        if (platform::component::succeeded(r)) {
            std::printf("nvr_regsvr: %s %s %s\n", library.c_str(), unregister ? "unregistered from" : "registered in",
                        root.c_str());
        } else {
            std::fprintf(stderr, "nvr_regsvr: %s could not be %s in %s (0x%08x): %s\n", library.c_str(),
                         unregister ? "unregistered" : "registered", root.c_str(), unsigned(r), why.c_str());
            status = 1;
        }
    }
    return status;
}
