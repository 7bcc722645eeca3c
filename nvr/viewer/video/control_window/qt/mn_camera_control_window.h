// MN_CameraControlWindow: the modeless "Camera Control" window, itself the camera control client
// of the camera it steers (a movement handler). The 3x3 pad with home, the zoom buttons and the
// slider, Get Control, presets, day/night and three outputs; user operations are reported to the
// owner (0x40A, 0x40B, 0x40C). Session callbacks only post window messages (0x401-0x405) that the
// window handles on its own thread; which controls are enabled comes from CameraControlState.
// The window is also the sessions' control window: shown, it installs itself, publishes a snapshot
// of what it shows for the session threads, and takes their hand-overs as queued messages. What
// may wait for the camera (commands, the control right, reads that ask the camera) runs on the
// window's own camera thread in the order handed over, so a camera that holds its answer never
// holds the window. UI thread only, except the callbacks, the hand-overs and Snapshot.
//
// A QDialog with Qt::Tool. Get Control and the tabs are picture buttons (Get Control's pictures by
// the right and the control owner); presets in the viewer's language; day/night shows the polled
// night mode, offered with the right held; the hidden viewer shade list; rows in dialog units of
// its font; Tab goes on through the shown view. The owner is the parent given at creation, or the
// one SetOwner names; 0x40A covers the pad, zoom, panorama, slider and preset (not the views'
// settings). A lost session sets the zoom slider back to its plain range; a position notice sets
// the shown pan/tilt speed class again while the right is held and shows the camera's focus mode;
// an applied exposure mode lists the camera's shutter speeds again. Commands still queued for the
// camera thread at close are sent. The activity-renewal flag; what the tile menu changes:
// SetBacklightCompensation, SetOutputState (the radios only), SetViewerShadeLevel.
#pragma once

#include <QDialog>
#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "nvr/viewer/camera/kxc_control_window.h"
#include "nvr/viewer/foundation/observer/subject.h"
#include "nvr/viewer/foundation/toolkit/qt/bitmap_button.h"
#include "nvr/viewer/video/control/gmh_movement_handler.h"
#include "nvr/viewer/video/control_window/ccw_models.h"
#include "platform/text/locale.h"
#include "platform/ui/ui_services.h"

class CMN_CCW_ChildView;
class CMN_CCW_ExposeView;
class CMN_CCW_FSView;
class CMN_CCW_ShadeView;
class CMN_CCW_WBView;
class Camera;
class QButtonGroup;
class nvr_ClientSettings;
class nvr_PanoramaControl;
class QComboBox;
class QPushButton;
class QRadioButton;
class QSlider;
class QTimer;
class nvr_HoldButton;

// Messages to the owner. A user operation is a pad or zoom button pressed, a panorama click or
// drag, the zoom slider moved or a preset chosen; the views' settings are not among them.
inline constexpr uint32_t CCW_MSG_USER_OPERATION = 0x40A;
inline constexpr uint32_t CCW_MSG_COMPENSATION = 0x40B;
inline constexpr uint32_t CCW_MSG_PRESET = 0x40C;

class MN_CameraControlWindow : public QDialog, public GMH_CameraMovementHandler, public KXC_ControlWindowIF {
  public:
    // Control ids of the pad (up-left .. down-right in rows) and the zoom buttons.
    enum ControlId : int32_t {
        kUpLeft = 1032, kUp = 1028, kUpRight = 1033,
        kLeft = 1030, kHome = 1036, kRight = 1031,
        kDownLeft = 1034, kDown = 1029, kDownRight = 1035,
        kZoomIn = 1026, kZoomOut = 1027,
    };

    MN_CameraControlWindow(int32_t hold_seconds, int32_t warning_seconds, int32_t priority, QWidget* parent = nullptr,
                           KXC_CameraMgr* manager = nullptr);
    ~MN_CameraControlWindow() override;

