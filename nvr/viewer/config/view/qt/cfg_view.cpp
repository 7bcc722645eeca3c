// The configuration view (see cfg_view.h).
#include "nvr/viewer/config/view/qt/cfg_view.h"

#include <QApplication>
#include <QPainter>
#include <QResizeEvent>
#include <QScreen>
#include <algorithm>

#include "nvr/lib/support/log.h"
#include "nvr/viewer/config/schedules/qt/recording_schedule_page.h"
#include "nvr/viewer/config/settings/qt/admin_settings_page.h"
#include "nvr/viewer/config/settings/qt/general_settings_page.h"
#include "nvr/viewer/config/summary/qt/camera_summary_page.h"
#include "nvr/viewer/config/view/config_strings.h"
#include "nvr/viewer/config/view/qt/config_page.h"
#include "nvr/viewer/config/view/qt/config_property_sheet.h"
#include "nvr/viewer/config/view/working_config.h"
#include "nvr/viewer/foundation/toolkit/qt/nvr_font.h"
#include "nvr/viewer/model/admin/admin_client.h"
#include "nvr/viewer/model/login/qt/login_dialogs.h"
#include "nvr/viewer/shell/canvas_ui_app.h"

// Builds the configuration sheet from the user's rights, handles the messages posted to the view
// and keeps the wait for a save. ResetWaitEvent opens a save, NoteSaveReply pushes its deadline
// back, and CloseWait ends it, called either for a posted message or by GiveUpSave. Both waits
// watch the same event and deadline, one through a message pump and one through a modal box, and
// report failure through save_given_up_. Commands go to the active page before the view's own
// router.
CFGView* g_pCFGView = nullptr;

namespace {

// The view's ground and title.
const QColor kViewColour{90, 90, 90};
const QColor kTitleColour{205, 205, 205};
// The five lines along the top edge, from the top down.
const QColor kTopLines[] = {{34, 34, 34}, {46, 46, 46}, {62, 62, 62}, {74, 74, 74}, {83, 83, 83}};
// The title band: from 5 pixels below the top to y = 24; the title at (16, 5).
constexpr int kBandTop = 5;
constexpr int kBandBottom = 24;
const QPoint kTitleAt{16, 5};
constexpr int kTitlePoints = 11;

// The view's own message that the save's bound may have passed (to its watch's receiver).
constexpr uint32_t kCheckSaveBound = 1;

// The longest a real-time timer of the bound waits before it looks again.
constexpr std::chrono::minutes kLongestBoundTimer{1};

}  // namespace

// Tells the view's bound receiver when the clock was moved by hand (any thread).
class CFGView::SaveBoundWatch final : public platform::clock::ClockListener {
  public:
    explicit SaveBoundWatch(platform::ui::WindowHandle receiver) : receiver_(receiver) {}
    // Only posts, because a QTimer may be started and stopped only in its own thread; the check
    // itself then runs where the receiver handles its messages.
    void clock_changed() override { (void)platform::qt::post_message(receiver_, kCheckSaveBound, 0, 0); }

  private:
    const platform::ui::WindowHandle receiver_;
};

CFGView::CFGView(QWidget* parent, platform::clock::Clock& clock)
    : QWidget(parent), clock_(clock), wait_dialog_(std::make_unique<nvr_WaitConnectionCloseDlg>(this)) {
    setObjectName("CFGView");
    handle_ = platform::qt::window_handle(this);
    g_pCFGView = this;
    // Qt no longer clears the background with this attribute, so paintEvent has to fill the whole
    // widget.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Each expiry leads to one check, and CheckSaveBound starts the timer again if time is left.
    save_bound_timer_.setSingleShot(true);
    QObject::connect(&save_bound_timer_, &QTimer::timeout, this, [this] { CheckSaveBound(); });
    save_bound_receiver_.on(kCheckSaveBound, [this](platform::thread::Message&) { CheckSaveBound(); });
    // The watch is declared after the receiver whose handle it keeps, so it is destroyed before
    // it.
    save_bound_watch_ = std::make_unique<SaveBoundWatch>(save_bound_receiver_.handle());
}

