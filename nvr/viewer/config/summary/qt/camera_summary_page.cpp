// The Camera Summary page (see camera_summary_page.h).
#include "platform-qt/qt_ui_services.h"
#include "nvr/viewer/config/summary/qt/camera_summary_page.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QSplitter>
#include <QTabBar>
#include <QTreeWidget>

#include "nvr/viewer/config/servers/qt/add_new_camera_dlg.h"
#include "nvr/viewer/config/servers/qt/area_dialogs.h"
#include "nvr/viewer/config/servers/qt/find_camera_dlg.h"
#include "nvr/viewer/config/servers/qt/summary_display_dlg.h"
#include "nvr/viewer/config/servers/qt/zone_server_detail_view.h"
#include "nvr/viewer/config/servers/qt/zone_server_view.h"
#include "nvr/viewer/config/view/admin_request_error.h"
#include "nvr/viewer/config/view/config_strings.h"
#include "nvr/viewer/config/view/config_view_rules.h"
#include "nvr/viewer/config/view/qt/admin_reply_post.h"
#include "nvr/viewer/config/view/qt/cfg_view.h"
#include "nvr/viewer/config/view/qt/config_property_sheet.h"
#include "nvr/viewer/config/view/working_config.h"
#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "nvr/viewer/model/admin/admin_client.h"
#include "nvr/viewer/model/config/config_system.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/servers/camera_server.h"
#include "nvr/viewer/model/servers/storage_server.h"
#include "nvr/viewer/shell/canvas_ui_app.h"
#include "nvr/viewer/shell/model_caches.h"
#include "nvr/viewer/shell/startup_rules.h"
#include "platform-qt/default_button.h"
#include "platform-qt/fonts.h"
#include "platform-qt/posted_message.h"

namespace {


// Shows the working configuration's servers and cameras in two panes, keeps them current from
// server replies and sends the user's changes out. While the page is active, three registered
// requests bring details; workers post the replies to the window, customEvent sorts them by
// message number, and OnDetailReply merges them and refreshes the panes. Edits live in doc_, which
// calls back into the page as its host and its views. SetModified arms the save, doc_ sends its
// requests through SendRequest, and OnSaveReply returns each answer to it. Commands try the active
// pane first, then own_commands_.
const uint32_t kDetailMessages[3] = {CFGM_REDETAILS, CFGM_CAMSVRDETAILS, CFGM_CAMERADETAILS};
// RegisterDetailRequests reads this table and kDetailCallbacks with one index, so the two must
// keep the same order. Swapping two entries here would post one request's documents under another
// request's message.
const char* const kDetailActions[3] = {"redetails", "camsvrdetails", "cameradetails"};

// The callback's signature has no place for a message number, so the number is built into the
// function: each instantiation is a separate function that posts its own message.
template <uint32_t Message>
int DetailCallback(Admin_Connect* owner, void* page, void* argument, int32_t kind, int32_t value, NvrDocument* doc) {
    return CCFG_PS_CameraSummaryPage::DetailReplyCallback(owner, page, argument, kind, value, doc, Message);
}
const Admin_Callback kDetailCallbacks[3] = {DetailCallback<CFGM_REDETAILS>, DetailCallback<CFGM_CAMSVRDETAILS>,
                                            DetailCallback<CFGM_CAMERADETAILS>};

// What a save request's callback needs: the page's window, the request (freed by the
// callback, the client being done with it), the camera server and the reply's message.
struct SaveContext {
    // Kept here because the callback is not handed the request itself, yet has to free it.
    Admin_Request* request;
    // Not owned. It travels through the reply as its argument and comes back to doc_ in
    // OnSaveReply.
    CameraServer* server;
    // The message for the kind of change, from CFG_CamsvrReplyMessage; OnSaveReply turns it back
    // into the action.
    uint32_t message;
};

// Every save reply is posted, kind 1 too, so that the save goes on.
int SaveCallback(Admin_Connect* owner, void* page, void* context, int32_t kind, int32_t value, NvrDocument* doc) {
    // SendRequest made both objects with new. Taking them over before anything else frees them on
    // return, whatever the post gives back.
    std::unique_ptr<SaveContext> save(static_cast<SaveContext*>(context));
    std::unique_ptr<Admin_Request> request(save->request);
    return CFG_PostAdminReply(static_cast<platform::ui::WindowHandle>(page), save->message, owner, save->server,
                              kind, value, doc);
}

uint32_t UILanguage() {
    const CCanvasUIApp* app = GetCanvasUIApp();
    // 0 stands for the language when there is no application.
    return app ? app->GetUILanguage() : 0;
}

std::u16string Filled(uint32_t id, std::u16string_view insert) {
    std::u16string text = CFG_String(id);
    // Only the first "%s" is replaced, and a text without one is returned as it is, the insert
    // dropped. "Delete %s?" with "Door" gives "Delete Door?".
    const size_t at = text.find(u"%s");
    if (at != std::u16string::npos) text.replace(at, 2, insert);
    return text;
}

}  // namespace

