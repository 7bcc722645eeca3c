// Fuzz target for the viewer's model cache: the bytes as a cache file read
// by CanvasSystem::LoadFileCopy (text encoding), and as a binary object
// stream of the same magic, every class through the model's class factory.
// Whatever a read makes is deleted with it, so a leak is a finding.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "nvr/viewer/foundation/objectstore/memory_stream.h"
#include "nvr/viewer/foundation/objectstore/object_stream.h"
#include "nvr/viewer/model/config/canvas_system.h"
#include "nvr/viewer/model/config/config_system.h"
#include "nvr/viewer/model/config/model_classes.h"

namespace {

// One file per process, rewritten for every input.
const std::string& CachePath() {
    static const std::string path = [] {
        char name[] = "/tmp/nvr-fuzz-model-XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd < 0) std::abort();
        ::close(fd);
        std::atexit([] { std::remove(CachePath().c_str()); });
        return std::string(name);
    }();
    return path;
}

void ReadBinary(std::string bytes) {
    ObjInputStream in(std::make_unique<MemoryInputStream>(std::move(bytes), false), CanvasSystem::kCacheMagic);
    if (!in.good()) return;
    Pobject* root = nullptr;
    try {
        root = in.readObject();
    } catch (const std::exception&) {
    }
    DestroyOwned(root);
    for (Pobject* stray : in.unownedObjects()) DestroyOwned(stray);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool registered = RegisterModelClasses();
    if (!registered) std::abort();
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    {
        FILE* file = std::fopen(CachePath().c_str(), "wb");
        if (!file) std::abort();
        if (size && std::fwrite(data, 1, size, file) != size) std::abort();
        std::fclose(file);
    }
    std::unique_ptr<ConfigSystem> config = CanvasSystem::LoadFileCopy(CachePath());
    if (theCanvasSystem) {
        std::fprintf(stderr, "reading a copy of the model cache made a current model\n");
        std::abort();
    }
    ReadBinary(bytes);
    return 0;
}
