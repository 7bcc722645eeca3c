// CCFG_PS_CameraSummaryPage: the "Camera Summary" page of the configuration sheet (template
// 147): the storage servers, locations and zones on the left, the camera servers with their
// recording state on the right, both over one zone and server document, and Save Changes,
// Discard Changes and Display Storage Server Summary below.
//
// While active it keeps three polls registered with the administration client ("redetails",
// "camsvrdetails", "cameradetails" on every storage server) and takes their replies into the
// working configuration (and, where camera servers come or go, the model); Save sends the
// queued camera-server operations one at a time and waits for the last reply. The replies come
// back as posted messages 1796..1803 carrying an AdminReplyMessage; the callbacks run on the
// connections' workers and only post. A failed poll shows one box per storage server and
// failure until a success re-arms it. UI thread only, but the callbacks.
//
// The camera-server buttons run the add/edit dialog (CCFG_PS_CS_AddNewCameraDlg) and "Search
// Results" (CCFG_PS_CS_FindCameraDlg) modally over the page, with the document as their
// owner; `SetDialogs` puts other dialogs in (tests).
//
// Keyboard: Tab on the last enabled button (Discard while Save is enabled, else the summary
// button), or any Tab on the buttons while neither Save nor the summary button is enabled, is
// 1280 from the page: the focus goes to the left pane's tabs; Tab there goes to the detail
// view's "Find Camera Servers", Tab in its list is 1280 from the detail view: the focus goes to
// the configuration sheet's tabs. Enter in either pane is the page's first (its focused or
// default button). Commands go to the active pane (the one that had the focus last, first the
// left one), then to the page's own (1106, 1109, 1805 as their buttons).
#pragma once

#include <map>
#include <memory>
#include <utility>

#include "nvr/viewer/camera/kxc_search_camera.h"
#include "nvr/viewer/config/servers/server_merge.h"
#include "nvr/viewer/config/servers/zone_server_doc.h"
#include "nvr/viewer/config/view/qt/config_page.h"
#include "platform/ui/command_router.h"
#include "platform/ui/ui_services.h"

class Admin_Connect;
class CCFG_PS_CS_SC_ZoneServerDetailView;
class CCFG_PS_CS_SC_ZoneServerView;
class CCFG_PS_CS_SummaryDisplayDlg;
class QPushButton;
class QRect;
class QSplitter;
struct AdminReplyMessage;

inline constexpr uint32_t IDD_CFG_CAMERA_SUMMARY = 147;
inline constexpr int IDC_CFG_SUMMARY_SAVE = 1106;
inline constexpr int IDC_CFG_SUMMARY_DISCARD = 1109;
inline constexpr int IDC_CFG_SUMMARY_DISPLAY = 1805;
// Posted to the page: the left pane's list (1537) and tree (1536) and the detail list (1408)
// filled again from the working configuration.
inline constexpr uint32_t CFGM_REFILLSERVERLIST = 1537;
inline constexpr uint32_t CFGM_RESYNCTREE = 1536;
inline constexpr uint32_t CFGM_REFRESHDETAIL = 1408;