// The page's own dialogs: boxes, the location, zone and storage-server dialogs, the camera
// server's add/edit dialog and "Search Results", each modal over the page.
class CCFG_PS_CameraSummaryPage::PageDialogs : public ZoneServerDialogs {
  public:
    // Only the reference is kept; the page's doc_ is read when a dialog is opened, not here.
    explicit PageDialogs(CCFG_PS_CameraSummaryPage& page) : page_(page) {}
    bool Confirm(uint32_t id, std::u16string_view insert) override {
        return CFG_MessageBox(Filled(id, insert), platform::ui::MB_YESNO | platform::ui::MB_ICONQUESTION) ==
               platform::ui::IDYES;
    }
    void Refuse(uint32_t id, bool error_icon) override {
        (void)CFG_MessageBox(CFG_String(id), platform::ui::MB_OK | (error_icon ? platform::ui::MB_ICONERROR : 0));
    }
    bool RunLocationDialog(bool edit, const Location* edited, std::u16string& name) override {
        CCFG_PS_CS_AddLocationDlg dialog(edit, &page_.doc_->GetConfig().GetLocations(), edited, name, &page_);
        // A cancelled dialog returns before the name is written back, so the caller has to look at
        // the result before using it.
        if (dialog.exec() != QDialog::Accepted) return false;
        name = dialog.Name();
        return true;
    }
    bool RunZoneDialog(bool edit, const Zone* edited, std::u16string& name, Location*& location) override {
        CCFG_PS_CS_AddZoneDlg dialog(edit, page_.doc_->GetConfig().GetLocations(), location, edited, name, &page_);
        if (dialog.exec() != QDialog::Accepted) return false;
        name = dialog.Name();
        // The location goes back together with the name, and only on acceptance, so the caller
        // gets both or neither.
        location = dialog.GetLocation();
        return true;
    }
    bool RunStorageServerDialog(bool edit, StorageServer& server) override {
        CCFG_PS_CS_AddStorageServerDlg dialog(edit, server, &page_.doc_->GetConfig().GetStorageServers(), &page_);
        return dialog.exec() == QDialog::Accepted;
    }
    bool RunCameraServerDialog(CFG_CameraServerDialogState& state) override {
        CCFG_PS_CS_AddNewCameraDlg dialog(&page_, page_.doc_->GetConfig(), UILanguage(), page_.doc_.get());
        // The state is loaded before the dialog runs and taken back only when it was accepted;
        // cancelling skips TakeResult.
        dialog.Begin(state);
        if (dialog.exec() != QDialog::Accepted) return false;
        dialog.TakeResult(state);
        return true;
    }
    bool RunFindCameraDialog(CFG_CameraServerDialogOwner& owner) override {
        // Uses the network given to SetSearchNetwork, read at each opening, so a later change
        // applies to the next search.
        CCFG_PS_CS_FindCameraDlg dialog(&page_, page_.doc_->GetConfig(), UILanguage(), &owner, page_.search_network_);
        return dialog.exec() == QDialog::Accepted;
    }

  private:
    CCFG_PS_CameraSummaryPage& page_;
};

CCFG_PS_CameraSummaryPage::CCFG_PS_CameraSummaryPage(QWidget* parent)
    : CFG_ConfigPage(IDD_CFG_CAMERA_SUMMARY, IDS_CFG_CAMERA_SUMMARY, parent),
      doc_(std::make_unique<CCFG_PS_CS_SC_ZoneServerDoc>(*CFG_GetConfigSystem(), *this)),
      own_dialogs_(std::make_unique<PageDialogs>(*this)),
      summary_(std::make_unique<CCFG_PS_CS_SummaryDisplayDlg>(this)) {
    setObjectName("CCFG_PS_CameraSummaryPage");
    // The page plays two parts for doc_: it was passed as the host at construction and is set as
    // the views here. Questions go to own_dialogs_ until SetDialogs puts others in their place.
    doc_->SetViews(this);
    doc_->SetDialogs(own_dialogs_.get());
    splitter_ = new QSplitter(this);
    splitter_->setObjectName("CCFG_PS_CS_SplitterControl");
    splitter_->setWindowTitle(platform::qt::to_qstring(CFG_String(466)));
    left_ = new CCFG_PS_CS_SC_ZoneServerView(*doc_, UsesStorageServer(), splitter_);
    detail_ = new CCFG_PS_CS_SC_ZoneServerDetailView(*doc_, splitter_);
    splitter_->addWidget(left_);
    splitter_->addWidget(detail_);
    // Qt treats these as proportions when they do not add up to the splitter's width, so the left
    // pane starts with a little over a quarter.
    splitter_->setSizes({230, 600});
    active_pane_ = left_;
    // The template's buttons, in its sizes (dialog units).
    struct ButtonLook { int id; const char* text; int width; };
    // Filled in the order of the list below, so the two must match: display, save, discard. A
    // further button needs an entry in both.
    QPushButton** made[3] = {&display_, &save_, &discard_};
    int i = 0;
    for (const ButtonLook& look : {ButtonLook{IDC_CFG_SUMMARY_DISPLAY, "Display Storage Server Summary", 119},
                                   ButtonLook{IDC_CFG_SUMMARY_SAVE, "Save Changes", 77},
                                   ButtonLook{IDC_CFG_SUMMARY_DISCARD, "Discard Changes", 77}}) {
        auto* b = CFG_Named(new QPushButton(QString::fromLatin1(look.text), this), look.id);
        // The size is set once, from the font's dialog units; resizeEvent only moves the buttons
        // and uses these widths.
        b->resize(platform::qt::dialog_units_to_pixels_x(look.width, font()),
                  platform::qt::dialog_units_to_pixels_y(17, font()));
        // All three start asleep. SetModified wakes save and discard; the summary button waits for
        // SetSummaryButton or for a details reply.
        b->setEnabled(false);
        // eventFilter needs the buttons' key presses to lead Tab out of the row.
        b->installEventFilter(this);
        *made[i++] = b;
    }
    // own_commands_ holds what the page does itself, and each command is enabled exactly when its
    // button is. The entries added to Commands() further down only route, so that a pane can take
    // the command before these handlers.
    own_commands_.add(IDC_CFG_SUMMARY_SAVE, [this](int32_t) { OnSaveChanges(); },
                      [this](int32_t, platform::ui::CommandState& state) { state.Enable(save_->isEnabled()); });
    own_commands_.add(IDC_CFG_SUMMARY_DISCARD, [this](int32_t) { OnDiscardChanges(); },
                      [this](int32_t, platform::ui::CommandState& state) { state.Enable(discard_->isEnabled()); });
    own_commands_.add(IDC_CFG_SUMMARY_DISPLAY, [this](int32_t) { OnDisplaySummary(); },
                      [this](int32_t, platform::ui::CommandState& state) { state.Enable(display_->isEnabled()); });
    // What the view routes to the page: the panes' Delete and the page's buttons, each through
    // the active pane first.
    for (int32_t command : {ID_CFG_EDIT_CLEAR, IDC_CFG_SUMMARY_SAVE, IDC_CFG_SUMMARY_DISCARD, IDC_CFG_SUMMARY_DISPLAY})
        Commands().add(
            command, [this](int32_t id) { (void)RouteCommand(id); },
            [this](int32_t id, platform::ui::CommandState& state) { state = RoutedCommandState(id); });
    left_->route_up = [this](int32_t command) { return RouteCommand(command); };
    left_->page_keys = [this](int key) { return PreTranslateKey(key); };
    detail_->page_keys = [this](int key) { return PreTranslateKey(key); };
    detail_->owner = platform::qt::window_handle(this);
    // The pane that had the focus last takes the commands first.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        // Focus going anywhere else, to a button for instance, leaves active_pane_ alone, so a
        // command given from there still reaches the pane used last. `now` is null when no widget
        // has the focus.
        if (now && left_->isAncestorOf(now)) active_pane_ = left_;
        if (now && detail_->isAncestorOf(now)) active_pane_ = detail_;
    });
    left_->on_selection = [this] {
        // The detail pane must know which kind of page is shown on the left before it is
        // refreshed.
        detail_->SetLocationPage(left_->IsLocationPageActive());
        doc_->RefreshDetailView();
    };
    // Waking the connections makes them ask again; the "redetails" reply then updates the open
    // dialog through OnDetailReply.
    summary_->on_update = [] { Admin_Mgr::am_GetInstance()->am_WakeAll(); };
    connect(save_, &QPushButton::clicked, this, [this] { OnSaveChanges(); });
    connect(discard_, &QPushButton::clicked, this, [this] { OnDiscardChanges(); });
    connect(display_, &QPushButton::clicked, this, [this] { OnDisplaySummary(); });
}

