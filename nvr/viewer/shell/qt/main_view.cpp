// The operator's working window (see main_view.h).
#include "nvr/viewer/shell/qt/main_view.h"

#include "nvr/viewer/layouts/picker/qt/camera_picker_panel.h"
#include "nvr/viewer/model/config/config_system.h"

#include <QDialog>
#include <QFileDialog>
#include <QPalette>
#include <QResizeEvent>
#include <QShowEvent>
#include <algorithm>
#include <chrono>
#include <mutex>

#include "nvr/lib/support/log.h"
#include "nvr/viewer/camera/kxc_camera_object.h"
#include "nvr/viewer/events/panel/event_panel.h"
#include "nvr/viewer/events/timeline/event_slate_core.h"
#include "nvr/viewer/events/timeline/qt/event_mfc_slate.h"
#include "nvr/viewer/events/panel/qt/event_panel_window.h"
#include "nvr/viewer/events/search/qt/event_search_dlg.h"
#include "nvr/viewer/events/live_log/qt/live_events_log_window.h"
#include "nvr/viewer/foundation/nvr_camera_model.h"
#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "nvr/viewer/foundation/nvr_message_box.h"
#include "nvr/viewer/foundation/slate/qt/sa_mfc_slate.h"
#include "nvr/viewer/layouts/layout_selection_state.h"
#include "nvr/viewer/layouts/qt/layout_mfc_slate.h"
#include "nvr/viewer/layouts/layout_slate_panel_tiles.h"
#include "nvr/viewer/layouts/picker/qt/camera_picker_panel.h"
#include "nvr/viewer/layouts/qt/layout_panel.h"
#include "nvr/viewer/layouts/qt/custom_grid_dialog.h"
#include "nvr/viewer/layouts/qt/layout_organize_dialog.h"
#include "nvr/viewer/layouts/qt/layout_save_dialog.h"
#include "nvr/viewer/layouts/qt/layout_sequence_dialog.h"
#include "nvr/viewer/model/admin/admin_client.h"
#include "nvr/viewer/model/config/canvas_system.h"
#include "nvr/viewer/model/config/config_system.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/iopoints/io_point.h"
#include "nvr/viewer/model/iopoints/io_point_position.h"
#include "nvr/viewer/model/layouts/layout.h"
#include "nvr/viewer/model/servers/camera_server.h"
#include "nvr/viewer/model/stream/vsp_mgr.h"
#include "nvr/viewer/model/timeline/timeline_mgr.h"
#include "nvr/viewer/shell/canvas_ui_app.h"
#include "nvr/viewer/shell/command_line.h"
#include "nvr/viewer/shell/master_server_list.h"
#include "nvr/viewer/shell/qt/main_frame.h"
#include "nvr/viewer/shell/qt/main_view_event_list_host.h"
#include "nvr/viewer/shell/status_figures.h"
#include "nvr/viewer/shell/viewer_strings.h"
#include "nvr/viewer/shell/viewer_window_table.h"
#include "nvr/viewer/video/audio_window/qt/audio_control_window.h"
#include "nvr/viewer/video/control_window/qt/mn_camera_control_window.h"
#include "nvr/viewer/video/control_window/qt/tile_control_window_link.h"
#include "nvr/viewer/video/tile/io_point_icon.h"
#include "nvr/viewer/video/tile/tile_selection.h"
#include "nvr/viewer/video/tile/video_input_icon.h"
#include "platform-qt/posted_message.h"
#include "platform/clock/clock.h"
#include "platform/text/locale.h"

namespace {

// The camera control window's place in the arguments of its creation: hold
// time, warning time and priority of the control right.
constexpr int32_t kControlHoldSeconds = 30, kControlWarningSeconds = 10, kControlPriority = 20;

// The current main view, for the posters of other threads: its window handle
// and its closing flag. A stale read only lets one more text be posted, which
// the handler drops.
std::atomic<platform::ui::WindowHandle> g_handle{nullptr};
std::atomic<bool> g_closing{false};
MainView* g_view = nullptr;  // UI thread

// The camera control window follows the one selected video tile: it is bound
// to that tile's camera on the tile's camera session.
class ControlWindowFollower final : public TileSelectionFollower {
  public:
    explicit ControlWindowFollower(MN_CameraControlWindow* window) : window_(window) {}
    ~ControlWindowFollower() override {
        if (subject_) subject_->detach(this);
    }
    void SetSubject(TileSelection* subject) override {
        if (subject_) subject_->detach(this);
        subject_ = subject;
        if (subject_) subject_->attach(this);
        Refresh();
    }
    void update(UpdateData* data) override {
        if (data && data->kind() == UPDATE_DELETED) subject_ = nullptr;  // the slate is going
        Refresh();
    }
    Subject* subject() override { return subject_; }