    // Binds the window to one camera of a camera server (the setting dialogs' instances; the
    // main view's for its selected tile). `target` is the model's camera steered (null when the
    // binder has none): it keeps the camera's backlight value. Binding to a camera resets the
    // viewer shade list (entry 0) and turns it off.
    void SetCamera(const std::u16string& host, const std::u16string& port, int32_t camera, const QString& name,
                   Camera* target = nullptr);
    // The model's camera the window steers, or null (unbound, no camera given, or the camera
    // has since been deleted).
    Camera* GetTargetCamera() const;
    // The main view's instance follows a selection: its item count decides whether Get Control
    // may be offered (only for exactly one). One tile is then bound by SetCamera; any other
    // selection (none, several, one item that is not a tile) leaves the window Unbind-ed.
    void SetSelectionCount(int32_t count);
    // Unbound: no session, no panorama, the title of the selection's count (an empty name for one
    // item that is not a tile), camera -1, the viewer shade list at entry 0 and off.
    void Unbind();
    int32_t CameraNumber() const { return camera_; }
    // The hidden viewer shade list mirrors the bound tile's viewer-side backlight level (0 off ..
    // 4 very high; other levels are ignored). Binding a tile selects its level and turns the
    // list on; a choice in it goes to `set_level`.
    void BindViewerShade(int32_t level, std::function<void(int32_t)> set_level);
    void SetViewerShadeLevel(int32_t level);
    // The window that receives 0x40A-0x40C: the parent given at creation until this names another.
    void SetOwner(platform::ui::WindowHandle owner) { owner_ = owner; }
    platform::ui::WindowHandle Owner() const { return owner_; }
    // Whether the configuration view's sheet is visible: a preset chosen then only goes to the owner.
    void SetConfigSheetVisible(std::function<bool()> visible) { sheet_visible_ = std::move(visible); }
    bool ConfigSheetVisible() const { return sheet_visible_ && sheet_visible_(); }
    // While this answers true (the application runs hidden) the window is never on screen,
    // though it keeps its shown flag.
    void SetStaysHidden(std::function<bool()> hidden) { stays_hidden_ = std::move(hidden); }
    // Whether the bound camera's server offers night mode (its model's capability; assumed when
    // the binder does not say). Without it the Day/Night radios stay cleared and off.
    void SetNightModeSupported(bool supported) { night_mode_supported_ = supported; }
    // The night mode polled from the camera (also message 0x605; 3: none): the radios show it,
    // enabled while the right is held, and the white balance view follows.
    void UpdateNightModeControls(int32_t state);
    // The user-interface language the preset names are listed in.
    void SetUiLanguage(uint32_t language) { ui_language_ = language; }
    uint32_t UiLanguage() const { return ui_language_; }
    void Show(bool show);
    void ToggleShow() { Show(!shown_); }
    bool IsShown() const { return shown_; }

    // The main view's instance: the place, the shown flag and the view kind from the settings;
    // SavePlace writes them back (the destructor does so for a window that restored them).
    void RestorePlace(nvr_ClientSettings& settings);
    void SavePlace(nvr_ClientSettings& settings) const;

    // The child views: a tab toggles its view (1 focus/speed, 2 white balance, 3 exposure,
    // 4 smart shade; 0 none); the window's height follows the view shown.
    void ShowView(int32_t kind, bool show);
    int32_t ViewKind() const { return view_kind_; }
    NvrBitmapButton* TabButton(int32_t kind) const { return tabs_[size_t(kind - 1)]; }
    CMN_CCW_ChildView* CurrentView() const { return current_view_; }
    CMN_CCW_ExposeView* ExposeView();
    CMN_CCW_FSView* FSView();
    CMN_CCW_ShadeView* ShadeView();
    CMN_CCW_WBView* WBView();
    nvr_PanoramaControl* Panorama() const { return panorama_; }

    // What the tile menu changed, followed here: the camera's exposure compensation (6 on, 4 off,
    // or a level; stored as the target camera's backlight value, and the exposure view's list
    // shows it), an output's radios (1..3; nothing is sent), and the viewer shade level (0..4)
    // of the hidden viewer shade list (`SetViewerShadeLevel`).
    void SetBacklightCompensation(int32_t value);
    void SetOutputState(int32_t output, bool on);
    // The backlight value the window keeps for its camera: the target camera's when there is
    // one, else the window's own (an instance bound without a model camera).
    int32_t BacklightValue() const;