CCFG_PS_CameraSummaryPage::~CCFG_PS_CameraSummaryPage() {
    // The registrations name this window by its handle, so they must not outlast it, even when the
    // page is destroyed without OnKillActive.
    Admin_Mgr::am_GetInstance()->am_ClearPageRegistrations();
}

void CCFG_PS_CameraSummaryPage::SetDialogs(ZoneServerDialogs* dialogs) {
    // Null brings the page's own dialogs back. Others that are passed in stay the caller's and
    // have to live as long as doc_ may use them.
    doc_->SetDialogs(dialogs ? dialogs : own_dialogs_.get());
}

void CCFG_PS_CameraSummaryPage::SetSearchNetwork(kxc_SearchNetwork network) { search_network_ = std::move(network); }

// ---- state and buttons

int32_t CCFG_PS_CameraSummaryPage::QuerySaveChanges() {
    // Without changes nothing is asked and 1 lets the caller go on; OnKillActive stays on the page
    // for 0 alone.
    if (!modified_) return 1;
    return CFG_AskToSave(IDS_CFG_SAVE_CONFIGURATION, [this] { OnSaveChanges(); }, [this] { OnDiscardChanges(); });
}

void CCFG_PS_CameraSummaryPage::SetModified() {
    modified_ = true;
    save_->setEnabled(true);
    discard_->setEnabled(true);
    // Comes after the enabling, because a disabled button cannot take the focus.
    if (!save_->hasFocus()) save_->setFocus();
    if (platform::qt::default_button(this) != IDC_CFG_SUMMARY_SAVE)
        platform::qt::set_default_button(this, IDC_CFG_SUMMARY_SAVE);
}

void CCFG_PS_CameraSummaryPage::ClearSelection() { doc_->ClearSelection(); }

void CCFG_PS_CameraSummaryPage::SelectFirstStorageServer() {
    const auto& servers = doc_->GetConfig().GetStorageServers();
    // An empty configuration selects null instead of reading a first element that is not there.
    doc_->SelectStorageServer(servers.empty() ? nullptr : servers[0]);
    // The list is filled before row 0 is selected, so that the row exists; the detail pane follows
    // the selection and comes last.
    left_->UpdateServerListItem(nullptr);
    left_->SelectServerListItem(0);
    doc_->RefreshDetailView();
}

void CCFG_PS_CameraSummaryPage::OnSaveChanges() {
    CCanvasUIApp* app = GetCanvasUIApp();
    bool newer = false;
    // The save goes on only when the call returns true. After false, `newer` merely picks the
    // message, 331 when set and 679 otherwise. modified_ is left set on this path, so leaving the
    // page still asks about the changes.
    if (app && app->Caches() && !app->Caches()->IsServerConfigNewer(newer)) {
        if (g_pCFGView)
            (void)platform::qt::post_message(g_pCFGView->Handle(), CFGM_SHOWERROR, newer ? 331 : 679, 0);
        save_->setEnabled(false);
        discard_->setEnabled(false);
        return;
    }
    // Remembered before the buttons are disabled, since Qt moves the focus off a disabled widget.
    QWidget* focus = focusWidget();
    const int def = platform::qt::default_button(this);
    // A default button about to be disabled hands its role to the summary button; another default
    // is left as it is.
    if (def == IDC_CFG_SUMMARY_SAVE || def == IDC_CFG_SUMMARY_DISCARD)
        platform::qt::set_default_button(this, IDC_CFG_SUMMARY_DISPLAY);
    save_->setEnabled(false);
    discard_->setEnabled(false);
    modified_ = false;
    doc_->SaveChanges();
    if (g_pCFGView) (void)g_pCFGView->ShowWaitDialog();
    // Neither save nor discard can take the focus back while disabled, so it goes to the summary
    // button; a control in a pane gets its focus back.
    if (focus == save_ || focus == discard_) focus = display_;
    if (focus) focus->setFocus();
}

