// LayoutBase, the common part of every item of the layout tree (name, item
// kind, 64-bit id), and Layout: an arrangement of camera tiles (a size kind
// choosing the tile size, a custom size, the owned placements in order).
// Sequences name layouts by id, so ids are drawn once and kept for good
// through saving and loading; a copy gets a new one.
//
// Ids are random 64-bit numbers, unique in the tree.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "nvr/viewer/foundation/objectstore/pobject.h"
#include "nvr/viewer/foundation/toolkit/owned_ptr_vector.h"
#include "nvr/viewer/model/iopoints/io_point_position.h"

class LayoutBase : public Pobject {
  public:
    static constexpr uint16_t kClassId = 4105;
    static constexpr int32_t kBuiltIn = 2;  // the three folders of the root
    static constexpr int32_t kUser = 3;     // everything users make

    explicit LayoutBase(int32_t itemKind = kUser);
    // A new id; name and item kind copied.
    LayoutBase(const LayoutBase& other);
    LayoutBase& operator=(const LayoutBase&) = delete;
    explicit LayoutBase(ObjInputStream&) {}

    uint16_t classId() const override { return kClassId; }
    // Name, item kind, id.
    void write(ObjOutputStream& out) override;
    // Streams below version 3 carry no id: a new one is drawn.
    Pobject* read(ObjInputStream& in) override;

    [[nodiscard]] virtual LayoutBase* Clone() const = 0;
    // Name and item kind.
    virtual void CopyFrom(const LayoutBase& other);
    virtual int32_t GetItemKind() const { return itemKind_; }
    virtual void SetName(std::u16string name) { name_ = std::move(name); }
    virtual std::u16string GetName() const { return name_; }
    virtual void SetId(uint64_t id) { id_ = id; }
    virtual uint64_t GetId() const { return id_; }
    // Draws a random nonzero id that no item of the current model's layout
    // tree holds.
    virtual void NewId() { id_ = DrawLayoutId(); }

    static uint64_t DrawLayoutId();
    // Tests replace the random source (null: the system's again).
    static void SetIdSourceForTesting(std::function<uint64_t()> source);

  private:
    std::u16string name_;
    int32_t itemKind_ = kUser;
    uint64_t id_ = 0;
};

struct TileSize {
    int32_t width = 0, height = 0;
    bool operator==(const TileSize&) const = default;
};

class Layout : public LayoutBase {
  public:
    static constexpr uint16_t kClassId = 4100;
    static constexpr int32_t kCustomSize = 5;

    explicit Layout(int32_t itemKind = kUser);
    // A new id, name and item kind, then CopyCells.
    Layout(const Layout& other);
    explicit Layout(ObjInputStream& in) : LayoutBase(in) {}
    ~Layout() override;

    uint16_t classId() const override { return kClassId; }
    void write(ObjOutputStream& out) override;
    // Below version 2 the stream has no custom size (0 x 0).
    Pobject* read(ObjInputStream& in) override;

    [[nodiscard]] LayoutBase* Clone() const override { return new Layout(*this); }
    // CopyCells, then name and item kind.
    virtual void CopyFrom(const Layout& other);
    using LayoutBase::CopyFrom;
    // The size kinds differ, or both are custom with other sizes, or the
    // placements differ in count or at some position.
    virtual bool Differs(const Layout& other) const;
    virtual int32_t GetSizeKind() const { return sizeKind_; }
    virtual void SetSizeKind(int32_t kind) { sizeKind_ = kind; }
    // 1: 32 x 24, 2: 160 x 120, 3: 320 x 240, 4: 640 x 480, 5: the custom size, else 0 x 0.
    virtual TileSize GetTileSize() const;
    virtual bool ContainsPoint(const IoPointer& pointer) const;
    // Takes the placement out and releases it (its observers hear of it).
    virtual void RemovePlacement(IoPointPosition* placement);
    virtual void SetCustomSize(int32_t width, int32_t height) { customWidth_ = width, customHeight_ = height; }
    virtual TileSize GetCustomSize() const { return {customWidth_, customHeight_}; }
    // Size kind (the custom size only when it is 5) and copies of the placements.
    void CopyCells(const Layout& other);

    void AddPlacement(IoPointPosition* placement) { placements_.Add(placement); }
    // Moves a placement of this layout to the end of the list (the front of the z-order); false
    // when the layout does not hold it.
    bool MovePlacementToEnd(IoPointPosition* placement) {
        if (!placements_.Remove(placement)) return false;
        placements_.Add(placement);
        return true;
    }
    const OwnedPtrVector<IoPointPosition>& GetPlacements() const { return placements_; }
    int32_t GetExtraValue() const { return extraValue_; }

  private:
    int32_t sizeKind_ = 1;
    int32_t extraValue_ = 16;  // persisted, neither copied nor compared
    int32_t customWidth_ = 640, customHeight_ = 480;
    OwnedPtrVector<IoPointPosition> placements_;
};
