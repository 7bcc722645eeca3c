// The main view's event-list texts (see main_view_event_list_host.h).
#include "nvr/viewer/shell/qt/main_view_event_list_host.h"

#include <time.h>

#include <ctime>

#include "nvr/viewer/events/timeline/qt/event_mfc_slate.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/iopoints/io_point.h"
#include "nvr/viewer/shell/master_server_list.h"

// Turns an event row's point and time into display text; the language given at construction
// affects only the camera name, not the time.
std::u16string MainViewEventListHost::CameraDisplayName(const IoPoint& point) {
    const auto* camera = dynamic_cast<const Camera*>(&point);
    if (camera == nullptr) return point.GetName();
    std::u16string name;
    (void)GetCameraDisplayName(language_, *camera, name);
    return name;
}

std::u16string MainViewEventListHost::FormatDateTime(int64_t seconds) {
    const std::time_t tt = std::time_t(seconds);
    std::tm tm{};
    localtime_r(&tt, &tm);
    // The clock text takes eight characters plus the terminator, so it fits in 16 bytes, and its
    // ASCII digits and colons widen one by one to UTF-16 below.
    char clock[16] = {};
    (void)std::strftime(clock, sizeof clock, "%H:%M:%S", &tm);
    std::u16string text = EventTimelineLocale::ShortDate(seconds);
    text += u' ';
    for (const char* c = clock; *c != '\0'; ++c) text += char16_t(*c);
    return text;
}
