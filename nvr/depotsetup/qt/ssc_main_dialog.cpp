// DepotSetup's main window: pages, save, exit and the restart wait.
#include "nvr/depotsetup/qt/ssc_main_dialog.h"

#include <QCloseEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QMenuBar>
#include <QVBoxLayout>

#include "nvr/depotsetup/logic/ssc_strings.h"
#include "nvr/depotsetup/qt/cssc_about_dialog.h"
#include "nvr/depotsetup/qt/ssc_add_user_dialog.h"
#include "nvr/depotsetup/qt/ssc_events_page.h"
#include "nvr/depotsetup/qt/ssc_settings_page.h"
#include "nvr/depotsetup/qt/ssc_user_management_page.h"
#include "nvr/viewer/foundation/toolkit/qt/property_sheet.h"
#include "platform-qt/qt_ui_services.h"
#include "platform/text/utf.h"

using platform::qt::to_qstring;

// Runs the setup window and ties its pages, the controller and the service worker together. Page
// edits arrive as queued calls that refresh Apply, while Apply and Exit hand the dialog to the
// controller as its save host, through which controls are read, focus is moved and a restart
// begins. Worker snapshots come in through OnSnapshot, which releases the button holds and feeds a
// running restart wait. Initialize must follow construction, since it puts the pages on the sheet
// and starts the tick.
CSSC_MainDialog::CSSC_MainDialog(SSC_Settings& settings, std::unique_ptr<SSC_ServiceControl> services,
                                 QWidget* parent)
    : QDialog(parent), controller_(settings) {
    setWindowTitle(to_qstring(platform::ui::ui_services().load_string(kSscStrTitle)));
    if (services)
        services_ = std::make_unique<SSC_ServiceWorker>(
            std::move(services), this, [this](const SSC_ServiceSnapshot& s) { OnSnapshot(s); });
    // Pages tell the dialog of a change through a queued call.
    auto modified = [this] {
        // The call is posted to the dialog, so one still waiting when the dialog is destroyed is
        // dropped with it.
        QMetaObject::invokeMethod(
            this, [this] { OnPageModified(); }, Qt::QueuedConnection);
    };
    settings_page_ = new SSC_SettingsPage(controller_, modified);
    events_page_ = new SSC_EventsPage(controller_);
    notification_page_ = new SSC_EventNotificationPage(controller_);
    users_page_ = new SSC_UserManagementPage(controller_, modified);
    settings_page_->on_start = [this] { RunServiceJob(true); };
    settings_page_->service_states = [this](bool& supervised, int& recording, int& access) {
        // Building a std::string makes this compare the text; two plain C strings would compare
        // their addresses.
        supervised = services_ && services_->Kind() == std::string("supervisor");
        // These are the states of the latest snapshot, and kServiceNotFound until the first one
        // has arrived.
        recording = last_.recording, access = last_.access;
    };
    settings_page_->on_stop = [this] { RunServiceJob(false); };

    auto* top = new QVBoxLayout(this);
    setWindowIcon(SSC_AppIcon());
    // The about box's entry (the window menu's on other systems), unless the
    // language file leaves its text empty.
    const QString about = platform::qt::load_qstring(kSscStrAboutItem);
    if (!about.isEmpty()) {
        menu_bar_ = new QMenuBar(this);
        about_ = menu_bar_->addAction(about);
        connect(about_, &QAction::triggered, this, [this] { ShowAbout(); });
        top->setMenuBar(menu_bar_);
    }
    sheet_ = new NVR_PropertySheet(QString(), this);
    auto* buttons = new QHBoxLayout;
    apply_ = new QPushButton(tr("Apply"));
    exit_ = new QPushButton(tr("Exit"));
    apply_->setDefault(true);
    apply_->setEnabled(false);
    buttons->addStretch();
    buttons->addWidget(apply_);
    buttons->addWidget(exit_);
    top->addWidget(sheet_, 1);
    top->addLayout(buttons);
    connect(apply_, &QPushButton::clicked, this, [this] { OnApplyButton(); });
    connect(exit_, &QPushButton::clicked, this, [this] { OnExitButton(); });
    tick_.setInterval(1000);
    connect(&tick_, &QTimer::timeout, this, [this] {
        if (services_) services_->Tick();
    });
}

CSSC_MainDialog::~CSSC_MainDialog() {
    // No tick may queue another job once the worker is being shut down.
    tick_.stop();
    services_.reset();  // waits for the job under way
    // The sheet goes before the pages it shows. The pages hold a reference to controller_, which
    // is a member and so outlives this body.
    delete sheet_;
    sheet_ = nullptr;
    delete settings_page_;
    delete events_page_;
    delete notification_page_;
    delete users_page_;
}

