// Fuzz target for the viewer's model cache: the bytes as a cache file read
// by CanvasSystem::LoadFileCopy (text encoding), and as a binary object
// stream of the same magic, every class through the model's class factory.
// Whatever a read makes is deleted with it, so a leak is a finding.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "fuzz/input_file.h"
#include "nvr/viewer/foundation/objectstore/memory_stream.h"
#include "nvr/viewer/foundation/objectstore/object_stream.h"
#include "nvr/viewer/model/config/canvas_system.h"
#include "nvr/viewer/model/config/config_system.h"
#include "nvr/viewer/model/config/model_classes.h"

namespace {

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
    std::unique_ptr<ConfigSystem> config = CanvasSystem::LoadFileCopy(fuzz::write_input_file(data, size));
    if (theCanvasSystem) {
        std::fprintf(stderr, "reading a copy of the model cache made a current model\n");
        std::abort();
    }
    ReadBinary(bytes);
    return 0;
}
