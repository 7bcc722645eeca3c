// IoPointer: the identity of an IO point (a camera), a GUID. Zones,
// placements and schedules name cameras by it, never by pointer, so their
// references survive reading and copying. Persisted as the GUID's 36-character
// text, written in lower case and read in either case; a text that is not a
// GUID makes the read fail as corrupt (it never becomes the nil identity).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "nvr/viewer/foundation/objectstore/pobject.h"

class IoPointer : public Pobject {
  public:
    static constexpr uint16_t kClassId = 5109;
    using Guid = std::array<uint8_t, 16>;

    // The nil GUID.
    IoPointer() = default;
    explicit IoPointer(ObjInputStream&) {}
    explicit IoPointer(const Guid& guid) : guid_(guid) {}
    IoPointer(const IoPointer& other) = default;
    IoPointer& operator=(const IoPointer& other) {
        guid_ = other.guid_;
        return *this;
    }

    // A new GUID from the system's generator.
    static IoPointer Generate();
    // The GUID of a 36-character text (either case); none when it is not one.
    static std::optional<IoPointer> Parse(std::string_view text);

    uint16_t classId() const override { return kClassId; }
    void write(ObjOutputStream& out) override;
    // Raises VestaException when the text is not a GUID.
    Pobject* read(ObjInputStream& in) override;

    virtual void Assign(const IoPointer& other) { guid_ = other.guid_; }
    virtual bool Equals(const IoPointer& other) const { return guid_ == other.guid_; }
    virtual bool NotEquals(const IoPointer& other) const { return !Equals(other); }
    bool operator<(const IoPointer& other) const;
    bool operator==(const IoPointer& other) const { return Equals(other); }

    // The GUID's text in lower case.
    std::string ToString() const;
    const Guid& GetGuid() const { return guid_; }
    bool IsNil() const;

  private:
    Guid guid_{};
};
