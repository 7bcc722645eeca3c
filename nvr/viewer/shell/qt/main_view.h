// MainView: the operator's working window, the main frame's client while the
// configuration view is not shown. It makes and lays out the camera picker's
// strip at the top, the layout panel with the tiles in the middle and the
// event panel at the bottom, and the floating camera control and audio
// windows; it routes the View and Edit commands to them, and it is the one
// place through which the viewer shows message boxes and modal dialogs, so
// that a closing program can tell they are open. Worker threads hand it error
// texts and lost storage-server connections by posted messages; after a lost
// connection that the operator confirms, the open boxes and dialogs close and
// the frame builds a fresh view.
//
// One main view at a time, reachable through Current() while it exists.
// Everything runs on the UI thread except PostErrorMessage and
// PostConnectionLost, which any thread may call.
//
// The camera picker (CameraPickerPanel, 102 pixels high) shows the model's first location; Camera
// Selector toggles it and stores "ShowCameraSelectorPanel". The view is the layout panel's
// LayoutSlateHost. The event panel gets the layout slate's own LayoutSlatePanelTiles and the
// tracked modal runner; a selected tile gives the timeline its play position and mode (none when
// live) and the play button its face by IsSelectedTileLive; play modes set with audio refresh the
// audio window. The camera control window follows the layout's one selected video tile: bound to
// its camera on the tile's session, with its server's night-mode support; it reports the user's
// operations to this view, lists presets in the application's language, and hands a chosen preset
// on only while the frame shows the configuration view; the tiles reach it through their
// VideoTileWindows (LinkControlWindow). The audio window follows the selection subject.
//
// Messages: 1587 (PostErrorMessage, any thread; dropped while closing); 1588 (PostConnectionLost,
// any thread, dropped while closing): one question at a time, a report arriving while it is up is
// handed back to its reporter, which reports it on the server's next failure; on OK the layout
// selection is cleared, the open boxes end through the UI services' close_message_boxes, a tracked
// save dialog is cancelled and the tracked dialogs shown (as they were before the save dialog was
// cancelled) are rejected from the innermost out; a tracked dialog not shown yet keeps the view;
// otherwise CCanvasUIApp::RestartMainView once every box and tracked dialog has unwound. 1589: a
// tile's camera information changed: the selection is told again, only for a tile still on the
// slate.
//
// GetCoveredPercent answers -1 until every floating window exists (control, audio, event search,
// live events log); CoveredShare counts the visible floating windows and tracked dialogs.
// OnEventCallback brings an IoPoint's tile forward or adds it (ShowIoPoint) and hands the time to
// the event panel. Made, the view connects the model's event managers
// (ConfigSystem::ConnectEventManagers) and resets the timeline to now (TimelineMgr::Reset); the
// live events log watches the storage servers' connections and posts 1588 once per outage; gone,
// the view destroys the search window and the live log, then disconnects the event managers.
#pragma once

#include <QPointer>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "nvr/viewer/foundation/slate/geometry.h"
#include "nvr/viewer/layouts/layout_slate_core.h"
#include "nvr/viewer/shell/main_view_rules.h"

struct LayoutDialogServices;

class CAudioControlWindow;
class CCanvasUIApp;
class CameraPickerPanel;
class EventPanel;
class EventPanelTiles;
class EventListHost;
class EventSearchDlg;
class EventSlateCore;
class EventTimelineHost;
class IoPoint;
class LayoutPanel;
class LiveEventsLogWindow;
class MN_CameraControlWindow;
class QDialog;
class TileSelectionFollower;

// Messages posted to the main view.
inline constexpr uint32_t kMainViewErrorText = 1587;        // payload: the text
inline constexpr uint32_t kMainViewConnectionLost = 1588;   // payload: the text, the drop hook
inline constexpr uint32_t kMainViewTileInfoChanged = 1589;  // wparam: the tile
// Child ids.
inline constexpr int32_t kMainViewPickerId = 59648;
inline constexpr int32_t kMainViewLayoutPanelId = 59649;
inline constexpr int32_t kMainViewEventPanelId = 59650;

class MainView : public QWidget, private LayoutSlateHost {
  public:
    // The camera picker's strip height.
    static constexpr int kTopStrip = 102;

    // Makes the view and its windows in their order; `app` may be null (no
    // settings, no storage server). Created() tells whether every window came.
    MainView(QWidget* parent, CCanvasUIApp* app);
    ~MainView() override;
    // The main view while it exists (UI thread).
    static MainView* Current();
    bool Created() const { return created_; }

    // ---- posted from any thread ----
    // Copies the text and posts it to the current main view; false (the text
    // dropped) while closing or when there is no main view.
    static bool PostErrorMessage(std::u16string_view text);
    // A storage server's connection was lost: copies the text (the question
    // shown) and posts it to the current main view; false (dropped) while
    // closing or when there is no main view. While another lost-connection
    // question is up the report is not asked: `dropped` runs instead (UI
    // thread), so that its reporter can report it again.
    static bool PostConnectionLost(std::u16string_view text, std::function<void()> dropped = nullptr);

    // ---- message boxes and modal dialogs ----
    int ShowMessage(std::u16string_view text, uint32_t type, uint32_t help_id);
    int ShowMessage(std::u16string_view text, uint32_t type) override { return ShowMessage(text, type, 0); }
    bool IsMessageBoxOpen() override { return box_depth_ != 0; }
    // The plain message box of the main window (the application's caption, owned by no tracked
    // dialog), counted in the open depth as ShowMessage: the text of string `id`, or `text`.
    int MessageBoxById(uint32_t id, uint32_t type);
    int MessageBoxByText(std::u16string_view text, uint32_t type);
    // Runs the dialog modally, tracked while it runs; its result.
    int DoModalTracked(QDialog& dialog);
    // Some tracked dialog is not on the screen yet.
    bool IsModalDialogPending() override;
    // Whether the shown layout may be left (the program closes or the view is rebuilt): the save
    // question on a changed layout; false when the operator cancelled.
    bool QueryCloseLayout();

