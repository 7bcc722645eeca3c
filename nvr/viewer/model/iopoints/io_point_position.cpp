// Placements of IO points.
#include "nvr/viewer/model/iopoints/io_point_position.h"

#include "nvr/viewer/foundation/objectstore/object_stream.h"
#include "nvr/viewer/model/config/config_system.h"
#include "nvr/viewer/model/iopoints/io_point.h"

// Ties a stored rectangle and identity to the live IO point they refer to. Construction and read
// look the point up in the current model, and Observe attaches the placement to it; update then
// relays the point's records to the placement's own observers. The observed pointer is borrowed,
// so it is dropped when the point reports its deletion and detached when the placement is
// destroyed.
IoPointPosition::IoPointPosition(const IoPointer& pointer, int32_t left, int32_t top, int32_t width,
                                 int32_t height)
    : EntityPlacement(static_cast<Subject*>(nullptr)),
      left_(left),
      top_(top),
      width_(width),
      height_(height),
      pointer_(pointer) {
    Observe(FindIoPoint(pointer_));
}

IoPointPosition::IoPointPosition(const IoPointPosition& other)
    : EntityPlacement(static_cast<Subject*>(nullptr)),
      left_(other.left_),
      top_(other.top_),
      width_(other.width_),
      height_(other.height_),
      kind_(other.kind_),
      pointer_(other.pointer_) {
    // Takes over the source's observed point without a model lookup, so a source that observes
    // nothing gives a copy that observes nothing.
    Observe(other.observed_);
}

IoPointPosition::~IoPointPosition() { Observe(nullptr); }

// The one place that attaches. It detaches from the old point first, so observing the same point
// again leaves a single attachment; null only detaches.
void IoPointPosition::Observe(IoPoint* point) {
    if (observed_) observed_->detach(this);
    observed_ = point;
    if (observed_) observed_->attach(this);
}

Subject* IoPointPosition::entity() const { return observed_; }

void IoPointPosition::update(UpdateData* data) {
    if (data->kind() == UPDATE_DELETED && data->subject() == observed_) {
        observed_->detach(this);
        // Cleared before the record is passed on, so observers that ask for entity() during the
        // deletion get null.
        observed_ = nullptr;
    }
    notify(data);
}

void IoPointPosition::write(ObjOutputStream& out) {
    Subject::write(out);
    out << left_ << top_ << width_ << height_;
    pointer_.write(out);
    out << kind_;
}

Pobject* IoPointPosition::read(ObjInputStream& in) {
    Subject::read(in);
    in >> left_ >> top_ >> width_ >> height_;
    pointer_.read(in);
    // Brings an old top to the present origin: a stored 123 becomes 100.
    if (in.version() < 5) top_ -= kOldTopOffset;
    if (in.version() < 6)
        kind_ = kDefaultKind;
    else
        in >> kind_;
    // Needs the identity read above; a point observed before the read is released.
    Observe(FindIoPoint(pointer_));
    return this;
}

bool IoPointPosition::Differs(const IoPointPosition& other) const {
    return left_ != other.left_ || top_ != other.top_ || width_ != other.width_ || height_ != other.height_ ||
           kind_ != other.kind_ || pointer_.NotEquals(other.pointer_);
}

IoPoint* IoPointPosition::FindIoPoint(const IoPointer& pointer) {
    ConfigSystem* model = GetModelConfigSystem();
    return model ? model->FindIoPoint(pointer) : nullptr;
}

void IoPointPosition::SetRect(int32_t left, int32_t top, int32_t width, int32_t height) {
    left_ = left;
    top_ = top;
    width_ = width;
    height_ = height;
}
