// The application object's host on Qt (see app_host.h).
#include "nvr/viewer/shell/qt/app_host.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QProcess>
#include <QStringList>

#include "nvr/lib/recording/document/document.h"
#include "nvr/viewer/config/view/qt/cfg_view.h"
#include "nvr/viewer/layouts/layout_slate_core.h"
#include "nvr/viewer/model/admin/admin_client.h"
#include "nvr/viewer/model/config/canvas_system.h"
#include "nvr/viewer/model/config/config_system.h"
#include "nvr/viewer/model/servers/storage_server.h"
#include "nvr/viewer/shell/model_caches.h"
#include "nvr/viewer/shell/qt/main_view.h"
#include "platform-qt/posted_message.h"
#include "platform-qt/qt_ui_services.h"
#include "platform/clock/clock.h"

namespace {

// Where the system bus listens unless DBUS_SYSTEM_BUS_ADDRESS says otherwise.
constexpr char kSystemBusSocket[] = "/run/dbus/system_bus_socket";

// The write end of the stop signals' pipe (the handler only writes a byte).
int g_stop_pipe_write = -1;

// Runs in signal context, where only async-signal-safe calls such as write are allowed; the real
// work is done by the notifier in CatchStopSignals. errno is put back because the interrupted code
// may be about to read it.
void OnStopSignal(int) {
    const int saved = errno;
    const char c = 's';
    // The pipe does not block, so a full one just drops the byte. That loses nothing, since the
    // bytes already waiting wake the reader.
    if (g_stop_pipe_write >= 0) (void)!::write(g_stop_pipe_write, &c, 1);
    errno = saved;
}

// What a details reply carries to the UI thread. The request is freed there
// (or with the queued call when the program ends before it runs).
struct DetailsReply {
    // Owned here so that the request is freed with the last holder of the reply, whether the
    // queued call runs or is thrown away.
    std::unique_ptr<Admin_Request> request;
    StorageServer* server = nullptr;
    int32_t kind = ADMIN_NOT_SENT;
    std::u16string name;
    int32_t version = 0;
};

// Compares addresses only and never looks into the server, so it may be asked about one that has
// been deleted since the request was queued.
bool StillInModel(const StorageServer* server) {
    const ConfigSystem* config = theCanvasSystem ? theCanvasSystem->GetConfigSystem() : nullptr;
    if (!config) return false;
    for (const StorageServer* s : config->GetStorageServers())
        if (s == server) return true;
    return false;
}

}  // namespace

CUI_QtAppHost::CUI_QtAppHost() = default;

// The default signal actions come back before the pipe is closed, so the handler cannot write to a
// closed descriptor. The notifier's existence is the sign that the pipe and the handlers were set
// up.
CUI_QtAppHost::~CUI_QtAppHost() {
    if (stop_notifier_) {
        ::signal(SIGTERM, SIG_DFL);
        ::signal(SIGINT, SIG_DFL);
        ::close(g_stop_pipe_write);
        g_stop_pipe_write = -1;
        ::close(int(stop_notifier_->socket()));
    }
    DestroyMainFrame();
}

