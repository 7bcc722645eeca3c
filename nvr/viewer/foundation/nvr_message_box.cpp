// The route of the viewer's message boxes (see nvr_message_box.h).
#include "nvr/viewer/foundation/nvr_message_box.h"

#include <utility>

#include "platform/ui/ui_services.h"

namespace {

// Built at the first call, so a route can be installed at any point of start-up.
NVR_MessageRoute& Route() {
    static NVR_MessageRoute route;
    return route;
}

}  // namespace

void NVR_SetMessageRoute(NVR_MessageRoute route) {
    Route() = std::move(route);
}

int NVR_MessageBox(std::u16string_view text, uint32_t type) {
    // Called through a reference, not a copy, so a route must not replace itself while its box is
    // showing.
    if (const NVR_MessageRoute& route = Route()) return route(text, type);
    return platform::ui::ui_services().message_box(text, u"", type);
}
