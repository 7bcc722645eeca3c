// The undo and redo framework: Change (one undoable change), ChangeGroup
// (changes undone and redone together), the stack entries NodeRef<Change>
// and the process-wide ChangeManager. The slate core brackets every move or
// resize of icons by the mouse in a group; groups left empty are discarded
// when they close. The manager's entries own their changes: a change leaves
// memory when its entry is dropped (the redo stack is emptied by every new
// change) or the manager goes. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "nvr/viewer/foundation/objectstore/pobject.h"
#include "nvr/viewer/foundation/toolkit/owned_ptr_vector.h"

class ChangeGroup;

class Change : public Pobject {
  public:
    static constexpr uint16_t kClassId = 102;

    Change() = default;
    explicit Change(ObjInputStream&) {}

    uint16_t classId() const override { return kClassId; }
    // The enclosing group as an object reference.
    void write(ObjOutputStream& out) override;
    // One object, kept as the enclosing group when it is a ChangeGroup.
    Pobject* read(ObjInputStream& in) override;

    // A negative answer means the change failed.
    virtual int32_t undo() = 0;
    virtual int32_t redo() = 0;
    virtual bool isSame(const Change* other) const { return other == this; }
    virtual bool lessThan(const Change* other) const { return std::less<const Change*>()(this, other); }
    virtual std::u16string description() { return u"change"; }

    ChangeGroup* group() const { return group_; }
    void setGroup(ChangeGroup* group) { group_ = group; }

  private:
    ChangeGroup* group_ = nullptr;
};

class ChangeGroup : public Change {
  public:
    static constexpr uint16_t kClassId = 106;

    explicit ChangeGroup(ChangeGroup* enclosing = nullptr) { setGroup(enclosing); }
    explicit ChangeGroup(ObjInputStream& in) : Change(in) {}

    uint16_t classId() const override { return kClassId; }
    // The Change part, then the members as a vector of references.
    void write(ObjOutputStream& out) override;
    Pobject* read(ObjInputStream& in) override;

    // The members in list order, first to last, stopping after the first
    // negative answer; the last answer, 0 for an empty group.
    int32_t undo() override;
    int32_t redo() override;
    // The members' descriptions joined by "/", each left out when it equals
    // the one before it; "" for an empty group.
    std::u16string description() override;

    // Owned: destroying the group destroys them, last to first.
    OwnedPtrVector<Change>& members() { return members_; }

  private:
    OwnedPtrVector<Change> members_;
};

// An entry of the manager's stacks: a change and whether the entry owns it.
template <class T>
class NodeRef {
  public:
    NodeRef(T* item, bool owned) : item_(item), owned_(owned) {}
    ~NodeRef() {
        if (owned_) DestroyOwned(item_);
    }
    NodeRef(NodeRef&& other) noexcept
        : item_(std::exchange(other.item_, nullptr)), owned_(std::exchange(other.owned_, false)) {}
    NodeRef& operator=(NodeRef&& other) noexcept {
        if (this != &other) {
            if (owned_) DestroyOwned(item_);
            item_ = std::exchange(other.item_, nullptr);
            owned_ = std::exchange(other.owned_, false);
        }
        return *this;
    }
    NodeRef(const NodeRef&) = delete;
    NodeRef& operator=(const NodeRef&) = delete;

    T* get() const { return item_; }
    bool owned() const { return owned_; }
    void setOwned(bool owned) { owned_ = owned; }
    bool equals(const NodeRef& other) const { return item_->isSame(other.item_); }
    bool lessThan(const NodeRef& other) const { return item_->lessThan(other.item_); }

  private:
    T* item_;
    bool owned_;
};

class ChangeManager : public Pobject {
  public:
    static constexpr uint16_t kClassId = 101;

    // A new manager becomes the current one.
    ChangeManager();
    explicit ChangeManager(ObjInputStream& in);
    // Destroys the entries top down (undo stack, then redo stack) and clears
    // the current manager when it is this one.
    ~ChangeManager() override;
    ChangeManager(const ChangeManager&) = delete;
    ChangeManager& operator=(const ChangeManager&) = delete;

    // The current manager, made on first use.
    static ChangeManager* instance();

    uint16_t classId() const override { return kClassId; }
    // The current manager and the open group, as object references; the
    // stacks are not persisted.
    void write(ObjOutputStream& out) override;
    // Makes the manager read the current one (none when it is no manager)
    // and keeps the open group read.
    Pobject* read(ObjInputStream& in) override;

    // Appends the change to the open group, or pushes it on the undo stack
    // (taking it over either way); then empties the redo stack.
    virtual void addChange(Change* change);
    // -1 when there is nothing to undo (redo); otherwise the change's answer.
    virtual int32_t undo();
    virtual int32_t redo();
    virtual bool canUndo() const { return !undo_.empty(); }
    virtual bool canRedo() const { return !redo_.empty(); }
    // The description of the change on top; "" when the stack is empty.
    virtual std::u16string undoDescription() const;
    virtual std::u16string redoDescription() const;
    // Opens a new group inside the open one (recorded with addChange).
    virtual void beginGroup();
    // Closes the open group; an empty one is discarded. Nothing without an open group.
    virtual void endGroup();

    ChangeGroup* openGroup() const { return open_; }

  private:
    void clearRedo();
    bool holdsOpenGroup(const Change* change) const;

    std::vector<NodeRef<Change>> undo_;
    std::vector<NodeRef<Change>> redo_;
    ChangeGroup* open_ = nullptr;
    uint64_t recorded_ = 0;  // changes recorded so far
};

// The slates' selection behaviour: no data; one process-wide instance.
class SelectionBehaviour {
  public:
    virtual ~SelectionBehaviour() = default;
    static SelectionBehaviour& instance();
};
