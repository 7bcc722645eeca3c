// Reference managers: they decide, for each object pointer a stream meets,
// whether the object is written in full (a new-object record) or only named
// (a reference record), and on reading turn records back into objects.
//
// Object records (numbers in the stream's encoding):
//   null       tag 0                                    text: "/NullObj/ " before it
//   reference  tag 2, id as int32                       text: "/ObjIdx/ " or "/UOID/ " before it
//   new object tag 1, class id as uint16, UOID as int32 (UOID managers only), the object's fields;
//              text: "/{ class X/ " on a line before, the body one level deeper, "/} class X/ " after.
// An object is registered before its fields are written or read, so fields
// may point back at it (cycles). Errors in records raise VestaException.
#pragma once

#include <cstdint>
#include <random>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "nvr/viewer/foundation/objectstore/pointer_index.h"

class ObjInputStream;
class ObjOutputStream;
class Pobject;

class RefMgr {
  public:
    virtual ~RefMgr() = default;

    void writeObject(ObjOutputStream& out, Pobject* object);
    Pobject* readObject(ObjInputStream& in);

    // The id under which the object is registered, or -1.
    virtual int32_t indexOf(Pobject* object) = 0;
    // Registers the object; answers its id.
    virtual int32_t add(Pobject* object) = 0;
    // The object registered under `id`, or null.
    virtual Pobject* lookup(int32_t id) = 0;
    // A new, empty object of the class (class_factory.h); an unknown class id
    // shows "Unknown class type: %d" in a box captioned "VESTA data error"
    // and raises the same text. Never answers null.
    virtual Pobject* createObject(int16_t classId, ObjInputStream& in);
    // A box with `text`, captioned "VESTAs Error".
    virtual void showError(std::string_view text);
    // Forgets every registered object (objects are never owned here).
    virtual void reset() = 0;
    virtual bool isUoidBased() const = 0;
    // The manager kind and version written into the stream header.
    virtual int8_t kind() const = 0;
    virtual int8_t managerVersion() const { return 0; }
    virtual void writeHeader(ObjOutputStream& out) { (void)out; }
    virtual void readHeader(ObjInputStream& in, int32_t descriptor) {
        (void)in;
        (void)descriptor;
    }
};

// Names objects by their position of first appearance in the stream, from 0;
// the same positions on writing and reading. Every writer of the viewer uses it.
class IndexRefMgr final : public RefMgr {
  public:
    static constexpr size_t kInitialCapacity = 3000;

    IndexRefMgr();

    int32_t indexOf(Pobject* object) override;
    int32_t add(Pobject* object) override;
    Pobject* lookup(int32_t id) override;
    void reset() override;
    bool isUoidBased() const override { return false; }
    int8_t kind() const override { return 0; }

  private:
    std::vector<Pobject*> table_;
    // Position of each pointer's first registration, built up to date only
    // when indexOf is asked (writers), not while reading.
    PointerIndex positions_;
    size_t indexed_ = 0;  // entries of table_ in positions_
};

// Names objects by their unique object id (UOID). Id modes: 0 a counter, 1 a
// counter below random high bits. (The object-address mode of 32-bit
// programs cannot hold a 64-bit address; any other mode counts like mode 0.)
class UoidRefMgr final : public RefMgr {
  public:
    UoidRefMgr(bool assignOnWrite, uint32_t nextUoidLow, int32_t nextUoidHigh);

    int32_t indexOf(Pobject* object) override;
    int32_t add(Pobject* object) override;
    Pobject* lookup(int32_t id) override;
    void reset() override { objects_.clear(); }
    bool isUoidBased() const override { return true; }
    int8_t kind() const override { return 1; }
    int8_t managerVersion() const override { return 1; }
    // The next UOID (high half first), then the id mode as one byte.
    void writeHeader(ObjOutputStream& out) override;
    // A descriptor of manager version 0 carries no mode byte: mode 1.
    void readHeader(ObjInputStream& in, int32_t descriptor) override;

    bool assignsOnWrite() const { return assignOnWrite_; }
    void setAssignsOnWrite(bool on) { assignOnWrite_ = on; }
    void setUoidMode(uint8_t mode) { mode_ = mode; }
    uint8_t uoidMode() const { return mode_; }
    // Gives the object the next id of the current mode.
    void assignUoid(Pobject* object);
    int64_t nextUoid() const { return next_; }

  private:
    int64_t next_;
    std::unordered_map<int32_t, Pobject*> objects_;
    bool assignOnWrite_;
    uint8_t mode_ = 0;
    std::minstd_rand random_;
};
