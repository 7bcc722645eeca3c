// Icons that observe subjects, and the slate core's observer.
#include "nvr/viewer/foundation/slate/icon_observer.h"

#include "nvr/viewer/foundation/objectstore/object_stream.h"
#include "nvr/viewer/foundation/slate/slate_core.h"

IconObserver::IconObserver(SaSlateCore* slate, Subject* subject, const SaRect& bounds, IconGroup* parent)
    : Icon(slate, bounds, parent), subject_(subject) {
    if (subject_) subject_->attach(this);
}

IconObserver::IconObserver(ObjInputStream& in) : Icon(in) {}

IconObserver::~IconObserver() {
    if (subject_) subject_->detach(this);
}

void IconObserver::write(ObjOutputStream& out) {
    Icon::write(out);
    out.writeObject(subject_);
}

Pobject* IconObserver::read(ObjInputStream& in) {
    Icon::read(in);
    subject_ = ReadObjectAs<Subject>(in);
    return this;
}

void IconObserver::update(UpdateData* data) {
    if (data->kind() == UPDATE_DELETED) {
        // The subject is going: let go of it first, so that nothing touches it
        // again whether or not the icon can be taken off.
        if (subject_ && data->subject() == subject_) {
            subject_->detach(this);
            subject_ = nullptr;
        }
        if (IconGroup* group = GetParent()) {
            group->DeleteChild(this);
        } else if (SaSlateCore* slate = GetSlate()) {
            slate->DeleteIcon(this);
        }
        return;  // the icon may be gone
    }
    Invalidate();
    if (data->kind() == UPDATE_RESELECT && IsSelected()) {
        if (SaSlateCore* slate = GetSlate()) slate->Selection().SetSelected(this, true, true);
    }
}

SlateObserverRef::SlateObserverRef(SaSlateCore* core, Subject* subject) : ObserverRef(subject), core_(core) {}

void SlateObserverRef::update(UpdateData* data) {
    SaSlateCore* core = core_;
    ObserverRef::update(data);
    if (core) core->OnSubjectUpdate(data);
}