void CCFG_PS_CameraSummaryPage::OnDiscardChanges() {
    save_->setEnabled(false);
    discard_->setEnabled(false);
    const int def = platform::qt::default_button(this);
    if (def == IDC_CFG_SUMMARY_SAVE || def == IDC_CFG_SUMMARY_DISCARD)
        platform::qt::set_default_button(this, IDC_CFG_SUMMARY_DISPLAY);
    display_->setFocus();
    modified_ = false;
    // Changes still waiting to be sent are dropped first, then the selection and the rows. All of
    // these refer to the working configuration, which is copied afresh below, so none may be kept
    // across the copy.
    doc_->ClearPendingOperations();
    doc_->ClearSelection();
    left_->ClearServerListSelection();
    left_->ClearServerList();
    left_->ClearLocationTree();
    detail_->List()->clear();
    // The open view refreshes its pages, this one being named to it as the caller; with no view
    // the page copies the model's configuration by itself.
    if (g_pCFGView)
        g_pCFGView->RefreshPages(this);
    else
        CFG_CopyModelConfig();
    // Only now, with the configuration copied again, is there something valid to fill the views
    // from.
    RefillViews();
}

void CCFG_PS_CameraSummaryPage::RefillViews() {
    left_->UpdateServerListItem(nullptr);
    left_->RefreshLocationTree();
    doc_->RefreshDetailView();
}

void CCFG_PS_CameraSummaryPage::OnDisplaySummary() {
    // Asks the servers at once, so that the dialog need not wait for the next poll to get its
    // figures.
    Admin_Mgr::am_GetInstance()->am_WakeAll();
    // Set before the dialog opens, because OnDetailReply fills it only when the reply comes from
    // this very server.
    summary_->SetStorageServer(doc_->GetSelectedStorageServer());
    // Off until a reply arrives. The modal dialog runs an event loop of its own, so customEvent
    // still gets the replies meanwhile, and OnDetailReply enables the button and fills the list.
    summary_->EnableUpdate(false);
    (void)summary_->exec();
    display_->setFocus();
}

void CCFG_PS_CameraSummaryPage::DecideDefaultButton() {
    // The first enabled button in the order display, save, discard becomes the default. With all
    // three asleep the default stays as it was.
    if (display_->isEnabled())
        platform::qt::set_default_button(this, IDC_CFG_SUMMARY_DISPLAY);
    else if (save_->isEnabled())
        platform::qt::set_default_button(this, IDC_CFG_SUMMARY_SAVE);
    else if (discard_->isEnabled())
        platform::qt::set_default_button(this, IDC_CFG_SUMMARY_DISCARD);
}

// ---- activation

void CCFG_PS_CameraSummaryPage::RegisterDetailRequests() {
    Admin_Mgr* admin = Admin_Mgr::am_GetInstance();
    for (int i = 0; i < 3; ++i)
        admin->am_RegisterPage(platform::qt::window_handle(this), "RE_Get.fcgi", kDetailActions[i],
                               kDetailCallbacks[i]);
    // Done after all three registrations, so that the first round already asks for every kind of
    // detail.
    admin->am_WakeAll();
}

bool CCFG_PS_CameraSummaryPage::OnSetActive() {
    if (UsesStorageServer()) {
        // The connections come before the registrations that are to run on them.
        Admin_Mgr::am_GetInstance()->am_ConnectAll(CFG_GetConfigSystem());
        RegisterDetailRequests();
    }
    // Reset before the first refresh, so the pane does not show figures from an earlier visit as
    // if they were current; the replies bring new ones.
    doc_->GetConfig().ResetRecordingStats();
    doc_->RefreshDetailView();
    // Both left views are emptied before they are filled, so no row of an earlier visit remains.
    doc_->ClearServerList();
    doc_->ClearLocationTree();
    doc_->RefreshServerList();
    doc_->RefreshLocationTree();
    left_->SetActivePage(0);
    return CFG_ConfigPage::OnSetActive();
}

bool CCFG_PS_CameraSummaryPage::OnKillActive() {
    // Asked while the connections are still up, because a save chosen here sends its requests over
    // them. A 0 returns with nothing undone, and the polls go on.
    if (QuerySaveChanges() == 0) return false;
    // The wait keeps messages running, so the save's replies still reach customEvent. Releasing
    // the connections before it would cut those requests off.
    if (g_pCFGView) (void)g_pCFGView->WaitWithMessagePump();
    Admin_Mgr* admin = Admin_Mgr::am_GetInstance();
    admin->am_ClearPageRegistrations();
    admin->am_ReleaseAll();
    return CFG_ConfigPage::OnKillActive();
}

namespace {

// The page's layout: the panes' area inside the client rectangle, the panes 8 pixels inside
// it, the title strip's top above it, the buttons' line 34 pixels above the bottom.
constexpr int kAreaLeft = 23, kAreaTop = 45, kAreaRight = 23, kAreaBottom = 55, kPaneInset = 8;
constexpr int kPanelTop = 16, kFrame = 2;
// The buttons' top edge lies 34 pixels above the bottom, the last one ends 28 pixels from the
// right edge, and neighbours stand 10 apart.
constexpr int kButtonsAbove = 34, kButtonsRight = 28, kButtonGap = 10;

}  // namespace

QRect CCFG_PS_CameraSummaryPage::PanelRect() const {
    // Shares its left, right and bottom edges with the panes' area in resizeEvent but starts at 16
    // instead of 45, which leaves room for the title. The -1 is there because a QRect made from
    // two points includes both.
    return QRect(QPoint(kAreaLeft, kPanelTop), QPoint(width() - kAreaRight - 1, height() - kAreaBottom - 1));
}

