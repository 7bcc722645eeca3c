// The setting dialogs: 103 (simple: address and credentials) and 115
// (extended: mask, gateway, time zone and video signal besides). Every rule
// is the core's (npr_checks.h); the dialog only reads its fields into
// `DialogFields`, shows the core's answers and, on OK, tests the new address
// with the ping on a worker thread while the progress window shows 1002 and
// the dialog is disabled (the window stays live).
#pragma once

#include <QDialog>
#include <functional>
#include <thread>

#include "tools/netprimer/core/npr_checks.h"
#include "tools/netprimer/core/npr_ping.h"
#include "tools/netprimer/core/npr_settings.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace netprimer {

class NetPrimerCore;

// What the dialog needs of the program around it.
struct SettingDialogContext {
    const Settings* settings = nullptr;
    NetPrimerCore* core = nullptr;
    PingMode ping_mode = PingMode::kNone;
    PingTiming ping_timing;
    // The progress window's text while the ping runs (1002), and its end.
    std::function<void(uint32_t)> show_progress;
    std::function<void()> close_progress;
};

class SettingDialog final : public QDialog {
  public:
    SettingDialog(const CameraRow& camera, SettingDialogContext context, QWidget* parent);
    ~SettingDialog() override;

    // After Accepted: what the exchange gets, unless the camera turned out to
    // have taken a DHCP lease meanwhile (3013: no exchange).
    const ExchangeRequest& request() const { return request_; }
    bool set_by_dhcp() const { return set_by_dhcp_; }
    bool extended() const { return extended_; }
    bool pinging() const { return ping_.joinable(); }

    // The fields as `UpdateOkButton` and OK read them.
    DialogFields Fields() const;

  protected:
    void reject() override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void UpdateOk();
    void OnOk();
    void PingDone(bool in_use);
    void Box(uint32_t id, const std::string& insert = {});

    const CameraRow camera_;
    SettingDialogContext context_;
    const bool extended_;
    QLineEdit* address_ = nullptr;
    QLineEdit* user_ = nullptr;
    QLineEdit* password_ = nullptr;
    QLineEdit* mask_ = nullptr;
    QCheckBox* gateway_box_ = nullptr;
    QLabel* gateway_label_ = nullptr;
    QLineEdit* gateway_ = nullptr;
    QComboBox* time_zone_ = nullptr;
    QLabel* video_label_ = nullptr;
    QComboBox* video_ = nullptr;
    QLabel* too_long_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
    TimeZoneList zones_;
    ExchangeRequest request_;
    bool set_by_dhcp_ = false;
    std::thread ping_;
};

// The IPv4 validator the address fields share: at most four parts of 0 to
// 255 while typing.
void SetAddressValidator(QLineEdit* edit);

}  // namespace netprimer
