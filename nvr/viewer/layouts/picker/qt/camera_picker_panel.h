// CameraPickerPanel: the 102-pixel strip at the top of the main view from which cameras are
// dragged onto the layout. On the left a location and a zone drop-down over a dark ground, on
// the right the camera list slate (CameraListMfcSlate over CameraListSlateCore) with the chosen
// location's zones. Its visibility is the "ShowCameraSelectorPanel" setting. UI thread only.
//
// The left part is RGB(80,80,80) with a separator of RGB(130,130,130), a gradient column and the
// labels 125 and 126; ToggleShow stores the visibility.
#pragma once

#include <QWidget>
#include <memory>

#include "nvr/viewer/foundation/toolkit/qt/nvr_font.h"
#include "nvr/viewer/layouts/picker/camera_list_slate_core.h"

class CameraListMfcSlate;
class Location;
class QComboBox;
class Zone;
class nvr_ClientSettings;

inline constexpr int kPickerHeight = 102;
inline constexpr int kPickerLeftWidth = 191;
inline constexpr SaColor kPickerGround = SaRgb(80, 80, 80);
inline constexpr SaColor kPickerSeparator = SaRgb(130, 130, 130);
inline constexpr SaColor kPickerLabel = SaRgb(200, 200, 200);
inline constexpr int32_t kPickerLocationCombo = 100;
inline constexpr int32_t kPickerZoneCombo = 101;
inline constexpr uint32_t IDS_PICKER_LOCATION = 125;
inline constexpr uint32_t IDS_PICKER_ZONE = 126;

class CameraPickerPanel : public QWidget {
  public:
    // Creates the list window, the fonts and the drop-downs (the model's locations, the first
    // selected); shown when `settings` (null: the application's) has ShowCameraSelectorPanel set.
    explicit CameraPickerPanel(QWidget* parent, nvr_ClientSettings* settings = nullptr);
    ~CameraPickerPanel() override;

    // The location becomes current with its first zone; the list shows its zones.
    void SetLocation(Location* location);
    Location* GetLocation() const { return location_; }
    Zone* GetZone() const { return zone_; }
    // The Camera Selector command: shows or hides the strip and stores the setting.
    void ToggleShow();
    bool IsShown() const { return isVisibleTo(parentWidget()); }

    void FillLocationCombo(Location* selected);
    void FillZoneCombo(Zone* selected);
    // The drop-downs' selection changes (CBN_SELCHANGE).
    void OnLocationChosen();
    void OnZoneChosen();

    QComboBox* LocationCombo() const { return location_combo_; }
    QComboBox* ZoneCombo() const { return zone_combo_; }
    CameraListMfcSlate* ListWindow() const { return list_window_; }
    CameraListSlateCore& ListCore() { return core_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    nvr_ClientSettings* Settings() const;

    nvr_ClientSettings* settings_;
    CameraListSlateCore core_;
    CameraListMfcSlate* list_window_ = nullptr;
    QComboBox* location_combo_ = nullptr;
    QComboBox* zone_combo_ = nullptr;
    CNvrFont bold_;
    CNvrFont normal_;
    Location* location_ = nullptr;
    Zone* zone_ = nullptr;
};