void CCFG_PS_CameraSummaryPage::resizeEvent(QResizeEvent* event) {
    CFG_ConfigPage::resizeEvent(event);
    // In a page of 800 by 600 the area runs from (23, 45) to (776, 544), and the panes, 8 pixels
    // inside, from (31, 53) to (768, 536).
    const QRect area(QPoint(kAreaLeft, kAreaTop), QPoint(width() - kAreaRight - 1, height() - kAreaBottom - 1));
    splitter_->setGeometry(area.adjusted(kPaneInset, kPaneInset, -kPaneInset, -kPaneInset));
    int right = width() - kButtonsRight;
    // Placed from right to left, so on screen the order is display, save, discard. At width 800
    // discard ends at 772; if it is 100 wide it starts at 672, and save ends at 662.
    for (QPushButton* b : {discard_, save_, display_}) {
        b->move(right - b->width(), height() - kButtonsAbove);
        right = b->x() - kButtonGap;
    }
    // The panel is drawn from the page's size, so the whole page is repainted and not just the
    // strip a resize uncovers.
    update();
}

// A panel round the panes: a double 3-D frame (raised outside, sunk inside) in the system
// highlight and shadow, the title strip RGB(90,90,90) down to the panes' area with string 337
// in white bold, the body RGB(160,160,160).
void CCFG_PS_CameraSummaryPage::paintEvent(QPaintEvent* event) {
    CFG_ConfigPage::paintEvent(event);
    QPainter painter(this);
    const QRect panel = PanelRect();
    const QColor light = palette().color(QPalette::Light), shadow = palette().color(QPalette::Dark);
    auto frame = [&](const QRect& r, const QColor& top_left, const QColor& bottom_right) {
        // The top and left lines stop one pixel short, which gives the top right and bottom left
        // corners to the other colour.
        painter.fillRect(QRect(r.left(), r.top(), r.width() - 1, 1), top_left);
        painter.fillRect(QRect(r.left(), r.top(), 1, r.height() - 1), top_left);
        painter.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), bottom_right);
        painter.fillRect(QRect(r.right(), r.top(), 1, r.height()), bottom_right);
    };
    frame(panel, light, shadow);
    frame(panel.adjusted(1, 1, -1, -1), shadow, light);
    const QRect inside = panel.adjusted(kFrame, kFrame, -kFrame, -kFrame);
    // The panel starts at 16 and its frame takes 2 pixels, so the strip runs from 18 to 46, 29
    // pixels high, and the body begins at 47.
    const QRect strip(inside.topLeft(), QPoint(inside.right(), kAreaTop + kFrame - 1));
    painter.fillRect(QRect(QPoint(inside.left(), strip.bottom() + 1), inside.bottomRight()), QColor(160, 160, 160));
    painter.fillRect(strip, QColor(90, 90, 90));
    QFont font(platform::qt::to_qstring(CFG_String(IDS_CFG_FONT_FACE)));
    font.setBold(true);
    // Takes the largest size, from 13 points down, whose height plus 4 is below the strip's
    // height: with 29 pixels the font may be at most 24 high. If not even 1 point fits, no title
    // is drawn.
    for (int points = 13; points >= 1; --points) {
        font.setPointSize(points);
        if (QFontMetrics(font).height() + 4 < strip.height()) {
            painter.setFont(font);
            painter.setPen(Qt::white);
            painter.drawText(strip.adjusted(6, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft,
                             platform::qt::to_qstring(CFG_String(337)));
            break;
        }
    }
}

// ---- keys and commands

bool CCFG_PS_CameraSummaryPage::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && (watched == display_ || watched == save_ || watched == discard_)) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Shift+Tab arrives in Qt as Key_Backtab, so it is not caught here and keeps its usual way
        // back.
        if (key->key() == Qt::Key_Tab && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
            // Save and discard are switched together, so save's state tells whether discard is the
            // last button that can be reached; otherwise the row ends at the summary button.
            QPushButton* last = save_->isEnabled() ? discard_ : display_;
            const bool none = !save_->isEnabled() && !display_->isEnabled();
            if (watched == last || none) {
                OnFocusNext(platform::qt::window_handle(this));
                // The key is used up here; passing it on would let Qt move the focus a second
                // time.
                return true;
            }
        }
    }
    return CFG_ConfigPage::eventFilter(watched, event);
}

void CCFG_PS_CameraSummaryPage::OnFocusNext(platform::ui::WindowHandle from) {
    // Tab from the page's buttons goes to the left pane's tabs, and from the detail pane to the
    // tabs of the whole sheet. Any other sender is ignored, as is the detail pane when there is no
    // view.
    if (from == platform::qt::window_handle(this)) {
        left_->FocusSheetTabs();
    } else if (from == platform::qt::window_handle(detail_) && g_pCFGView && g_pCFGView->Sheet()) {
        if (QWidget* tabs = g_pCFGView->Sheet()->GetTabControl()) tabs->setFocus(Qt::TabFocusReason);
    }
}

bool CCFG_PS_CameraSummaryPage::PreTranslateKey(int key) {
    // False leaves the key to the pane that asked. For Enter the answer is whether a default
    // button took the press.
    if (key != Qt::Key_Return && key != Qt::Key_Enter) return false;
    return platform::qt::press_default_button(this);
}

bool CCFG_PS_CameraSummaryPage::RouteCommand(int32_t command) {
    bool ran = false;
    // The pane with the last focus has the first try, and the page's own handler runs only if the
    // pane did nothing. Delete therefore acts on the pane in use, and false means that nobody took
    // the command.
    if (active_pane_ == left_) ran = left_->RouteCommand(command);
    if (active_pane_ == detail_) ran = detail_->RouteCommand(command);
    return ran || own_commands_.execute(command);
}

