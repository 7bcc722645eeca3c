// Fuzz target for the viewer's layout caches: the bytes as a cache file read
// by LayoutFolder::LoadItems into a folder that already holds an item (text
// encoding; folders, layouts with placements, sequences through the model's
// class factory). Whatever a read keeps goes with the folder.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "nvr/viewer/model/config/model_classes.h"
#include "nvr/viewer/model/layouts/layout.h"
#include "nvr/viewer/model/layouts/layout_folder.h"

namespace {

const std::string& CachePath() {
    static const std::string path = [] {
        char name[] = "/tmp/nvr-fuzz-layouts-XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd < 0) std::abort();
        ::close(fd);
        std::atexit([] { std::remove(CachePath().c_str()); });
        return std::string(name);
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool registered = RegisterModelClasses();
    if (!registered) std::abort();
    FILE* file = std::fopen(CachePath().c_str(), "wb");
    if (!file) std::abort();
    if (size && std::fwrite(data, 1, size, file) != size) std::abort();
    std::fclose(file);

    LayoutFolder folder;
    folder.AddItem(new Layout);
    (void)folder.LoadItems(CachePath());
    return 0;
}
