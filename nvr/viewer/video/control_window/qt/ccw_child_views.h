// The camera control window's child views: exposure, focus and speed, smart shade and white
// balance. Each holds its controls and the values shown and never talks to the camera: user
// operations go to the window as numbered messages through the poster it is given (the window
// queues them to itself). Lists, value maps and speed classes come from ccw_models. Grey on
// grey like the window; Esc hides the window, Enter does nothing. UI thread only.
#pragma once

#include <QColor>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "nvr/viewer/video/control_window/ccw_models.h"

// Grey on grey: the window's and its views' background, and their texts.
inline const QColor kCcwBackground(120, 120, 120);
inline const QColor kCcwText(230, 230, 230);

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QSlider;
class QTimer;
class nvr_HoldButton;

// Messages of the views to the window.
inline constexpr uint32_t CCW_MSG_FOCUS_MODE = 0x500;
inline constexpr uint32_t CCW_MSG_FOCUS_MOVE = 0x501;  // wParam the button id, lParam 2 pressed, 3 released
inline constexpr uint32_t CCW_MSG_PAN_TILT_SPEED = 0x502;
inline constexpr uint32_t CCW_MSG_ZOOM_SPEED = 0x503;
inline constexpr uint32_t CCW_MSG_ONE_SHOT_AF = 0x504;
inline constexpr uint32_t CCW_MSG_ONE_SHOT_WB = 0x600;
inline constexpr uint32_t CCW_MSG_WB_MODE = 0x601;     // wParam the mode, lParam 1 for Manual
inline constexpr uint32_t CCW_MSG_WB_GAINS = 0x602;    // wParam R, lParam B
inline constexpr uint32_t CCW_MSG_WB_ACTIVITY = 0x603;
inline constexpr uint32_t CCW_MSG_WB_ENABLE = 0x406;   // wParam: enable the gain controls
inline constexpr uint32_t CCW_MSG_EXPOSURE_COMPENSATION = 0x700;
inline constexpr uint32_t CCW_MSG_EXPOSURE_APPLY = 0x701;
inline constexpr uint32_t CCW_MSG_METERING = 0x702;
inline constexpr uint32_t CCW_MSG_EXPOSURE_ACTIVITY = 0x703;
inline constexpr uint32_t CCW_MSG_SHADE_ACTIVITY = 0x800;
inline constexpr uint32_t CCW_MSG_SHADE_LEVEL = 0x801;

using CCW_Poster = std::function<void(uint32_t message, int64_t wparam, int64_t lparam)>;

// The common base: colours, Esc and Enter, and the poster.
class CMN_CCW_ChildView : public QWidget {
  public:
    CMN_CCW_ChildView(QWidget* window, CCW_Poster post);
    // The view's size from its template's dialog units in the window's font.
    QSize SizeFromDialogUnits(int w, int h) const;

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void Post(uint32_t message, int64_t wparam = 0, int64_t lparam = 0) const {
        if (post_) post_(message, wparam, lparam);
    }
    int Dx(int x) const;
    int Dy(int y) const;
    QLabel* Label(const QString& text, int x, int y, int w, int h = 8);

  private:
    QWidget* window_;
    CCW_Poster post_;
};

// A horizontal trackbar that tells when its thumb is let go and when a navigation key or the
// wheel moved it (the moments the views apply their values).
class CCW_Trackbar;

class CMN_CCW_ExposeView : public CMN_CCW_ChildView {
  public:
    CMN_CCW_ExposeView(QWidget* window, CCW_Poster post);

    void Update(bool enabled, bool compensation_available, bool metering_available, bool control);
    void SetIrisRange(int32_t min, int32_t max);
    void SetGainRange(int32_t min, int32_t max);
    void SetShutterList(const std::vector<int32_t>& list);
    void SetExposureValues(int32_t mode, int32_t iris, int32_t shutter, int32_t gain);
    void FillModeList(bool extended, int32_t mode, int32_t iris, int32_t shutter, int32_t gain);
    void FillCompensationList(int32_t kind, int32_t value);
    void SetMeteringMode(int32_t m);

    int32_t GetExposureMode() const;
    int32_t GetIris() const { return iris_; }
    int32_t GetShutterSpeed() const { return shutter_.Speed(shutter_index_); }
    int32_t GetGain() const { return gain_; }
    int32_t GetMeteringMode() const;