    // For the setting dialogs: the camera's focus value while its focus mode is manual (1), else
    // -1; the exposure values shown in the exposure view (only while a camera is bound); the
    // white balance mode and gains shown in the white balance view, enabled by the right held.
    int32_t GetFocusValue();
    void SetExposureControls(int32_t mode, int32_t iris, int32_t shutter, int32_t gain);
    void SetWhiteBalanceControls(int32_t mode, int32_t red, int32_t blue);

    // For tests and the harness: the controls by id.
    nvr_HoldButton* PadButton(int32_t id) const;
    NvrBitmapButton* GetControlButton() const { return get_control_; }
    // The separator lines: right and left of the zoom column, above and below the tab row.
    const std::array<QWidget*, 4>& SeparatorLines() const { return lines_; }
    QComboBox* PresetList() const { return presets_; }
    QRadioButton* DayRadio() const { return day_; }
    QRadioButton* NightRadio() const { return night_; }
    QRadioButton* OutputRadio(int32_t output, bool on) const { return outputs_[size_t(output - 1)][on ? 1 : 0]; }
    QComboBox* ViewerShadeList() const { return viewer_shade_; }
    QSlider* ZoomSlider() const { return slider_; }
    QWidget* PanoramaArea() const { return panorama_area_; }
    QWidget* ZoomMarker() const { return zoom_marker_; }
    const ZoomSliderMapping& ZoomMapping() const { return zoom_; }
    // The window has handled the session's connected status (and no loss since).
    bool SessionConnected() const { return connected_; }
    const CameraControlEnables& Enables() const { return enables_; }
    // Set by a child view's activity until the next control notice takes it.
    bool ActivityRenewal() const { return activity_renewal_; }
    // How many times the enabled set has been applied to the controls.
    int32_t EnablesApplied() const { return enables_applied_; }

    // From the exposure view, queued to the window (messages 0x700 and 0x701): a compensation
    // value chosen, and a mode applied with the view's iris, shutter and gain.
    void PostCompensation(int32_t value);
    void PostExposureMode(int32_t mode, const KXC_ExposureValues& view);

    // One Shot white balance (cameras of types 11 and 15): the camera settles its own mode; the
    // window waits for it, re-reading on the session's polls and once after 3 s.
    void OneShotWhiteBalance();
    bool IsOneShotPending() const { return one_shot_pending_; }
    // The values the camera's notices and polls handed over last, for the child views.
    struct HandedValues {
        int32_t focus_mode = 0;
        KXC_ExposureValues exposure;
        int32_t photometry = 0;
        KXC_ShadeValues shade;
        KXC_WhiteBalanceValues white_balance;
        int32_t night_mode = 3;
        std::array<int32_t, 10> direction_speeds{};
        KXC_CameraInfoEx exposure_info{};
    };
    const HandedValues& Handed() const { return handed_; }
    // How many times the camera's ranges and panorama have been read and shown.
    int32_t RangesShown() const { return ranges_shown_; }
    // Camera work (reads and commands) handed to the window's camera thread that the window has
    // not seen finish yet.
    int32_t CameraWorkPending() const { return work_pending_; }

    // ---- the sessions' control window (any thread); all but Snapshot queue to the window ----
    KXC_ControlWindowSnapshot Snapshot() const override;
    void UpdateOutputControls(int32_t enable, bool right_held) override;
    void SetFocusMode(int32_t mode) override;
    void HandExposure(const KXC_ExposureValues& values) override;
    void HandPhotometry(int32_t photometry) override;
    void HandShade(const KXC_ShadeValues& values) override;
    void HandWhiteBalance(const KXC_WhiteBalanceValues& values) override;
    void PostPolled() override;
    void PostNightMode(int32_t mode) override;
    void PostDirectionSpeeds(const std::array<int32_t, 10>& speeds) override;
    void PostExposureInfo(const KXC_CameraInfoEx& info) override;

    // ---- session callbacks (any thread): posted to the window ----
    void ConnectionCallback(int32_t status, int32_t reason) override;
    void PtzCallback() override;
    void ControlCallback(int32_t state) override;
    void FocusCallback() override;
    void CameraInfoCallback() override;
    void ControlTimeCallback(int32_t seconds) override;