CFGView::~CFGView() {
    // Replies still on their way find their connections closed; those queued go unread.
    Admin_Mgr* admin = Admin_Mgr::am_GetInstance();
    admin->am_ClearPageRegistrations();
    admin->am_ReleaseAll();
    // The sheet lets go of its pages first, so that none is shown (and asks the servers again)
    // as the others go.
    if (sheet_) sheet_->DestroyWindow();
    // The sheet was given plain pointers to these pages, so its object is destroyed after them.
    general_page_.reset();
    summary_page_.reset();
    schedule_page_.reset();
    admin_page_.reset();
    sheet_.reset();
    // Cleared only if it still names this view; a view constructed later has put its own address
    // there.
    if (g_pCFGView == this) g_pCFGView = nullptr;
}

// ---- the pages ----

void CFGView::CreatePages() {
    // A second call changes nothing; the pages keep the rights they were made with.
    if (sheet_) return;
    CCanvasUIApp* app = GetCanvasUIApp();
    // Without an application both rights are false, for which CFG_PagesFor gives Camera Summary
    // and the general settings.
    const bool served = app != nullptr && app->UsesStorageServer();
    const bool administrator = app != nullptr && app->IsAdministrator();
    // The pages start from the model's configuration.
    CFG_CopyModelConfig();
    sheet_ = std::make_unique<CCFG_ConfigPropertySheet>();
    // An administrator with a storage server gets all four pages, another user of one only the
    // general settings. Pages not made stay null, which is why the other methods test each pointer
    // before use.
    for (CFG_Page kind : CFG_PagesFor(served, administrator)) {
        NVR_PropertyPage* page = nullptr;
        switch (kind) {
            case CFG_Page::kCameraSummary:
                summary_page_ = std::make_unique<CCFG_PS_CameraSummaryPage>();
                page = summary_page_.get();
                break;
            case CFG_Page::kRecordingSchedules:
                schedule_page_ = std::make_unique<CCFG_PS_RecordingSchedulePage>();
                page = schedule_page_.get();
                break;
            case CFG_Page::kAdminSettings:
                admin_page_ = std::make_unique<CCFG_PS_AdminSettingsPage>();
                page = admin_page_.get();
                break;
            case CFG_Page::kGeneralSettings:
                general_page_ = std::make_unique<CCFG_PS_GeneralSettingsPage>();
                page = general_page_.get();
                break;
        }
        sheet_->AddPage(page);
    }
    (void)sheet_->Create(this, NVR_WS_CHILD | NVR_WS_VISIBLE);
    // A resize before this point found no sheet to place, so it is placed once here.
    PlaceSheet();
}

// The answer stays 1 when there is no sheet or the active page is not a CFG_ConfigPage. It is the
// page's answer alone: a save given up during the wait does not change it.
int32_t CFGView::ApplyActivePage() {
    int32_t result = 1;
    if (auto* page = dynamic_cast<CFG_ConfigPage*>(sheet_ ? sheet_->GetActivePage() : nullptr))
        result = page->QuerySaveChanges();
    // A save the question started, or one still running, ends first.
    (void)WaitWithMessagePump();
    return result;
}

bool CFGView::IsScheduleEdited() const {
    return sheet_ != nullptr && schedule_page_ != nullptr &&
           sheet_->GetActivePage() == schedule_page_.get() && schedule_page_->IsScheduleEdited();
}

// Unlike IsScheduleEdited, this counts an edited schedule even when its page is not the active
// one.
bool CFGView::IsBusy() const {
    return IsSaveOutstanding() || (schedule_page_ != nullptr && schedule_page_->IsScheduleEdited());
}

void CFGView::PostRefreshPages(NVR_PropertyPage* sender) {
    (void)platform::qt::post_message(handle_, CFGM_REFRESHPAGES, platform::thread::Param(sender), 0);
}

