// CAudioControlWindow: the "Audio" window, drawn with Qt over AudioWindowLogic. It hosts the
// audio control (created by class id, its events on this window's thread through a Qt
// dispatcher), routes clicks, posted messages and timers to the logic and draws what the logic
// shows. Through its logic it is its own camera client: the selected tile's camera session
// reaches it as a message posted to this window. The main view keeps it through a QPointer:
// Shutdown lets it go with deleteLater.
//
// Posted messages (PostedMessageEvent) and WindowTimers go to the logic; the control's events come
// on a QtDispatcher; place, shown and expanded are read from and written to the settings; Shutdown
// runs once, then deleteLater.
#pragma once

#include <QDialog>
#include <memory>
#include <string>

#include "nvr/viewer/video/audio_window/audio_tile_follower.h"
#include "nvr/viewer/video/audio_window/audio_window_logic.h"
#include "platform-qt/qt_dispatcher.h"
#include "platform-qt/window_timers.h"

class CIconButton;
class QCheckBox;
class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSlider;

class CAudioControlWindow final : public QDialog, private audio_window::AudioWindowHost {
  public:
    // What the window needs of the main view: the timeline, the camera sessions, the stream client.
    struct MainView {
        std::function<int64_t()> timeline_time;
        // The manager of the tiles' camera sessions; null: the process-wide one.
        KXC_CameraMgr* camera_manager = nullptr;
        std::function<audio_window::AudioServer()> stream_manager_address;
        std::function<int32_t()> next_client_id;
    };

    // Creates the control by class id from the registry's classes root, or drives `control`
    // when given (tests). Takes the [Audio] settings and applies the [Viewing Screen] ones.
    CAudioControlWindow(nvr_ClientSettings& settings, MainView main_view,
                        platform::component::Object* control = nullptr, QWidget* parent = nullptr);
    ~CAudioControlWindow() override;

    // The layout's selection changed.
    void SetSelection(int32_t count, audio_window::AudioTile* tile) { logic_->OnSelection(count, tile); }
    // Follows the selection of a layout slate from now on (null: none); takes it at once.
    void SetSubject(TileSelection* subject) { follower_->SetSubject(subject); }
    audio_window::AudioTileFollower& Follower() { return *follower_; }
    void ToggleVisible();
    bool IsExpanded() const { return expanded_; }
    void ToggleExpanded();
    // Application exit, once: stops everything, stores place, visibility and expansion, goes.
    void Shutdown();
    // For the manual recording trigger.
    int32_t GetSoundInOutSettings(int32_t& input, int32_t& output) {
        return logic_->GetSoundInOutSettings(input, output);
    }
    audio_window::AudioWindowLogic& Logic() { return *logic_; }
    bool ControlCreated() const { return control_.IsValid(); }

    // The controls, for tests.
    CIconButton* ReceiveToggle() const { return recv_button_; }
    CIconButton* SendToggle() const { return send_button_; }
    QSlider* Trackbar() const { return trackbar_; }
    QGroupBox* SilenceGroup() const { return vad_group_; }
    QLabel* ReceiveRateText() const { return recv_text_; }
    // The message shown when the audio control could not be made (null while it exists).
    QLabel* ControlMissingText() const { return missing_; }

  protected:
    void closeEvent(QCloseEvent* event) override;
    void customEvent(QEvent* event) override;

  private:
    // AudioWindowHost
    void Post(uint32_t message, int64_t wparam, int64_t lparam) override;
    void SetTimer(uintptr_t id, int32_t ms) override { timers_.Set(id, ms); }
    void KillTimer(uintptr_t id) override { (void)timers_.Kill(id); }
    int64_t TimelineTime() override;
    audio_window::AudioServer StreamManagerAddress() override;
    int32_t NextClientId() override;
    void Refresh() override;

    void BuildControls();
    // Sizes the window to the collapsed or expanded height.
    void FitHeight();
    // The panel without its control: a message at the top, every control disabled.
    void ShowControlMissing(const std::string& why);
    void StorePlace();
    // Stops the logic and the timers and stores the place, once.
    void StopAll();

    nvr_ClientSettings& settings_;
    MainView main_view_;
    platform::ui::WindowHandle handle_;  // made on this thread; posted to from any
    platform::qt::QtDispatcher* dispatcher_;
    CSoundPortctrl1 control_;
    platform::qt::WindowTimers timers_;
    std::unique_ptr<audio_window::AudioWindowLogic> logic_;
    std::unique_ptr<audio_window::AudioTileFollower> follower_;
    bool expanded_ = false;
    // The pair of icons each toggle shows now.
    bool recv_drawn_available_ = false;
    bool send_drawn_available_ = false;
    bool shut_down_ = false;
    bool unplaced_ = false;  // at the settings' default place: moved to its first place when shown

    QWidget* content_ = nullptr;
    CIconButton* recv_button_ = nullptr;
    CIconButton* send_button_ = nullptr;
    QProgressBar* recv_bar_ = nullptr;
    QProgressBar* send_bar_ = nullptr;
    QLabel* recv_text_ = nullptr;
    QLabel* send_text_ = nullptr;
    QCheckBox* play_with_mic_ = nullptr;
    QPushButton* setup_ = nullptr;
    QGroupBox* vad_group_ = nullptr;
    QCheckBox* vad_used_ = nullptr;
    QRadioButton* vad_default_ = nullptr;
    QRadioButton* vad_manual_ = nullptr;
    QSlider* trackbar_ = nullptr;
    QLabel* missing_ = nullptr;
    QLabel* low_ = nullptr;
    QLabel* high_ = nullptr;
};