// The pipe and the notifier are ready before the handlers are installed, so the first signal
// already finds a reader. A second call does nothing, and when the pipe cannot be made the signals
// keep their former action.
void CUI_QtAppHost::CatchStopSignals() {
    if (stop_notifier_) return;
    int fds[2];
    // Close-on-exec keeps the pipe out of programs started from here, such as the one from
    // StartProgramAgain. Non-blocking lets the read loop end when the pipe is empty instead of
    // hanging the UI thread.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    g_stop_pipe_write = fds[1];
    stop_notifier_ = std::make_unique<QSocketNotifier>(fds[0], QSocketNotifier::Read);
    QObject::connect(stop_notifier_.get(), &QSocketNotifier::activated, [this, fd = fds[0]] {
        char buffer[16];
        // Empties the pipe, so that several signals lead to one close. With 20 bytes waiting, the
        // reads give 16, then 4, then an error that ends the loop. A byte left behind would fire
        // the notifier again.
        while (::read(fd, buffer, sizeof buffer) > 0) {
        }
        // With a frame, the stop goes through its own closing; without one, only the event loop is
        // left to end.
        if (frame_) {
            (void)frame_->CloseFrame();
        } else {
            QCoreApplication::quit();
        }
    });
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

// The callback serves the command line of another start: the application object gets the line
// first, then the window comes forward. Both results that mean another instance has been found
// become kAnswered, and the two that let this program go on stay apart so the caller knows whether
// the lock is held.
CUI_InstanceCheck CUI_QtAppHost::CheckSingleInstance(bool restarting, const std::u16string& masked_line) {
    const CUI_InstanceResult result = instance_.Ensure(restarting, masked_line, [this](const QString& line) {
        if (app_) app_->OnActivationRequest(platform::qt::from_qstring(line));
        ActivateWindow();
    });
    switch (result) {
        case CUI_InstanceResult::kFirst:
            return CUI_InstanceCheck::kFirst;
        case CUI_InstanceResult::kRestartWithoutLock:
            return CUI_InstanceCheck::kFirstWithoutLock;
        case CUI_InstanceResult::kActivated:
        case CUI_InstanceResult::kOtherCopy:
            break;
    }
    return CUI_InstanceCheck::kAnswered;
}

void CUI_QtAppHost::ActivateWindow() {
    // Only a window on the screen comes forward.
    if (!frame_ || !frame_->isVisible()) return;
    // A minimized window is restored first, since raising it alone would not bring it back on the
    // screen.
    if (frame_->isMinimized()) frame_->showNormal();
    frame_->raise();
    frame_->activateWindow();
}

void CUI_QtAppHost::ReleaseSingleInstance() {
    instance_.Release();
}

void CUI_QtAppHost::KeepSystemAwake() {
    // Without a system bus to reach, no connection (and no thread) is made.
    if (qEnvironmentVariableIsEmpty("DBUS_SYSTEM_BUS_ADDRESS") && ::access(kSystemBusSocket, F_OK) != 0)
        return;
    QDBusConnection bus = QDBusConnection::systemBus();
    // Keeping the system awake is optional: every failure here just returns and the program runs
    // on without the lock.
    if (!bus.isConnected()) return;
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                                       "org.freedesktop.login1.Manager", "Inhibit");
    // The four arguments of Inhibit are what to hold off, who asks, why, and the mode; "block"
    // holds sleep off for as long as the lock is kept, not just for a short delay.
    call << QString("sleep") << QString("OperatorConsole") << QString("Showing cameras") << QString("block");
    // The call blocks the calling thread for at most 5000 ms, so a bus service that does not
    // answer cannot hold it up for longer.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
    // The lock holds while the descriptor stays open, that is until the end.
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
        sleep_inhibitor_ = reply.arguments().first().value<QDBusUnixFileDescriptor>();
}

// The connect object gets pointers to the record, the candidates and the UI, which therefore must
// outlive Run; all are the caller's and outlast this function.
CUI_ConnectOutcome CUI_RunConnectSequence(NVR_ConnectInfo& record, bool no_splash,
                                          std::vector<NVR_MasterServerEntry>& candidates, NVR_LoginUi& ui) {
    NVR_MasterSSConnect connect;
    connect.SetConnectInfo(&record);
    connect.SetMasterServerList(&candidates);
    connect.SetUi(&ui);
    connect.SetNoSplash(no_splash);
    connect.SetForgetShownLayout(ClearCurrentLayout);
    CUI_ConnectOutcome outcome;
    outcome.go_on = connect.Run();
    // Each answer depends on the one before: going on without a storage server gives go_on true
    // and connected false, and the administrator check is made only on a connection.
    outcome.connected = outcome.go_on && connect.UsesStorageServer();
    outcome.administrator = outcome.connected && connect.CheckAdministrator();
    return outcome;
}

CUI_ConnectOutcome CUI_QtAppHost::RunConnectSequence(NVR_ConnectInfo& record, bool no_splash,
                                                     std::vector<NVR_MasterServerEntry>& candidates) {
    return CUI_RunConnectSequence(record, no_splash, candidates, login_ui_);
}

CUI_UserFileTransport& CUI_QtAppHost::Transport() {
    return DefaultUserFileTransport();
}

const platform::clock::Clock& CUI_QtAppHost::Clock() {
    return platform::clock::real_clock();
}

bool CUI_QtAppHost::CreateMainFrame() {
    frame_ = new CUI_MainFrame(app_);
    // The frame asks the master storage server (the model's loopback one) at once.
    const ConfigSystem* config = theCanvasSystem ? theCanvasSystem->GetConfigSystem() : nullptr;
    // The model has to be loaded before the frame is created, otherwise there is no server to ask
    // and the request is left out.
    if (config && app_ && app_->UsesStorageServer()) {
        for (StorageServer* server : config->GetStorageServers()) {
            if (!server->IsLocalHost()) continue;
            QueueDetailsRequest(*server);
            // One request is enough, so the search ends at the first loopback server.
            break;
        }
    }
    return true;
}

void CUI_QtAppHost::DestroyMainFrame() {
    // Deleting a null pointer does nothing, so this may be called without a frame, and again from
    // the destructor after an earlier call.
    delete frame_.data();
    // The administration connections end with the frame; requests still
    // queued complete as not sent.
    if (details_queued_) Admin_Mgr::am_GetInstance()->am_ReleaseAll();
    // Cleared so that a second call leaves the administration manager alone until a new request is
    // queued.
    details_queued_ = false;
}

void CUI_QtAppHost::SetFrameTitle(const std::u16string& server_name) {
    if (frame_) frame_->SetFrameTitle(server_name);
}