// The sender is only compared, never dereferenced, so its pointer may travel through a message as
// a number. A null sender matches no page, and both are told. The configuration is made again
// first, so that the pages refresh from the new one.
void CFGView::RefreshPages(NVR_PropertyPage* sender) {
    CCanvasUIApp* app = GetCanvasUIApp();
    CFG_RemakeWorkingConfig(app != nullptr && app->UsesStorageServer());
    if (summary_page_ && summary_page_.get() != sender) summary_page_->ClearSelection();
    if (schedule_page_ && schedule_page_.get() != sender)
        schedule_page_->RefreshViews(sheet_ && sheet_->GetActivePage() == schedule_page_.get());
    // The settings pages keep what they show.
}

// ---- a save's wait ----

void CFGView::ResetWaitEvent() {
    // The result of the previous save is dropped here and nowhere else. The time-outs are read
    // afresh for each save: 10 s to connect and 20 s to receive, for example, give a bound of 60 s
    // with the 30 s margin.
    wait_event_.reset();
    save_given_up_ = false;
    save_bound_ = CFG_SaveWaitBound(Admin_Mgr::am_GetInstance()->am_GetOptions());
    last_save_reply_ = clock_.monotonic_now();
}

void CFGView::NoteSaveReply() {
    // A reply handled after the save has ended leaves the times alone.
    if (IsSaveOutstanding()) last_save_reply_ = clock_.monotonic_now();
}

bool CFGView::WaitWithMessagePump() {
    // The event starts out set, so a wait before the first save returns true at once. After a save
    // was given up, this returns false until the next ResetWaitEvent.
    if (wait_event_.is_set()) return !save_given_up_;
    // The deadline is passed as a function, not a value, because each reply noted during the pump
    // moves it.
    const platform::qt::PumpResult result = platform::qt::pump_target_messages(
        this, [this] { return wait_event_.is_set(); }, clock_, [this] { return SaveDeadline(); });
    // The view was destroyed while its messages were pumped, so no member may be touched from here
    // on.
    if (result == platform::qt::PumpResult::kTargetGone) return false;
    if (result == platform::qt::PumpResult::kDeadline) GiveUpSave();
    return !save_given_up_;
}

bool CFGView::ShowWaitDialog() {
    if (wait_event_.is_set()) return !save_given_up_;
    // Listening begins before the first check, so a clock change between the two is not missed.
    clock_.add_listener(save_bound_watch_.get());
    CheckSaveBound();
    // Tested again because the check above gives the save up if its deadline has already passed;
    // the box would then have nothing left to close it.
    if (!wait_event_.is_set()) {
        wait_dialog_->adjustSize();
        if (const QScreen* screen = QApplication::primaryScreen())
            wait_dialog_->move(screen->availableGeometry().center() - wait_dialog_->rect().center());
        (void)wait_dialog_->exec();
    }
    // A check still queued after this finds the event set and merely stops the timer.
    clock_.remove_listener(save_bound_watch_.get());
    save_bound_timer_.stop();
    return !save_given_up_;
}

void CFGView::CheckSaveBound() {
    if (wait_event_.is_set()) {
        save_bound_timer_.stop();
        return;
    }
    const platform::clock::MonoTime now = clock_.monotonic_now();
    // Replies move the deadline without touching the timer, so an expiry proves nothing by itself
    // and the time is compared anew.
    const platform::clock::MonoTime deadline = SaveDeadline();
    if (now >= deadline) {
        GiveUpSave();
        return;
    }
    // Looked at again when the time left has passed (a fake clock's move looks at once).
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    // Rounding up keeps the timer from firing a fraction of a millisecond early. With 90 s left it
    // runs for 60 s, then for the remaining 30 s.
    save_bound_timer_.start(std::min<std::chrono::milliseconds>(left, kLongestBoundTimer));
}

void CFGView::GiveUpSave() {
    log_warn("CFGView::WaitSave() No reply of the save for %lld ms: the save has failed\n",
             static_cast<long long>(save_bound_.count()));
    // Set before CloseWait, which releases the waits that go on to return this flag.
    save_given_up_ = true;
    CloseWait(IDS_CFG_NOT_RESPONDING, 0);
}

// ---- messages ----

