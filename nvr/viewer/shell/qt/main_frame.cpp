// The viewer's main window (see main_frame.h).
#include "nvr/viewer/shell/qt/main_frame.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QMenuBar>
#include <QPalette>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStatusBar>
#include <QVBoxLayout>
#include <chrono>
#include <span>

#include "nvr/lib/support/log.h"
#include "nvr/viewer/config/view/qt/cfg_view.h"
#include "nvr/viewer/events/timeline/event_slate_core.h"
#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "nvr/viewer/foundation/nvr_cpu_usage.h"
#include "nvr/viewer/model/admin/admin_client.h"
#include "nvr/viewer/model/login/qt/login_dialogs.h"
#include "nvr/viewer/model/servers/storage_server.h"
#include "nvr/viewer/layouts/qt/layout_panel.h"
#include "nvr/viewer/shell/canvas_ui_app.h"
#include "nvr/viewer/shell/qt/main_view.h"
#include "nvr/viewer/shell/viewer_strings.h"
#include "nvr/viewer/video/tile/video_input_icon.h"
#include "platform-qt/qt_ui_services.h"

namespace {

using platform::qt::to_qstring;

// Whole seconds of the wall clock, rounded down (12.9 s gives 12). The throttle's start value and
// the timer's refreshes both come from here, so they can be compared.
int64_t NowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Edit -> Search Events.
constexpr uint32_t kSearchEventsCommand = 679;

QString Text(uint32_t id) {
    return QString::fromStdString(CUI_Strings().get(id));
}

// A menu item: its text, its command; 0 is a separator.
struct MenuItem {
    // The constructor decides by this pointer: null makes a separator and `command` is then not
    // read. What follows a tab is just shown in the shortcut column; it registers no key, which is
    // why the constructor adds the shortcuts separately.
    const char* text;
    uint32_t command;
};
struct Menu {
    const char* title;
    // The items live as long as the list they initialise. That holds for the static kMenus; a Menu
    // copied out of a temporary would be left pointing at items already gone.
    std::initializer_list<MenuItem> items;
};

// Menu 120.
const Menu kMenus[] = {
    {"&File",
     {{"Change Master Storage &Server", ID_CHANGE_MASTER_SERVER}, {nullptr, 0}, {"E&xit", ID_APP_EXIT}}},
    {"&Edit",
     {{"Cu&t\tCtrl+X", 57635},
      {"&Copy\tCtrl+C", 57634},
      {"&Paste\tCtrl+V", 57637},
      {"&Delete\tDel", 57632},
      {nullptr, 0},
      {"Select &All\tCtrl+A", 57642},
      {nullptr, 0},
      {"&Search Events\tCtrl+F", 679}}},
    {"&View",
     {{"&Configuration", ID_VIEW_CONFIGURATION},
      {"&Viewing Screen", ID_VIEW_VIEWING_SCREEN},
      {nullptr, 0},
      {"&Fullscreen\tAlt+Enter", ID_VIEW_FULLSCREEN},
      {nullptr, 0},
      {"Ca&ptions\tCtrl+P", 682},
      {"Ca&mera Selector\tCtrl+M", 32786},
      {"&Timeline\tCtrl+T", 678},
      {"Live &Events\tCtrl+E", 124},
      {"Camera Contr&ol\tCtrl+O", 680},
      {"Audio Pane&l\tCtrl+L", 32790},
      {nullptr, 0},
      {"Status &Bar\tCtrl+B", ID_VIEW_STATUS_BAR}}},
    {"&Help", {{"&About", ID_APP_ABOUT}}},
};

// The status bar's panes with the texts that size them.
struct Pane {
    uint32_t id;
    // A text at least as wide as what the pane is expected to show. The label gets this fixed
    // width plus 8 pixels, so the panes don't shift as their figures change.
    const char* sizing;
};
constexpr Pane kPanes[] = {
    {ID_PANE_FRAME_RATE, "Total framerate : 1000000"},
    {ID_PANE_CPU, "CPU : 1000%"},
    {ID_PANE_VIDEO_WINDOWS, "Video window : 1000"},
    {ID_PANE_EVENTS, "Display event : 10000"},
};

// The client of a frame without an application: the layouts' ground colour.
QWidget* MakePlainClient(QWidget* parent) {
    auto* client = new QWidget(parent);
    // The palette colour shows only with autoFillBackground on, since a plain child widget
    // otherwise leaves its background to its parent.
    client->setObjectName("MainView");
    client->setAutoFillBackground(true);
    QPalette palette = client->palette();
    palette.setColor(QPalette::Window, QColor(65, 65, 65));
    client->setPalette(palette);
    return client;
}

// Turns null by itself when the frame it points to is destroyed, so Current() needs no reset in
// the destructor. With two frames made, destroying the later one gives null, not the earlier one.
QPointer<CUI_MainFrame> g_current;

}  // namespace

