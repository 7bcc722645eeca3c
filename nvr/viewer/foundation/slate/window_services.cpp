// The window services' own behaviour.
#include "nvr/viewer/foundation/slate/window_services.h"

#include "nvr/viewer/foundation/slate/dc.h"
#include "nvr/viewer/foundation/slate/slate_menu.h"

// Supplies default window behaviour on top of what the concrete window implements: invalidation
// goes through its dc, message boxes go to the platform services, and there are no menu images.
// PrepareDC must come before LPtoDP, because the conversion depends on the scroll mapping it sets.
// Without a dc nothing is invalidated and the answer is false.
bool WindowServices::InvalidateRect(const SaRect& slateRect, bool erase) {
    Dc* dc = GetDC();
    if (!dc) return false;
    PrepareDC(*dc);
    return InvalidateDeviceRect(dc->LPtoDP(slateRect), erase);
}

int WindowServices::MessageBox(std::u16string_view text, std::u16string_view caption, uint32_t type) {
    return platform::ui::ui_services().message_box(text, caption, type);
}

std::unique_ptr<SaImageList> WindowServices::MakeImageList(std::span<const uint32_t> pictures, int side) {
    (void)pictures;
    (void)side;
    return nullptr;
}
