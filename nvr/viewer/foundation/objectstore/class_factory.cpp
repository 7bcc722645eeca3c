// The process-wide class table.
#include "nvr/viewer/foundation/objectstore/class_factory.h"

#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "nvr/viewer/foundation/objectstore/pobject.h"

namespace {

struct Entry {
    std::string name;
    PersistentReader reader = nullptr;
};

// The foundation's persistent classes, known by name. Streams do not create
// them: the model's class table leaves them out (they are abstract or never
// read back on their own), and whoever needs to read one registers its reader.
constexpr PersistentClass kFoundationClasses[] = {
    {101, "ChangeManager", nullptr},     {102, "Change", nullptr},    {106, "ChangeGroup", nullptr},
    {29143, "DragData", nullptr},        {30132, "Subject", nullptr}, {30161, "Entity", nullptr},
    {30162, "EntityPlacement", nullptr},
};

struct Table {
    Table() {
        for (const auto& c : kFoundationClasses) entries[c.id] = Entry{c.name, c.reader};
    }
    std::shared_mutex mutex;
    std::unordered_map<uint16_t, Entry> entries;
};

Table& table() {
    static Table t;
    return t;
}

}  // namespace

bool RegisterPersistentClasses(std::span<const PersistentClass> classes) {
    Table& t = table();
    std::unique_lock lock(t.mutex);
    bool ok = true;
    for (const auto& c : classes) {
        auto [it, added] = t.entries.try_emplace(c.id, Entry{c.name ? c.name : "", c.reader});
        if (added) continue;
        Entry& e = it->second;
        if (e.name != (c.name ? c.name : "") || (e.reader && c.reader && e.reader != c.reader)) {
            ok = false;
            continue;
        }
        if (!e.reader) e.reader = c.reader;
    }
    return ok;
}

std::string PersistentClassName(uint16_t id) {
    Table& t = table();
    std::shared_lock lock(t.mutex);
    auto it = t.entries.find(id);
    return it == t.entries.end() ? std::string() : it->second.name;
}

Pobject* createPersistentObject(uint16_t classId, ObjInputStream& in) {
    PersistentReader reader = nullptr;
    {
        Table& t = table();
        std::shared_lock lock(t.mutex);
        auto it = t.entries.find(classId);
        if (it != t.entries.end()) reader = it->second.reader;
    }
    return reader ? reader(in) : nullptr;
}