CUI_MainFrame* CUI_MainFrame::Current() {
    return g_current.data();
}

// Builds menus, shortcuts, panes and timers first and the client last. A null `app` means: menu
// present, status bar hidden, plain client.
CUI_MainFrame::CUI_MainFrame(CCanvasUIApp* app)
    : app_(app), menu_enabled_(!(app && app->IsMenuDisabled())), throttle_(NowSeconds()) {
    setObjectName("OperatorConsoleZD");
    // Set before the main view is made, so code running during its construction already reaches
    // this frame through Current().
    g_current = this;
    // "-disablemenu=1": no menu at all, before, during and after full screen.
    for (const Menu& m : menu_enabled_ ? std::span<const Menu>(kMenus) : std::span<const Menu>()) {
        QMenu* menu = menuBar()->addMenu(tr(m.title));
        for (const MenuItem& item : m.items) {
            if (item.text) {
                AddCommand(menu, tr(item.text), item.command);
            } else {
                menu->addSeparator();
            }
        }
        // A view's state can change without a command passing through the frame, for instance when
        // a save ends. So the states are read afresh each time a menu opens, for the items of all
        // menus.
        QObject::connect(menu, &QMenu::aboutToShow, this, [this] { UpdateCommandStates(); });
    }
    menuBar()->setVisible(menu_enabled_);
    // Return is the main key and Enter the one on the keypad; Qt treats them as different keys, so
    // both are registered.
    AddShortcut(QKeySequence(Qt::ALT | Qt::Key_Return), ID_ACCEL_FULLSCREEN);
    AddShortcut(QKeySequence(Qt::ALT | Qt::Key_Enter), ID_ACCEL_FULLSCREEN);
    AddShortcut(QKeySequence(Qt::Key_F11), ID_ACCEL_FULLSCREEN_F11);
    AddShortcut(QKeySequence(Qt::Key_Escape), ID_ACCEL_ESCAPE);
    AddShortcut(QKeySequence(Qt::CTRL | Qt::Key_B), ID_ACCEL_STATUS_BAR);

    for (const Pane& p : kPanes) {
        auto* label = new QLabel(this);
        label->setFixedWidth(QFontMetrics(label->font()).horizontalAdvance(p.sizing) + 8);
        statusBar()->addWidget(label);
        // RefreshStatusBar uses the four panes without looking for them first, so each id it
        // writes must have an entry in kPanes.
        panes_[p.id] = label;
    }
    status_shown_ = app_ && app_->Settings().ShowStatusbar.load() != 0;
    statusBar()->setVisible(status_shown_);
    // The idle refresh: the throttle lets one a second through.
    status_timer_.setInterval(250);
    // Ticking four times a second, the timer notices a new whole second within about 250 ms.
    QObject::connect(&status_timer_, &QTimer::timeout, this, [this] { RefreshStatusBar(NowSeconds()); });
    status_timer_.start();
    close_timer_.setSingleShot(true);
    // Runs the whole close again through closeEvent. The timer is single-shot, so a pass that
    // wants yet another one has to start it anew.
    QObject::connect(&close_timer_, &QTimer::timeout, this, [this] { (void)CloseFrame(); });

    // The main view's shortcuts.
    struct Key {
        QKeySequence keys;
        uint32_t command;
    };
    // The edit keys send the same ids as their menu items (Ctrl+C sends 57634), but the panel keys
    // send ids of their own: Ctrl+L sends 32791 while the Audio Panel item sends 32790. Both kinds
    // end in OnCommand's default branch and go to the shown view. Several keys may share one
    // command, as Ctrl+C and Ctrl+Insert do.
    const Key view_keys[] = {
        {QKeySequence(Qt::CTRL | Qt::Key_L), 32791},        {QKeySequence(Qt::CTRL | Qt::Key_O), 32779},
        {QKeySequence(Qt::CTRL | Qt::Key_P), 32780},        {QKeySequence(Qt::CTRL | Qt::Key_E), 32776},
        {QKeySequence(Qt::CTRL | Qt::Key_M), 32773},        {QKeySequence(Qt::CTRL | Qt::Key_T), 32774},
        {QKeySequence(Qt::CTRL | Qt::Key_F), 32775},        {QKeySequence(Qt::Key_Delete), 57632},
        {QKeySequence(Qt::CTRL | Qt::Key_C), 57634},        {QKeySequence(Qt::CTRL | Qt::Key_Insert), 57634},
        {QKeySequence(Qt::SHIFT | Qt::Key_Delete), 57635},  {QKeySequence(Qt::CTRL | Qt::Key_X), 57635},
        {QKeySequence(Qt::CTRL | Qt::Key_V), 57637},        {QKeySequence(Qt::SHIFT | Qt::Key_Insert), 57637},
        {QKeySequence(Qt::CTRL | Qt::Key_A), 57642},
    };
    for (const Key& key : view_keys) AddShortcut(key.keys, key.command);

    ApplyMinimumSize();
    ShowMainView();
    SetFrameTitle({});
    // Comes after ShowMainView, because most of the states are asked from the view made there.
    UpdateCommandStates();
}