void CFGView::customEvent(QEvent* event) {
    platform::qt::PostedMessageEvent* posted = platform::qt::PostedMessageEvent::from(event);
    // Ordinary Qt custom events carry no posted message and go to the base class.
    if (posted == nullptr) {
        QWidget::customEvent(event);
        return;
    }
    const platform::thread::Message& m = posted->message();
    switch (m.message) {
        case CFGM_REFRESHPAGES:
            RefreshPages(reinterpret_cast<NVR_PropertyPage*>(m.wparam));
            break;
        case CFGM_SHOWERROR:
            ShowError(m.wparam, m.lparam);
            break;
        case CFGM_CLOSEWAIT:
            CloseWait(m.wparam, m.lparam);
            break;
        case CFGM_SUMMARYPAGE:
            // A user of a storage server without administrator rights has no Camera Summary page.
            if (summary_page_) summary_page_->SelectFirstStorageServer();
            break;
        default:
            break;
    }
}

void CFGView::ShowError(uintptr_t string_id, uintptr_t once) {
    // The gate stays closed until End, so an error handled while the message box is up is dropped,
    // not queued. A string id of 0 only re-arms the once-only flag.
    if (!error_box_.Begin(string_id, once)) return;
    (void)CFG_MessageBox(CFG_String(uint32_t(string_id)), platform::ui::MB_OK | platform::ui::MB_ICONERROR);
    error_box_.End();
}

void CFGView::CloseWait(uintptr_t string_id, uintptr_t once) {
    // The wait box goes first so that it does not stay up with the error. The event is set last,
    // so IsBusy holds until the error box is closed, and it is set even when no box was shown.
    if (wait_dialog_->isVisible()) wait_dialog_->done(0);
    ShowError(string_id, once);
    wait_event_.set();
}

// ---- commands ----

bool CFGView::RouteCommand(int32_t command) {
    // A page routing the command back to the view meets a routing already under way.
    static int depth = 0;
    // The inner call returns false, so the page reports the command as not run and the outer call
    // can still try the view's own router.
    if (depth > 0) return false;
    ++depth;
    NVR_PropertyPage* page = sheet_ ? sheet_->GetActivePage() : nullptr;
    bool ran = page != nullptr && page->Commands().execute(command);
    if (!ran) ran = commands_.execute(command);
    --depth;
    return ran;
}

platform::ui::CommandState CFGView::CommandState(int32_t command) const {
    NVR_PropertyPage* page = sheet_ ? sheet_->GetActivePage() : nullptr;
    // A page that handles the command decides its state even if it is disabled there; the view
    // answers only for the rest.
    if (page != nullptr && page->Commands().handles(command)) return page->Commands().state(command);
    return commands_.state(command);
}

// ---- the look ----

void CFGView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), kViewColour);
    for (int y = 0; y < int(std::size(kTopLines)); ++y) {
        painter.setPen(kTopLines[y]);
        painter.drawLine(0, y, width() - 1, y);
    }
    // A QRect made from two points includes both corners, hence the - 1: the band covers rows 5 to
    // 23 and the sheet begins at row 24.
    painter.fillRect(QRect(QPoint(0, kBandTop), QPoint(width() - 1, kBandBottom - 1)), kViewColour);
    const CNvrFont font(this, QString::fromStdU16String(CFG_String(IDS_CFG_FONT_FACE)), kTitlePoints, 700);
    painter.setFont(font);
    painter.setPen(kTitleColour);
    painter.drawText(QRect(kTitleAt, QPoint(width() - 1, kBandBottom - 1)), Qt::AlignLeft | Qt::AlignTop,
                     QString::fromStdU16String(CFG_String(IDS_CFG_VIEW_HEADING)));
}

void CFGView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    PlaceSheet();
}

// For a view of 800 by 600 the sheet is 812 by 621 at (-5, 24), reaching 5 pixels past the left
// edge, 7 past the right and 45 below the bottom.
void CFGView::PlaceSheet() {
    // Wider and higher than the view: the sheet's margins fall outside it.
    if (sheet_) sheet_->setGeometry(-5, kBandBottom, width() + 12, height() + 21);
}
