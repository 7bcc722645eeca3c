// Start-up, main loop, stop and cleanup of the recording engine.
#include "nvr/recordingengine/re_engine.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "nvr/lib/support/log.h"
#include "nvr/recordingengine/control/re_camconfig.h"
#include "nvr/recordingengine/storage/re_filereq.h"
#include "nvr/recordingengine/storage/re_netdrive.h"
#include "nvr/recordingengine/re_power.h"
#include "nvr/recordingengine/re_proc.h"
#include "nvr/recordingengine/control/re_record.h"
#include "nvr/recordingengine/camera/re_reqtable.h"
#include "nvr/recordingengine/control/re_registry.h"
#include "nvr/recordingengine/re_resources.h"
#include "nvr/recordingengine/camera/re_seq.h"
#include "nvr/recordingengine/re_settings.h"
#include "nvr/recordingengine/camera/re_sock.h"
#include "nvr/recordingengine/re_win.h"
#include "platform/fs/data_claim.h"
#include "platform/fs/data_root.h"
#include "platform/fs/drive.h"
#include "platform/module/module.h"
#include "nvr/recordingengine/mail/re_mail.h"
#include "platform/service/notify.h"
#include "platform/service/stop_request.h"
#include "platform/sync/file_lock.h"
#include "platform/sync/named_event.h"
#include "platform/sync/object_name.h"

namespace {

using platform::thread::MessageQueue;

// How long the Email thread, which nobody waits for on the original stop
// path, gets before the process leaves it behind.
constexpr std::chrono::milliseconds kEmailStopBound{2000};

struct EngineState {
    ReManualEvent startup_complete;
    ReEngineOptions options;
    ReStartOptions start_options;
    ReLoadReduction load;
    ReParameters params;
    uint32_t post_limit = RE_DEFAULT_POST_LIMIT;
    std::string host_name;
    std::array<std::atomic<bool>, 26> marks{};
    ReEngineEventHook event_hook = nullptr;
    void (*poll_handler)() = nullptr;
    ReWebHooks web_hooks;
    std::unique_ptr<MessageQueue> main_queue;
    std::unique_ptr<platform::service::StopRequest> stop_request;
    platform::sync::NamedLock file_access;
    platform::sync::NamedEvent standby_event;
    platform::fs::DataFolderClaim claim;  // this engine's data folder, held until re_Cleanup

    ReDispatch sock_table, email_table, repair_table, web_table, drive_table;
    bool tables_ready = false;
    std::unique_ptr<EngineThread> email, repair, web;
    std::vector<ReDriveThread> drives;
    ReFileStats file_stats;
};

EngineState& st() {
    static EngineState s;
    return s;
}

void count_file_request(EngineThread*, ReMessage&) {
    st().file_stats.total.fetch_add(1, std::memory_order_relaxed);
}

void ensure_tables() {
    auto& s = st();
    if (s.tables_ready) return;
    s.drive_table.set_unknown(count_file_request);
    s.tables_ready = true;
}

std::unique_ptr<EngineThread> start_message_thread(const char* name, ReThreadPriority priority,
                                                   const ReDispatch& table) {
    auto t = re_CreateThread(
        [&table](EngineThread& self, MessageQueue& q) { re_RunMessageThread(self, q, table); }, name,
        priority);
    if (!t) {
        log_error("Unable to start the %s thread\n", name);
        (void)log_note_error(log_now());
    }
    return t;
}

void stop_thread(std::unique_ptr<EngineThread>& t, std::chrono::milliseconds bound) {
    if (!t) return;
    if (t->running()) (void)t->post_quit();
    if (t->join_for(bound)) {
        t.reset();
    } else {
        (void)t.release();  // still running: it keeps its record
    }
}

// Engine-wide events go to the event records: formatted, mailed when due and
// written to the system event file.
void default_event_hook(const char* code, int state, uint32_t value) {
    log_detail("Engine event %s%d (%u)\n", code, state, value);
    const std::string name(code);
    const uint32_t index = nvrxml_event_code_index(std::u16string(name.begin(), name.end()));
    ReEventValues values;
    values.v1 = value;
    const int32_t v = index == NVR_EVENT_NVRR ? -1 : static_cast<int32_t>(value);
    re_EngineEvent(nullptr, static_cast<int32_t>(index), v, 0, state, values);
}

// Step 8: the affinity of the process, before any thread starts (threads inherit it).
void apply_affinity(const std::vector<uint32_t>& processors) {
    cpu_set_t set;
    CPU_ZERO(&set);
    uint32_t current = 0;
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        for (int i = 0; i < 32; ++i) {
            if (CPU_ISSET(i, &set)) current |= 1u << i;
        }
    }
    log_detail("Processor affinity currently 0x%x\n", current);
    const uint32_t mask = re_ProcessorMask(processors, current);
    if (mask == 0) return;
    log_detail("Setting processor affinity to 0x%x\n", mask);
    cpu_set_t wanted;
    CPU_ZERO(&wanted);
    for (int i = 0; i < 32; ++i) {
        if (mask & (1u << i)) CPU_SET(i, &wanted);
    }
    if (::sched_setaffinity(0, sizeof wanted, &wanted) != 0) {
        log_error("Error %d setting process affinity mask to 0x%x\n", errno, mask);
        (void)log_note_error(log_now());
    }
}

