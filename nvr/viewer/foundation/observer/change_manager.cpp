// Changes, change groups and the change manager.
#include "nvr/viewer/foundation/observer/change_manager.h"

#include <memory>

#include "nvr/viewer/foundation/objectstore/object_stream.h"

namespace {
ChangeManager*& currentManager() {
    static ChangeManager* current = nullptr;
    return current;
}
}  // namespace

// ---- Change, ChangeGroup ----

void Change::write(ObjOutputStream& out) {
    Pobject::write(out);
    out << static_cast<Pobject*>(group_);
}

Pobject* Change::read(ObjInputStream& in) {
    Pobject::read(in);
    group_ = ReadObjectAs<ChangeGroup>(in);
    return this;
}

void ChangeGroup::write(ObjOutputStream& out) {
    Change::write(out);
    WritePobjectVector(out, members_);
}

Pobject* ChangeGroup::read(ObjInputStream& in) {
    Change::read(in);
    members_.Clear();
    members_.setOwnsElements(true);
    ReadPobjectVector(in, members_);
    return this;
}

int32_t ChangeGroup::undo() {
    int32_t result = 0;
    for (Change* change : members_) {
        result = change->undo();
        if (result < 0) break;
    }
    return result;
}

int32_t ChangeGroup::redo() {
    int32_t result = 0;
    for (Change* change : members_) {
        result = change->redo();
        if (result < 0) break;
    }
    return result;
}

std::u16string ChangeGroup::description() {
    std::u16string joined, previous;
    bool first = true;
    for (Change* change : members_) {
        std::u16string text = change->description();
        if (first || text != previous) {
            if (!first) joined += u'/';
            joined += text;
        }
        previous = std::move(text);
        first = false;
    }
    return joined;
}

// ---- ChangeManager ----

ChangeManager::ChangeManager() {
    currentManager() = this;
}

ChangeManager::ChangeManager(ObjInputStream&) {
    currentManager() = this;
}

ChangeManager::~ChangeManager() {
    while (!undo_.empty()) undo_.pop_back();
    while (!redo_.empty()) redo_.pop_back();
    if (currentManager() == this) currentManager() = nullptr;
}

ChangeManager* ChangeManager::instance() {
    // The manager made here lives until the program ends (or until another
    // took its place and it is made anew).
    static std::unique_ptr<ChangeManager> made;
    if (!currentManager()) {
        made.reset();
        made = std::make_unique<ChangeManager>();
    }
    return currentManager();
}

void ChangeManager::write(ObjOutputStream& out) {
    Pobject::write(out);
    out << static_cast<Pobject*>(instance());
    out << static_cast<Pobject*>(open_);
}

Pobject* ChangeManager::read(ObjInputStream& in) {
    Pobject::read(in);
    currentManager() = dynamic_cast<ChangeManager*>(in.readObject());
    open_ = ReadObjectAs<ChangeGroup>(in);
    return this;
}

void ChangeManager::addChange(Change* change) {
    ++recorded_;
    if (open_) {
        open_->members().Add(change);
    } else {
        undo_.emplace_back(change, true);
    }
    clearRedo();
}

bool ChangeManager::holdsOpenGroup(const Change* change) const {
    for (const ChangeGroup* g = open_; g; g = g->group())
        if (g == change) return true;
    return false;
}

void ChangeManager::clearRedo() {
    while (!redo_.empty()) {
        NodeRef<Change> entry = std::move(redo_.back());
        redo_.pop_back();
        // A group still being recorded (undone while open) goes back where
        // recording continues; every other entry is dropped with its change.
        if (holdsOpenGroup(entry.get())) undo_.push_back(std::move(entry));
    }
}

int32_t ChangeManager::undo() {
    if (undo_.empty()) return -1;
    NodeRef<Change> entry = std::move(undo_.back());
    undo_.pop_back();
    // Held here during the call: a change that records changes while it is
    // undone empties the redo stack, which then must not get it back.
    uint64_t before = recorded_;
    int32_t result = entry.get()->undo();
    if (recorded_ == before) redo_.push_back(std::move(entry));
    return result;
}

int32_t ChangeManager::redo() {
    if (redo_.empty()) return -1;
    Change* change = redo_.back().get();
    undo_.push_back(std::move(redo_.back()));
    redo_.pop_back();
    return change->redo();
}

std::u16string ChangeManager::undoDescription() const {
    return undo_.empty() ? std::u16string() : undo_.back().get()->description();
}

std::u16string ChangeManager::redoDescription() const {
    return redo_.empty() ? std::u16string() : redo_.back().get()->description();
}

void ChangeManager::beginGroup() {
    auto* group = new ChangeGroup(open_);
    addChange(group);
    open_ = group;
}

void ChangeManager::endGroup() {
    if (!open_) return;
    ChangeGroup* group = open_;
    open_ = group->group();
    if (!group->members().empty()) return;
    if (!undo_.empty() && undo_.back().get() == group) {
        undo_.pop_back();  // the entry owns the group
    } else if (open_ && open_->members().Remove(group)) {
        delete group;
    }
    // Otherwise an undo moved the group to the redo stack meanwhile; it stays there.
}

SelectionBehaviour& SelectionBehaviour::instance() {
    static SelectionBehaviour behaviour;
    return behaviour;
}
