// Subject delivery and the notification flag.
#include "nvr/viewer/foundation/observer/subject.h"

#include <algorithm>

#include "nvr/viewer/foundation/objectstore/object_stream.h"

namespace {
// Delivers change records from a subject to its attached observers in a reverse walk over one
// shared list. Each walk is bracketed by a Delivery that counts nesting; a detach or a read in the
// middle of a walk only nulls entries, and the last Delivery to end sweeps them out. ObserverRef
// is the observing side, keeping its attachment in step with the subject it holds.
std::atomic<bool> g_notificationFlag{false};
}

bool GetNotificationFlag() {
    return g_notificationFlag.load();
}
void SetNotificationFlag(bool on) {
    g_notificationFlag.store(on);
}

// Marks a delivery in progress for its lifetime; the outermost one sweeps
// the entries detached meanwhile.
class Subject::Delivery {
  public:
    explicit Delivery(Subject& s) : s_(s) { ++s_.delivering_; }
    ~Delivery() {
        if (--s_.delivering_ == 0) std::erase(s_.observers_, nullptr);
    }
    Delivery(const Delivery&) = delete;
    Delivery& operator=(const Delivery&) = delete;

  private:
    Subject& s_;
};

Subject::~Subject() {
    UpdateData data(UPDATE_DELETED, this);
    // Derived parts are already destroyed at this point, so an override of notify cannot run;
    // destroySelf calls notify while the object is still whole.
    Subject::notify(&data);
}

void Subject::write(ObjOutputStream& out) {
    Pobject::write(out);
}

Pobject* Subject::read(ObjInputStream& in) {
    Pobject::read(in);
    if (delivering_ == 0) {
        observers_.clear();
    } else {
        // Clearing here would shrink the list below the index of a walk in progress, so the slots
        // stay and are only emptied.
        std::fill(observers_.begin(), observers_.end(), nullptr);
    }
    return this;
}

void Subject::destroySelf() {
    UpdateData data(UPDATE_DELETED, this);
    notify(&data);
    delete this;
}

void Subject::notifyChanged() {
    UpdateData data(UPDATE_CHANGED, this);
    notify(&data);
}

// With A, B, C attached the walk starts at index 2. If C detaches A and attaches D, the list
// becomes null, B, C, D: B is still called, D at index 3 is out of reach, and the sweep leaves B,
// C, D.
void Subject::notify(UpdateData* data) {
    {
        Delivery delivery(*this);
        // Positions do not move during the walk: detached entries are only nulled.
        for (size_t i = observers_.size(); i-- > 0;)
            if (IObserver* observer = observers_[i]) observer->update(data);
    }
    SetNotificationFlag(true);
}

void Subject::forEachObserver(ObserverVisitor& visitor) {
    Delivery delivery(*this);
    for (size_t i = observers_.size(); i-- > 0;) {
        if (IObserver* observer = observers_[i]) visitor.visit(observer);
        if (visitor.done()) break;
    }
}

void Subject::attach(IObserver* observer) {
    observers_.push_back(observer);
}

void Subject::detach(IObserver* observer) {
    if (!observer) return;
    auto it = std::find(observers_.begin(), observers_.end(), observer);
    if (it == observers_.end()) return;
    if (delivering_) {
        *it = nullptr;
    } else {
        observers_.erase(it);
    }
}

ObserverRef::ObserverRef(Subject* subject) : subject_(subject) {
    if (subject_) subject_->attach(this);
}

ObserverRef::~ObserverRef() {
    if (subject_) subject_->detach(this);
}

void ObserverRef::update(UpdateData* data) {
    // The subject is going away: let go of it, so that nothing here touches it again.
    if (data->kind() == UPDATE_DELETED && data->subject() == subject_ && subject_) {
        subject_->detach(this);
        subject_ = nullptr;
    }
}

void ObserverRef::setSubject(Subject* subject) {
    // Detaching comes first even for the same subject, which moves this observer to the end of the
    // list.
    if (subject_) subject_->detach(this);
    subject_ = subject;
    if (subject_) subject_->attach(this);
}
