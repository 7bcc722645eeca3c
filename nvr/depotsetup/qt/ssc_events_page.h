// SSC_EventsPage: the priorities of eleven event kinds, shown in disabled
// lists. The events without a list, and a list without a selection, keep
// the priority the file held (the controller's SSC_EventsPageData).
#pragma once

#include <QComboBox>
#include <array>

#include "nvr/depotsetup/logic/ssc_main_controller.h"
#include "nvr/viewer/foundation/toolkit/qt/property_page.h"

class SSC_EventsPage : public NVR_PropertyPage {
  public:
    explicit SSC_EventsPage(SSC_MainController& controller);
    // The list's selection + 1; 0 for no selection or no list.
    int GetPriority(size_t index) const;
    QComboBox* List(size_t index) const { return index < lists_.size() ? lists_[index] : nullptr; }

  protected:
    bool OnInitDialog() override;
    bool DoDataExchange(bool save) override;

  private:
    SSC_MainController& c_;
    std::array<QComboBox*, kNvrEventCodes> lists_{};
};

// SSC_EventNotificationPage: the e-mail notification settings, every control
// disabled; the values stay in the settings object as read.
class SSC_EventNotificationPage : public NVR_PropertyPage {
  public:
    explicit SSC_EventNotificationPage(SSC_MainController& controller);

  protected:
    bool OnInitDialog() override;

  private:
    SSC_MainController& c_;
};
