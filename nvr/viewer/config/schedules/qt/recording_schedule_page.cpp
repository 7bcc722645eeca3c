// The Recording Schedules page (see recording_schedule_page.h).
#include "nvr/viewer/config/schedules/qt/recording_schedule_page.h"

#include <algorithm>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>

#include "nvr/viewer/config/scheduleitem/qt/schedule_item_dlg.h"
#include "nvr/viewer/config/schedules/qt/rec_summary_dialog.h"
#include "nvr/viewer/config/schedules/qt/schedule_ctrl.h"
#include "nvr/viewer/config/schedules/qt/schedule_slate.h"
#include "nvr/viewer/config/schedules/schedule_documents.h"
#include "nvr/viewer/config/view/admin_reply_message.h"
#include "nvr/viewer/config/view/admin_request_error.h"
#include "nvr/viewer/config/view/config_strings.h"
#include "nvr/viewer/config/view/config_view_rules.h"
#include "nvr/viewer/config/view/qt/admin_reply_post.h"
#include "nvr/viewer/config/view/qt/cfg_view.h"
#include "nvr/viewer/config/view/working_config.h"
#include "nvr/viewer/model/admin/admin_client.h"
#include "nvr/viewer/model/config/config_system.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/servers/storage_server.h"
#include "nvr/viewer/shell/canvas_ui_app.h"
#include "nvr/viewer/shell/master_server_list.h"
#include "platform-qt/posted_message.h"
#include "platform/ui/ui_services.h"

namespace {

// Runs the page where a storage server's recording schedules are shown, edited and saved. Choosing
// a server points the schedule control at it and queues fetches; replies arrive on a connection's
// worker, are posted to the page, and are handled in customEvent on the UI thread. Edits collect
// in the control's document, which sends them through QueueScheduleRequest and gets the replies
// back. The configuration view, when there is one, supplies the lock, the wait dialog and the
// refresh of other pages. Connections must be made before the first fetch and released after the
// last awaited reply.
constexpr int kViewTop = 50;
constexpr int kViewBottom = 40;
constexpr int kCtrlLeft = 15;

QString Q(const std::u16string& text) {
    return QString::fromStdU16String(text);
}

// A request's completion: its reply posted to the page (kind 1 too for a change, so every
// change ends in one handled reply), the request freed.
struct PagePost {
    platform::ui::WindowHandle page;
    uint32_t message;
    // Says whether a request that was never sent is reported too. Fetches drop such a reply;
    // changes need it, because the save waits for it.
    bool postAbandoned;
};

// Runs on the worker, so it touches no widget and carries just the page's window handle. Returns 0
// when the reply is dropped.
int PostReply(const PagePost& post, Admin_Connect* owner, void* argument, int32_t kind, int32_t value,
              NvrDocument* doc) {
    if (kind == ADMIN_NOT_SENT && !post.postAbandoned) return 0;
    return CFG_PostAdminReply(post.page, post.message, owner, argument, kind, value, doc);
}

}  // namespace