    // ---- the floating windows over a screen rectangle ----
    // The share (percent) of whole 32 x 24 cells of `rect` that a visible
    // floating window or tracked dialog covers; -1 while one of the floating
    // windows (control, audio, event search, live events log) does not exist.
    int32_t GetCoveredPercent(const SaRect& rect) const;
    // The same share over the floating windows that exist, without the rule
    // above.
    int32_t CoveredShare(const SaRect& rect) const;

    // ---- the callbacks of the event lists ----
    static int OnEventCallback(MainView* view, IoPoint* point, const int64_t* time);
    void RefreshEventPanel();
    bool IsShowingItem(uint64_t id) const;
    bool SequenceContainsLayout(uint64_t id) const;

    // ---- the frame's flags ----
    // One way: from now on error texts are dropped.
    void SetClosing();
    bool IsClosing() const;
    void SetSwitching(bool switching) { switching_ = switching; }

    // ---- commands ----
    // Whether the view answers the id at all.
    static bool HandlesCommand(uint32_t id) { return CUI_MainViewCommand(id) != CUI_ViewCommand::kNone; }
    bool IsCommandEnabled(uint32_t id) const;
    bool IsCommandChecked(uint32_t id) const;
    // Runs an enabled command; false when it is not the view's or disabled.
    bool OnCommand(uint32_t id);
    // One of the event panel's export windows is on the screen (the view must not go meanwhile).
    bool HasVisibleExtraction() const;
    // The layout panel between the strip and the event panel.
    void LayoutPanels();

    // ---- the windows ----
    CameraPickerPanel* Picker() const { return picker_; }
    LayoutPanel* Layouts() const { return layouts_; }
    EventPanel* Events() const { return events_; }
    LiveEventsLogWindow* LiveLog() const;
    // The event panel's timeline (null while it does not exist).
    EventSlateCore* Timeline() const;
    MN_CameraControlWindow* ControlWindow() const;
    CAudioControlWindow* AudioWindow() const;
    EventSearchDlg* SearchWindow() const;
    // The audio window's shutdown (the frame's close); the window is then forgotten.
    void ShutDownAudioWindow();

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void customEvent(QEvent* event) override;

  private:
    // LayoutSlateHost
    bool IsAdministrator() override;
    bool UsesStorageServer() override { return uses_storage_server_; }
    void ResetEventViewsForLayout() override;
    void RegisterIoPoint(const IoPointer& point) override;
    void UnregisterIoPoint(const IoPointer& point) override;
    void OnTileSelectionChanged(VideoInputIcon* tile, int64_t time, bool live) override;
    void NotifyAudioWindow(Camera* camera) override;
    int32_t CoveredPercent(const SaRect& screenRect) override { return GetCoveredPercent(screenRect); }
    bool PostSelectionRefresh(IoPointIcon* tile) override;
    void ShowErrorText(const std::u16string& text) override { (void)PostErrorMessage(text); }
    bool RunSaveLayoutDialog(Layout& copy) override;
    bool RunCustomGridDialog(int32_t& width, int32_t& height) override;
    void RunOrganizeDialog() override;
    LayoutSequence* RunSequenceDialog(LayoutSequence* sequence) override;
    void EndCameraPickerDrag() override;

    // The services of the layout tree's dialogs over this view and the slate; their parent.
    LayoutDialogServices LayoutDialogServicesForSlate();
    QWidget* SlateDialogParent();
    bool Create();
    void ShowFirstLayout();
    void CreateFloatingWindows();
    // The live events log with its hooks into the view (an activated entry, pop-ups, reports).
    void CreateLiveEventsLog();
    // The lists' host, made on first use.
    EventListHost* ListHost();
    void OnErrorText(const std::u16string& text);
    struct LostConnectionReport {
        std::u16string text;
        std::function<void()> dropped;
    };
    void OnConnectionLost(const LostConnectionReport& report);
    // A confirmed lost connection rebuilds the view once no box or tracked
    // dialog of it is running any more (their loops are on the stack).
    void RestartWhenUnwound();
    void OnTileInfoChanged(IoPointIcon* tile);
    bool WindowExists(CUI_ViewCommand command) const;

    CCanvasUIApp* app_;
    bool uses_storage_server_ = false;
    bool created_ = false;
    bool switching_ = false;
    int box_depth_ = 0;
    // The lost-connection question is up, or its answer waits for the boxes
    // and dialogs to unwind before the view is rebuilt: further losses wait
    // for the new view.
    bool lost_connection_ = false;
    bool restart_pending_ = false;
    std::vector<QPointer<QDialog>> tracked_;
    CameraPickerPanel* picker_ = nullptr;
    LayoutPanel* layouts_ = nullptr;
    EventPanel* events_ = nullptr;
    std::unique_ptr<EventPanelTiles> event_tiles_;
    // The timeline's view of the layout slate; it outlives the panel.
    std::unique_ptr<EventTimelineHost> timeline_host_;
    QPointer<MN_CameraControlWindow> control_;
    std::unique_ptr<TileSelectionFollower> control_follower_;
    QPointer<CAudioControlWindow> audio_;
    QPointer<EventSearchDlg> search_;
    // What the search's and the live log's lists show of a camera and a time; outlives both.
    std::unique_ptr<EventListHost> list_host_;
    // The live events log: made with the view, destroyed with it before the event managers let go.
    QPointer<LiveEventsLogWindow> live_log_;
    bool floating_restacked_ = false;  // the floating windows shown again over the shown frame
};