platform::ui::CommandState CCFG_PS_CameraSummaryPage::RoutedCommandState(int32_t command) const {
    platform::ui::CommandState pane{false, false};
    if (active_pane_ == left_) pane = left_->CommandState(command);
    if (active_pane_ == detail_) pane = detail_->CommandState(command);
    // Follows the order of RouteCommand: an enabled answer from the pane wins, and a disabled one
    // gives way to the page's own state, so a button's command is not greyed by a pane that does
    // not know it.
    return pane.enabled ? pane : own_commands_.state(command);
}

// ---- replies

int CCFG_PS_CameraSummaryPage::DetailReplyCallback(Admin_Connect* owner, void* page, void* argument, int32_t kind,
                                                   int32_t value, NvrDocument* doc, uint32_t message) {
    // A poll that was not sent is dropped with its document left to the caller. SaveCallback posts
    // this kind too, because a save has to hear of every request.
    if (kind == ADMIN_NOT_SENT) return 0;
    return CFG_PostAdminReply(static_cast<platform::ui::WindowHandle>(page), message, owner, argument, kind, value,
                              doc);
}

void CCFG_PS_CameraSummaryPage::customEvent(QEvent* event) {
    platform::qt::PostedMessageEvent* posted = platform::qt::PostedMessageEvent::from(event);
    if (posted == nullptr) {
        CFG_ConfigPage::customEvent(event);
        return;
    }
    const uint32_t message = posted->message().message;
    if (message == CFGM_FOCUSNEXT) {
        OnFocusNext(reinterpret_cast<platform::ui::WindowHandle>(posted->message().wparam));
        return;
    }
    if (message == CFGM_SETDEFAULTBUTTON) {
        platform::qt::set_default_button(this, int(posted->message().wparam));
        return;
    }
    if (message == CFGM_REFILLSERVERLIST || message == CFGM_RESYNCTREE || message == CFGM_REFRESHDETAIL) {
        if (message == CFGM_REFILLSERVERLIST) left_->UpdateServerListItem(nullptr);
        if (message == CFGM_RESYNCTREE) {
            // A nonzero wparam asks for a rebuild from an empty tree; zero refreshes the tree as
            // it stands.
            if (posted->message().wparam) left_->ClearLocationTree();
            left_->RefreshLocationTree();
        }
        if (message == CFGM_REFRESHDETAIL) doc_->RefreshDetailView();
        return;
    }
    // The record goes with the message, read or not.
    AdminReplyMessage* reply = CFG_AdminReplyOf(posted->message());
    // Messages that carry no reply record stop here, whatever their number.
    if (!reply) return;
    // The range tests rely on each group's message numbers being consecutive. A message added
    // between them would be taken for a reply of that group.
    if (message >= CFGM_REDETAILS && message <= CFGM_CAMERADETAILS)
        OnDetailReply(message, *reply);
    else if (message >= CFGM_SETREPLY_ADD && message <= CFGM_SETREPLY_MOVEDELETE)
        OnSaveReply(message, *reply);
}

void CCFG_PS_CameraSummaryPage::OnDetailReply(uint32_t message, AdminReplyMessage& reply) {
    // A reply from a connection being closed changes nothing and reports nothing.
    if (reply.IsClosing()) return;
    StorageServer* server = reply.record ? reply.record->GetServer() : nullptr;
    if (!server) return;
    // A reply marked as done but without a document counts as a failure as well, so the code below
    // can always read the document.
    if (reply.kind != ADMIN_DONE || !reply.document) {
        if (message == CFGM_REDETAILS && summary_->isVisible()) summary_->EnableUpdate(false);
        ReportRequestError(server, reply.kind, reply.value, IDS_CFG_DETAILS_FAILED_PREFIX);
        return;
    }
    // A good reply forgets the server's last failure, so the same failure is reported again if it
    // comes back later.
    last_error_.erase(server);
    const NvrDocument& doc = *reply.document;
    if (message == CFGM_REDETAILS) {
        // Applied first, so that the version test and the list row below work with what this reply
        // brought.
        CFG_ApplyGeneral(*this, *server, doc.general);
        if (server == doc_->GetSelectedStorageServer()) {
            // Only the first reply after SetSummaryButton asked for it decides about the button:
            // version 200 enables it, 199 does not. Later polls leave the button and the default
            // alone.
            if (details_pending_) {
                details_pending_ = false;
                display_->setEnabled(server->GetVersion() >= 200);
                DecideDefaultButton();
            }
            // The dialog may be showing a server other than the one that answered. Its figures are
            // renewed by each matching reply, its list is filled only while still empty.
            if (summary_->isVisible() && summary_->GetStorageServer() == server) {
                summary_->EnableUpdate(true);
                summary_->SetGeneral(doc.general);
                if (!summary_->IsFilled()) summary_->FillList();
            }
        }
        left_->UpdateServerListItem(server);
    } else if (message == CFGM_CAMSVRDETAILS) {
        // The document's own type is checked besides the message, so a reply of another type is
        // ignored instead of being merged.
        if (doc.type == NVR_DOC_CAMSVR) (void)CFG_MergeCameraServers(doc_->GetConfig(), *doc_, *this, *server, doc, true);
    } else if (doc.type == NVR_DOC_CAMERA) {
        CFG_ApplyCameraStates(*this, *server, doc);
    }
}

void CCFG_PS_CameraSummaryPage::OnSaveReply(uint32_t message, AdminReplyMessage& reply) {
    if (g_pCFGView) g_pCFGView->NoteSaveReply();
    static constexpr CFG_CamsvrAction kActions[] = {kCFG_CamsvrAdd, kCFG_CamsvrModify, kCFG_CamsvrDelete,
                                                    kCFG_CamsvrMoveIn, kCFG_CamsvrMoveOut};
    // The message's distance from CFGM_SETREPLY_ADD is the index, so the table must follow the
    // order of the message numbers: a distance of 2 gives kCFG_CamsvrDelete. The range test in
    // customEvent comes first and keeps other messages away from the table.
    const CFG_CamsvrAction action = kActions[message - CFGM_SETREPLY_ADD];
    // A closing connection is passed on here and not dropped as in OnDetailReply, so that doc_
    // learns the end of each request. The argument is the camera server that was given to
    // SendRequest.
    doc_->OnSaveReply(action, reply.record ? reply.record->GetServer() : nullptr,
                      static_cast<CameraServer*>(reply.argument), reply.kind, reply.value, reply.document.get(),
                      reply.IsClosing());
}