  private:
    void Refresh() {
        if (!window_) return;
        const int32_t count = subject_ ? subject_->Count() : 0;
        window_->SetSelectionCount(count);
        VideoInputIcon* tile = count == 1 ? subject_->SingleVideoTile() : nullptr;
        KXC_CameraObject* session = tile ? tile->GetSession() : nullptr;
        if (session == nullptr) {
            window_->Unbind();
            return;
        }
        if (!ControlWindowFollows(*window_, *tile, true)) {
            Camera* camera = tile->GetCamera();
            // Titled by the camera's name in the window's UI language.
            std::u16string display_name;
            if (camera) (void)GetCameraDisplayName(window_->UiLanguage(), *camera, display_name);
            const QString name = QString::fromStdU16String(display_name);
            const CameraServer* server = camera ? camera->GetCameraServer() : nullptr;
            window_->SetNightModeSupported(server == nullptr || server->SupportsNightMode());
            window_->SetCamera(session->GetHost(), session->GetPort(), tile->GetCameraNumber(), name, camera);
        }
        // The viewer shade list shows the selected tile's viewer-side level and sets it. The tile
        // leaves the selection before it goes, which binds the window anew.
        window_->BindViewerShade(tile->GetBlcLevel(), [tile](int32_t level) { tile->SetBlcLevel(level); });
    }

    QPointer<MN_CameraControlWindow> window_;
    TileSelection* subject_ = nullptr;
};

// The event timeline's view of the layout slate: the layout shown, the selection, the selected
// tile's play position and the play modes (with the audio window told), the layout's camera
// brought in on a marker's select; the model's IO points and the locale's texts. The slate is
// reached through the view on each call, so that nothing is answered once it has gone.
class MainViewTimelineHost final : public EventTimelineHost {
  public:
    explicit MainViewTimelineHost(MainView& view) : view_(view) {}

    bool ShownLayoutPoints(std::vector<IoPointer>& points) override {
        LayoutSlateCore* core = Slate();
        Layout* layout = core ? core->GetWorkingLayout() : nullptr;
        if (layout == nullptr) return false;
        points.clear();
        for (IoPointPosition* placement : layout->GetPlacements())
            if (placement && std::find(points.begin(), points.end(), placement->GetPointer()) == points.end())
                points.push_back(placement->GetPointer());
        return true;
    }
    bool IsHighlighted(const IoPointer& camera) override {
        LayoutSlateCore* core = Slate();
        if (core == nullptr) return true;
        bool anySelected = false;
        for (IoPointIcon* tile : core->Tiles()) {
            if (!tile->IsSelected()) continue;
            anySelected = true;
            if (tile->GetPosition() && tile->GetPosition()->GetPointer() == camera) return true;
        }
        return !anySelected;
    }
    int32_t SelectedTileCount() override {
        LayoutSlateCore* core = Slate();
        return core ? core->SelectedTileCount() : 0;
    }
    int32_t SelectedVideoTileCount() override {
        LayoutSlateCore* core = Slate();
        if (core == nullptr) return 0;
        int32_t count = 0;
        for (IoPointIcon* tile : core->Tiles())
            if (tile->IsSelected() && dynamic_cast<VideoInputIcon*>(tile) != nullptr) ++count;
        return count;
    }
    void BringCameraIntoLayout(const IoPointer& camera) override {
        if (LayoutSlateCore* core = Slate()) core->ShowIoPoint(camera);
    }
    void SwitchCaughtUpTilesToLive(int64_t now) override {
        if (LayoutSlateCore* core = Slate()) core->SwitchCaughtUpTilesToLive(now);
    }
    int64_t SelectedTilePlayPosition() override {
        LayoutSlateCore* core = Slate();
        auto* tile = core ? dynamic_cast<VideoInputIcon*>(core->FirstSelectedTile()) : nullptr;
        if (tile == nullptr) return 0;
        int64_t time = 0;
        int32_t mode = 0;
        tile->GetCurrentTime(time, mode);
        return mode == kPanelModeLive ? 0 : time;
    }
    void SetPlayModeOnSelectionWithAudio(int64_t t, int32_t mode) override {
        if (LayoutSlateCore* core = Slate()) core->SetPlayModeOnSelectionWithAudio(t, mode);
    }
    std::u16string FormatTimeOfDay(int64_t t) override { return EventTimelineLocale::TimeOfDay(t); }
    std::u16string FormatShortDate(int64_t t) override { return EventTimelineLocale::ShortDate(t); }

  private:
    LayoutSlateCore* Slate() const { return view_.Layouts() ? &view_.Layouts()->Core() : nullptr; }

