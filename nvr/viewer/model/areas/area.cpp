// Areas, zones and locations.
#include "nvr/viewer/model/areas/area.h"

#include <algorithm>

#include "nvr/viewer/foundation/objectstore/object_stream.h"

// Stores named areas and looks up which zone holds a camera identity. Each read takes fields in
// the order the matching write put them, with the Area name first, so the two must change
// together. A Location passes its lookups down to its zones, which compare identities with
// IoPointer::Equals.
void Area::write(ObjOutputStream& out) { out.writeWideString(name_); }

Pobject* Area::read(ObjInputStream& in) {
    name_ = in.readWideString();
    return this;
}

// ---- Zone

void Zone::write(ObjOutputStream& out) {
    Area::write(out);
    // Without this check 65536 members would be written as a count of 0. The name is already in
    // the stream when this throws.
    if (members_.size() > kMaxMembers) throw VestaException("Too many cameras in a zone");
    out << uint16_t(members_.size());
    for (IoPointer& member : members_) member.write(out);
}

Pobject* Zone::read(ObjInputStream& in) {
    Area::read(in);
    uint16_t count = 0;
    in >> count;
    // A damaged count ends with the input: the next GUID text does not parse.
    for (uint16_t i = 0; i < count; ++i) {
        IoPointer member;
        member.read(in);
        // Appends to what the zone already holds, so read expects a newly made zone.
        members_.push_back(member);
    }
    return this;
}

void Zone::Assign(const Zone& other) {
    if (&other == this) return;
    Area::Assign(other);
    members_ = other.members_;
}

bool Zone::Remove(const IoPointer& pointer) {
    auto it = std::find_if(members_.begin(), members_.end(),
                           [&pointer](const IoPointer& m) { return m.Equals(pointer); });
    // Only one entry goes; if the identity was added twice, Contains still finds it afterwards.
    if (it == members_.end()) return false;
    members_.erase(it);
    return true;
}

bool Zone::Contains(const IoPointer& pointer) const {
    return std::any_of(members_.begin(), members_.end(), [&pointer](const IoPointer& m) { return m.Equals(pointer); });
}

// ---- Location

void Location::write(ObjOutputStream& out) {
    Area::write(out);
    WritePobjectVector(out, zones_);
}

Pobject* Location::read(ObjInputStream& in) {
    Area::read(in);
    ReadPobjectVector(in, zones_);
    return this;
}

void Location::Assign(const Location& other) {
    // Without this test, Clear would empty the very list about to be copied.
    if (&other == this) return;
    Area::Assign(other);
    zones_.Clear();
    // The zones are new objects, so Zone pointers obtained before the assignment are no longer in
    // this location.
    for (const Zone* zone : other.zones_) zones_.Add(new Zone(*zone));
}

Zone* Location::FindZoneOf(const IoPointer& pointer) const {
    for (Zone* zone : zones_)
        if (zone->Contains(pointer)) return zone;
    return nullptr;
}

Zone* Location::FindZone(const Zone* zone) const { return zones_.IndexOf(zone) >= 0 ? const_cast<Zone*>(zone) : nullptr; }

Zone* Location::FindZoneByName(std::u16string_view name) const {
    for (Zone* zone : zones_)
        if (zone->GetName() == name) return zone;
    return nullptr;
}
