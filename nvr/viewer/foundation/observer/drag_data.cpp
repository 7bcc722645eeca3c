// The drag record.
#include "nvr/viewer/foundation/observer/drag_data.h"

// Keeps the dragged object by pointer without deleting it; reading resets the drop status but
// leaves payload, points and cursor fields alone.
DragData::DragData(Pobject* payload) : payload_(payload) {}

DragData::DragData(ObjInputStream&) {}

void DragData::write(ObjOutputStream& out) {
    Pobject::write(out);
}

Pobject* DragData::read(ObjInputStream& in) {
    Pobject::read(in);
    clear();
    return this;
}

void DragData::clear() {
    accepted = false;
    targetWindow = nullptr;
    reserved = 0;
    state = DRAG_STATE_NEW;
}