void CCFG_PS_CameraSummaryPage::ReportRequestError(StorageServer* server, int32_t kind, int32_t code,
                                                   uint32_t prefix) {
    // The polls repeat, so an unchanged failure is shown once per server: the same kind and code
    // again returns here, a different pair is stored and shown. Failed saves skip this test and
    // are reported each time.
    if (prefix == IDS_CFG_DETAILS_FAILED_PREFIX && server) {
        auto [it, fresh] = last_error_.try_emplace(server, kind, code);
        if (!fresh && it->second == std::make_pair(kind, code)) return;
        it->second = {kind, code};
    }
    // The recording figures of a failing server are emptied before the box opens, so the rows
    // redrawn after it do not show old numbers.
    if (server)
        for (CameraServer* cs : server->GetCameraServers())
            for (Camera* cam : cs->GetCameras()) cam->SetRecordingStats(CS_RecordingStats());
    // Without a server the error text is made with no name at all, which is not the same as an
    // empty one.
    const std::optional<std::u16string> name = server ? std::optional(server->GetName()) : std::nullopt;
    (void)CFG_MessageBox(CFG_AdminRequestErrorText(prefix, name, kind, code),
                         platform::ui::MB_OK | platform::ui::MB_ICONERROR);
    detail_->UpdateRows(nullptr);
    // The view's once-only box is re-armed (3329 with wparam 0 shows nothing). Not 3330: a save's
    // end posts its own, and one posted now could reach the view after the next save began and
    // close that save's wait half way.
    if (g_pCFGView) (void)platform::qt::post_message(g_pCFGView->Handle(), CFGM_SHOWERROR, 0, 0);
}

// ---- ZoneServerHost

bool CCFG_PS_CameraSummaryPage::UsesStorageServer() const {
    CCanvasUIApp* app = GetCanvasUIApp();
    // With no application the answer is true, the opposite of what the settings pages assume.
    return app == nullptr || app->UsesStorageServer();
}

bool CCFG_PS_CameraSummaryPage::SendRequest(StorageServer* target, NvrDocumentPtr doc, CFG_CamsvrAction action,
                                            CameraServer* server) {
    Admin_Connect* connection = Admin_Mgr::am_GetInstance()->am_GetConnection(target);
    // The document is still owned by the parameter here, so it is freed on return.
    if (!connection) return false;
    auto* request = new Admin_Request("RE_Set.fcgi", CFG_CamsvrRequestAction(action), connection, doc.release());
    auto* context = new SaveContext{request, server, CFG_CamsvrReplyMessage(action)};
    // The callback and its context are set before queuing, because a worker may finish the request
    // as soon as it is in the queue.
    request->SetCallback(SaveCallback, platform::qt::window_handle(this), context);
    // Once queued, both objects belong to SaveCallback and must not be touched here again, not
    // even read.
    if (connection->ac_Queue(request)) return true;
    // A request that was refused stays the page's own, so both are freed here. The caller learns
    // of it from the false and must not wait for a reply.
    delete context;
    delete request;
    return false;
}

void CCFG_PS_CameraSummaryPage::ReportSaveFailure(StorageServer* target, CameraServer*, int32_t kind, int32_t code) {
    ReportRequestError(target, kind, code, IDS_CFG_SAVE_FAILED_PREFIX);
}

void CCFG_PS_CameraSummaryPage::MergeSaveReply(StorageServer* target, const NvrDocument& doc) {
    if (target) (void)CFG_MergeCameraServers(doc_->GetConfig(), *doc_, *this, *target, doc, false);
}

uint32_t CCFG_PS_CameraSummaryPage::CommitWorkingConfig() {
    // 0 means that there is nothing to report, which includes a missing model or application.
    // Otherwise the number is a message for the user: 664 when the write was refused, 679 when it
    // failed in another way.
    ConfigSystem* model = GetModelConfigSystem();
    if (!model) return 0;
    // The model has to take the working copy first, as SaveConfig is given no configuration of its
    // own.
    model->Assign(doc_->GetConfig());
    model->ResetRecordingStats();
    CCanvasUIApp* app = GetCanvasUIApp();
    if (!app || !app->Caches()) return 0;
    bool refused = false;
    if (app->Caches()->SaveConfig(refused)) return 0;
    return refused ? 664 : 679;
}

void CCFG_PS_CameraSummaryPage::ResetWaitEvent() {
    if (g_pCFGView) g_pCFGView->ResetWaitEvent();
}

void CCFG_PS_CameraSummaryPage::PostRefreshAfterFailedSave() {
    // All of this is posted and not called, so the views are rebuilt after the running handler has
    // returned. The pages' refresh goes first; the page's list, tree and detail rows follow and
    // are filled from its result.
    if (g_pCFGView) g_pCFGView->PostRefreshPages(this);
    const platform::ui::WindowHandle self = platform::qt::window_handle(this);
    (void)platform::qt::post_message(self, CFGM_REFILLSERVERLIST, 1, 0);
    (void)platform::qt::post_message(self, CFGM_RESYNCTREE, 1, 0);
    (void)platform::qt::post_message(self, CFGM_REFRESHDETAIL, 0, 0);
}

void CCFG_PS_CameraSummaryPage::PostSelectFirstStorageServer(uint32_t message) {
    if (g_pCFGView) (void)platform::qt::post_message(g_pCFGView->Handle(), CFGM_SUMMARYPAGE, message, 0);
}