void load_language() {
    const uint32_t lang = re_UserLanguage();
    const std::string folder = platform::module::program_folder().value_or(".");
    const std::string file = folder + "/" + re_LanguageFileName(lang);
    log_detail("Looking for language resources in %s\n", file.c_str());
    if (re_LoadLanguageModule(folder, lang) != 0) log_detail("Using built in resources\n");
}

// Service control handler's part of a stop: traces for the journal, the
// stopping note to systemd.
void service_stop_request() {
    auto& s = st();
    if (s.options.mode == ReRunMode::Service) {
        const int sig = s.stop_request ? s.stop_request->signal_number() : 0;
        if (sig == SIGINT) std::fputs("re_ServiceHandler - SERVICE_CONTROL_SHUTDOWN\n", stderr);
        std::fputs("re_ServiceHandler - SERVICE_CONTROL_STOP\n", stderr);
        (void)platform::service::notify_stopping();
    }
}

void start_drives() {
    auto& s = st();
    if (auto ec = platform::sync::NamedLock::open(platform::sync::kFileAccessLockName, s.file_access)) {
        log_error("Unable to create the file access lock: %s\n", ec.message().c_str());
        (void)log_note_error(log_now());
    }
    // One Drive thread per drive letter mapped below the data folder.
    for (char letter : platform::fs::list_drives()) {
        auto t = start_message_thread("Drive", ReThreadPriority::Normal, s.drive_table);
        if (t) s.drives.push_back({letter, std::move(t)});
    }
}

// The Sock thread with the Parameters' image time-out, the GENERAL proxy
// (read at each connect, so a changed setting applies at the next one) and the
// cameras' communication state.
void start_sock() {
    ReSockOptions o;
    o.image_timeout_ms = static_cast<int32_t>(std::min<uint32_t>(st().params.image_timeout, INT32_MAX));
    o.proxy = [](std::string* host, uint16_t* port) {
        std::lock_guard lock(re_SettingsLock());
        const NvrProxy& p = re_Settings().proxy;
        if (!(p.flags & 1u) || p.host[0] == '\0' || p.port == 0) return false;
        *host = p.host;
        *port = p.port;
        return true;
    };
    o.comm_state_update = re_LinkCommState;
    // The image requests' read time-out is taken from the request table.
    re_ReqTableSetImageTimeout(o.image_timeout_ms);
    if (re_SockStart(o) != 0) {
        log_error("Unable to start the Sock thread\n");
        (void)log_note_error(log_now());
        return;
    }
    re_NoteThreadStarted("Sock");
}

}  // namespace

ReManualEvent& re_StartupComplete() {
    return st().startup_complete;
}
const ReParameters& re_Params() {
    return st().params;
}
const ReLoadReduction& re_LoadReductionValues() {
    return st().load;
}
uint32_t re_PostMessageLimit() {
    return st().post_limit;
}
const ReStartOptions& re_Options() {
    return st().start_options;
}
const std::string& re_HostName() {
    return st().host_name;
}
bool re_RunsAsService() {
    return st().options.mode == ReRunMode::Service;
}

void re_MarkDriveLetter(char letter) {
    const char c = platform::fs::normalize_drive_letter(letter);
    if (c != 0) st().marks[static_cast<size_t>(c - 'A')] = true;
}
bool re_DriveLetterMarked(char letter) {
    const char c = platform::fs::normalize_drive_letter(letter);
    return c != 0 && st().marks[static_cast<size_t>(c - 'A')];
}
void re_ClearDriveLetterMarks() {
    for (auto& m : st().marks) m = false;
}

