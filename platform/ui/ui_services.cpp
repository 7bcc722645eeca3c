// The installed UI services and the fallback used when none are (see ui_services.h).
#include "platform/ui/ui_services.h"

#include <atomic>

namespace platform::ui {

namespace {

// Nothing to show anything on: no box (0), no text, no window to post to.
class NoUiServices final : public UiServices {
  public:
    int message_box(std::u16string_view, std::u16string_view, uint32_t, uint32_t) override { return 0; }
    void begin_wait_cursor() override {}
    void end_wait_cursor() override {}
    std::u16string load_string(uint32_t) override { return {}; }
    bool post_message(WindowHandle, uint32_t, thread::Param, thread::Param, thread::Payload) override {
        return false;
    }
};

NoUiServices g_none;
std::atomic<UiServices*> g_installed{nullptr};

}  // namespace

UiServices& ui_services() {
    UiServices* s = g_installed.load(std::memory_order_acquire);
    return s != nullptr ? *s : g_none;
}

UiServices* set_ui_services(UiServices* services) {
    return g_installed.exchange(services, std::memory_order_acq_rel);
}

}  // namespace platform::ui