// The views are deleted here, while the frame's members still exist. Left to Qt they would go as
// child widgets in the base class destructor, after the members they may still reach through the
// frame, and without the audio window being shut down first.
CUI_MainFrame::~CUI_MainFrame() {
    DropConfigView();
    DropMainView();
}

// isVisible() is also false while the frame itself is hidden, so this turns false once the close
// has hidden the window, although the configuration view is still the client.
bool CUI_MainFrame::IsConfigViewShown() const {
    const QWidget* client = centralWidget();
    return !main_view_shown_ && client != nullptr && client->isVisible();
}

MainView* CUI_MainFrame::GetMainView() const {
    return main_view_.data();
}

CFGView* CUI_MainFrame::GetConfigView() const {
    return config_view_.data();
}

// Drops whichever view exists, a main view included, before making the new one. So
// ID_BUILD_MAIN_VIEW rebuilds a shown main view from scratch, and two main views never stand side
// by side in the frame.
void CUI_MainFrame::ShowMainView() {
    DropConfigView();
    DropMainView();
    if (app_) {
        auto* view = new MainView(this, app_);
        main_view_ = view;
        setCentralWidget(view);
        // A view that failed to create stays the client and stays in main_view_, so DropMainView
        // still removes it later. It gets no focus proxy, event count or header setting.
        if (!view->Created()) {
            log_error("CUI_MainFrame::ShowMainView() Failed to create main view window\n");
            main_view_shown_ = true;
            return;
        }
    } else {
        setCentralWidget(MakePlainClient(this));
    }
    // Also true with the plain client, which leaves main_view_ null. That is why the other methods
    // test main_view_ in addition to this flag.
    main_view_shown_ = true;
    // The focus given to the frame goes to its client.
    setFocusProxy(centralWidget());
    if (MainView* view = main_view_.data()) {
        // A view made during full screen comes without its header, as the one before it.
        if (full_screen_ && view->Layouts()) view->Layouts()->SetHeaderHidden(true);
        // The status bar counts the markers this view's timeline draws.
        const QPointer<MainView> counted(view);
        // Captures a QPointer, not the plain pointer: should the view be deleted by another way
        // than DropMainView, the count becomes 0 instead of reading a deleted view. A view without
        // a timeline also counts 0.
        displayed_events_ = [counted]() -> int32_t {
            const EventSlateCore* timeline = counted ? counted->Timeline() : nullptr;
            return timeline ? timeline->DrawnMarkerCount() : 0;
        };
        // The layout panel takes the keys (now, or when the frame becomes active).
        if (view->Layouts()) view->Layouts()->setFocus(Qt::OtherFocusReason);
    }
    log_detail("CUI_MainFrame::ShowMainView() Main view window created\n");
}