    // The program is closing: the close its quit sends every window is not the operator's, so
    // the window stays recorded as shown and comes back at the next start.
    void SetProgramClosing() { program_closing_ = true; }

  protected:
    void customEvent(QEvent* event) override;
    void reject() override {  // Esc and the close box hide
        // At the program's close the window goes but stays recorded as shown. A window still
        // visible after its close refuses it, and a refused close stops the program's quit.
        if (program_closing_)
            hide();
        else
            Show(false);
    }
    void accept() override {}  // Enter never closes

  private:
    void OnPad(int32_t id, int code);
    void OnPresetChosen(int index);
    void OnDayNight(int32_t mode);
    void OnOutput(int32_t output, bool on);
    void OnSessionStatus(int32_t status);
    // held_ from the session's right as the window binds or its session connects.
    void TakeSessionsRight();
    void OnControlState(int32_t state);
    void Refresh();  // the enabled set from the inputs, then the controls
    void FillPresetList(bool enabled);
    void UpdateDayNightControls(bool enable);
    void ShowOutputControls(bool enable);
    void Publish();  // the snapshot from what the window shows now
    void ReadWhiteBalance(bool after_wait);
    void ShowWhiteBalance(const KXC_WhiteBalanceValues& values, bool after_wait);
    void OnHandedOver(platform::thread::Message& m);
    void OnCompensation(int32_t value);
    void OnExposureMode(int32_t mode, const KXC_ExposureValues& view);
    template <class T>
    void PostValue(uint32_t message, int64_t wparam, const T& value);
    // Reads the ranges and the panorama on the window's reader thread and shows them when they
    // arrive (only the newest request's answer): a camera that holds its answer does not hold
    // the window.
    void RefreshRanges();
    struct RangesRead;
    void ShowRanges(const RangesRead& read);
    // Every call that may wait for the camera runs on the window's camera thread, in the order
    // handed over. `read`'s answer (if any) runs on the window's thread afterwards, unless the
    // window is gone; a command answers nothing and is still sent when the window closes with
    // it queued (a stop must not be lost), while reads still queued then are dropped.
    void ReadOffThread(std::function<std::function<void()>()> read, bool command = false);
    void Send(std::function<void()> command);
    void ReadExposureValues();
    void SetTabChain();
    void UpdateGetControlButton(CCW_GetControlPictures pictures);
    void ReaderLoop();
    void RefreshPosition();
    void RefreshZoomRange(bool extend);
    void PlaceZoomMarker();
    void UpdateZoomInButton();
    void OnSliderAction(int action);
    void PostToOwner(uint32_t message, int64_t wparam);
    void PostToSelf(uint32_t message, int64_t wparam, int64_t lparam = 0);
    int32_t Type();
    void PostFromView(uint32_t message, int64_t wparam, int64_t lparam);
    void OnViewMessage(platform::thread::Message& m);
    void StoreCameraKindInViews();
    void RefreshViews();  // the views' enabled states from the enabled set
    void RefreshExposureView(bool with_ranges, bool control);
    void RefreshExposureModes();
    void RefreshBacklightList();
    void RefreshWhiteBalanceView();
    void RefreshShadeView();
    void EnableWhiteBalanceView(bool enable);
    void ShowSpeedInfo(const std::array<int32_t, 10>& speeds);
    // Reads the camera's pan/tilt speed class, zoom speed and focus mode on the camera thread;
    // the focus/speed view shows what is known then.
    void ReadSpeedLevels();
    void SyncSpeedRadios();
    void OnPanorama(const CCW_PanoramaNotice& notice);