void re_SetCameraPollHandler(void (*handler)()) {
    st().poll_handler = handler;
}

void re_SetWebHooks(const ReWebHooks& hooks) {
    st().web_hooks = hooks;
}

void re_SetEngineEventHook(ReEngineEventHook hook) {
    st().event_hook = hook;
}
void re_RaiseEngineEvent(const char* code, int state, uint32_t value) {
    (st().event_hook ? st().event_hook : default_event_hook)(code, state, value);
}

ReDispatch& re_SockDispatchTable() {
    ensure_tables();
    return st().sock_table;
}
ReDispatch& re_EmailDispatchTable() {
    ensure_tables();
    return st().email_table;
}
EngineThread* re_EmailThread() {
    return st().email.get();
}
ReDispatch& re_RepairDispatchTable() {
    ensure_tables();
    return st().repair_table;
}
EngineThread* re_RepairThread() {
    return st().repair.get();
}
ReDispatch& re_WebDispatchTable() {
    ensure_tables();
    return st().web_table;
}
ReDispatch& re_DriveDispatchTable() {
    ensure_tables();
    return st().drive_table;
}
std::vector<ReDriveThread>& re_DriveThreads() {
    return st().drives;
}
platform::sync::LockGuard re_FileAccessLock(std::chrono::milliseconds bound) {
    auto& s = st();
    if (s.file_access.path().empty()) {
        if (auto ec = platform::sync::NamedLock::open(platform::sync::kFileAccessLockName, s.file_access)) {
            log_error("Unable to create the file access lock: %s\n", ec.message().c_str());
            (void)log_note_error(log_now());
            return {};
        }
    }
    std::error_code ec;
    platform::sync::LockGuard guard = s.file_access.acquire(bound, &ec);
    if (!guard) {
        log_warn("File access lock not taken within %u ms (%s); going on without it\n",
                 static_cast<unsigned>(bound.count()), ec.message().c_str());
    }
    return guard;
}

ReFileStats& re_FileStats() {
    return st().file_stats;
}

void re_PostToAllDrives(uint32_t message, ReParam wparam, ReParam lparam) {
    for (auto& d : st().drives) {
        if (d.thread && d.thread->post(message, wparam, lparam) != platform::thread::PostResult::kPosted) {
            log_error("File request %u to drive %c: failed\n", message, d.letter);
            (void)log_note_error(log_now());
        }
    }
}