    MainView& view_;
};

SaRect ScreenRect(const QWidget& w) {
    const QRect r = w.frameGeometry();
    return SaRect{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

}  // namespace

MainView* MainView::Current() {
    return g_view;
}

MainView::MainView(QWidget* parent, CCanvasUIApp* app) : QWidget(parent), app_(app) {
    setObjectName(QStringLiteral("MainView"));
    g_view = this;
    // Every camera of every storage server opens its event connection for the view's event
    // windows, and the timeline starts at now.
    if (ConfigSystem* config = theCanvasSystem ? theCanvasSystem->GetConfigSystem() : nullptr)
        config->ConnectEventManagers();
    if (TimelineMgr* timeline = theCanvasSystem ? theCanvasSystem->GetTimeline() : nullptr) timeline->Reset();
    g_closing = false;
    switching_ = false;
    g_handle = platform::qt::window_handle(this);
    // The boxes of the windows outside the view's own code come through ShowMessage.
    NVR_SetMessageRoute([this](std::u16string_view text, uint32_t type) { return ShowMessage(text, type); });
    setAutoFillBackground(true);
    QPalette ground = palette();
    ground.setColor(QPalette::Window, QColor(65, 65, 65));
    setPalette(ground);
    created_ = Create();
}

MainView::~MainView() {
    // No loss is reported once the view goes (a running report ends first).
    g_handle = nullptr;
    // The administration connections end with the view.
    Admin_Mgr::am_GetInstance()->am_ReleaseAll();
    // The floating windows go before the panels whose selection they follow.
    SetCameraControlOwner(NVR_CAMCTRL_OWNER_NONE);
    control_follower_.reset();
    VideoInputIcon::SetWindows({});
    delete control_.data();
    if (events_) events_->SetEventSearch(nullptr);
    delete search_.data();  // its search ends before the event connections do
    // The log leaves the event managers and the connections before they are disconnected.
    delete live_log_.data();
    if (audio_) audio_->Follower().SetSubject(nullptr);
    if (events_) events_->SetTiles(nullptr);
    if (g_view == this) SetViewerWindowTableRebuild({});
    delete layouts_;
    layouts_ = nullptr;
    event_tiles_.reset();
    delete events_;
    events_ = nullptr;
    timeline_host_.reset();
    delete audio_.data();
    FreeViewerWindowTable();
    // The event connections end with the view.
    if (ConfigSystem* config = theCanvasSystem ? theCanvasSystem->GetConfigSystem() : nullptr)
        config->DisconnectEventManagers();
    if (g_view == this) {
        NVR_SetMessageRoute({});
        g_view = nullptr;
    }
}

bool MainView::Create() {
    nvr_ClientSettings* settings = app_ ? &app_->Settings() : nullptr;
    // The command line's panel options become the settings.
    if (app_ && settings) {
        if (app_->Options().camera_selector != -1)
            settings->ShowCameraSelectorPanel = app_->Options().camera_selector;
        if (app_->Options().event_log != -1) settings->ShowLogWindow = app_->Options().event_log;
    }
    // The camera picker's strip, shown by the setting, with the model's first location.
    picker_ = new CameraPickerPanel(this, settings);
    picker_->setGeometry(0, 0, 300, kTopStrip);
    if (ConfigSystem* config = theCanvasSystem ? theCanvasSystem->GetConfigSystem() : nullptr;
        config && !config->GetLocations().empty())
        picker_->SetLocation(config->GetLocation(0));
    // The event panel at the bottom.
    uses_storage_server_ = app_ && app_->UsesStorageServer();
    TimelineMgr* timeline = theCanvasSystem ? theCanvasSystem->GetTimeline() : nullptr;
    events_ = new EventPanel(this, timeline, platform::clock::real_clock(), app_ ? app_->GetUILanguage() : 0,
                             settings, uses_storage_server_);
    events_->setObjectName(QStringLiteral("EventPanel"));
    events_->setGeometry(0, kTopStrip, 300, EventPanel::GetTotalHeight());
    if (!uses_storage_server_) {
        events_->setVisible(false);
    } else if (app_ && (app_->Options().timeline == 0 || app_->Options().timeline == 1)) {
        events_->ShowPanel(app_->Options().timeline == 1);
    }
    events_->SetModalRunner([this](QDialog& dialog) { return DoModalTracked(dialog); });
    // The layout panel between them.
    layouts_ = new LayoutPanel(this, this);
    layouts_->setObjectName(QStringLiteral("LayoutPanel"));
    if (LayoutMfcSlate* slate = layouts_->SlateWindow()) {
        slate->SetModalRunner([this](QDialog& dialog) { return DoModalTracked(dialog); });
        // The keys given to the layout panel go to its slate.
        layouts_->setFocusProxy(slate);
    }
    // The focus given to the view goes to the layout panel.
    setFocusProxy(layouts_);
    layouts_->show();
    event_tiles_ = std::make_unique<LayoutSlatePanelTiles>(layouts_->Core());
    events_->SetTiles(event_tiles_.get());
    // The timeline in the panel, over the layout slate; it hears of the layouts shown from now on.
    timeline_host_ = std::make_unique<MainViewTimelineHost>(*this);
    events_->CreateTimeline(*timeline_host_);
    LayoutPanels();
    ShowFirstLayout();
    CreateFloatingWindows();
    // The window table anew (the outside interface resets it from the slate when it starts
    // listening later); the main view drives camera control.
    SetViewerWindowTableRebuild([this] {
        if (layouts_ != nullptr) layouts_->Core().RebuildWindowTable();
    });
    layouts_->Core().RebuildWindowTable();
    SetCameraControlOwner(NVR_CAMCTRL_OWNER_MAIN_VIEW);
    // Every window the view is made of, the floating ones too (the live events log exists with
    // an application object only).
    return picker_ && events_ && layouts_ && control_ && audio_ && search_ && (live_log_ || !app_);
}

void MainView::ShowFirstLayout() {
    LayoutBase* first = CUI_ChooseFirstLayout(theCanvasSystem, LayoutPanel::CurrentItem());
    if (first == nullptr || !layouts_->ShowLayoutItem(first, false)) layouts_->NewLayout();
}

void MainView::CreateFloatingWindows() {
    CreateLiveEventsLog();
    control_ =
        new MN_CameraControlWindow(kControlHoldSeconds, kControlWarningSeconds, kControlPriority, this);
    control_->setObjectName(QStringLiteral("MN_CameraControlWindow"));
    // Made with the view as its parent, the window reports the user's operations to the view.
    control_->SetConfigSheetVisible([] {
        const CUI_MainFrame* frame = CUI_MainFrame::Current();
        return frame != nullptr && frame->IsConfigViewShown();
    });
    if (app_) {
        control_->SetStaysHidden([app = app_] { return app->IsHidden(); });
        control_->SetUiLanguage(app_->GetUILanguage());
    }
    control_follower_ = std::make_unique<ControlWindowFollower>(control_.data());
    control_follower_->SetSubject(&layouts_->SelectionSubject());
    if (app_) control_->RestorePlace(app_->Settings());

    VideoTileWindows windows;
    LinkControlWindow(windows, control_.data());
    if (app_) {
        CAudioControlWindow::MainView hooks;
        hooks.timeline_time = [] {
            TimelineMgr* timeline = theCanvasSystem ? theCanvasSystem->GetTimeline() : nullptr;
            return timeline ? timeline->GetCurrentTime() : int64_t(0);
        };
        hooks.stream_manager_address = [app = app_] {
            audio_window::AudioServer server;
            server.host = VSP_Mgr::vm_GetInstance()->vm_GetMasterHost();
            int32_t port = 0;
            server.port = ReadLeadingInt(VSP_Mgr::vm_GetInstance()->vm_GetMasterPort(), port) ? port : 0;
            server.user = app->MasterConnectInfo().user;
            server.passwd = app->MasterConnectInfo().password;
            return server;
        };
        hooks.next_client_id = [] { return VSP_Mgr::vm_GetInstance()->NextClientId(); };
        audio_ = new CAudioControlWindow(app_->Settings(), std::move(hooks), nullptr, this);
        audio_->setObjectName(QStringLiteral("CAudioControlWindow"));
        audio_->SetSubject(&layouts_->SelectionSubject());
        const QPointer<CAudioControlWindow> audio(audio_.data());
        windows.audio_shown = [audio](VideoInputIcon*) { return audio && audio->isVisible(); };
        windows.toggle_audio = [audio](VideoInputIcon*) {
            if (audio) audio->ToggleVisible();
        };
        // The event panel's trigger asks the audio window whether the camera delivers sound.
        if (events_)
            events_->Logic().SetSoundQuery([audio](int32_t& input, int32_t& output) {
                return audio ? audio->GetSoundInOutSettings(input, output) : int32_t(0);
            });
    }
    VideoInputIcon::SetWindows(windows);
    // The event search window, hidden until its command; a chosen event shows its camera.
    search_ = new EventSearchDlg(
        this, [this](IoPoint* point, const int64_t* time) { (void)OnEventCallback(this, point, time); },
        nullptr, ListHost());
    search_->setObjectName(QStringLiteral("EventSearchDlg"));
    if (events_) events_->SetEventSearch(search_);
}

MN_CameraControlWindow* MainView::ControlWindow() const {
    return control_.data();
}

CAudioControlWindow* MainView::AudioWindow() const {
    return audio_.data();
}

EventSearchDlg* MainView::SearchWindow() const {
    return search_.data();
}

void MainView::ShutDownAudioWindow() {
    if (!audio_) return;
    audio_->Shutdown();
    audio_ = nullptr;  // the window goes by itself
}

// ---- layout ----

void MainView::LayoutPanels() {
    if (!layouts_) return;
    const int top = picker_ && picker_->isVisibleTo(this) ? kTopStrip : 0;
    const int bottom = events_ && events_->isVisibleTo(this) ? events_->height() : 0;
    layouts_->setGeometry(0, top, width(), std::max(0, height() - top - bottom));
}

void MainView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (floating_restacked_) return;
    floating_restacked_ = true;
    // The floating windows the settings show at start came up before the main window had one:
    // shown again once it has, they are its tool windows and stay above it.
    (void)QMetaObject::invokeMethod(
        this,
        [this] {
            for (QWidget* w : std::initializer_list<QWidget*>{live_log_.data(), control_.data(), audio_.data()})
                if (w && w->isVisible()) {
                    w->hide();
                    w->show();
                }
        },
        Qt::QueuedConnection);
}

void MainView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int w = width(), h = height();
    if (picker_) picker_->setGeometry(0, 0, w, kTopStrip);
    if (events_) {
        const int eh = EventPanel::GetTotalHeight();
        events_->setGeometry(0, std::max(0, h - eh), w, eh);
    }
    LayoutPanels();
}

