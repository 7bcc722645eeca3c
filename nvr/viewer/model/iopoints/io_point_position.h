// IoPointPosition: one placement of an IO point on a layout or site map: a
// rectangle, a kind (4 by default; the layout and site-map views give the
// others their meaning) and the point's identity. It observes the placed
// point, found through the current model, passes its records on to its own
// observers, and detaches when the point goes (or the placement does). A
// placement whose point is not in the model keeps its rectangle and
// identity and observes nothing.
#pragma once

#include <cstdint>

#include "nvr/viewer/foundation/observer/entity.h"
#include "nvr/viewer/model/iopoints/io_pointer.h"

class IoPoint;

class IoPointPosition : public EntityPlacement {
  public:
    static constexpr uint16_t kClassId = 4101;
    static constexpr int32_t kDefaultKind = 4;
    // Layout streams up to version 4 stored tops this much higher.
    static constexpr int32_t kOldTopOffset = 23;

    explicit IoPointPosition(ObjInputStream& in) : EntityPlacement(in) {}
    // Finds the point in the current model and observes it; kind 4.
    IoPointPosition(const IoPointer& pointer, int32_t left, int32_t top, int32_t width, int32_t height);
    // The same rectangle, kind and identity, observing the same point.
    IoPointPosition(const IoPointPosition& other);
    ~IoPointPosition() override;

    uint16_t classId() const override { return kClassId; }
    void write(ObjOutputStream& out) override;
    // Stream version 4 or lower: top - 23; below 6: no kind in the stream
    // (kind 4). Then observes the point when the model holds it.
    Pobject* read(ObjInputStream& in) override;

    Subject* entity() const override;
    void update(UpdateData* data) override;

    // The placed point in the current model, or null.
    virtual IoPoint* GetIoPoint() const { return FindIoPoint(pointer_); }
    virtual const IoPointer& GetPointer() const { return pointer_; }
    // True when the rectangle, the kind or the identity differ.
    virtual bool Differs(const IoPointPosition& other) const;
    // ConfigSystem::FindIoPoint on the current model (null without one).
    static IoPoint* FindIoPoint(const IoPointer& pointer);

    int32_t GetLeft() const { return left_; }
    int32_t GetTop() const { return top_; }
    int32_t GetWidth() const { return width_; }
    int32_t GetHeight() const { return height_; }
    void SetRect(int32_t left, int32_t top, int32_t width, int32_t height);
    int32_t GetKind() const { return kind_; }
    void SetKind(int32_t kind) { kind_ = kind; }

  private:
    void Observe(IoPoint* point);

    int32_t left_ = 0, top_ = 0, width_ = 0, height_ = 0;
    int32_t kind_ = kDefaultKind;
    IoPointer pointer_;
    IoPoint* observed_ = nullptr;  // the point this placement is attached to
};