int re_Startup(ReArgs& args, ReGetopt& state, const ReEngineOptions& options) {
    auto& s = st();
    ensure_tables();
    // 1. The start-up-complete event, unset; the affinity is read in step 8.
    s.startup_complete.reset();
    s.options = options;
    s.file_stats.total = 0;
    s.file_stats.failures = 0;
    // 2. Settings defaults, which hold the log defaults.
    re_SettingsDefaults();
    // 3. The data folder.
    for (auto dir : {platform::fs::DataDir::Conf, platform::fs::DataDir::Logs, platform::fs::DataDir::Run}) {
        if (auto ec = platform::fs::ensure_data_dir(dir)) {
            std::fprintf(stderr, "CaptureDaemon: data folder %s not usable: %s\n",
                         platform::fs::data_root().c_str(), ec.message().c_str());
            return 0;
        }
    }
    // One recording engine per data folder: a second one would take the
    // first one's open sets for left-overs and repair them under it.
    pid_t holder = 0;
    if (auto ec = platform::fs::claim_data_folder(RE_DATA_CLAIM, s.claim, &holder)) {
        if (ec == std::errc::resource_unavailable_try_again) {
            std::fprintf(stderr,
                         "CaptureDaemon: another recording engine%s runs on the data folder %s: stop it "
                         "first\n",
                         holder > 0 ? (" (pid " + std::to_string(holder) + ")").c_str() : "",
                         platform::fs::data_root().c_str());
        } else {
            std::fprintf(stderr, "CaptureDaemon: the data folder %s cannot be claimed: %s\n",
                         platform::fs::data_root().c_str(), ec.message().c_str());
        }
        return 0;
    }
    // Main's queue; it goes with re_Cleanup, before the clock it listens to.
    s.main_queue = std::make_unique<MessageQueue>();
    // 4-6. Options, load reduction, the two time settings the registry may change.
    s.start_options = ReStartOptions{};
    {
        std::lock_guard lock(re_SettingsLock());
        s.start_options.log_level = re_Settings().log_level;
        s.start_options.log_flags = re_Settings().log_flags;
        s.start_options.log_lines = re_Settings().log_lines;
    }
    re_ScanStartOptions(state, args, s.start_options);
    s.load = re_ScanLoadReduction(args.list);
    s.params.ignore_jpg_time = 0;
    s.params.periodic_time_correction = 1;
    if (s.start_options.sleep_seconds > 0) {
        std::this_thread::sleep_for(std::chrono::seconds(s.start_options.sleep_seconds));
    }
    // 7. The log.
    if (log_init(platform::fs::data_dir(platform::fs::DataDir::Logs).string(), RE_LOG_BASE_NAME,
                 RE_PROGRAM_NAME, RE_VERSION, s.start_options.log_lines, s.start_options.log_flags,
                 log_options_recording_engine()) != 0) {
        std::fprintf(stderr, "CaptureDaemon: the log cannot be started in %s\n",
                     platform::fs::data_dir(platform::fs::DataDir::Logs).c_str());
    }
    log_set_level(s.start_options.log_level);
    (void)log_thread_name_set(log_current_thread_id(), "Main");
    // The FastCGI listener, before anything records.
    if (s.web_hooks.open != nullptr && s.web_hooks.open() != 0) {
        std::fprintf(stderr, "CaptureDaemon: the FastCGI listener cannot be opened (see the log in %s)\n",
                     platform::fs::data_dir(platform::fs::DataDir::Logs).c_str());
        re_Cleanup();
        return 0;
    }
    // 8. Affinity. 9. Language module. 10. Configuration event.
    apply_affinity(s.start_options.processors);
    load_language();
    (void)re_ConfigEventCreate();
    // 11. Posted-message limit and the Parameters values.
    s.post_limit = re_ReadPostMessageLimit();
    re_ReadParametersFromRegistry(s.params);
    // 12. Drive-letter marks; keep the machine awake.
    re_ClearDriveLetterMarks();
    re_PowerInhibit(s.params.prevent_suspend_mode != 0);
    if (options.watch_signals) {
        if (auto ec = platform::service::StopRequest::install(s.stop_request)) {
            log_error("Unable to take the stop signals: %s\n", ec.message().c_str());
            (void)log_note_error(log_now());
        }
    }
    // The camera registry and the recording control plug in before the
    // threads start: Proc's hooks and rows, the Drive threads' stand-in rows,
    // the camera poll timer and the engine events.
    re_CamsvrTableInit();
    re_RecordingInstall();
    re_FileRequestStandIn(s.drive_table);
    if (s.poll_handler == nullptr) s.poll_handler = [] { (void)re_PollTimer(); };
    // 13. Win.
    ReWinConfig win;
    win.startup_complete = &s.startup_complete;
    win.config_event_fd = re_ConfigEvent().can_wait() ? re_ConfigEvent().fd() : -1;
    win.stop_fd = s.stop_request ? s.stop_request->fd() : -1;
    win.on_stop_request = service_stop_request;
    win.on_config_changed = [] { (void)re_LoadSettings(0); };
    win.on_drive_timer = [] { re_PostToAllDrives(RE_FILE_CLEANUP); };
    win.poll_interval = std::chrono::seconds(s.params.poll_camera_interval);
    if (s.poll_handler != nullptr) win.on_poll_timer = s.poll_handler;
    win.zone_file = options.zone_file;
    win.on_quit = [] { re_RaiseEngineEvent("NVRR", 0, 0); };
    win.main_queue = s.main_queue.get();
    if (re_StartWinThread(std::move(win)) != 0) {
        log_error("Unable to start the Win thread\n");
        (void)log_note_error(log_now());
    }
    // 14. The camera registry arrives with its own part. 15. Proc.
    if (re_ProcHooksInUse().frame_rate_control == nullptr) {
        re_ProcHooksInUse().frame_rate_control = [] {
            std::lock_guard lock(re_SettingsLock());
            return re_Settings().frame_rate_control;
        };
    }
    re_ProcInit(s.post_limit);
    if (re_StartProcThread(&s.startup_complete) != 0) {
        log_error("Unable to start the Proc thread\n");
        (void)log_note_error(log_now());
    }
    // 16. Sock (the camera connections with their request-table plug-ins) and the host name.
    start_sock();
    char host[256] = {};
    s.host_name = ::gethostname(host, sizeof host - 1) == 0 ? host : "";
    // 17. First reading of conf/re.cfg, mapping allowed.
    (void)re_LoadSettings(0);
    // 18. Drives and their threads, with the file-access lock.
    start_drives();
    // 19. The standby event.
    if (auto ec = platform::sync::NamedEvent::create(platform::sync::kStandbyFileChangedEventName,
                                                     s.standby_event, {0660, std::nullopt})) {
        log_error("Unable to create standby file event: %s\n", ec.message().c_str());
        (void)log_note_error(log_now());
    }
    // 20. Email.
    re_MailStart();
    s.email = start_message_thread("Email", ReThreadPriority::Normal, s.email_table);
    // 21. Second reading, with its fallbacks; conf/re.cfg is written when it was missing.
    re_LoadSettingsAtStartup();
    // 22. Event files of every drive; the engine has started.
    re_PostToAllDrives(RE_FILE_EVENT_FILE);
    re_RaiseEngineEvent("NVRR", 1, 0);
    // 23. Camera configuration: conf/cameras.cfg (or the older file) with each
    // network drive's server list, so that a later save keeps what was there.
    re_LoadCamerasAtStartup();
    re_StartAllCamsvrLinks();
    // 24. Repair and Web.
    s.repair = start_message_thread("Repair", ReThreadPriority::BelowNormal, s.repair_table);
    s.web = start_message_thread("Web", ReThreadPriority::Normal, s.web_table);
    if (s.web && s.web_hooks.started != nullptr) s.web_hooks.started(*s.web);
    // 25. Release the waiting threads. 26. Report unmapped drives.
    s.startup_complete.set();
    for (char c = 'A'; c <= 'Z'; ++c) {
        if (re_DriveLetterMarked(c)) re_RaiseEngineEvent("NDMF", 1, static_cast<uint32_t>(c));
    }
    return 1;
}

