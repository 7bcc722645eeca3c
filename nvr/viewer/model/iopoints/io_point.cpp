// IO points and thumbnails.
#include "nvr/viewer/model/iopoints/io_point.h"

#include "nvr/viewer/foundation/objectstore/object_stream.h"
#include "nvr/viewer/foundation/slate/sa_jpeg.h"
#include "nvr/viewer/model/events/mdl_event_mgr.h"

// ---- IoPoint

IoPoint::IoPoint() : eventMgr_(std::make_unique<MDL_EventMgr>(this)), pointer_(IoPointer::Generate()) {}

IoPoint::IoPoint(std::u16string name, std::u16string japaneseName)
    : eventMgr_(std::make_unique<MDL_EventMgr>(this)),
      name_(std::move(name)),
      japaneseName_(std::move(japaneseName)),
      pointer_(IoPointer::Generate()) {}

// The event manager is tied to the point it was built with, so the copy makes its own instead of
// sharing the source's.
IoPoint::IoPoint(const IoPoint& other)
    : Entity(other),
      eventMgr_(std::make_unique<MDL_EventMgr>(this)),
      name_(other.name_),
      japaneseName_(other.japaneseName_),
      pointer_(other.pointer_) {}

// The identity stays nil and the names empty until read fills them.
IoPoint::IoPoint(ObjInputStream& in) : Entity(in), eventMgr_(std::make_unique<MDL_EventMgr>(this)) {}

// Defined here because the header only forward-declares MDL_EventMgr, and unique_ptr needs the
// complete type to delete it.
IoPoint::~IoPoint() = default;

void IoPoint::write(ObjOutputStream& out) {
    Entity::write(out);
    out.writeWideString(name_);
    out.writeWideString(japaneseName_);
    pointer_.write(out);
}

Pobject* IoPoint::read(ObjInputStream& in) {
    Entity::read(in);
    name_ = in.readWideString();
    japaneseName_ = in.readWideString();
    // Throws on a bad identity text, by which time both names have already been replaced.
    pointer_.read(in);
    return this;
}

void IoPoint::Assign(const IoPoint& other) {
    if (&other == this) return;
    pointer_ = other.pointer_;
    name_ = other.name_;
    japaneseName_ = other.japaneseName_;
}

// ---- Thumbnail

void Thumbnail::write(ObjOutputStream& out) {
    out.writeComment("JPG");
    out.writeBlock(bytes_.data(), uint32_t(bytes_.size()));
}

Pobject* Thumbnail::read(ObjInputStream& in) {
    bytes_ = in.readBlock();
    return this;
}

bool Thumbnail::SetJpeg(const uint8_t* bytes, size_t length) {
    // SaJpeg takes its length as int32_t, so a larger size_t must be refused before the cast.
    if (!bytes || length == 0 || length > size_t(INT32_MAX)) return false;
    // SaJpeg patches a camera's own segment in place: decode a copy.
    SaJpeg jpeg(const_cast<uint8_t*>(bytes), int32_t(length), true);
    // ReadFrameSize is tried only when Decode fails; the picture is refused when both fail.
    if (!jpeg.Decode(kWidth, kHeight, false) && !jpeg.ReadFrameSize(kWidth, kHeight, false)) return false;
    int32_t size = 0;
    std::unique_ptr<uint8_t[]> encoded = jpeg.EncodeToJpeg(&size, kQuality);
    if (!encoded || size <= 0) return false;
    // The first change to the stored bytes, made after decoding and encoding have succeeded, so
    // that each failure above leaves the old picture in place.
    bytes_.assign(encoded.get(), encoded.get() + size);
    return true;
}

void Thumbnail::SetData(const uint8_t* bytes, size_t length) {
    if (!bytes || length == 0) return;
    // Nothing is decoded or scaled here, unlike in SetJpeg, so the caller answers for the format.
    bytes_.assign(bytes, bytes + length);
}

void Thumbnail::Assign(const Thumbnail& other) {
    if (&other == this) return;
    bytes_ = other.bytes_;
}