void CUI_MainFrame::ShowConfigView() {
    // A closing program switches no more.
    if (main_view_ && main_view_->IsClosing()) return;
    // Lives until the method returns, so it covers the teardown of the main view and the building
    // of the pages.
    nvr_WaitConnectionCloseDlg wait(this);
    wait.ShowNow();
    // One configuration view at a time.
    if (g_pCFGView != nullptr) {
        // This check comes before anything is dropped, so after a refusal the main view is still
        // the client and main_view_shown_ still holds.
        log_error("CUI_MainFrame::ShowConfigView() Failed to create config view window\n");
        return;
    }
    // Has to come before DropMainView, which deletes the view that is told here.
    if (main_view_) main_view_->SetSwitching(true);
    DropMainView();
    auto* view = new CFGView(this);
    config_view_ = view;
    setCentralWidget(view);
    // While the pages are made, GetConfigView() already returns the view, but IsConfigViewShown()
    // is still false, since main_view_shown_ changes only afterwards.
    view->CreatePages();
    setFocusProxy(view);
    main_view_shown_ = false;
    // Hides the bar but leaves status_shown_ alone, so the user's choice survives and OnCommand
    // can apply it when the main view returns.
    statusBar()->hide();
    log_detail("CUI_MainFrame::ShowConfigView() Config view window created\n");
}

void CUI_MainFrame::DropConfigView() {
    CFGView* view = config_view_.data();
    if (view == nullptr) return;
    // Cleared before the delete, so code running in the view's destructor gets null from
    // GetConfigView() and not a half-destroyed view. The delete is immediate: callers rely on the
    // view being gone on return.
    config_view_ = nullptr;
    delete view;
}

void CUI_MainFrame::DropMainView() {
    MainView* view = main_view_.data();
    if (view == nullptr) return;
    // The count belonged to the view's timeline.
    displayed_events_ = nullptr;
    // Done while main_view_ is still set, so GetMainView() keeps answering during the shutdown.
    // The pointer is cleared after it and before the delete.
    view->ShutDownAudioWindow();
    main_view_ = nullptr;
    delete view;
}

QAction* CUI_MainFrame::AddCommand(QMenu* menu, const QString& text, uint32_t command) {
    QAction* action = menu->addAction(text);
    // Commands that show or hide something get a check mark; edit commands just act, so they get
    // none. Qt flips the mark itself on a click, and UpdateCommandStates at the end of OnCommand
    // then sets it to the real state.
    action->setCheckable(command == ID_VIEW_FULLSCREEN || command == ID_VIEW_STATUS_BAR ||
                         (MainView::HandlesCommand(command) && !CUI_IsEditCommand(CUI_MainViewCommand(command))));
    QObject::connect(action, &QAction::triggered, this, [this, command] { OnCommand(command); });
    // One action per command: a second menu item with the same id would take this place, and the
    // first would no longer be enabled, disabled or checked.
    actions_[command] = action;
    return action;
}

// The action belongs to the frame, not to a menu, so the key also works while the menu bar is
// hidden or empty. It isn't entered in actions_ and so is never greyed; OnCommand's own check has
// to stop a disabled command.
void CUI_MainFrame::AddShortcut(const QKeySequence& keys, uint32_t command) {
    auto* action = new QAction(this);
    action->setShortcut(keys);
    action->setShortcutContext(Qt::WindowShortcut);
    QObject::connect(action, &QAction::triggered, this, [this, command] { OnCommand(command); });
    addAction(action);
}

// Null for a command that has just a shortcut, and for every command when the menu is disabled, so
// callers must check the result.
QAction* CUI_MainFrame::CommandAction(uint32_t command) const {
    auto it = actions_.find(command);
    return it == actions_.end() ? nullptr : it->second;
}