    std::atomic<platform::ui::WindowHandle> self_{nullptr};
    platform::ui::WindowHandle owner_ = nullptr;
    std::function<bool()> sheet_visible_;
    std::function<bool()> stays_hidden_;
    bool shown_ = false;
    bool unplaced_ = false;
    bool program_closing_ = false;  // at the settings' default place: moved to its first place when shown
    std::u16string host_;
    bool one_shot_pending_ = false;
    bool one_shot_seen_ = false;  // a read showed the camera in one-shot since it was asked
    QTimer* one_shot_timer_ = nullptr;
    HandedValues handed_;
    mutable std::mutex snapshot_lock_;
    KXC_ControlWindowSnapshot snapshot_;
    bool bound_ = false;
    bool has_subject_ = false;  // the window follows a selection (the main view's instance)
    int32_t selection_count_ = 0;
    bool connected_ = false;
    bool held_ = false;
    // A child view reported user activity and renewed the right: the renewal's notice enables
    // nothing again (the view keeps what the user is changing).
    bool activity_renewal_ = false;
    int32_t camera_ = -1;
    int32_t remembered_preset_ = -1;
    // The camera's pan/tilt speed class (0 fast, 1 normal, 2 slow) and zoom speed mode (0 fast,
    // 1 slow) as last read or chosen; -1 while not known.
    int32_t pan_tilt_class_ = -1;
    int32_t zoom_speed_mode_ = -1;
    uint64_t speeds_chosen_ = 0;  // counts the user's speed choices: a read begun before one is old
    CameraControlEnables enables_{};
    int32_t enables_applied_ = 0;
    ZoomSliderMapping zoom_{};
    int32_t wheel_delta_ = 0;     // the last wheel rotation over the slider
    int slider_height_ = 0;       // the slider's standard height, as laid out
    // The backlight value (6 on, 4 off, or a level) while no target camera keeps it.
    int32_t backlight_value_ = 0;
    void StoreBacklightValue(int32_t value);
    // The target camera (a Camera), forgotten when the model deletes it.
    mutable ObserverRef target_;

    std::array<nvr_HoldButton*, 11> pad_{};
    NvrBitmapButton* get_control_ = nullptr;
    std::optional<CCW_GetControlPictures> get_control_pictures_;
    std::array<QWidget*, 4> lines_{};
    QComboBox* presets_ = nullptr;
    QRadioButton* day_ = nullptr;
    QRadioButton* night_ = nullptr;
    std::array<std::array<QRadioButton*, 2>, 3> outputs_{};
    QWidget* viewer_shade_label_ = nullptr;
    QComboBox* viewer_shade_ = nullptr;
    std::function<void(int32_t)> viewer_shade_set_;
    QSlider* slider_ = nullptr;
    QWidget* panorama_area_ = nullptr;
    QWidget* zoom_marker_ = nullptr;  // the digital zoom boundary on the slider
    bool zoom_in_digital_ = false;    // the zoom-in button shows the digital pictures

    nvr_PanoramaControl* panorama_ = nullptr;
    std::array<NvrBitmapButton*, 4> tabs_{};  // by kind 1..4
    QRect view_place_;                    // where the shown view goes: below the tab row
    int32_t view_kind_ = 0;
    CMN_CCW_ChildView* current_view_ = nullptr;
    CMN_CCW_FSView* fs_view_ = nullptr;
    CMN_CCW_WBView* wb_view_ = nullptr;
    CMN_CCW_ExposeView* expose_view_ = nullptr;
    CMN_CCW_ShadeView* shade_view_ = nullptr;
    nvr_ClientSettings* place_settings_ = nullptr;  // restored from: written back at the end

    uint64_t ranges_generation_ = 0;  // the newest ranges request
    int32_t ranges_shown_ = 0;
    int32_t work_pending_ = 0;  // window's thread only
    // A read of the exposure or the white balance queued and not started yet: a later refresh
    // needs no read of its own, as that one reads the values when it starts.
    std::atomic<bool> exposure_queued_{false};
    std::atomic<bool> white_balance_queued_{false};
    // Day/night, outputs, metering and smart shade chosen and not yet through to the session:
    // shown as chosen until then.
    int32_t night_mode_sending_ = -1;
    bool night_mode_supported_ = true;
    uint32_t ui_language_ = platform::text::system_ui_language();
    int32_t focus_sending_ = 0;  // focus modes chosen and not yet through to the session
    int32_t sending_[3] = {-1, -1, -1};
    int32_t metering_sending_ = -1;
    std::optional<int32_t> shade_sending_;  // -1: off, else the level
    struct Job {
        std::function<std::function<void()>()> run;
        bool command = false;
    };
    std::mutex reader_mutex_;
    std::condition_variable reader_wake_;
    std::deque<Job> reader_jobs_;
    bool reader_stop_ = false;
    std::thread reader_;  // last: started when the rest is built
};