void re_MessageLoop() {
    auto& s = st();
    platform::thread::Message m;
    while (s.main_queue->get(m)) m = platform::thread::Message{};
    re_Stop();
}

void re_Stop() {
    auto& s = st();
    const auto bound = s.options.thread_stop_bound;
    // Win has ended (its end brought us here); make sure of it.
    re_StopWinThread();
    re_JoinWinThread(bound);
    // 1. Web.
    if (s.web_hooks.stopping != nullptr) s.web_hooks.stopping();
    stop_thread(s.web, bound);
    // 2. Camera servers (cameras.info.cfg first); Proc hands their cameras
    // to the drives before it stops. 3. Proc.
    re_ShutAllCamsvrs();
    re_StopProcThread(bound);
    // 4. Drive threads, Repair, the mapped network drives.
    for (auto& d : s.drives) stop_thread(d.thread, bound);
    s.drives.clear();
    stop_thread(s.repair, bound);
    re_NetDrivesRelease();
    // 5. Sock (every camera server's connections ended at 2).
    re_SockStop();
    // The Email thread is not waited for long: its exchange in progress is
    // ended and the mails still queued are dropped.
    re_MailStop();
    stop_thread(s.email, kEmailStopBound);
    // 7-8. Stopping, with the statistics.
    log_error_nocount("DAZ recording engine stopping\n");
    const ReProcStats& p = re_ProcStats();
    if (p.failures.load() != 0) {
        log_error("Process request failures: %d/%d (%d/%d/%d)\n", p.failures.load(), p.posts.load(),
                  p.refused_frames.load(), p.refused_events.load(), p.failed_posts.load());
        (void)log_note_error(log_now());
    }
    if (s.file_stats.failures.load() != 0) {
        log_error("File request failures: %d/%d\n", s.file_stats.failures.load(), s.file_stats.total.load());
        (void)log_note_error(log_now());
    }
}

void re_Cleanup() {
    auto& s = st();
    re_PowerRelease();
    log_shutdown();
    s.startup_complete.reset();
    re_ConfigEventClose();
    s.standby_event.close();
    s.file_access = platform::sync::NamedLock{};
    s.stop_request.reset();
    s.main_queue.reset();
    re_NetDrivesClear();
    s.claim.release();
}
