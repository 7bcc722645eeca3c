// Document DAY/SCHED records built by hand for the schedule tests; they are
// heap lists owned by a camera record and freed with it.
#pragma once

#include <cstdlib>
#include <cstring>
#include <memory>

#include "nvr/lib/recording/document/document.h"
#include "platform/text/utf.h"

namespace rectest {

// Builds a camera's days, dates and periods by appending each node to the end of its linked list,
// so list order is call order. Nodes come from calloc, which leaves links null and unset fields
// zero. The destructor frees the whole tree, so pointers returned by day() and sched() end with
// this object, and copying is deleted because two owners would free one record.
struct CameraDoc {
    NvrCamera* cam = static_cast<NvrCamera*>(calloc(1, sizeof(NvrCamera)));
    CameraDoc() = default;
    CameraDoc(const CameraDoc&) = delete;
    CameraDoc& operator=(const CameraDoc&) = delete;
    ~CameraDoc() { nvrxml_free_camera(cam, 1); }

    NvrDay* day(const char16_t* name) {
        auto* d = static_cast<NvrDay*>(calloc(1, sizeof(NvrDay)));
        platform::text::copy_utf16(d->name, 31, name);
        // Walks the address of each link, so an empty list needs no case of its own.
        NvrDay** tail = &cam->days;
        while (*tail) tail = &(*tail)->next;
        *tail = d;
        return d;
    }
    static void date(NvrDay* d, int day, int month, int year) {
        auto* x = static_cast<NvrDate*>(calloc(1, sizeof(NvrDate)));
        x->tm_mday = day;
        // Months count from 0 and years from 1900, as in struct tm: 5 March 2024 is stored as 5,
        // 2, 124.
        x->tm_mon = month - 1;
        x->tm_year = year - 1900;
        NvrDate** tail = &d->dates;
        while (*tail) tail = &(*tail)->next;
        *tail = x;
    }
    // A period with plain defaults: no PTZ, no night value, nothing enabled.
    static NvrSchedule* sched(NvrDay* d, uint32_t start, uint32_t end, double base_rate = 0) {
        auto* s = static_cast<NvrSchedule*>(calloc(1, sizeof(NvrSchedule)));
        s->start = start;
        s->end = end;
        s->weekdays = 0x1;
        for (NvrRecMode* m : {&s->base, &s->op, &s->sensors[0].event, &s->sensors[1].event}) plain(*m);
        for (NvrRecMode& m : s->motion.events) plain(m);
        s->base.rate = base_rate;
        NvrSchedule** tail = &d->schedules;
        while (*tail) tail = &(*tail)->next;
        *tail = s;
        return s;
    }
    static void plain(NvrRecMode& m) {
        m.preset = -2;
        m.night = -1;
        m.light = -1;
        m.photometry = -1;
    }
    // Leaves preset, night, light and photometry alone, so the mode should already have been
    // through plain(), as those of sched() have.
    static void event(NvrRecMode& m, double rate, int pre_s, int post_s, uint32_t priority = 3) {
        m.flags = kNvrModeEnabled | kNvrModeTrigger;
        m.rate = rate;
        m.pre_event = pre_s;
        m.post_event = post_s;
        m.priority = priority;
    }
};

}  // namespace rectest