bool CSSC_MainDialog::Initialize() {
    std::string error;
    // A failed start does not stop the window from opening: the message is shown, the pages are
    // still filled, and the failure is only reported by the return value.
    const bool ok = controller_.Start(&error);
    if (!ok)
        platform::ui::ui_services().message_box(platform::text::utf8_to_utf16(error), kSscAppName,
                                                platform::ui::MB_OK | platform::ui::MB_ICONWARNING);
    // RunAsLocalSystem waits for the worker's answer, so the UI thread stands still here until the
    // worker has given it.
    if (services_) settings_page_->SetRunAsLocalSystem(services_->RunAsLocalSystem());
    sheet_->AddPage(settings_page_);
    sheet_->AddPage(events_page_);
    sheet_->AddPage(notification_page_);
    sheet_->AddPage(users_page_);
    sheet_->Create(this, NVR_WS_CHILD | NVR_WS_VISIBLE);
    // Every page's controls exist before the first save reads them.
    for (NVR_PropertyPage* p :
         {static_cast<NVR_PropertyPage*>(users_page_), static_cast<NVR_PropertyPage*>(notification_page_),
          static_cast<NVR_PropertyPage*>(events_page_), static_cast<NVR_PropertyPage*>(settings_page_)})
        sheet_->SetActivePage(p);
    OnPageModified();
    if (services_) {
        // The first status is asked for at once; the timer alone would leave it a second late.
        services_->Tick();
        tick_.start();
    }
    // The activation loop above ends on the settings page, so this field belongs to the page in
    // view.
    settings_page_->name_edit()->setFocus();
    // Queued, so that the login box opens from the event loop after Initialize has returned to its
    // caller.
    QMetaObject::invokeMethod(
        this, [this] { OnLoginRequest(); }, Qt::QueuedConnection);
    return ok;
}

void CSSC_MainDialog::ShowAbout() {
    CSSC_AboutDialog box(this);
    box.exec();
}

void CSSC_MainDialog::OnPageModified() {
    // Apply needs a change and neither hold. The button is worked out afresh here, so code that
    // releases a hold or saves calls this method and does not enable Apply itself.
    apply_->setEnabled(!restart_hold_ && !job_hold_ && controller_.AnyModified());
}

void CSSC_MainDialog::RunServiceJob(bool start) {
    if (!services_) return;
    (start ? settings_page_->start_button() : settings_page_->stop_button())->setEnabled(false);
    settings_page_->logon_button()->setEnabled(false);
    apply_->setEnabled(false);
    exit_->setEnabled(false);
    const uint64_t job = start ? services_->Start() : services_->Stop();
    // A refused job sends no snapshot that could end the hold, so Apply and Exit are put back at
    // once.
    if (job == 0) {
        OnPageModified();
        exit_->setEnabled(!exiting_ && !restart_hold_);
        return;
    }
    // Setting the hold after posting the job loses nothing: its snapshot comes by a queued call on
    // this same thread and cannot arrive before this method returns. With job 7, a late snapshot
    // of tick 6 leaves the hold on, and 7 or any higher number ends it.
    job_hold_ = true;
    hold_job_ = job;
    // The ticks count again from the click.
    tick_.start();
}

void CSSC_MainDialog::OnLoginRequest() {
    if (controller_.settings().require_authentication) {
        CSSC_Login login(this);
        // Without an administrator, exec() is not reached and the window opens as if no login were
        // asked for.
        if (login.HasAdministrator() && login.exec() != QDialog::Accepted) {
            // A refused login leaves through Exit, which still offers to save a new configuration.
            QMetaObject::invokeMethod(
                this, [this] { OnExitButton(); }, Qt::QueuedConnection);
            return;
        }
    }
    raise();
    activateWindow();
    settings_page_->name_edit()->setFocus();
}

void CSSC_MainDialog::ReadControls() {
    // The notification page is left out because it has no data exchange; its values stay in the
    // settings object.
    settings_page_->UpdateData(true);
    events_page_->UpdateData(true);
    users_page_->UpdateData(true);
}

void CSSC_MainDialog::Focus(SSC_Field field) {
    // A control on a hidden page cannot take the keyboard focus, so the page is brought up first.
    sheet_->SetActivePage(settings_page_);
    settings_page_->FocusField(field);
}

void CSSC_MainDialog::PagesSaved() {
    settings_page_->SetPageModified(false);
    users_page_->SetPageModified(false);
    events_page_->SetModified(false);
    notification_page_->SetModified(false);
    // Called directly once the marks are cleared, so Apply follows at once and does not wait for
    // the queued call that the settings page also posts.
    OnPageModified();
}

void CSSC_MainDialog::BeginRestart() {
    if (!services_) return;
    restart_hold_ = true;
    settings_page_->start_button()->setEnabled(false);
    settings_page_->stop_button()->setEnabled(false);
    apply_->setEnabled(false);
    exit_->setEnabled(false);
    // If the worker refuses the job this is 0, which every snapshot number reaches, so the next
    // snapshot without a restart under way lifts the hold.
    restart_job_ = services_->Restart();
}