// Serves two purposes: the grey state of the menu items and the gate at the top of OnCommand. A
// change here therefore also blocks or admits shortcuts and posted commands.
bool CUI_MainFrame::IsCommandEnabled(uint32_t command) const {
    switch (command) {
        case ID_CHANGE_MASTER_SERVER:
        case ID_APP_EXIT:
        case ID_APP_ABOUT:
            return true;
        case ID_VIEW_CONFIGURATION:
            // Switching drops the main view, and with it the panel's export windows: not while
            // one of them is on the screen.
            return main_view_shown_ && !(main_view_ && main_view_->HasVisibleExtraction());
        case ID_VIEW_FULLSCREEN:
        case ID_VIEW_STATUS_BAR:
            return main_view_shown_;
        case ID_VIEW_VIEWING_SCREEN:
            // Not while a save of the configuration runs or a schedule item is edited.
            return !main_view_shown_ && !(config_view_ && config_view_->IsBusy());
        default:
            // The shown view's commands.
            if (!main_view_shown_)
                return config_view_ && config_view_->CommandState(int32_t(command)).enabled;
            return main_view_ && main_view_->IsCommandEnabled(command);
    }
}

// Apart from the frame's two own flags, the answer is the main view's, so all other marks are off
// while the configuration view is shown.
bool CUI_MainFrame::IsCommandChecked(uint32_t command) const {
    if (command == ID_VIEW_FULLSCREEN) return full_screen_;
    if (command == ID_VIEW_STATUS_BAR) return status_shown_;
    return main_view_shown_ && main_view_ && main_view_->IsCommandChecked(command);
}

// setEnabled and setChecked do not emit triggered, so setting the states here cannot run a
// command.
void CUI_MainFrame::UpdateCommandStates() {
    for (auto& [command, action] : actions_) {
        action->setEnabled(IsCommandEnabled(command));
        if (action->isCheckable()) action->setChecked(IsCommandChecked(command));
    }
}

void CUI_MainFrame::SetFrameTitle(const std::u16string& server_name) {
    // An empty name: working without a storage server.
    setWindowTitle(to_qstring(CUI_FrameTitle(!server_name.empty(), server_name)));
}

void CUI_MainFrame::UpdateTitle() {
    if (app_) SetFrameTitle(CUI_TitleServerName(app_->UsesStorageServer(), app_->MasterConnectInfo()));
}

