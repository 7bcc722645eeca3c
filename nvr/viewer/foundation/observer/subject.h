// Subjects and observers: model objects tell the parts that show them about
// changes by handing an UpdateData record (kind and sender) to every
// attached observer, synchronously on the thread that changed the model (the
// UI thread; nothing here locks). Delivery runs from the last attached
// observer to the first; observers may detach themselves or others, or
// attach new ones, while a record is delivered:
// - an observer detached during a delivery is not called again for it;
// - one attached during a delivery first hears the next record.
// A subject's destructor tells its remaining observers kind 1 (deleted);
// `destroySelf` does so before deleting, so an observer still attached then
// hears kind 1 twice.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "nvr/viewer/foundation/objectstore/pobject.h"

class Subject;

inline constexpr int32_t UPDATE_DELETED = 1;
inline constexpr int32_t UPDATE_CHANGED = 2;

// A notification: built by the sender for one delivery, never kept by observers.
class UpdateData {
  public:
    UpdateData(int32_t kind, Subject* subject) : kind_(kind), subject_(subject) {}
    virtual ~UpdateData() = default;
    int32_t kind() const { return kind_; }
    Subject* subject() const { return subject_; }

  private:
    int32_t kind_;
    Subject* subject_;
};

class IObserver {
  public:
    virtual ~IObserver() = default;
    virtual void update(UpdateData* data) = 0;
    // The subject observed, or null.
    virtual Subject* subject() = 0;
    virtual bool isSame(IObserver* other) { return other == this; }
};

// Offered the observers of a subject, last attached first.
class ObserverVisitor {
  public:
    virtual ~ObserverVisitor() = default;
    virtual void visit(IObserver* observer) = 0;
    // Asked after each observer: true ends the walk.
    virtual bool done() { return false; }
};

// The process-wide notification flag: set by every notify; the slate
// framework saves it around its own redrawing. Any thread may read it.
bool GetNotificationFlag();
void SetNotificationFlag(bool on);

class Subject : public Pobject {
  public:
    static constexpr uint16_t kClassId = 30132;

    Subject() = default;
    // A copy starts with no observers (and no UOID).
    Subject(const Subject& other) : Pobject(other) {}
    // Assignment keeps this subject's observers.
    Subject& operator=(const Subject& other) {
        Pobject::operator=(other);
        return *this;
    }
    // The reading constructor: observers are never persisted.
    explicit Subject(ObjInputStream&) {}
    // Tells the observers still attached that the subject is gone (kind 1).
    ~Subject() override;

    uint16_t classId() const override { return kClassId; }
    // Writes nothing: observers are never persisted.
    void write(ObjOutputStream& out) override;
    // Reads nothing and starts a new, empty observer list.
    Pobject* read(ObjInputStream& in) override;

    // Tells the observers kind 1, then deletes the subject.
    virtual void destroySelf();
    // Tells the observers kind 2 with this subject as sender.
    virtual void notifyChanged();
    // Delivers `data` to every observer, last attached first; sets the
    // notification flag.
    virtual void notify(UpdateData* data);
    virtual void forEachObserver(ObserverVisitor& visitor);
    // Appends the observer; attaching twice lists it twice.
    virtual void attach(IObserver* observer);
    // Removes the first occurrence; nothing when absent.
    virtual void detach(IObserver* observer);
    virtual std::u16string description() { return u"No Desc"; }

  private:
    class Delivery;

    // Detached entries become null while a delivery walks the list (so no
    // position shifts under it) and are swept when the outermost delivery ends.
    std::vector<IObserver*> observers_;
    int delivering_ = 0;
};

// An observer that only holds a subject (attached while it holds it). When
// its subject announces its deletion it detaches and forgets it; a derived
// class that overrides update calls ObserverRef::update.
class ObserverRef : public IObserver {
  public:
    explicit ObserverRef(Subject* subject = nullptr);
    ~ObserverRef() override;
    ObserverRef(const ObserverRef&) = delete;
    ObserverRef& operator=(const ObserverRef&) = delete;

    void update(UpdateData* data) override;
    Subject* subject() override { return subject_; }
    // Detaches from the old subject, attaches to the new one.
    virtual void setSubject(Subject* subject);

  private:
    Subject* subject_ = nullptr;
};
