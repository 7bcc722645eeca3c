// MainViewEventListHost: what the main view's event lists (the live events
// log's and the event search's) show of a row: the camera by its name in the
// operator's language, the time as the operator's short date and the time of
// day.
#pragma once

#include <cstdint>
#include <string>

#include "nvr/viewer/events/list/event_list_model.h"

class MainViewEventListHost : public EventListHost {
  public:
    // `language`: the operator's UI language (1041 Japanese).
    explicit MainViewEventListHost(uint32_t language) : language_(language) {}

    // A camera's display name by the language; another point its own name.
    std::u16string CameraDisplayName(const IoPoint& point) override;
    // The locale's short date, then "%H:%M:%S" of the local time.
    std::u16string FormatDateTime(int64_t seconds) override;

  private:
    const uint32_t language_;
};