void CUI_MainFrame::OnCommand(uint32_t command) {
    // The ids listed here have no case in IsCommandEnabled and would be judged by the shown view,
    // which need not know them. They are let through, and their branches below check the frame's
    // state where it matters.
    if (!IsCommandEnabled(command) && command != ID_BUILD_MAIN_VIEW && command != ID_ACCEL_ESCAPE &&
        command != ID_ACCEL_FULLSCREEN && command != ID_ACCEL_FULLSCREEN_F11 &&
        command != ID_ACCEL_STATUS_BAR)
        return;
    switch (command) {
        case ID_APP_EXIT:
            (void)CloseFrame();
            break;
        case ID_CHANGE_MASTER_SERVER:
            if (app_) app_->OnChangeMasterServer();
            break;
        case ID_APP_ABOUT:
            // Through the main view, so that it counts as one of its modal dialogs.
            CUI_ShowAboutBox(this, [view = main_view_](QDialog& box) {
                // `view` is a QPointer taken when the command runs; without a main view, as in the
                // configuration view, the box runs by its own exec().
                return view ? view->DoModalTracked(box) : box.exec();
            });
            break;
        case ID_VIEW_CONFIGURATION: {
            if (!main_view_shown_) break;
            // Search Events loses its check mark with the view.
            if (QAction* search = CommandAction(kSearchEventsCommand)) search->setChecked(false);
            // The administration connections end; the configuration view starts its own.
            Admin_Mgr::am_GetInstance()->am_ReleaseAll();
            // The shown layout closes first, with its save question: a cancel keeps the view
            // and the layout as it is.
            if (main_view_ && main_view_->Layouts()) {
                bool asked = false;
                // A cancel still reaches UpdateCommandStates below, which sets the Search Events
                // mark again from the main view's state.
                if (!main_view_->Layouts()->Core().CloseLayout(asked, true)) break;
            }
            ShowConfigView();
            break;
        }
        case ID_VIEW_VIEWING_SCREEN:
            // The configuration's active page asks first; Cancel stays.
            if (config_view_ && config_view_->ApplyActivePage() == 0) break;
            // Viewing Screen is the page's question followed by the same rebuild;
            // ID_BUILD_MAIN_VIEW enters below and so skips the question.
            [[fallthrough]];
        case ID_BUILD_MAIN_VIEW:
            ShowMainView();
            // Brings back the bar that ShowConfigView hid, if the user had it on.
            statusBar()->setVisible(status_shown_);
            break;
        case ID_ACCEL_FULLSCREEN:
        case ID_ACCEL_FULLSCREEN_F11:
        case ID_VIEW_FULLSCREEN:
            ToggleFullScreen();
            break;
        case ID_ACCEL_ESCAPE:
            if (full_screen_) ToggleFullScreen();
            break;
        case ID_ACCEL_STATUS_BAR:
        case ID_VIEW_STATUS_BAR:
            // Ctrl+B's id passes the gate above, so this test is what keeps the bar hidden under
            // the configuration view.
            if (main_view_shown_) ToggleStatusBar();
            break;
        default:
            if (main_view_shown_ && main_view_) (void)main_view_->OnCommand(command);
            if (!main_view_shown_ && config_view_) (void)config_view_->RouteCommand(int32_t(command));
            break;
    }
    UpdateCommandStates();
}

// Entering needs the main view, while leaving works under either view, so nobody is caught in full
// screen after a switch to the configuration.
void CUI_MainFrame::ToggleFullScreen() {
    if (!full_screen_) {
        if (!main_view_shown_) return;
        // True when the window was not maximised before. A window at normal size gives true and is
        // just restored on leaving; a maximised one gives false and is maximised again if the
        // restored geometry did not do it.
        maximised_by_full_screen_ = !isMaximized();
        // Must be taken before showFullScreen(), or the full-screen size would be what is
        // restored.
        saved_geometry_ = saveGeometry();
        if (main_view_ && main_view_->Layouts()) main_view_->Layouts()->SetHeaderHidden(true);
        menuBar()->hide();
        full_screen_ = true;
        showFullScreen();
    } else {
        full_screen_ = false;
        if (main_view_shown_ && main_view_ && main_view_->Layouts()) main_view_->Layouts()->SetHeaderHidden(false);
        // Not a plain show(): with the menu disabled the bar has to stay hidden after full screen
        // too.
        menuBar()->setVisible(menu_enabled_);
        showNormal();
        restoreGeometry(saved_geometry_);
        if (!maximised_by_full_screen_ && !isMaximized()) showMaximized();
    }
}

void CUI_MainFrame::ToggleStatusBar() {
    status_shown_ = !status_shown_;
    // Written to the settings at once, as 1 or 0; the constructor takes any non-zero value as
    // shown.
    if (app_) app_->Settings().ShowStatusbar.store(status_shown_ ? 1 : 0);
    statusBar()->setVisible(status_shown_);
}

void CUI_MainFrame::ApplyMinimumSize() {
    int width = kMinTrackWidth;
    int height = kMinTrackHeight;
    // The option can lower the limit but not raise it: 800 gives min(1065, 800) = 800, 1920 leaves
    // 1065. Zero or less counts as not given.
    if (app_ && app_->Options().window_width > 0) width = std::min(width, app_->Options().window_width);
    if (app_ && app_->Options().window_height > 0) height = std::min(height, app_->Options().window_height);
    setMinimumSize(width, height);
}

QString CUI_MainFrame::PaneText(uint32_t pane) const {
    auto it = panes_.find(pane);
    return it == panes_.end() ? QString() : it->second->text();
}