// Builds the controls with their template ids. The schedule control must exist before the item
// dialog runner is set, since the runner goes straight into the control's document.
CCFG_PS_RecordingSchedulePage::CCFG_PS_RecordingSchedulePage(QWidget* parent)
    : CFG_ConfigPage(IDD_CFG_RECORDING_SCHEDULES, IDS_CFG_RECORDING_SCHEDULES, parent) {
    setObjectName("CCFG_PS_RecordingSchedulePage");
    auto* caption = new QLabel("Storage Server :", this);
    caption->setGeometry(28, 16, 100, 18);
    servers_ = CFG_Named(new QComboBox(this), kCfgStorageServerCombo);
    servers_->setGeometry(140, 13, 174, 22);
    normal_radio_ = CFG_Named(new QRadioButton("Normal Schedule", this), 1255);
    special_radio_ = CFG_Named(new QRadioButton("Special Day Schedule", this), 1256);
    normal_radio_->hide();
    special_radio_->hide();
    summary_ = CFG_Named(new QPushButton("Display Record Settings Summary", this), kCfgSummaryButton);
    save_ = CFG_Named(new QPushButton("Save Schedule", this), kCfgSaveScheduleButton);
    discard_ = CFG_Named(new QPushButton("Discard Changes", this), kCfgDiscardScheduleButton);
    // The template's widths, wider where this system's font needs it for the whole text.
    summary_->setFixedSize(std::max(180, summary_->sizeHint().width()), 28);
    save_->setFixedSize(std::max(116, save_->sizeHint().width()), 28);
    discard_->setFixedSize(std::max(116, discard_->sizeHint().width()), 28);
    summary_->setDefault(true);
    EnableSaveButtons(false);
    normal_view_ = new QWidget(this);
    normal_view_->setObjectName("CCFG_PS_NormalView");
    // Takes the page by reference, which is why the destructor removes the control itself.
    ctrl_ = new CCFG_PS_RS_ScheduleCtrl(*this, *this, *CFG_GetConfigSystem(), GetModelConfigSystem(),
                                        normal_view_);
    summary_dialog_ = new CCFG_PS_RS_RecSummaryDlg(this);
    // The lambda reads server_version_ when a dialog is opened, so it sees the version from the
    // latest details reply and not the value at construction.
    SetItemDialogRunner(CFG_ScheduleItemDialogRunner(this, [this] { return server_version_; }));
    // The window's edit commands go to the slate: Delete takes its selection, the others stay
    // disabled there.
    for (int32_t id : {SA_ID_EDIT_DELETE, SA_ID_EDIT_CUT, SA_ID_EDIT_COPY, SA_ID_EDIT_PASTE, SA_ID_EDIT_SELECT_ALL})
        Commands().add(
            id,
            [this](int32_t command) {
                // The control is null once destruction has begun, and a command may still be asked
                // for its state.
                if (ctrl_) (void)ctrl_->GetScheduleSlate()->ExecuteCommand(command);
            },
            [this](int32_t command, platform::ui::CommandState& state) {
                state = ctrl_ ? ctrl_->GetScheduleSlate()->CommandState(command) : platform::ui::CommandState{false, false};
            });
    connect(save_, &QPushButton::clicked, this, [this] { OnSaveSchedule(); });
    connect(discard_, &QPushButton::clicked, this, [this] { OnDiscardChanges(); });
    connect(summary_, &QPushButton::clicked, this, [this] { OnDisplaySummary(); });
    // The activated signal comes from the user's choice and not from setCurrentIndex, so filling
    // the list has to show its first server by its own call.
    connect(servers_, &QComboBox::activated, this,
            [this](int) { ShowStorageServer(GetSelectedStorageServer()); });
}

CCFG_PS_RecordingSchedulePage::~CCFG_PS_RecordingSchedulePage() {
    // The control's slate draws under the view's lock and its document reaches this page.
    delete ctrl_;
    ctrl_ = nullptr;
}

bool CCFG_PS_RecordingSchedulePage::IsScheduleEdited() const {
    return ctrl_ != nullptr && ctrl_->GetDocument().IsEditorOpen();
}

void CCFG_PS_RecordingSchedulePage::SetItemDialogRunner(ScheduleItemDialogRunner runner) {
    ctrl_->GetDocument().SetItemDialogRunner(std::move(runner));
}

// ---- layout ----

void CCFG_PS_RecordingSchedulePage::resizeEvent(QResizeEvent* event) {
    CFG_ConfigPage::resizeEvent(event);
    const int r = width();
    const int b = height();
    // The buttons are placed from the right edge leftwards, each from the one before. With a width
    // of 700 and template sizes, discard lands at 556, save at 430 and summary at 184.
    discard_->move(r - 28 - discard_->width(), b - 34);
    save_->move(discard_->x() - 10 - save_->width(), b - 34);
    summary_->move(save_->x() - 66 - summary_->width(), b - 34);
    // At a height of 500 the view takes 50 to 460 and the buttons start at 466. The lower bound of
    // 0 covers a page smaller than its margins.
    normal_view_->setGeometry(0, kViewTop, r, std::max(0, b - kViewTop - kViewBottom));
    ctrl_->setGeometry(kCtrlLeft, 0, std::max(0, r - kCtrlLeft), normal_view_->height());
}