// ---- messages ----

bool MainView::PostErrorMessage(std::u16string_view text) {
    if (g_closing.load()) return false;
    const platform::ui::WindowHandle target = g_handle.load();
    if (target == nullptr) return false;
    return platform::qt::post_message(target, kMainViewErrorText, 0, 0,
                                      platform::thread::make_payload(std::make_unique<std::u16string>(text)));
}

bool MainView::PostConnectionLost(std::u16string_view text, std::function<void()> dropped) {
    if (g_closing.load()) return false;
    const platform::ui::WindowHandle target = g_handle.load();
    if (target == nullptr) return false;
    auto report = std::make_unique<LostConnectionReport>(
        LostConnectionReport{std::u16string(text), std::move(dropped)});
    return platform::qt::post_message(target, kMainViewConnectionLost, 0, 0,
                                      platform::thread::make_payload(std::move(report)));
}

bool MainView::PostSelectionRefresh(IoPointIcon* tile) {
    if (g_closing.load()) return false;
    const platform::ui::WindowHandle target = g_handle.load();
    return target != nullptr &&
           platform::qt::post_message(target, kMainViewTileInfoChanged, platform::thread::Param(tile), 0);
}

void MainView::customEvent(QEvent* event) {
    auto* posted = platform::qt::PostedMessageEvent::from(event);
    if (!posted) {
        QWidget::customEvent(event);
        return;
    }
    platform::thread::Message& m = posted->message();
    if (m.message == kMainViewErrorText) {
        const auto* text = static_cast<const std::u16string*>(m.payload.get());
        if (text) OnErrorText(*text);
    } else if (m.message == kMainViewConnectionLost) {
        const auto* report = static_cast<const LostConnectionReport*>(m.payload.get());
        if (report) OnConnectionLost(*report);
    } else if (m.message == kMainViewTileInfoChanged) {
        OnTileInfoChanged(reinterpret_cast<IoPointIcon*>(m.wparam));
    }
}