    QComboBox* ModeList() const { return mode_list_; }
    QComboBox* CompensationList() const { return compensation_; }
    QSlider* IrisSlider() const;
    QSlider* ShutterSlider() const;
    QSlider* GainSlider() const;
    QLabel* ShutterValue() const { return shutter_value_; }
    QLabel* ShutterLow() const { return shutter_low_; }
    QLabel* ShutterHigh() const { return shutter_high_; }
    QRadioButton* MeteringRadio(int m) const { return metering_[size_t(m)]; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;  // navigation keys released apply

  private:
    void UpdateModeLayout();
    void SelectMode(int32_t mode);
    void OnModeChosen();
    void ShowShutterText();
    void Apply();

    CCW_ExposureModeNames mode_names_;  // the list's texts and the names its text is matched with
    int32_t mode_shown_ = 0;
    bool control_ = false;
    bool metering_available_ = false;
    int32_t iris_ = 8, gain_ = 256;
    int32_t gain_max_ = 256;
    CCW_ShutterRow shutter_;
    int32_t shutter_index_ = 0;
    QComboBox* mode_list_ = nullptr;
    QComboBox* compensation_ = nullptr;
    CCW_Trackbar* iris_slider_ = nullptr;
    CCW_Trackbar* shutter_slider_ = nullptr;
    CCW_Trackbar* gain_slider_ = nullptr;
    QLabel *iris_value_ = nullptr, *iris_low_ = nullptr, *iris_high_ = nullptr;
    QLabel *shutter_value_ = nullptr, *shutter_low_ = nullptr, *shutter_high_ = nullptr;
    QLabel *gain_value_ = nullptr, *gain_low_ = nullptr, *gain_high_ = nullptr;
    std::vector<QWidget*> manual_group_;        // the fifteen controls of the manual rows
    std::vector<QWidget*> shutter_row_;         // the shutter row's five controls
    std::vector<QRect> shutter_row_rects_;      // as laid out
    std::vector<QWidget*> compensation_group_;  // compensation and metering
    QRadioButton* metering_[3] = {};
    QTimer* repaint_timer_ = nullptr;
};

class CMN_CCW_FSView : public CMN_CCW_ChildView {
  public:
    enum : int32_t { kFar = 1546, kNear = 1547 };
    CMN_CCW_FSView(QWidget* window, CCW_Poster post);

    void SetCameraType(int32_t type) { type_ = type; }
    void SetFocusMode(int32_t mode);
    int32_t GetFocusMode() const;
    void SetPanTiltSpeed(int32_t s);
    int32_t GetPanTiltSpeedMode() const { return speed_class_ == 1 || speed_class_ == 2 ? speed_class_ : 0; }
    void SetZoomSpeed(int32_t z);
    void EnableFocusSection(bool enable);
    void EnableSpeedSection(bool enable, bool dome);
    void EnableFocusButtons(bool enable);

    QRadioButton* FocusRadio(int radio) const { return focus_[size_t(radio)]; }  // 0 Auto .. 3 Manual
    nvr_HoldButton* FocusButton(int32_t id) const { return id == kFar ? far_ : near_; }
    nvr_HoldButton* OneShotAf() const { return one_shot_; }
    QRadioButton* PanTiltSpeedRadio(int s) const { return pt_speed_[size_t(s)]; }
    QRadioButton* ZoomSpeedRadio(int z) const { return zoom_speed_[size_t(z)]; }

  protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;  // Enter released on Far or Near

  private:
    int32_t type_ = 0;
    int32_t speed_class_ = 0;
    QRadioButton* focus_[4] = {};  // Auto, Auto (for domes), Fixed at infinity, Manual
    nvr_HoldButton* far_ = nullptr;
    nvr_HoldButton* near_ = nullptr;
    nvr_HoldButton* one_shot_ = nullptr;
    QRadioButton* pt_speed_[3] = {};    // Fast, Normal, Slow
    QRadioButton* zoom_speed_[2] = {};  // Fast, Slow
};

class CMN_CCW_ShadeView : public CMN_CCW_ChildView {
  public:
    CMN_CCW_ShadeView(QWidget* window, CCW_Poster post);
    void SetSmartShade(bool on, int32_t index);
    int32_t GetSmartShadeLevel() const { return level_; }
    void Enable(bool enable);
    QCheckBox* Check() const { return check_; }
    QComboBox* Levels() const { return levels_; }

  private:
    int32_t level_ = -1;
    QCheckBox* check_ = nullptr;
    QComboBox* levels_ = nullptr;
};

class CMN_CCW_WBView : public CMN_CCW_ChildView {
  public:
    CMN_CCW_WBView(QWidget* window, CCW_Poster post);

    void FillModeList(bool newer, int32_t mode, int32_t r, int32_t b, bool control);
    void ShowValues(int32_t mode, int32_t r, int32_t b, bool control);
    void UpdateGainControls(bool enable);
    // The window's enabling: the list unless a one-shot is pending, the gains, One Shot WB.
    void EnableView(bool enable);
    bool IsOneShotPending() const { return one_shot_pending_; }
    void SetOneShotPending(bool pending);
    int32_t Mode() const { return mode_; }
    int32_t Red() const { return r_; }
    int32_t Blue() const { return b_; }
    bool IsNewerList() const { return newer_; }

    QComboBox* ModeList() const { return list_; }
    QSlider* RedSlider() const;
    QSlider* BlueSlider() const;
    QLabel* RedValue() const { return r_value_; }
    QLabel* BlueValue() const { return b_value_; }
    nvr_HoldButton* OneShot() const { return one_shot_; }

  private:
    void OnModeChosen(int entry);
    void OnSlider(bool red, int value);

    bool newer_ = false;
    int32_t mode_ = 0;
    int32_t r_ = 0, b_ = 0;
    bool one_shot_pending_ = false;
    QComboBox* list_ = nullptr;
    nvr_HoldButton* one_shot_ = nullptr;
    CCW_Trackbar* r_slider_ = nullptr;
    CCW_Trackbar* b_slider_ = nullptr;
    QLabel* r_value_ = nullptr;
    QLabel* b_value_ = nullptr;
    std::vector<QWidget*> gain_labels_;  // titles and end labels
};