// ---- servers and fetching ----

void CCFG_PS_RecordingSchedulePage::FillStorageServerList() {
    servers_->clear();
    // A null server still gets an entry, with an empty name, so that positions in the box and in
    // the server list stay equal; GetSelectedStorageServer relies on that.
    for (const StorageServer* server : CFG_GetConfigSystem()->GetStorageServers())
        servers_->addItem(Q(server ? server->GetName() : std::u16string()));
    if (servers_->count() > 0) servers_->setCurrentIndex(0);
    ShowStorageServer(GetSelectedStorageServer());
}

StorageServer* CCFG_PS_RecordingSchedulePage::GetSelectedStorageServer() const {
    const int index = servers_->currentIndex();
    const auto& list = CFG_GetConfigSystem()->GetStorageServers();
    // An empty box has index -1, and the list is read afresh here, so it may be shorter than when
    // the box was filled.
    if (index < 0 || size_t(index) >= list.size()) return nullptr;
    return list[size_t(index)];
}

bool CCFG_PS_RecordingSchedulePage::HasChangesInFlight(const StorageServer& server) const {
    return ctrl_->GetDocument().HasChangesForServer(server);
}

void CCFG_PS_RecordingSchedulePage::PointControlAt(StorageServer* server) {
    // Without a view there is no lock to take, and the empty lock object does nothing when it goes
    // out of scope. With one, the lock is held while the control changes server, since drawing
    // uses the same lock.
    std::unique_lock<std::recursive_mutex> lock;
    if (g_pCFGView) lock = std::unique_lock(g_pCFGView->GetLock());
    ctrl_->SetStorageServer(server);
}

// A null server empties the control's pointer and fetches nothing. Both fetches are asynchronous,
// so the control first shows what the working configuration already holds.
void CCFG_PS_RecordingSchedulePage::ShowStorageServer(StorageServer* server) {
    PointControlAt(server);
    if (!server) return;
    // While changes for this server are still under way, its schedule is not fetched, as the reply
    // could replace what they are working on. The details carry no schedule and are asked for
    // regardless.
    if (!HasChangesInFlight(*server))
        (void)QueueFetch(*server, "scheddetails", &ScheduleDetailsReplyCallback);
    (void)QueueFetch(*server, "redetails", &ServerDetailsReplyCallback);
}

// Returns false when there is no connection or the queue refuses; no callback is then expected.
// The connection taken here is given back on both paths after it was found.
bool CCFG_PS_RecordingSchedulePage::QueueFetch(StorageServer& server, const char* action,
                                               int (*callback)(Admin_Connect*, void*, void*, int32_t, int32_t,
                                                               NvrDocument*)) {
    Admin_Mgr* admin = Admin_Mgr::am_GetInstance();
    Admin_Connect* connection = admin->am_GetConnection(&server);
    if (!connection) return false;
    auto* request = new Admin_Request("RE_Get.fcgi", action, connection);
    // The request is its own callback argument: once queued it belongs to the callback, which
    // deletes it.
    request->SetCallback(callback, platform::qt::window_handle(this), request);
    const bool queued = connection->ac_Queue(request);
    // A refused request gets no callback to free it, so it is freed here.
    if (!queued) delete request;
    admin->am_Release(connection);
    return queued;
}