void CUI_QtAppHost::ShowMainFrame(const CUI_FirstShow& show) {
    if (!frame_) return;
    switch (show.mode) {
        case CUI_ShowMode::kHidden:
            frame_->hide();
            break;
        case CUI_ShowMode::kSized:
            // A width or height of zero or less keeps the frame's present one: 0 by 600 changes
            // the height only.
            frame_->resize(show.width > 0 ? show.width : frame_->width(),
                           show.height > 0 ? show.height : frame_->height());
            frame_->show();
            frame_->raise();
            break;
        case CUI_ShowMode::kMaximized:
            frame_->showMaximized();
            break;
    }
    // Full screen is the frame's own command, posted as Alt+Enter would send it: the frame then
    // knows it is in full screen (menu, header, Escape).
    if (show.full_screen) (void)PostFrameCommand(ID_ACCEL_FULLSCREEN);
}

void CUI_QtAppHost::RestoreMainFrameIfMinimized() {
    if (frame_ && frame_->isMinimized()) frame_->showNormal();
}

// True means that the command was queued, not that it has run. The frame may be destroyed before
// the event loop gets to the call, so the captured pointer is tested again there.
bool CUI_QtAppHost::PostFrameCommand(uint32_t command) {
    if (!frame_) return false;
    return platform::qt::invoke_queued(frame_.data(), [frame = frame_, command] {
        if (frame) frame->OnCommand(command);
    });
}

// True lets the view be closed. Where there is no frame, configuration view or main view, nobody
// needs asking and the answer is true; otherwise the view now shown decides.
bool CUI_QueryCloseFrameView(const CUI_MainFrame* frame) {
    if (frame == nullptr) return true;
    if (!frame->IsMainViewShown()) {
        // The configuration's active page asks to save; Cancel keeps the view.
        CFGView* config = frame->GetConfigView();
        return config == nullptr || config->ApplyActivePage() != 0;
    }
    MainView* view = frame->GetMainView();
    return view == nullptr || view->QueryCloseLayout();
}

// Ownership of the request passes on in steps. Once ac_Queue accepts it, the callback takes it
// over through context2 and the reply frees it; if ac_Queue refuses, it is deleted here. The
// server travels as a bare pointer and is not used before StillInModel has found it.
void CUI_QueueDetailsRequest(StorageServer& server) {
    Admin_Connect* connection = Admin_Mgr::am_GetInstance()->am_GetConnection(&server);
    if (!connection) return;
    auto* request = new Admin_Request("RE_Get.fcgi", "redetails", connection);
    // Runs on the connection's worker: the reply goes to the UI thread.
    const Admin_Callback done = [](Admin_Connect*, void* context1, void* context2, int32_t kind, int32_t,
                                   NvrDocument* doc) -> int {
        // Shared, because the request's unique_ptr would make a lambda holding the reply by value
        // impossible to copy.
        auto reply = std::make_shared<DetailsReply>();
        reply->request.reset(static_cast<Admin_Request*>(context2));
        reply->server = static_cast<StorageServer*>(context1);
        reply->kind = kind;
        // The name and version are copied out of the document here on the worker, so the queued
        // call does not need the document. In other cases they stay empty and 0, and the kind
        // tells the frame why.
        if (kind == ADMIN_DONE && doc) {
            reply->name = doc->general.name_en;
            reply->version = doc->general.sscver;
        }
        // Without an event loop any more, the reply (and the request) go at once.
        if (!QCoreApplication::instance()) return 0;
        (void)platform::qt::invoke_queued(QCoreApplication::instance(), [reply] {
            // The frame and the model are looked up when the call runs, as either may have been
            // replaced or destroyed while the reply was waiting. The reply is then dropped.
            CUI_MainFrame* frame = CUI_MainFrame::Current();
            if (!frame || !StillInModel(reply->server)) return;
            frame->OnDetailsReply(reply->server, reply->kind, reply->name, reply->version);
        });
        return 0;
    };
    request->SetCallback(done, &server, request);
    if (!connection->ac_Queue(request)) delete request;
}

void CUI_QtAppHost::QueueDetailsRequest(StorageServer& server) {
    // Remembered so that DestroyMainFrame releases the administration connections only when this
    // host has asked for something.
    details_queued_ = true;
    CUI_QueueDetailsRequest(server);
}

// The arguments do not include the program's name, which startDetached gets separately. The new
// process is independent of this one and begins in the same working directory, so relative paths
// among the arguments keep their meaning.
bool CUI_QtAppHost::StartProgramAgain(const std::vector<std::u16string>& arguments) {
    QStringList args;
    for (const std::u16string& a : arguments) args << platform::qt::to_qstring(a);
    return QProcess::startDetached(QCoreApplication::applicationFilePath(), args, QDir::currentPath());
}