void MainView::OnErrorText(const std::u16string& text) {
    if (IsClosing()) return;
    (void)ShowMessage(text, platform::ui::MB_ICONERROR);
}

void MainView::OnConnectionLost(const LostConnectionReport& report) {
    if (IsClosing()) return;
    // One question at a time (nested questions would each rebuild the view). The reporter of
    // a report dropped here reports again, so a second server's outage is still asked.
    if (lost_connection_) {
        log_detail("MainView::OnConnectionLost() already handling a lost connection\n");
        if (report.dropped) report.dropped();
        return;
    }
    lost_connection_ = true;
    if (ShowMessage(report.text, platform::ui::MB_ICONERROR | platform::ui::MB_OKCANCEL) !=
            platform::ui::IDOK ||
        IsClosing()) {
        lost_connection_ = false;
        return;
    }
    if (layouts_) layouts_->Core().Selection().DeselectAll();
    // The open message boxes end as dismissed.
    (void)platform::ui::ui_services().close_message_boxes();
    // Which tracked dialogs are on the screen is taken before any closes: a save dialog
    // cancelled next was shown, and must not keep the view as one not shown yet would.
    const std::vector<QPointer<QDialog>> tracked = tracked_;
    std::vector<bool> shown;
    for (const QPointer<QDialog>& dialog : tracked) shown.push_back(dialog && dialog->isVisible());
    // The file dialog saving something is cancelled.
    std::vector<bool> cancelled(tracked.size(), false);
    for (size_t i = 0; i < tracked.size(); ++i)
        if (auto* files = qobject_cast<QFileDialog*>(tracked[i].data());
            files && files->acceptMode() == QFileDialog::AcceptSave) {
            files->reject();
            cancelled[i] = true;
        }
    // The shown dialogs close from the innermost out; one not yet shown keeps the view.
    const CUI_LostConnectionPlan plan = CUI_PlanLostConnection(shown);
    for (size_t i : plan.reject)
        if (tracked[i] && !cancelled[i]) tracked[i]->reject();
    if (!plan.restart) {
        log_detail("MainView::OnConnectionLost() a dialog is not shown yet: the view stays\n");
        lost_connection_ = false;
        return;
    }
    restart_pending_ = true;
    RestartWhenUnwound();
}

