// LayoutSequence: layouts shown one after the other, each entry naming its
// layout by id (so it may stand in the other folder and be renamed) with a
// dwell time and the name it had when the entry was made.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "nvr/viewer/model/layouts/layout.h"

class LayoutDuration : public Pobject {
  public:
    static constexpr uint16_t kClassId = 4110;
    static constexpr int32_t kDefaultDwell = 10;

    LayoutDuration() = default;
    LayoutDuration(uint64_t layoutId, int32_t dwell, std::u16string name)
        : layoutId_(layoutId), dwell_(dwell), name_(std::move(name)) {}
    explicit LayoutDuration(ObjInputStream&) {}

    uint16_t classId() const override { return kClassId; }
    // Layout id, dwell, name.
    void write(ObjOutputStream& out) override;
    // Below version 4 the stream has no name.
    Pobject* read(ObjInputStream& in) override;

    virtual void Assign(const LayoutDuration& other) { *this = other; }
    virtual void SetLayoutName(std::u16string name) { name_ = std::move(name); }
    virtual std::u16string GetLayoutName() const { return name_; }
    uint64_t GetLayoutId() const { return layoutId_; }
    int32_t GetDwell() const { return dwell_; }
    void SetDwell(int32_t seconds) { dwell_ = seconds; }

  private:
    uint64_t layoutId_ = 0;
    int32_t dwell_ = kDefaultDwell;
    std::u16string name_;
};

class LayoutSequence : public LayoutBase {
  public:
    static constexpr uint16_t kClassId = 4108;

    explicit LayoutSequence(int32_t itemKind = kUser) : LayoutBase(itemKind) {}
    // A new id, name and item kind, the entries copied.
    LayoutSequence(const LayoutSequence& other) : LayoutBase(other), entries_(other.entries_) {}
    explicit LayoutSequence(ObjInputStream& in) : LayoutBase(in) {}

    uint16_t classId() const override { return kClassId; }
    // The base, the entry count (32-bit), each entry by value.
    void write(ObjOutputStream& out) override;
    Pobject* read(ObjInputStream& in) override;

    [[nodiscard]] LayoutBase* Clone() const override { return new LayoutSequence(*this); }
    virtual void CopyFrom(const LayoutSequence& other);
    using LayoutBase::CopyFrom;
    // False (nothing changed) past the end.
    virtual bool SetDwell(size_t index, int32_t seconds);
    // Moves the entries whose layout the model no longer holds to `missing`,
    // keeping the others in order. True when nothing was removed; an empty
    // sequence answers false.
    virtual bool PurgeMissing(std::vector<LayoutDuration>& missing);
    // Some entry's layout stands directly in the shared folder.
    virtual bool UsesSharedLayout() const;
    virtual bool ContainsLayout(uint64_t id) const;
    virtual void SetEntries(const LayoutSequence& other) { entries_ = other.entries_; }

    size_t GetEntryCount() const { return entries_.size(); }
    bool GetDuration(size_t index, LayoutDuration& out) const;
    // The entry's layout in the model (null when missing, not a layout, or past the end).
    Layout* GetEntry(size_t index, int32_t& seconds, std::u16string& name) const;
    bool RemoveEntry(size_t index);
    // Before entry `index` (true), or appended past the end (false).
    bool Insert(size_t index, const LayoutDuration& entry);
    bool InsertLayout(size_t index, const Layout& layout, int32_t seconds);

  private:
    std::deque<LayoutDuration> entries_;
};
