// Fuzz target for the viewer's object streams: the same bytes read as a
// binary and as a text stream of persistent objects (the sample classes of
// the tests and the foundation's own), and every graph read written in the
// same encoding, which must read back.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "nvr/viewer/foundation/objectstore/memory_stream.h"
#include "nvr/viewer/foundation/observer/change_manager.h"
#include "nvr/viewer/foundation/observer/drag_data.h"
#include "nvr/viewer/foundation/observer/entity.h"
#include "nvr/viewer/foundation/tests/sample_graph.h"

namespace {

void RegisterClasses() {
    RegisterSampleClasses();
    static const PersistentClass foundation[] = {
        {Subject::kClassId, "Subject", &ReadNew<Subject>},
        {Entity::kClassId, "Entity", &ReadNew<Entity>},
        {DragData::kClassId, "DragData", &ReadNew<DragData>},
        {ChangeGroup::kClassId, "ChangeGroup", &ReadNew<ChangeGroup>},
    };
    RegisterPersistentClasses(foundation);
}

// One read; everything it made is deleted with it.
struct Graph {
    std::unique_ptr<ObjInputStream> in;
    Pobject* root = nullptr;

    bool read(std::string bytes, bool text) {
        in = std::make_unique<ObjInputStream>(std::make_unique<MemoryInputStream>(std::move(bytes), text),
                                              kSampleMagic);
        if (!in->good()) return false;
        try {
            root = in->readObject();
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }
    ~Graph() {
        DestroyOwned(root);
        if (in)
            for (Pobject* stray : in->unownedObjects()) DestroyOwned(stray);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool registered = (RegisterClasses(), true);
    (void)registered;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    for (bool text : {false, true}) {
        Graph graph;
        if (!graph.read(bytes, text)) continue;
        auto out = std::make_unique<MemoryOutputStream>(text);
        auto* written = out.get();
        ObjOutputStream writer(std::move(out), kSampleMagic, kSampleVersion);
        writer.writeObject(graph.root);
        Graph again;
        if (!again.read(written->data(), text)) {
            std::fprintf(stderr, "a graph read from the %s encoding does not read back once written\n",
                         text ? "text" : "binary");
            std::abort();
        }
    }
    return 0;
}
