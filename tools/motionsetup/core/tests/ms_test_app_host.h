// An application host without windows for the core's tests and probes: no other window is
// found, the main window is made at once, and its close requests are counted.
#pragma once

#include "tools/motionsetup/core/ms_app.h"

namespace ms_test {

class NoWindows final : public MS_AppHost {
  public:
    int main_closes = 0;
    platform::ui::WindowHandle FindVisibleWindow(std::u16string_view) override { return nullptr; }
    void ActivateWindow(platform::ui::WindowHandle) override {}
    void PostClose(platform::ui::WindowHandle) override {}
    bool CreateMainWindow(bool) override { return true; }
    void CloseMainWindow() override { ++main_closes; }
};

}  // namespace ms_test