void MainView::RestartWhenUnwound() {
    if (!restart_pending_ || box_depth_ != 0 || !tracked_.empty()) return;
    restart_pending_ = false;
    if (IsClosing()) return;
    // Saves what is open and asks the frame for a fresh view (posted).
    if (app_) app_->RestartMainView();
}

void MainView::OnTileInfoChanged(IoPointIcon* tile) {
    if (IsClosing() || !layouts_ || tile == nullptr) return;
    // The tile may have gone since the post: only a tile of the slate counts.
    const std::vector<IoPointIcon*> tiles = layouts_->Core().Tiles();
    if (std::find(tiles.begin(), tiles.end(), tile) == tiles.end()) return;
    if (tile->IsSelected()) layouts_->SelectionSubject().notifyChanged();
}

void MainView::SetClosing() {
    g_closing = true;
    // The program's quit closes every window: the shown state of the log and of the control
    // window is the operator's, kept.
    if (live_log_) live_log_->SetProgramClosing();
    if (control_) control_->SetProgramClosing();
}

bool MainView::IsClosing() const {
    return g_closing.load();
}

// ---- message boxes and modal dialogs ----

int MainView::ShowMessage(std::u16string_view text, uint32_t type, uint32_t help_id) {
    ++box_depth_;
    int button = 0;
    QDialog* owner = tracked_.empty() ? nullptr : tracked_.back().data();
    if (app_) {
        button = owner ? app_->ShowMessageBox(platform::qt::window_handle(owner), text, type, help_id)
                       : app_->ShowMainWindowMessageBox(text, type, help_id);
    } else {
        button = platform::ui::ui_services().message_box(text, kCanvasUIAppName, type, help_id);
    }
    --box_depth_;
    RestartWhenUnwound();
    return button;
}

int MainView::MessageBoxById(uint32_t id, uint32_t type) {
    return MessageBoxByText(CUI_Strings().get_wide(id), type);
}

int MainView::MessageBoxByText(std::u16string_view text, uint32_t type) {
    ++box_depth_;
    const int button = app_ ? app_->ShowMainWindowMessageBox(text, type, 0)
                            : platform::ui::ui_services().message_box(text, kCanvasUIAppName, type, 0);
    --box_depth_;
    RestartWhenUnwound();
    return button;
}

int MainView::DoModalTracked(QDialog& dialog) {
    tracked_.emplace_back(&dialog);
    const int result = dialog.exec();
    tracked_.pop_back();
    RestartWhenUnwound();
    return result;
}

bool MainView::IsModalDialogPending() {
    for (const QPointer<QDialog>& dialog : tracked_)
        if (!dialog || !dialog->isVisible()) return true;
    return false;
}

bool MainView::QueryCloseLayout() {
    if (!layouts_) return true;
    bool asked = false, saved = false;
    return layouts_->Core().QuerySaveChanges(asked, saved);
}

LayoutDialogServices MainView::LayoutDialogServicesForSlate() {
    LayoutDialogServices services;
    services.message = [this](std::u16string_view text, uint32_t type) { return ShowMessage(text, type); };
    services.sequence_uses = [this](uint64_t id) { return SequenceContainsLayout(id); };
    services.current_name = [] {
        const LayoutBase* current = GetCurrentLayout();
        return current ? current->GetName() : std::u16string();
    };
    // The item replaced may still be shown: the slate keeps it while it refers to it.
    services.release_replaced = [this](LayoutBase* item) {
        if (layouts_)
            layouts_->Core().AdoptItem(item);
        else
            delete item;
    };
    services.run_modal = [this](QDialog& dialog) { return DoModalTracked(dialog); };
    services.administrator = IsAdministrator();
    return services;
}

QWidget* MainView::SlateDialogParent() {
    return layouts_ && layouts_->SlateWindow() ? static_cast<QWidget*>(layouts_->SlateWindow()) : this;
}

bool MainView::RunSaveLayoutDialog(Layout& copy) {
    CMN_SaveLayout dialog(SlateDialogParent(), SaveLayoutMode::kSaveLayout, &copy,
                          LayoutDialogServicesForSlate());
    return DoModalTracked(dialog) == QDialog::Accepted && dialog.ResultLayout() == &copy;
}

bool MainView::RunCustomGridDialog(int32_t& width, int32_t& height) {
    if (!layouts_) return false;
    QWidget* parent = layouts_->SlateWindow() ? static_cast<QWidget*>(layouts_->SlateWindow()) : this;
    CCustomGridDlg dialog(width, height, &layouts_->Core(), parent);
    if (DoModalTracked(dialog) != QDialog::Accepted) return false;
    width = dialog.Width();
    height = dialog.Height();
    return true;
}

