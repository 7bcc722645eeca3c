// IO points: what can be shown in a tile and has events; in this system a
// camera. `IoPoint` holds the identity (a GUID, new for every new point,
// kept by copies), the English and Japanese names and the point's event
// manager. `Thumbnail` is a camera's small JPEG picture. `Camera` adds what
// the viewer knows of one camera of a camera server.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "nvr/viewer/foundation/observer/entity.h"
#include "nvr/viewer/model/iopoints/io_pointer.h"

class MDL_EventMgr;

class IoPoint : public Entity {
  public:
    static constexpr uint16_t kClassId = 5104;

    // A new identity.
    IoPoint();
    IoPoint(std::u16string name, std::u16string japaneseName);
    // The same identity and names; a new event manager.
    IoPoint(const IoPoint& other);
    IoPoint& operator=(const IoPoint&) = delete;
    explicit IoPoint(ObjInputStream& in);
    ~IoPoint() override;

    uint16_t classId() const override { return kClassId; }
    void write(ObjOutputStream& out) override;
    // Raises VestaException when the identity is not a GUID text.
    Pobject* read(ObjInputStream& in) override;

    virtual void ConnectEvents() {}
    virtual void DisconnectEvents() {}
    virtual bool isSame(const IoPoint* other) const { return other == this; }
    // Identity and names; nothing when assigning to itself.
    virtual void Assign(const IoPoint& other);
    virtual std::u16string GetName() const { return name_; }
    virtual void SetName(std::u16string name) { name_ = std::move(name); }
    virtual std::u16string GetJapaneseName() const { return japaneseName_; }
    virtual void SetJapaneseName(std::u16string name) { japaneseName_ = std::move(name); }
    virtual const IoPointer& GetPointer() const { return pointer_; }
    bool operator<(const IoPoint& other) const { return pointer_ < other.pointer_; }

    MDL_EventMgr& GetEventMgr() { return *eventMgr_; }
    // Gives the point a known identity (an importer keeping one, a fixed file).
    void SetPointer(const IoPointer& pointer) { pointer_ = pointer; }

  private:
    std::unique_ptr<MDL_EventMgr> eventMgr_;
    std::u16string name_;
    std::u16string japaneseName_;
    IoPointer pointer_;
};

// A camera's thumbnail: JPEG bytes. In the text encoding its stream form is
// the comment "JPG" and the bytes as a block.
class Thumbnail : public Pobject {
  public:
    static constexpr uint16_t kClassId = 2196;
    static constexpr int32_t kWidth = 60;
    static constexpr int32_t kHeight = 45;
    static constexpr int kQuality = 60;

    Thumbnail() = default;
    explicit Thumbnail(ObjInputStream&) {}
    Thumbnail(const Thumbnail& other) : Pobject(other), bytes_(other.bytes_) {}
    Thumbnail& operator=(const Thumbnail&) = delete;

    uint16_t classId() const override { return kClassId; }
    void write(ObjOutputStream& out) override;
    Pobject* read(ObjInputStream& in) override;

    int32_t GetLength() const { return int32_t(bytes_.size()); }
    const std::vector<uint8_t>& GetData() const { return bytes_; }
    // Decodes the JPEG at the reduction suited to a 60 x 45 picture and
    // keeps it encoded again at quality 60. No bytes, or bytes that do not
    // decode, keep the old picture; answers whether a new one was taken.
    bool SetJpeg(const uint8_t* bytes, size_t length);
    // Takes the bytes as they are (a copy or a picture read from a cache);
    // no bytes keep the old picture.
    void SetData(const uint8_t* bytes, size_t length);
    bool HasPicture() const { return !bytes_.empty(); }
    void Clear() { bytes_.clear(); }
    // The other thumbnail's bytes, unchanged.
    void Assign(const Thumbnail& other);

  private:
    std::vector<uint8_t> bytes_;
};