void CUI_MainFrame::RefreshStatusBar(int64_t now_seconds) {
    // Tested before the throttle, so calls made while there is nothing to refresh do not reach it.
    if (!status_shown_ || !main_view_shown_) return;
    if (!throttle_.ShouldRefresh(now_seconds)) return;
    // Every tile of the shown layout: a live MPEG-4 tile at its session's rate, the others at
    // MaxRate.
    std::vector<CUI_StatusIcon> icons;
    if (main_view_ && main_view_->Layouts()) {
        for (IoPointIcon* tile : main_view_->Layouts()->Core().Tiles()) {
            auto* video = dynamic_cast<VideoInputIcon*>(tile);
            // Tiles that are no VideoInputIcon are entered too, with stream 0. The length of this
            // list is also the video window figure, so four tiles give 4 whatever their kind.
            icons.push_back(CUI_StatusIcon{true, video ? video->GetMpeg4Stream() : 0});
        }
    }
    const double max_rate = app_ ? app_->Settings().MaxRate.load() : 5.0;
    const double rate = CUI_TotalFrameRate(icons, max_rate);
    // Stays 0 when the CPU figures cannot be opened. They are opened and closed again within each
    // refresh.
    int cpu = 0;
    if (CpuUsage_Open()) {
        cpu = CpuUsage_Read();
        CpuUsage_Close();
    }
    // The events the timeline draws, while it is shown.
    const bool timeline_shown = main_view_ && main_view_->IsCommandChecked(678);
    const int32_t events = timeline_shown && displayed_events_ ? displayed_events_() : 0;
    const CUI_StatusTexts texts = CUI_FormatStatus(rate, cpu, int32_t(icons.size()), timeline_shown, events);
    panes_[ID_PANE_FRAME_RATE]->setText(to_qstring(texts.frame_rate));
    panes_[ID_PANE_CPU]->setText(to_qstring(texts.cpu));
    panes_[ID_PANE_VIDEO_WINDOWS]->setText(to_qstring(texts.video_windows));
    panes_[ID_PANE_EVENTS]->setText(to_qstring(texts.events));
}

// CUI_OnDetailsReply decides from the closing flag, `kind` and the server's host; version and name
// are then applied independently. The name goes into the application's connection record first,
// because UpdateTitle builds the title from that record.
void CUI_MainFrame::OnDetailsReply(StorageServer* server, int32_t kind, const std::u16string& name,
                                   int32_t version) {
    if (!server) return;
    const CUI_DetailsReply rule = CUI_OnDetailsReply(closing_, kind, server->GetHost());
    if (rule.store_version) server->SetVersion(version);
    if (rule.rename_title && app_) {
        app_->MasterConnectInfo().name = name;
        UpdateTitle();
    }
}

// close() runs closeEvent before it returns and gives true only if the event was accepted. A
// refused pass and one that waits for the timer both give false.
bool CUI_MainFrame::CloseFrame() {
    return close();
}

void CUI_MainFrame::ShowClosingDialog(bool show) {
    if (!show) {
        closing_dialog_.reset();
        return;
    }
    // Asking again while the box is up keeps the existing one.
    if (closing_dialog_) return;
    // Has no parent, since the frame is already hidden when the box appears and the box must stay
    // visible without it.
    closing_dialog_ = std::make_unique<QDialog>(nullptr, Qt::Dialog);
    closing_dialog_->setObjectName("ClosingDialog");
    closing_dialog_->setWindowTitle(Text(501));
    auto* layout = new QVBoxLayout(closing_dialog_.get());
    auto* text = new QLabel(Text(538), closing_dialog_.get());
    text->setObjectName("1816");
    layout->addWidget(text);
    closing_dialog_->adjustSize();
    // Needs the size set by adjustSize() above. For a free area of 1920x1080 and a box of 200x100,
    // the centres (959,539) and (99,49) put the corner at (860,490).
    if (const QScreen* screen = QApplication::primaryScreen())
        closing_dialog_->move(screen->availableGeometry().center() - closing_dialog_->rect().center());
    closing_dialog_->show();
    // Asks for painting at once: show() does not wait, and the close goes on in the same call
    // before the event loop gets its turn.
    closing_dialog_->repaint();
}

