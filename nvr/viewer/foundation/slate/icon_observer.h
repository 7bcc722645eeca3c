// The slate's observers. IconObserver is an icon that shows a subject: it
// repaints on every record of its subject, re-selects itself on kind 5 when
// selected, and takes itself off its group or slate (and is deleted) when
// the subject is deleted (kind 1). SlateObserverRef is how a slate core
// watches one subject: every record goes to the core's OnSubjectUpdate.
#pragma once

#include "nvr/viewer/foundation/observer/subject.h"
#include "nvr/viewer/foundation/slate/icon.h"

// A changed record after which a selected icon confirms its selection.
inline constexpr int32_t UPDATE_RESELECT = 5;

class IconObserver : public Icon, public IObserver {
  public:
    static constexpr uint16_t kClassId = 30131;

    // Attaches to the subject when there is one.
    IconObserver(SaSlateCore* slate, Subject* subject, const SaRect& bounds, IconGroup* parent);
    // The reading constructor; reading does not attach.
    explicit IconObserver(ObjInputStream& in);
    // Detaches from the subject.
    ~IconObserver() override;

    uint16_t classId() const override { return kClassId; }
    // The Icon fields, then the subject as a reference.
    void write(ObjOutputStream& out) override;
    // The subject is kept only when it is a Subject.
    Pobject* read(ObjInputStream& in) override;
    // Stores the pointer only: no attaching or detaching.
    virtual void setSubject(Subject* subject) { subject_ = subject; }

    // Kind 1: the icon leaves its group (DeleteChild) or slate (DeleteIcon)
    // and is deleted; any other kind repaints it.
    void update(UpdateData* data) override;
    Subject* subject() override { return subject_; }
    Subject* GetSubject() const { return subject_; }

  private:
    Subject* subject_ = nullptr;
};

class SlateObserverRef : public ObserverRef {
  public:
    // Attaches to the subject, then keeps the core.
    SlateObserverRef(SaSlateCore* core, Subject* subject);

    // Hands the record to the core, which may delete itself (and whoever
    // owns this reference) on kind 1: nothing here is touched afterwards.
    void update(UpdateData* data) override;
    SaSlateCore* core() const { return core_; }

  private:
    SaSlateCore* core_;
};