void CCFG_PS_CameraSummaryPage::PostSaveEnd(uint32_t message) {
    // Posted, so a save that ends while OnSaveChanges is still inside SaveChanges does not close
    // the wait before ShowWaitDialog has been called.
    if (g_pCFGView) (void)platform::qt::post_message(g_pCFGView->Handle(), CFGM_CLOSEWAIT, message, 0);
}

void CCFG_PS_CameraSummaryPage::ReleaseConnection(StorageServer* server) {
    Admin_Mgr* admin = Admin_Mgr::am_GetInstance();
    // Lets go of this one server's connection, while OnKillActive releases them all; a server
    // without a connection is passed over.
    if (Admin_Connect* c = admin->am_GetConnection(server)) admin->am_Release(c, true);
}

void CCFG_PS_CameraSummaryPage::Reconnect(StorageServer* server) {
    // Wakes a connection that exists and makes none, so a server without one is left alone.
    if (Admin_Connect* c = Admin_Mgr::am_GetInstance()->am_GetConnection(server)) c->ac_Wake();
}

std::u16string CCFG_PS_CameraSummaryPage::LoginUser() const {
    CCanvasUIApp* app = GetCanvasUIApp();
    return app ? std::u16string(app->Settings().LoginUser.Get()) : std::u16string();
}

std::u16string CCFG_PS_CameraSummaryPage::LoginPassword() const {
    CCanvasUIApp* app = GetCanvasUIApp();
    return app ? std::u16string(app->Settings().LoginPassword.Get()) : std::u16string();
}

// ---- ZoneServerViews

void CCFG_PS_CameraSummaryPage::RefreshDetail() {
    // RebuildList has to know whether locations or servers are shown, so this is set before the
    // header and the rows are made.
    detail_->SetLocationPage(left_->IsLocationPageActive());
    detail_->UpdateHeader();
    detail_->RebuildList();
}

void CCFG_PS_CameraSummaryPage::UpdateDetailRows(StorageServer* server) { detail_->UpdateRows(server); }
void CCFG_PS_CameraSummaryPage::RemoveServerRows(CameraServer* server) { detail_->RemoveServerRows(server); }
CameraServer* CCFG_PS_CameraSummaryPage::SelectedCameraServer() const { return detail_->GetSelectedCameraServer(); }
void CCFG_PS_CameraSummaryPage::ClearLocationTree() { left_->ClearLocationTree(); }
void CCFG_PS_CameraSummaryPage::RefreshLocationTree() { left_->RefreshLocationTree(); }
void CCFG_PS_CameraSummaryPage::ClearServerList() { left_->ClearServerList(); }
void CCFG_PS_CameraSummaryPage::RefreshServerList() { left_->UpdateServerListItem(nullptr); }
void CCFG_PS_CameraSummaryPage::UpdateServerListItem(StorageServer* server) { left_->UpdateServerListItem(server); }

void CCFG_PS_CameraSummaryPage::SetSummaryButton(bool enabled, bool details_pending) {
    display_->setEnabled(enabled);
    // The flag is only ever set here. Passing false does not cancel a wait already begun;
    // OnDetailReply clears it with the selected server's next good reply.
    if (details_pending) details_pending_ = true;
}

// ---- CFG_MergeHost

ConfigSystem* CCFG_PS_CameraSummaryPage::Model() { return GetModelConfigSystem(); }

void CCFG_PS_CameraSummaryPage::RefreshCameraThumbnail(const StorageServer& server, Camera& camera) {
    CCanvasUIApp* app = GetCanvasUIApp();
    if (app && app->Caches()) (void)app->Caches()->RefreshCameraThumbnail(server, camera);
}

bool CCFG_PS_CameraSummaryPage::IsModelChanged() const {
    CCanvasUIApp* app = GetCanvasUIApp();
    // Without an application the flag is kept in the page itself. SetModelChanged chooses in the
    // same way, so both use the same store.
    return app ? app->IsModelChanged() : model_changed_;
}

void CCFG_PS_CameraSummaryPage::SetModelChanged(bool changed) {
    if (CCanvasUIApp* app = GetCanvasUIApp())
        app->SetModelChanged(changed);
    else
        model_changed_ = changed;
}

bool CCFG_PS_CameraSummaryPage::SaveModel(bool& refused) {
    // Cleared at the start, so after a false the caller can tell a refusal from a missing
    // application or cache.
    refused = false;
    CCanvasUIApp* app = GetCanvasUIApp();
    return app && app->Caches() && app->Caches()->SaveConfig(refused);
}

void CCFG_PS_CameraSummaryPage::ReportModelNewer() {
    if (g_pCFGView) (void)platform::qt::post_message(g_pCFGView->Handle(), CFGM_SHOWERROR, 663, 1);
}

std::u16string CCFG_PS_CameraSummaryPage::MasterName() const {
    CCanvasUIApp* app = GetCanvasUIApp();
    return app ? app->MasterConnectInfo().name : std::u16string();
}

void CCFG_PS_CameraSummaryPage::SetMasterName(const std::u16string& name) {
    CCanvasUIApp* app = GetCanvasUIApp();
    if (!app) return;
    // The name is stored before the title is made, because the title is built from this same
    // connection info.
    app->MasterConnectInfo().name = name;
    app->Host()->SetFrameTitle(CUI_TitleServerName(app->UsesStorageServer(), app->MasterConnectInfo()));
}

void CCFG_PS_CameraSummaryPage::ReloadDetailView() { doc_->RefreshDetailView(); }

void CCFG_PS_CameraSummaryPage::CameraStatesChanged(StorageServer* server) {
    left_->UpdateServerListItem(server);
    // The header describes the selected server, so a change in another one leaves it alone; the
    // list entry and the rows are updated either way.
    if (server == doc_->GetSelectedStorageServer()) detail_->UpdateHeader();
    detail_->UpdateRows(server);
}