// Sends one change or deletion with its document. If no connection is found, doc still owns the
// document and frees it on return; after that point the request has it.
bool CCFG_PS_RecordingSchedulePage::QueueScheduleRequest(StorageServer& server, const char* action,
                                                         NvrDocumentPtr doc, ScheduleRequest which) {
    Admin_Mgr* admin = Admin_Mgr::am_GetInstance();
    Admin_Connect* connection = admin->am_GetConnection(&server);
    if (!connection) return false;
    auto* request = new Admin_Request("RE_Set.fcgi", action, connection, doc.release());
    // Deletions and changes get different callbacks so that the reply arrives as a different
    // message, which tells the document what kind of request it answers.
    request->SetCallback(
        which == ScheduleRequest::kDelete ? &ScheduleDeleteReplyCallback : &ScheduleChangeReplyCallback,
        platform::qt::window_handle(this), request);
    const bool queued = connection->ac_Queue(request);
    if (!queued) delete request;
    admin->am_Release(connection);
    return queued;
}

// ---- the reply callbacks (a connection's worker) ----

int CCFG_PS_RecordingSchedulePage::ScheduleDetailsReplyCallback(Admin_Connect* owner, void* page,
                                                                void* request, int32_t kind, int32_t value,
                                                                NvrDocument* doc) {
    // The callback owns the request from the moment it was queued. The page pointer is a window
    // handle and is not dereferenced here.
    delete static_cast<Admin_Request*>(request);
    return PostReply({static_cast<platform::ui::WindowHandle>(page), CFGM_SCHEDULEDETAILS, false}, owner,
                     nullptr, kind, value, doc);
}

int CCFG_PS_RecordingSchedulePage::ScheduleChangeReplyCallback(Admin_Connect* owner, void* page,
                                                               void* request, int32_t kind, int32_t value,
                                                               NvrDocument* doc) {
    delete static_cast<Admin_Request*>(request);
    // An unsent change is posted as well, so that the save's count of replies comes out right.
    return PostReply({static_cast<platform::ui::WindowHandle>(page), CFGM_SCHEDULECHANGED, true}, owner,
                     nullptr, kind, value, doc);
}

int CCFG_PS_RecordingSchedulePage::ScheduleDeleteReplyCallback(Admin_Connect* owner, void* page,
                                                               void* request, int32_t kind, int32_t value,
                                                               NvrDocument* doc) {
    delete static_cast<Admin_Request*>(request);
    return PostReply({static_cast<platform::ui::WindowHandle>(page), CFGM_SCHEDULEDELETED, true}, owner,
                     nullptr, kind, value, doc);
}

int CCFG_PS_RecordingSchedulePage::ServerDetailsReplyCallback(Admin_Connect* owner, void* page, void* request,
                                                              int32_t kind, int32_t value, NvrDocument* doc) {
    delete static_cast<Admin_Request*>(request);
    return PostReply({static_cast<platform::ui::WindowHandle>(page), CFGM_SERVERDETAILS, false}, owner,
                     nullptr, kind, value, doc);
}

// ---- the replies (UI thread) ----

void CCFG_PS_RecordingSchedulePage::customEvent(QEvent* event) {
    platform::qt::PostedMessageEvent* posted = platform::qt::PostedMessageEvent::from(event);
    if (posted == nullptr) {
        CFG_ConfigPage::customEvent(event);
        return;
    }
    // The record goes with the message, read or not.
    AdminReplyMessage* reply = CFG_AdminReplyOf(posted->message());
    if (reply == nullptr) return;
    switch (posted->message().message) {
        case CFGM_SCHEDULEDETAILS:
            switch (CFG_OnScheduleDetails(*reply, CFG_CurrentTourSpeeds())) {
                case ScheduleDetailsOutcome::kApplied:
                    // The control is rebuilt from the applied schedules before the next waiting
                    // change is sent.
                    ctrl_->RebuildSchedule();
                    (void)SaveSchedules();
                    break;
                case ScheduleDetailsOutcome::kFailed:
                    ShowFetchError(*reply);
                    break;
                case ScheduleDetailsOutcome::kIgnored:
                    break;
            }
            break;
        case CFGM_SCHEDULECHANGED:
        case CFGM_SCHEDULEDELETED:
            // The view is told first, then the document, which may send a further change or show
            // an error from within its handling.
            if (g_pCFGView) g_pCFGView->NoteSaveReply();
            ctrl_->GetDocument().HandleChangeReply(posted->message().message == CFGM_SCHEDULEDELETED
                                                       ? ScheduleRequest::kDelete
                                                       : ScheduleRequest::kChange,
                                                   *reply);
            break;
        case CFGM_SERVERDETAILS:
            // A reply from a closing connection, a failure or one with no document keeps the last
            // known version.
            if (!reply->IsClosing() && reply->kind == ADMIN_DONE && reply->document) {
                server_version_ = reply->document->general.sscver;
                // A hidden summary needs no figures: Initialise would clear them when it next
                // runs.
                if (summary_dialog_->isVisible()) summary_dialog_->SetServerDetails(reply->document->general);
            }
            break;
        default:
            break;
    }
}