class CCFG_PS_CameraSummaryPage : public CFG_ConfigPage,
                                  public ZoneServerHost,
                                  public ZoneServerViews,
                                  public CFG_MergeHost {
  public:
    explicit CCFG_PS_CameraSummaryPage(QWidget* parent = nullptr);
    ~CCFG_PS_CameraSummaryPage() override;

    int32_t QuerySaveChanges() override;
    void SetModified() override;
    bool IsModified() const { return modified_; }

    // The view's refresh: the document's selection of storage server, location and zone goes.
    void ClearSelection();
    // Message 3331: the first storage server of the working configuration is selected again.
    void SelectFirstStorageServer();

    CCFG_PS_CS_SC_ZoneServerDoc& Document() { return *doc_; }
    // The dialogs the document runs (null: the page's own).
    void SetDialogs(ZoneServerDialogs* dialogs);
    // Where "Search Results" searches (default: the LAN).
    void SetSearchNetwork(kxc_SearchNetwork network);
    CCFG_PS_CS_SC_ZoneServerView* GetZoneServerView() const { return left_; }
    CCFG_PS_CS_SC_ZoneServerDetailView* GetDetailView() const { return detail_; }
    CCFG_PS_CS_SummaryDisplayDlg* SummaryDialog() const { return summary_.get(); }
    QPushButton* SaveButton() const { return save_; }
    QPushButton* DiscardButton() const { return discard_; }
    QPushButton* SummaryButton() const { return display_; }

    // A command routed as the configuration view does: the active pane first, then the page.
    bool RouteCommand(int32_t command);
    platform::ui::CommandState RoutedCommandState(int32_t command) const;
    // The pane commands go to first.
    QWidget* GetActivePane() const { return active_pane_; }

    void OnSaveChanges();
    void OnDiscardChanges();
    void OnDisplaySummary();
    // The three polls registered (then every connection woken).
    void RegisterDetailRequests();
    // The callbacks (a connection's worker): detail replies but kind 1, and every save reply,
    // posted to the page's window (`page`). 1: the document went with the record.
    static int DetailReplyCallback(Admin_Connect* owner, void* page, void* argument, int32_t kind, int32_t value,
                                   NvrDocument* doc, uint32_t message);

  protected:
    bool OnSetActive() override;
    bool OnKillActive() override;
    void customEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    class PageDialogs;
    void OnDetailReply(uint32_t message, AdminReplyMessage& reply);
    void OnSaveReply(uint32_t message, AdminReplyMessage& reply);
    void ReportRequestError(StorageServer* server, int32_t kind, int32_t code, uint32_t prefix);
    void DecideDefaultButton();
    void RefillViews();
    void OnFocusNext(platform::ui::WindowHandle from);
    // Enter from a pane: the page's focused or default button.
    bool PreTranslateKey(int key);
    // The panel around the panes and its title strip (page coordinates).
    QRect PanelRect() const;

    // ZoneServerHost
    bool UsesStorageServer() const override;
    bool SendRequest(StorageServer* target, NvrDocumentPtr doc, CFG_CamsvrAction action,
                     CameraServer* server) override;
    void ReportSaveFailure(StorageServer* target, CameraServer* server, int32_t kind, int32_t code) override;
    void MergeSaveReply(StorageServer* target, const NvrDocument& doc) override;
    uint32_t CommitWorkingConfig() override;
    void ResetWaitEvent() override;
    void PostRefreshAfterFailedSave() override;
    void PostSelectFirstStorageServer(uint32_t message) override;
    void PostSaveEnd(uint32_t message) override;
    void ReleaseConnection(StorageServer* server) override;
    void Reconnect(StorageServer* server) override;
    std::u16string LoginUser() const override;
    std::u16string LoginPassword() const override;
    // ZoneServerViews
    void RefreshDetail() override;
    void UpdateDetailRows(StorageServer* server) override;
    void RemoveServerRows(CameraServer* server) override;
    CameraServer* SelectedCameraServer() const override;
    void ClearLocationTree() override;
    void RefreshLocationTree() override;
    void ClearServerList() override;
    void RefreshServerList() override;
    void UpdateServerListItem(StorageServer* server) override;
    void SetSummaryButton(bool enabled, bool details_pending) override;
    // CFG_MergeHost
    ConfigSystem* Model() override;
    void RefreshCameraThumbnail(const StorageServer& server, Camera& camera) override;
    bool IsModelChanged() const override;
    void SetModelChanged(bool changed) override;
    bool SaveModel(bool& refused) override;
    void ReportModelNewer() override;
    std::u16string MasterName() const override;
    void SetMasterName(const std::u16string& name) override;
    void ReloadDetailView() override;
    void CameraStatesChanged(StorageServer* server) override;

    std::unique_ptr<CCFG_PS_CS_SC_ZoneServerDoc> doc_;
    std::unique_ptr<PageDialogs> own_dialogs_;
    QSplitter* splitter_;
    CCFG_PS_CS_SC_ZoneServerView* left_;
    CCFG_PS_CS_SC_ZoneServerDetailView* detail_;
    std::unique_ptr<CCFG_PS_CS_SummaryDisplayDlg> summary_;
    QPushButton* display_;
    QPushButton* save_;
    QPushButton* discard_;
    QWidget* active_pane_ = nullptr;
    platform::ui::CommandRouter own_commands_;
    bool modified_ = false;
    bool details_pending_ = true;
    bool model_changed_ = false;  // without an application
    kxc_SearchNetwork search_network_;
    // The last failure shown per storage server (kind, code): a poll failing again shows nothing.
    std::map<const StorageServer*, std::pair<int32_t, int32_t>> last_error_;
};
