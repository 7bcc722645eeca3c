// LayoutBase and Layout.
#include "nvr/viewer/model/layouts/layout.h"

#include <sys/random.h>

#include <random>

#include "nvr/viewer/foundation/objectstore/object_stream.h"
#include "nvr/viewer/model/config/canvas_system.h"

namespace {

// The one shared id source. An empty function means the system's random numbers; the static inside
// the function is built on first use.
std::function<uint64_t()>& IdSource() {
    static std::function<uint64_t()> source;
    return source;
}

uint64_t SystemRandom64() {
    uint64_t value = 0;
    // Only a full 8 bytes count; an error or a short result goes to the fallback engine, which is
    // seeded once, on its first use.
    if (::getrandom(&value, sizeof value, 0) == ssize_t(sizeof value)) return value;
    static std::mt19937_64 fallback{std::random_device{}()};
    return fallback();
}

}  // namespace

// Draws until an id passes both tests, so a replaced source must sooner or later give a nonzero,
// unused number or the loop does not end. Without a canvas system or its layouts folder there is
// no tree to search, and the first nonzero number is taken.
uint64_t LayoutBase::DrawLayoutId() {
    for (;;) {
        const uint64_t id = IdSource() ? IdSource()() : SystemRandom64();
        // 0 is the id of an entry that names no layout.
        if (id == 0) continue;
        if (theCanvasSystem && theCanvasSystem->GetLayoutsFolder() && theCanvasSystem->FindLayoutById(id)) continue;
        return id;
    }
}

void LayoutBase::SetIdSourceForTesting(std::function<uint64_t()> source) { IdSource() = std::move(source); }

LayoutBase::LayoutBase(int32_t itemKind) : itemKind_(itemKind), id_(DrawLayoutId()) {}

LayoutBase::LayoutBase(const LayoutBase& other)
    : Pobject(other), name_(other.name_), itemKind_(other.itemKind_), id_(DrawLayoutId()) {}

void LayoutBase::write(ObjOutputStream& out) {
    out.writeWideString(name_);
    // The id travels as a signed number and is cast back in read, which keeps all 64 bits: the
    // highest id is written as -1 and returns unchanged.
    out << int(itemKind_) << static_cast<long long>(id_);
}

Pobject* LayoutBase::read(ObjInputStream& in) {
    name_ = in.readWideString();
    int kind = 0;
    in >> kind;
    itemKind_ = kind;
    if (in.version() >= 3) {
        long long id = 0;
        in >> id;
        id_ = uint64_t(id);
    } else {
        id_ = DrawLayoutId();
    }
    return this;
}

// The id is left alone, so sequences that name this item still find it after its content is
// replaced.
void LayoutBase::CopyFrom(const LayoutBase& other) {
    name_ = other.name_;
    itemKind_ = other.itemKind_;
}

Layout::Layout(int32_t itemKind) : LayoutBase(itemKind) {}

Layout::Layout(const Layout& other) : LayoutBase(other) { CopyCells(other); }

Layout::~Layout() { placements_.Clear(); }

void Layout::write(ObjOutputStream& out) {
    LayoutBase::write(out);
    out << int(sizeKind_) << int(extraValue_) << int(customWidth_) << int(customHeight_);
    WritePobjectVector(out, placements_);
}

Pobject* Layout::read(ObjInputStream& in) {
    LayoutBase::read(in);
    // Width and height start at 0 so that a version 1 stream replaces the 640 x 480 default with 0
    // x 0.
    int kind = 0, extra = 0, width = 0, height = 0;
    in >> kind >> extra;
    if (in.version() >= 2) in >> width >> height;
    sizeKind_ = kind;
    extraValue_ = extra;
    customWidth_ = width;
    customHeight_ = height;
    ReadPobjectVector(in, placements_);
    return this;
}

void Layout::CopyFrom(const Layout& other) {
    if (&other == this) return;
    CopyCells(other);
    LayoutBase::CopyFrom(other);
}

bool Layout::Differs(const Layout& other) const {
    if (sizeKind_ != other.sizeKind_) return true;
    // A custom size left over under another size kind does not count: two layouts of kind 3 with
    // custom sizes 640 x 480 and 800 x 600 are equal here.
    if (sizeKind_ == kCustomSize && GetCustomSize() != other.GetCustomSize()) return true;
    if (placements_.size() != other.placements_.size()) return true;
    // Compares position by position, so the same placements in another order differ. The counts
    // are known to be equal, which keeps the index in range for both lists.
    for (size_t i = 0; i < placements_.size(); ++i)
        if (placements_[i]->Differs(*other.placements_[i])) return true;
    return false;
}

TileSize Layout::GetTileSize() const {
    switch (sizeKind_) {
        case 1: return {32, 24};
        case 2: return {160, 120};
        case 3: return {320, 240};
        case 4: return {640, 480};
        case kCustomSize: return GetCustomSize();
        default: return {};
    }
}

bool Layout::ContainsPoint(const IoPointer& pointer) const {
    for (const IoPointPosition* placement : placements_)
        if (placement->GetPointer() == pointer) return true;
    return false;
}

void Layout::RemovePlacement(IoPointPosition* placement) {
    // Destroyed only if this layout held it; a placement of another layout is left untouched.
    if (placements_.Remove(placement)) DestroyOwned(placement);
}

void Layout::CopyCells(const Layout& other) {
    // Needed because clearing the placements below would also empty the source.
    if (&other == this) return;
    sizeKind_ = other.sizeKind_;
    if (sizeKind_ == kCustomSize) {
        customWidth_ = other.customWidth_;
        customHeight_ = other.customHeight_;
    }
    placements_.Clear();
    for (const IoPointPosition* placement : other.placements_) placements_.Add(new IoPointPosition(*placement));
}