// ---- saving and discarding ----

void CCFG_PS_RecordingSchedulePage::EnableSaveButtons(bool on) {
    save_->setEnabled(on);
    discard_->setEnabled(on);
    if (on) {
        save_->setDefault(true);
        summary_->setDefault(false);
    } else {
        save_->setDefault(false);
        discard_->setDefault(false);
        summary_->setDefault(true);
    }
}

void CCFG_PS_RecordingSchedulePage::SetModified() {
    modified_ = true;
    EnableSaveButtons(true);
}

// Starts the sending and returns without waiting for a reply. The changes themselves stay in the
// document, so clearing modified_ loses none of them.
int32_t CCFG_PS_RecordingSchedulePage::SaveSchedules() {
    modified_ = false;
    ctrl_->GetDocument().SendNextChange();
    return 1;
}

void CCFG_PS_RecordingSchedulePage::OnSaveSchedule() {
    // An open item editor works on the same document, so saving waits until it is closed;
    // discarding has the same rule.
    if (IsScheduleEdited()) return;
    // Read before the buttons are disabled, because disabling a focused button moves the focus.
    QWidget* focused = focusWidget();
    EnableSaveButtons(false);
    if (SaveSchedules() == 0) {
        EnableSaveButtons(true);
        return;
    }
    if (g_pCFGView) (void)g_pCFGView->ShowWaitDialog();
    // The two buttons are now disabled and cannot take the focus back, so it goes to the server
    // box.
    if (focused == nullptr || focused == save_ || focused == discard_) focused = servers_;
    focused->setFocus();
}

void CCFG_PS_RecordingSchedulePage::OnDiscardChanges() {
    if (IsScheduleEdited()) return;
    EnableSaveButtons(false);
    servers_->setFocus();
    RefreshViews(true);
}

// The order matters: pending changes are dropped first, then the working configuration is made
// again, then the control is pointed at the new server object. refetch adds a query to the server;
// without it the control uses the fresh copy alone.
void CCFG_PS_RecordingSchedulePage::RefreshViews(bool refetch) {
    modified_ = false;
    EnableSaveButtons(false);
    ctrl_->GetDocument().ClearChanges();
    if (g_pCFGView) {
        // The view is given this page as the one that asked; with no view the configuration is
        // copied here directly.
        g_pCFGView->RefreshPages(this);
    } else {
        CFG_CopyModelConfig();
    }
    // The working configuration was made again: the control lets go of the old one.
    if (refetch) {
        ShowStorageServer(GetSelectedStorageServer());
    } else {
        PointControlAt(GetSelectedStorageServer());
    }
}

// Returns 1 when the page may be left at once, as with nothing modified; 0, from the question,
// keeps it open.
int32_t CCFG_PS_RecordingSchedulePage::QuerySaveChanges() {
    if (!modified_) return 1;
    return CFG_AskToSave(
        IDS_CFG_SAVE_SCHEDULES, [this] { OnSaveSchedule(); }, [this] { OnDiscardChanges(); });
}

