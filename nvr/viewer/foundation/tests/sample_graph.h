// Two small persistent classes for the object store's tests and its fuzz
// target, shaped like the model's: a folder that owns its children and
// points back at its parent, and an item with fields of several kinds, a
// block and a link to any object. The golden files in data/ hold the graph
// MakeSampleGraph builds, in both encodings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "nvr/viewer/foundation/objectstore/class_factory.h"
#include "nvr/viewer/foundation/objectstore/object_stream.h"
#include "nvr/viewer/foundation/toolkit/owned_ptr_vector.h"

inline constexpr int32_t kSampleMagic = int32_t(0xca95a523);
inline constexpr int16_t kSampleVersion = 4;

class SampleFolder : public Pobject {
  public:
    static constexpr uint16_t kClassId = 0x0a01;

    SampleFolder() = default;
    explicit SampleFolder(ObjInputStream&) {}

    uint16_t classId() const override { return kClassId; }
    void write(ObjOutputStream& out) override {
        out.writeString(name);
        out.writeWideString(title);
        out.writeComment("parent");
        out << static_cast<Pobject*>(parent);
        WritePobjectVector(out, children);
    }
    Pobject* read(ObjInputStream& in) override {
        name = in.readString();
        title = in.readWideString();
        parent = ReadObjectAs<SampleFolder>(in);
        ReadPobjectVector(in, children);
        return this;
    }

    std::string name;
    std::u16string title;
    SampleFolder* parent = nullptr;  // not owned
    OwnedPtrVector<Pobject> children;
};

class SampleItem : public Pobject {
  public:
    static constexpr uint16_t kClassId = 0x0a02;

    SampleItem() = default;
    explicit SampleItem(ObjInputStream&) {}

    uint16_t classId() const override { return kClassId; }
    void write(ObjOutputStream& out) override {
        out << number << small << flag << value;
        out.writeBlock(block.data(), uint32_t(block.size()));
        out << link;
    }
    Pobject* read(ObjInputStream& in) override {
        in >> number >> small >> flag >> value;
        block = in.readBlock();
        link = in.readObject();
        return this;
    }

    int32_t number = 0;
    int16_t small = 0;
    bool flag = false;
    double value = 0;
    std::vector<uint8_t> block;
    Pobject* link = nullptr;  // not owned
};

inline void RegisterSampleClasses() {
    static const PersistentClass classes[] = {
        {SampleFolder::kClassId, "Folder", &ReadNew<SampleFolder>},
        {SampleItem::kClassId, "Item", &ReadNew<SampleItem>},
    };
    RegisterPersistentClasses(classes);
}

// The golden graph: a folder holding an item that links to itself and a
// nested folder whose parent is the root (a cycle) and whose item links to
// the first item (a shared reference); the root's parent is null.
inline SampleFolder* MakeSampleGraph() {
    auto* root = new SampleFolder;
    root->name = "Root \"A\" \\ 1";
    root->title = u"Zone \u00e9\u6771_\U0001F600";
    auto* first = new SampleItem;
    first->number = 5;
    first->small = -2;
    first->flag = true;
    first->value = 1.5;
    first->block = {0x1F, 0xA0};
    first->link = first;
    auto* nested = new SampleFolder;
    nested->parent = root;
    auto* second = new SampleItem;
    second->number = -2;
    second->small = 0x1234;
    second->value = -0.25;
    second->link = first;
    nested->children.Add(second);
    root->children.Add(first);
    root->children.Add(nested);
    return root;
}

// Reads one graph of the sample classes (and whatever else is registered)
// and deletes everything the stream made, as a loader that gives up would.
// Answers whether a whole graph was read; `error` gets an exception's text.
inline bool ReadAndDiscard(std::unique_ptr<InputStream> bytes, std::string* error = nullptr) {
    ObjInputStream in(std::move(bytes), kSampleMagic);
    if (!in.good()) return false;
    Pobject* root = nullptr;
    bool whole = false;
    try {
        root = in.readObject();
        whole = true;
    } catch (const std::exception& e) {
        if (error) *error = e.what();
    }
    DestroyOwned(root);
    for (Pobject* stray : in.unownedObjects()) DestroyOwned(stray);
    return whole;
}
