// Drive and recording status values.
#include "nvr/viewer/model/servers/server_stats.h"

// Resets a drive entry to defaults without consuming stream data, leaving its system flag alone,
// and copies part of one recording status into another.
Pobject* SS_DriveStats::read(ObjInputStream&) {
    letter_ = 'c';
    primary_ = false;
    type_ = 0;
    return this;
}

void CS_RecordingStats::Assign(const CS_RecordingStats& other) {
    if (&other == this) return;
    state_ = other.state_;
    value3_ = other.value3_;
    value4_ = other.value4_;
    value5_ = other.value5_;
    value6_ = other.value6_;
    value7_ = other.value7_;
}