// Carries out one pass of the close. The state is gathered, close_sequence_ decides, and the steps
// it asks for run in the order below. A pass ends by refusing, by starting the timer for another
// pass, or by accepting, which tears down the layout and quits.
void CUI_MainFrame::closeEvent(QCloseEvent* event) {
    // Null while the configuration view is the client, which skips the audio and layout steps.
    MainView* view = main_view_shown_ ? main_view_.data() : nullptr;
    CUI_CloseState state;
    state.config_view_shown = !main_view_shown_;
    state.schedule_edited = config_view_ && config_view_->IsScheduleEdited();
    state.popup_menu_open = QApplication::activePopupWidget() != nullptr;
    state.main_view_shown = main_view_shown_;
    state.main_view_closing = view && view->IsClosing();
    state.audio_window = view && view->AudioWindow() != nullptr;
    // The save question is handed over as a function, so it is asked only if the sequence calls
    // it. Without an application there is nothing to save and it counts as agreed.
    const CUI_ClosePass pass =
        close_sequence_.Pass(state, [this] { return !app_ || app_->SaveAllModified(); });
    if (pass.close_popup_menu) {
        // Looked up again, because the pass may have run the save question since the state was
        // taken and the popup may be gone.
        if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    }
    if (pass.release_administration) {
        Admin_Mgr* admin = Admin_Mgr::am_GetInstance();
        admin->am_ClearPageRegistrations();
        admin->am_ReleaseAll();
    }
    if (pass.outcome == CUI_ClosePass::kRefused) {
        event->ignore();
        return;
    }
    if (pass.show_wait_dialog) {
        // The program's windows go; the closing box stays until the close is done.
        status_timer_.stop();
        hide();
        ShowClosingDialog(true);
    }
    if (pass.shut_audio_window && view) {
        // From now on texts of the stopping tiles are dropped; the audio window goes first, and
        // the next pass comes once it had its second to stop.
        view->SetClosing();
        view->ShutDownAudioWindow();
    }
    if (pass.outcome == CUI_ClosePass::kRetry) {
        // The event is ignored for now, and the timer calls CloseFrame after retry_ms. Meanwhile
        // the event loop runs, and IsCloseWaiting() is true.
        close_timer_.start(pass.retry_ms);
        event->ignore();
        return;
    }
    // Set before the teardown, so a details reply handled from here on is judged as one arriving
    // during the close.
    closing_ = true;
    status_timer_.stop();
    if (pass.discard_layout && view) {
        // Repeated here because a close that had no audio window to shut has not set the flag yet.
        view->SetClosing();
        Admin_Mgr::am_GetInstance()->am_ReleaseAll();
        if (before_discard_) before_discard_();
        // Goes after the administration connections are released and after the test hook, which
        // therefore still sees the layout.
        if (view->Layouts()) view->Layouts()->Core().DiscardLayout();
    }
    ShowClosingDialog(false);
    event->accept();
    // The main window gone ends the program, also when it was hidden.
    QCoreApplication::quit();
}

std::u16string CUI_AboutText() {
    return u"Dudivuz Edero Zazeradu ZD-Mini v2.0 Viewer\r\n2.0.0.86\r\nCopyright (C) the OperatorConsole "
           u"authors";
}

// The box lives on this function's stack, so `run_modal` must return only once the box is closed
// and must not keep the reference.
void CUI_ShowAboutBox(QWidget* parent, const std::function<int(QDialog&)>& run_modal) {
    QDialog box(parent);
    box.setObjectName("CAboutDlg");
    box.setWindowTitle(Text(499));
    auto* layout = new QVBoxLayout(&box);
    auto* edit = new QPlainTextEdit(&box);
    edit->setObjectName("1027");
    edit->setReadOnly(true);
    edit->setPlainText(to_qstring(CUI_AboutText()).replace("\r\n", "\n"));
    layout->addWidget(edit);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &box);
    buttons->setCenterButtons(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &box, &QDialog::accept);
    layout->addWidget(buttons);
    (void)(run_modal ? run_modal(box) : box.exec());
}