void CSSC_MainDialog::OnApplyButton() {
    controller_.Apply(*this);
}

void CSSC_MainDialog::OnSnapshot(const SSC_ServiceSnapshot& snap) {
    last_ = snap;
    // With the restart as job 12, a tick numbered 11 was taken before it and can say "not
    // restarting" too early; it still updates the display but neither ends the hold nor reaches
    // the wait. Before the first restart the number is 0 and every snapshot counts as current.
    const bool current = snap.job >= restart_job_;
    if (restart_hold_ && current && !snap.restarting) {
        restart_hold_ = false;
        // The two holds can overlap, so Exit comes back only when the other one is off too and no
        // exit is under way.
        exit_->setEnabled(!exiting_ && !job_hold_);
        OnPageModified();
    }
    if (job_hold_ && snap.job >= hold_job_) {
        job_hold_ = false;
        exit_->setEnabled(!exiting_ && !restart_hold_);
        OnPageModified();
    }
    // Comes after the holds are updated, so Start and Stop follow the new state and not the one
    // before this snapshot.
    settings_page_->ShowStatus(snap.display, restart_hold_ || job_hold_);
    if (wait_hook_ && current) wait_hook_(snap);
}

void CSSC_MainDialog::WaitForRestart() {
    if (!services_) return;
    waiting_ = true;
    // A nested loop keeps timers and queued snapshots running on the UI thread while the exit is
    // still on the call stack.
    QEventLoop loop;
    QElapsedTimer waited;
    waited.start();
    bool timed_out = false;
    // The status ticks go on in this loop: they start the engines again once both stopped.
    wait_hook_ = [&](const SSC_ServiceSnapshot& snap) {
        // The elapsed time is checked as snapshots arrive; any result but Waiting ends the loop,
        // and only TimedOut leads to the start and the message below.
        const auto state =
            SSC_RestartWaitState(snap.restarting, snap.recording, snap.access,
                                 std::chrono::milliseconds(waited.elapsed()), restart_wait_bound);
        if (state == SSC_RestartWait::Waiting) return;
        timed_out = state == SSC_RestartWait::TimedOut;
        loop.quit();
    };
    QTimer bound;  // a wedged worker must not hold the window either
    bound.setSingleShot(true);
    connect(&bound, &QTimer::timeout, &loop, [&] {
        timed_out = true;
        loop.quit();
    });
    // Set 15 seconds beyond the bound the hook checks, so it acts only when no snapshot came to
    // notice the bound: if that were 60 s, this would fire at 75 s.
    bound.start(restart_wait_bound + std::chrono::seconds(15));
    loop.exec();
    // The hook holds references to this method's locals, so it must be gone before they are.
    wait_hook_ = nullptr;
    if (timed_out) {
        // This only queues the start; the worker's destructor waits for it when the dialog goes.
        services_->Start();
        platform::ui::ui_services().message_box(
            SSC_FormatString(
                kSscStrRestartNotDone,
                int(std::chrono::duration_cast<std::chrono::seconds>(restart_wait_bound).count())),
            kSscAppName, platform::ui::MB_OK | platform::ui::MB_ICONWARNING);
    }
    waiting_ = false;
}

void CSSC_MainDialog::OnExitButton() {
    // The button, reject(), a window close and a refused login all lead here, and can do so again
    // while a message box or the restart wait runs its own event loop.
    if (exiting_) return;
    exiting_ = true;
    const bool restarting = restart_hold_;
    const SSC_ExitDecision decision = controller_.Exit(*this, restarting);
    if (decision == SSC_ExitDecision::Stay) {
        // Without this reset, a cancelled exit would make the window ignore every later one.
        exiting_ = false;
        return;
    }
    if (decision == SSC_ExitDecision::EndAfterRestart) {
        exit_->setEnabled(false);
        apply_->setEnabled(false);
        WaitForRestart();
    }
    End(decision == SSC_ExitDecision::End || decision == SSC_ExitDecision::EndAfterRestart
            ? QDialog::Accepted
            : QDialog::Rejected);
}

void CSSC_MainDialog::End(int result) {
    tick_.stop();
    // done() closes the dialog itself; reject() is overridden here and would lead back to
    // OnExitButton.
    done(result);
}

void CSSC_MainDialog::reject() {
    // Qt calls reject() for the Escape key, which therefore gets the same questions and wait as
    // the Exit button.
    OnExitButton();
}

void CSSC_MainDialog::closeEvent(QCloseEvent* event) {
    // A close is an Exit: it may be refused (Cancel) and it waits for a restart.
    event->ignore();
    if (!exiting_) OnExitButton();
}