bool CCFG_PS_RecordingSchedulePage::OnSetActive() {
    // Connected first: the page that was active let go of every connection, with what it
    // had queued, after this page was shown.
    Admin_Mgr::am_GetInstance()->am_ConnectAll(CFG_GetConfigSystem());
    FillStorageServerList();
    ctrl_->RebuildSchedule();
    return CFG_ConfigPage::OnSetActive();
}

// Asks first, so a refusal leaves the connections untouched. The wait must pump messages, because
// the awaited replies are posted to this thread, and it must come before the release, which would
// drop what is still queued.
bool CCFG_PS_RecordingSchedulePage::OnKillActive() {
    if (QuerySaveChanges() == 0) return false;
    if (g_pCFGView != nullptr) (void)g_pCFGView->WaitWithMessagePump();
    Admin_Mgr::am_GetInstance()->am_ReleaseAll();
    return CFG_ConfigPage::OnKillActive();
}

// The details are queued before the dialog opens, but their reply is handled inside its event
// loop, when it is visible and can take them. Until then the list shows the load alone.
void CCFG_PS_RecordingSchedulePage::OnDisplaySummary() {
    StorageServer* server = GetSelectedStorageServer();
    if (!server) return;
    (void)QueueFetch(*server, "redetails", &ServerDetailsReplyCallback);
    summary_dialog_->SetStorageServer(server);
    summary_dialog_->SetMode(1);
    QWidget* focused = focusWidget();
    summary_dialog_->exec();
    if (focused) focused->setFocus();
}

// ---- errors and the view ----

void CCFG_PS_RecordingSchedulePage::ShowScheduleError(const ScheduleChangeEntry& entry,
                                                      const std::u16string& dayText, int32_t kind,
                                                      int32_t value) {
    Camera* camera = dynamic_cast<Camera*>(CFG_GetConfigSystem()->FindIoPoint(entry.camera));
    StorageServer* server = camera ? CFG_StorageServerOf(*camera) : ctrl_->GetDocument().GetStorageServer();
    std::u16string cameraName;
    const CCanvasUIApp* app = GetCanvasUIApp();
    // Language 0 is used when there is no application object.
    if (camera) (void)GetCameraDisplayName(app ? app->GetUILanguage() : 0, *camera, cameraName);
    const std::u16string text =
        CFG_ScheduleErrorText(IDS_CFG_SCHEDULE_CHANGE_FAILED, dayText, cameraName,
                              server ? server->GetName() : std::u16string(), kind, value);
    (void)CFG_MessageBox(text, platform::ui::MB_OK | platform::ui::MB_ICONERROR);
    // During a save the end of the save posts the one 3330.
}

// The server is taken from the reply's record and not from the box, since the user may have chosen
// another one meanwhile.
void CCFG_PS_RecordingSchedulePage::ShowFetchError(const AdminReplyMessage& reply) {
    const StorageServer* server = reply.record ? reply.record->GetServer() : nullptr;
    const std::u16string text =
        CFG_ScheduleErrorText(IDS_CFG_SCHEDULE_FETCH_FAILED, {}, {},
                              server ? server->GetName() : std::u16string(), reply.kind, reply.value);
    (void)CFG_MessageBox(text, platform::ui::MB_OK | platform::ui::MB_ICONERROR);
    // Ends a wait that may be showing, once the message has been closed.
    PostCloseWait();
}

void CCFG_PS_RecordingSchedulePage::ResetWaitEvent() {
    if (g_pCFGView) g_pCFGView->ResetWaitEvent();
}

void CCFG_PS_RecordingSchedulePage::PostRefreshPages() {
    if (g_pCFGView) g_pCFGView->PostRefreshPages(nullptr);
}

void CCFG_PS_RecordingSchedulePage::PostCloseWait() {
    // Posted instead of called, so the wait dialog closes after the current handler has returned.
    if (g_pCFGView) (void)platform::qt::post_message(g_pCFGView->Handle(), CFGM_CLOSEWAIT, 0, 0);
}