LayoutSequence* MainView::RunSequenceDialog(LayoutSequence* sequence) {
    MN_LayoutSequence dialog(SlateDialogParent(), sequence, LayoutDialogServicesForSlate());
    return DoModalTracked(dialog) == QDialog::Accepted ? dialog.Result() : nullptr;
}

void MainView::RunOrganizeDialog() {
    OrganizeDialogServices services;
    static_cast<LayoutDialogServices&>(services) = LayoutDialogServicesForSlate();
    services.model_layout = [this]() -> const LayoutBase* {
        return layouts_ ? layouts_->Core().GetModelLayout() : nullptr;
    };
    services.displayed = [this]() -> const LayoutBase* {
        return layouts_ ? layouts_->Core().GetDisplayedItem() : nullptr;
    };
    services.renamed = [this] {
        if (layouts_ && layouts_->SlateWindow()) layouts_->SlateWindow()->InvalidateView();
    };
    CMN_OrganizeLayouts dialog(SlateDialogParent(), std::move(services));
    (void)DoModalTracked(dialog);
}

bool MainView::IsAdministrator() {
    return app_ && app_->IsAdministrator();
}

// ---- the floating windows ----

int32_t MainView::GetCoveredPercent(const SaRect& rect) const {
    if (!control_ || !audio_ || !search_ || !live_log_) return -1;
    return CoveredShare(rect);
}

int32_t MainView::CoveredShare(const SaRect& rect) const {
    std::vector<SaRect> covering;
    for (const QWidget* w : {static_cast<const QWidget*>(control_.data()), static_cast<const QWidget*>(audio_.data()),
                             static_cast<const QWidget*>(search_.data()), static_cast<const QWidget*>(live_log_.data())})
        if (w && w->isVisible()) covering.push_back(ScreenRect(*w));
    for (const QPointer<QDialog>& dialog : tracked_)
        if (dialog && dialog->isVisible()) covering.push_back(ScreenRect(*dialog));
    return CUI_CoveredPercent(rect, covering);
}

// ---- the event views ----

LiveEventsLogWindow* MainView::LiveLog() const { return live_log_.data(); }

EventListHost* MainView::ListHost() {
    if (!list_host_)
        list_host_ = std::make_unique<MainViewEventListHost>(platform::text::system_ui_language());
    return list_host_.get();
}

void MainView::CreateLiveEventsLog() {
    if (!app_) return;
    LiveEventsLogWindow::Options options;
    options.usesStorageServer = uses_storage_server_;
    options.hiddenByCommandLine = app_->Options().hide == 1;
    options.listHost = ListHost();
    live_log_ = new LiveEventsLogWindow(this, app_->Settings(), options);
    live_log_->setObjectName(QStringLiteral("LiveEventsLogWindow"));
    live_log_->SetShowEventCallback(
        [this](IoPoint* point, const int64_t* time) { (void)OnEventCallback(this, point, time); });
    live_log_->SetLayoutHooks(
        [this](const IoPointer& point) {
            if (layouts_) (void)layouts_->Core().PopUpIoPoint(point);
        },
        [this](const IoPointer& point) {
            const Layout* working = layouts_ ? layouts_->Core().GetWorkingLayout() : nullptr;
            return working && working->ContainsPoint(point);
        });
    // A lost storage server is reported to the view as message 1588, once per outage.
    live_log_->SetConnectionLostHandler([log = QPointer<LiveEventsLogWindow>(live_log_)](
                                            const std::u16string& text, const std::u16string& server) {
        (void)PostConnectionLost(text, [log, server] {
            if (log) log->Log().ReportDropped(server);
        });
    });
}

int MainView::OnEventCallback(MainView* view, IoPoint* point, const int64_t* time) {
    if (view == nullptr) return 0;
    // The camera's tile comes forward, or a new one shows it.
    if (point && view->layouts_) view->layouts_->Core().ShowIoPoint(point->GetPointer());
    if (time && view->events_) view->events_->PlayFromTime(*time);
    return 0;
}

void MainView::RefreshEventPanel() {
    if (events_) events_->Refresh();
}

bool MainView::IsShowingItem(uint64_t id) const {
    return layouts_ && layouts_->Core().IsShowingItem(id);
}

bool MainView::SequenceContainsLayout(uint64_t id) const {
    return layouts_ && layouts_->Core().SequenceContainsLayout(id);
}

void MainView::ResetEventViewsForLayout() {
    if (events_) events_->GoLive();
}

EventSlateCore* MainView::Timeline() const {
    EventMfcSlate* window = events_ ? events_->TimelineWindow() : nullptr;
    return window ? window->TimelineCore() : nullptr;
}

void MainView::RegisterIoPoint(const IoPointer& point) {
    if (EventSlateCore* timeline = Timeline()) {
        timeline->RegisterIoPoint(point);
        timeline->RefreshHighlight(true);
    }
}

void MainView::UnregisterIoPoint(const IoPointer& point) {
    if (EventSlateCore* timeline = Timeline()) timeline->RemoveIoPoint(point);
}

