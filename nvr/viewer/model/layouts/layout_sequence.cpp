// LayoutDuration and LayoutSequence.
#include "nvr/viewer/model/layouts/layout_sequence.h"

#include <algorithm>

#include "nvr/viewer/foundation/objectstore/object_stream.h"
#include "nvr/viewer/model/config/canvas_system.h"
#include "nvr/viewer/model/layouts/layout_folder.h"

// LayoutDuration::read takes the fields back in this order. The name stands last, where streams
// below version 4 have nothing more for the entry.
void LayoutDuration::write(ObjOutputStream& out) {
    out << static_cast<long long>(layoutId_) << int(dwell_);
    out.writeWideString(name_);
}

Pobject* LayoutDuration::read(ObjInputStream& in) {
    long long id = 0;
    int dwell = 0;
    in >> id >> dwell;
    // The id travels as a signed 64-bit number; the cast back restores ids with the top bit set
    // too.
    layoutId_ = uint64_t(id);
    dwell_ = dwell;
    // An object reused for an old stream loses its former name instead of keeping a stale one.
    name_ = in.version() >= 4 ? in.readWideString() : std::u16string();
    return this;
}

void LayoutSequence::write(ObjOutputStream& out) {
    LayoutBase::write(out);
    out << int(entries_.size());
    for (LayoutDuration& entry : entries_) entry.write(out);
}

Pobject* LayoutSequence::read(ObjInputStream& in) {
    LayoutBase::read(in);
    int count = 0;
    in >> count;
    // Every entry takes at least one byte of what is left.
    if (count < 0 || uint64_t(count) > in.stream().remaining())
        throw VestaException("Bad layout sequence entry count");
    // A refused count has thrown before this point, so it leaves the former entries in place,
    // though the base part has already been read.
    entries_.clear();
    for (int i = 0; i < count; ++i) {
        LayoutDuration entry;
        entry.read(in);
        entries_.push_back(std::move(entry));
    }
    return this;
}

void LayoutSequence::CopyFrom(const LayoutSequence& other) {
    SetEntries(other);
    LayoutBase::CopyFrom(other);
}

bool LayoutSequence::SetDwell(size_t index, int32_t seconds) {
    if (index >= entries_.size()) return false;
    entries_[index].SetDwell(seconds);
    return true;
}

static LayoutBase* FindInModel(uint64_t id) {
    return theCanvasSystem && theCanvasSystem->GetLayoutsFolder() ? theCanvasSystem->FindLayoutById(id) : nullptr;
}

// stable_partition brings the entries FindInModel still resolves to the front and keeps the order
// in both groups: A, B, C with B gone becomes A, C, B, and B goes to the end of `missing`. With no
// canvas system or layouts folder FindInModel answers null for each entry, which empties the
// sequence, so the model has to be in place before the call.
bool LayoutSequence::PurgeMissing(std::vector<LayoutDuration>& missing) {
    if (entries_.empty()) return false;
    auto firstMissing = std::stable_partition(entries_.begin(), entries_.end(), [](const LayoutDuration& entry) {
        return FindInModel(entry.GetLayoutId()) != nullptr;
    });
    // Taken before the erase, which invalidates firstMissing.
    const bool none = firstMissing == entries_.end();
    missing.insert(missing.end(), firstMissing, entries_.end());
    entries_.erase(firstMissing, entries_.end());
    return none;
}

bool LayoutSequence::UsesSharedLayout() const {
    if (!theCanvasSystem || !theCanvasSystem->GetSharedLayouts()) return false;
    for (const LayoutDuration& entry : entries_)
        if (LayoutBase* item = FindInModel(entry.GetLayoutId()))
            if (theCanvasSystem->FindFolderOf(item) == theCanvasSystem->GetSharedLayouts()) return true;
    return false;
}

bool LayoutSequence::ContainsLayout(uint64_t id) const {
    return std::any_of(entries_.begin(), entries_.end(),
                       [id](const LayoutDuration& entry) { return entry.GetLayoutId() == id; });
}

bool LayoutSequence::GetDuration(size_t index, LayoutDuration& out) const {
    if (index >= entries_.size()) return false;
    out = entries_[index];
    return true;
}

// Dwell and name are filled in before the lookup, so a caller that gets null for a missing layout
// still has them; past the end they stay untouched.
Layout* LayoutSequence::GetEntry(size_t index, int32_t& seconds, std::u16string& name) const {
    if (index >= entries_.size()) return nullptr;
    seconds = entries_[index].GetDwell();
    name = entries_[index].GetLayoutName();
    return dynamic_cast<Layout*>(FindInModel(entries_[index].GetLayoutId()));
}

bool LayoutSequence::RemoveEntry(size_t index) {
    if (index >= entries_.size()) return false;
    entries_.erase(entries_.begin() + std::ptrdiff_t(index));
    return true;
}

bool LayoutSequence::Insert(size_t index, const LayoutDuration& entry) {
    // An index equal to the size counts as past the end: with three entries, index 3 appends and
    // answers false.
    if (index >= entries_.size()) {
        entries_.push_back(entry);
        return false;
    }
    entries_.insert(entries_.begin() + std::ptrdiff_t(index), entry);
    return true;
}

bool LayoutSequence::InsertLayout(size_t index, const Layout& layout, int32_t seconds) {
    return Insert(index, LayoutDuration(layout.GetId(), seconds, layout.GetName()));
}
