// Locations and zones: a Location is a site, a Zone an area of a site; a
// zone lists its cameras by identity (IoPointer), never by pointer, so it
// survives the deletion and re-reading of cameras. Names compare exactly.
// ConfigSystem keeps each camera in at most one zone; Zone::Add itself does
// not check.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "nvr/viewer/foundation/objectstore/pobject.h"
#include "nvr/viewer/foundation/toolkit/owned_ptr_vector.h"
#include "nvr/viewer/model/iopoints/io_pointer.h"

class Area : public Pobject {
  public:
    static constexpr uint16_t kClassId = 5100;

    Area() = default;
    explicit Area(std::u16string name) : name_(std::move(name)) {}
    Area(const Area& other) = default;
    Area& operator=(const Area&) = delete;
    explicit Area(ObjInputStream&) {}

    uint16_t classId() const override { return kClassId; }
    void write(ObjOutputStream& out) override;
    Pobject* read(ObjInputStream& in) override;

    virtual bool IsSameName(const Area& other) const { return name_ == other.name_; }
    virtual void Assign(const Area& other) { name_ = other.name_; }
    virtual std::u16string GetName() const { return name_; }
    virtual void SetName(std::u16string name) { name_ = std::move(name); }

  private:
    std::u16string name_;
};

// A zone: its name and its members' identities in insertion order. The
// stream form is the name, a 16-bit count and the members' GUID texts.
class Zone : public Area {
  public:
    static constexpr uint16_t kClassId = 5102;
    static constexpr size_t kMaxMembers = 65535;

    explicit Zone(std::u16string name = {}) : Area(std::move(name)) {}
    Zone(const Zone& other) = default;
    explicit Zone(ObjInputStream& in) : Area(in) {}

    uint16_t classId() const override { return kClassId; }
    void write(ObjOutputStream& out) override;
    Pobject* read(ObjInputStream& in) override;

    using Area::Assign;
    virtual void Assign(const Zone& other);
    // Appends a copy, even of a member already present.
    virtual void Add(const IoPointer& pointer) { members_.push_back(pointer); }
    // Removes the first equal member; false when none.
    virtual bool Remove(const IoPointer& pointer);
    virtual bool Contains(const IoPointer& pointer) const;
    const std::vector<IoPointer>& GetMembers() const { return members_; }

  private:
    std::vector<IoPointer> members_;
};

// A location: its name and its zones (owned, in insertion order).
class Location : public Area {
  public:
    static constexpr uint16_t kClassId = 5101;

    explicit Location(std::u16string name = {}) : Area(std::move(name)) {}
    explicit Location(ObjInputStream& in) : Area(in) {}
    Location(const Location&) = delete;

    uint16_t classId() const override { return kClassId; }
    void write(ObjOutputStream& out) override;
    Pobject* read(ObjInputStream& in) override;

    bool isSame(const Location* other) const { return other == this; }
    using Area::Assign;
    // The name and copies of the other's zones; nothing when assigning to itself.
    virtual void Assign(const Location& other);
    // The first zone holding the identity, or null.
    Zone* FindZoneOf(const IoPointer& pointer) const;
    // The zone itself when listed, or null.
    Zone* FindZone(const Zone* zone) const;
    Zone* FindZoneByName(std::u16string_view name) const;
    const OwnedPtrVector<Zone>& GetZones() const { return zones_; }
    // Appends, taking the zone over.
    void AddZone(Zone* zone) { zones_.Add(zone); }
    bool Contains(const IoPointer& pointer) const { return FindZoneOf(pointer) != nullptr; }
    // Takes the zone out without deleting it; the caller owns it then.
    bool RemoveZone(Zone* zone) { return zones_.Remove(zone); }

  private:
    OwnedPtrVector<Zone> zones_;
};