void MainView::OnTileSelectionChanged(VideoInputIcon* tile, int64_t time, bool live) {
    if (!events_) return;
    events_->UpdateTitle();
    if (EventSlateCore* slate = Timeline()) slate->RefreshHighlight(true);
    if (tile != nullptr) {
        // The timeline follows the selected tile: a live tile has no play position; a tile
        // playing a recording gives the timeline its position and its mode.
        if (TimelineMgr* timeline = events_->Logic().Timeline()) {
            const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                    platform::clock::real_clock().wall_now().time_since_epoch())
                                    .count();
            const int64_t position = live ? 0 : time;
            (void)timeline->SetNow(now, position);
            if (position > 0 && position < now) timeline->SetPlayhead(position, tile->GetPlayMode());
        }
    }
    // The play button's face follows the timeline's mode, now the tile's.
    events_->UpdateButtons();
}

void MainView::EndCameraPickerDrag() {
    if (picker_ == nullptr) return;
    CameraListSlateCore& list = picker_->ListCore();
    if (list.MouseState() != SA_MOUSE_IDLE) list.OnLButtonUp(0, list.ToDevice(list.LastPoint()));
}

void MainView::NotifyAudioWindow(Camera* camera) {
    (void)camera;
    // The audio window takes the selected tile's play state anew.
    if (audio_) audio_->Follower().Refresh();
}

// ---- commands ----

bool MainView::WindowExists(CUI_ViewCommand command) const {
    switch (command) {
        case CUI_ViewCommand::kCameraSelector:
            return picker_ != nullptr;
        case CUI_ViewCommand::kTimeline:
            return events_ != nullptr;
        case CUI_ViewCommand::kCameraControl:
            return control_ != nullptr;
        case CUI_ViewCommand::kCaptions:
            return layouts_ != nullptr;
        case CUI_ViewCommand::kAudioPanel:
            return audio_ != nullptr;
        case CUI_ViewCommand::kSearchEvents:
            return search_ != nullptr;
        case CUI_ViewCommand::kLiveEvents:
            return live_log_ != nullptr;
        default:
            return false;
    }
}

bool MainView::IsCommandEnabled(uint32_t id) const {
    const CUI_ViewCommand command = CUI_MainViewCommand(id);
    if (CUI_IsEditCommand(command)) return layouts_ && layouts_->EditCommandState(int32_t(id)).enabled;
    return CUI_MainViewCommandEnabled(command, {uses_storage_server_, WindowExists(command)});
}

bool MainView::HasVisibleExtraction() const {
    return events_ && events_->HasVisibleExtraction();
}

bool MainView::IsCommandChecked(uint32_t id) const {
    switch (CUI_MainViewCommand(id)) {
        case CUI_ViewCommand::kCameraSelector:
            return picker_ && picker_->isVisibleTo(this);
        case CUI_ViewCommand::kTimeline:
            return events_ && events_->isVisibleTo(this);
        case CUI_ViewCommand::kCameraControl:
            return control_ && control_->IsShown();
        case CUI_ViewCommand::kCaptions:
            return layouts_ && layouts_->AreCaptionsShown();
        case CUI_ViewCommand::kAudioPanel:
            return audio_ && audio_->isVisible();
        case CUI_ViewCommand::kSearchEvents:
            return search_ && search_->IsShown();
        case CUI_ViewCommand::kLiveEvents:
            return live_log_ && live_log_->Log().IsShown();
        default:
            return false;
    }
}

bool MainView::OnCommand(uint32_t id) {
    if (!IsCommandEnabled(id)) return false;
    const CUI_ViewCommand command = CUI_MainViewCommand(id);
    switch (command) {
        case CUI_ViewCommand::kCut:
        case CUI_ViewCommand::kPaste:
        case CUI_ViewCommand::kDelete:
            (void)layouts_->ExecuteEditCommand(int32_t(id));
            layouts_->Core().RebuildWindowTable();
            break;
        case CUI_ViewCommand::kCopy:
        case CUI_ViewCommand::kSelectAll:
            (void)layouts_->ExecuteEditCommand(int32_t(id));
            break;
        case CUI_ViewCommand::kCameraSelector: {
            picker_->ToggleShow();
            LayoutPanels();
            break;
        }
        case CUI_ViewCommand::kTimeline:
            events_->TogglePanel();
            LayoutPanels();
            break;
        case CUI_ViewCommand::kCameraControl:
            control_->ToggleShow();
            break;
        case CUI_ViewCommand::kCaptions:
            layouts_->ToggleCaptions();
            break;
        case CUI_ViewCommand::kAudioPanel:
            audio_->ToggleVisible();
            break;
        case CUI_ViewCommand::kSearchEvents:
            search_->Show(!search_->IsShown());
            break;
        case CUI_ViewCommand::kLiveEvents:
            live_log_->Log().Toggle();
            break;
        default:
            return false;
    }
    return true;
}
