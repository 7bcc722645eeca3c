// UI services installed for a test's scope: the services installed before (or none) come back
// when the scope ends, also when an assertion leaves the test early.
#pragma once

#include "platform/ui/ui_services.h"

namespace platform::testing {

class ScopedUiServices {
  public:
    // `services` must outlive this object.
    explicit ScopedUiServices(ui::UiServices& services) : previous_(ui::set_ui_services(&services)) {}
    ~ScopedUiServices() { ui::set_ui_services(previous_); }
    ScopedUiServices(const ScopedUiServices&) = delete;
    ScopedUiServices& operator=(const ScopedUiServices&) = delete;

  private:
    ui::UiServices* const previous_;
};

}  // namespace platform::testing
