// Access engine start-up and shutdown in their fixed order.
#include "nvr/accessengine/ae_engine.h"

#include <strings.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "nvr/accessengine/ae_control.h"
#include "nvr/accessengine/ae_file.h"
#include "nvr/accessengine/ae_files.h"
#include "nvr/accessengine/ae_netdrives.h"
#include "nvr/accessengine/ae_notice.h"
#include "nvr/accessengine/ae_playback.h"
#include "nvr/accessengine/ae_audio.h"
#include "nvr/accessengine/ae_eventthreads.h"
#include "nvr/accessengine/ae_reader.h"
#include "nvr/accessengine/ae_stream.h"
#include "nvr/accessengine/ae_threads.h"
#include "nvr/lib/support/fcgi.h"
#include "nvr/lib/support/log.h"
#include "platform/fs/data_claim.h"
#include "platform/fs/data_root.h"
#include "platform/fs/drive.h"
#include "platform/registry/registry.h"
#include "platform/service/unit.h"
#include "platform/sync/file_lock.h"
#include "platform/sync/object_name.h"

namespace {

// The whole shutdown shares this one allowance: it becomes a single deadline that both waits in
// ae_stop_threads use, so it isn't granted anew to each thread.
constexpr auto kThreadWait = std::chrono::milliseconds(30000);

// Splits at runs of blanks, tabs and line ends, so " -l=3  -s" gives "-l=3" and "-s". The pieces
// are views into the caller's text, which must outlive them, and they are not null-terminated.
std::vector<std::string_view> tokens_of(std::string_view text) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\n' || text[i] == '\r' || text[i] == '\t'))
            ++i;
        const size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\n' && text[i] != '\r' && text[i] != '\t')
            ++i;
        // Trailing blanks leave i at start with nothing read; the test keeps an empty token out of
        // the list.
        if (i > start) out.push_back(text.substr(start, i - start));
    }
    return out;
}

// The length is compared first because a view has no terminator: strncasecmp must not read past
// the end of a short token.
bool starts_nocase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && strncasecmp(s.data(), prefix.data(), prefix.size()) == 0;
}

}  // namespace

// Reads tokens from left to right and stops at the first one it doesn't know, which startup treats
// as fatal. A repeated "-l=" overrides the earlier one, and empty text leaves the defaults.
AeStartOptions ae_parse_start_options(std::string_view text) {
    AeStartOptions o;
    for (std::string_view t : tokens_of(text)) {
        if (t.substr(0, 3) == "-l=") {
            // The copy gives atoi the terminator that the view lacks. A value without leading
            // digits, as in "-l=" or "-l=abc", becomes level 0.
            o.log_level = std::atoi(std::string(t.substr(3)).c_str());
        } else if (starts_nocase(t, "-s") || starts_nocase(t, "-r")) {
            // Only the first two letters count, in either case, so "-S" and "-service" are both
            // accepted and have no effect here.
            continue;
        } else {
            o.unknown = std::string(t);
            break;
        }
    }
    return o;
}

// Searches for dashes instead of splitting at blanks, because a quoted value may contain blanks.
// For example, -ur=bob -pw="a b" -l=3 gives the account .\bob, the password a b and the extra
// argument -l=3.
AeInstallOptions ae_parse_install_options(std::string_view text) {
    AeInstallOptions o;
    // A value in double quotes keeps its blanks (and dashes); else it runs to a blank.
    auto value_at = [&](size_t& i) {
        std::string v;
        if (i < text.size() && text[i] == '"') {
            const size_t end = text.find('"', i + 1);
            v = std::string(
                text.substr(i + 1, end == std::string_view::npos ? std::string_view::npos : end - i - 1));
            // Leaves i behind the closing quote, so dashes inside the value are not taken for
            // options. Without a closing quote the value is the rest of the text and the scan
            // ends.
            i = end == std::string_view::npos ? text.size() : end + 1;
        } else {
            const size_t end = text.find_first_of(" \t\r\n", i);
            v = std::string(text.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i));
            i = end == std::string_view::npos ? text.size() : end;
        }
        return v;
    };
    size_t i = 0;
    while ((i = text.find('-', i)) != std::string_view::npos) {
        // Stepping over the dash lets the search move on when no option matches. After a final
        // dash i equals the size, for which substr still returns an empty view.
        ++i;
        if (text.substr(i, 3) == "ur=") {
            i += 3;
            o.account = value_at(i);
            // An account without a domain part gets ".\", the Windows notation for the local
            // machine. DOM\bob stays as it is, and an empty account stays empty.
            if (!o.account.empty() && o.account.find('\\') == std::string::npos)
                o.account = ".\\" + o.account;
        } else if (text.substr(i, 3) == "pw=") {
            i += 3;
            o.password = value_at(i);
        } else if (text.substr(i, 2) == "l=") {
            const size_t start = i;
            const size_t end = text.find_first_of(" \t\r\n", i);
            // start lies behind the dash, so the dash is put back: "-l=3" is passed on unchanged.
            // Quotes have no special meaning in this option.
            o.extra_arguments.push_back(
                "-" + std::string(text.substr(
                          start, end == std::string_view::npos ? std::string_view::npos : end - start)));
            i = end == std::string_view::npos ? text.size() : end;
        }
    }
    return o;
}

// Adds one video and one event folder for each usable drive, so the same index in both lists means
// the same drive. The folders themselves are not checked for existence, and the paths stay in
// drive-letter form until startup converts them.
AeFolders ae_scan_drives() {
    using platform::fs::DriveType;
    AeFolders f;
    for (char letter : platform::fs::list_drives()) {
        if (letter < 'C' || letter > 'Z') continue;  // A and B are never scanned
        const DriveType type = platform::fs::drive_type(letter);
        if (type != DriveType::Removable && type != DriveType::Fixed && type != DriveType::Network) continue;
        struct statvfs v {};
        // The call serves only as a probe that the drive answers; the figures in v are not used.
        if (::statvfs(platform::fs::drive_root(letter).c_str(), &v) != 0) continue;
        const std::string root = std::string(1, letter) + ":\\";
        log_trace("Adding %s\n", root.c_str());
        f.video.push_back(root + "Pelorin-DAZ\\videofiles\\");
        f.event.push_back(root + "Pelorin-DAZ\\eventfiles\\");
    }
    return f;
}

// A missing key or value is no error: the defaults of AeSettings stay in force.
AeSettings ae_read_settings() {
    AeSettings s;
    platform::registry::Key key;
    if (platform::registry::Key::open(platform::registry::Root::machine(), AE_PARAMETERS_KEY, key)) return s;
    // Any stored value other than 1 is read as 0, so the setting holds just these two values.
    if (const auto mode = key.query_dword("EventFileAccessMode"))
        s.event_file_access_mode = *mode == 1 ? 1 : 0;
    if (const auto quick = key.query_dword("QuickEventNotice")) s.quick_event_notice = *quick;
    return s;
}

// What startup acquires and shutdown gives back. The thread ids start at 0, which shutdown reads
// as a thread that was not started.
struct AeEngine::Impl {
    // Threads hold on to the context; when one of them outlives the shutdown
    // waits, the context is left to the process's end instead of freed under it.
    AeContext* context = nullptr;
    std::unique_ptr<NvrFcgiListener> listener;
    // AEF_set_file_lock receives the address of this member, so shutdown withdraws it before the
    // member can go away.
    platform::sync::NamedLock file_lock;
    bool file_lock_ok = false;
    platform::fs::DataFolderClaim claim;  // held for the engine's life
    uint32_t control_id = 0;
    uint32_t mreader_id = 0;
    uint32_t event_id = 0;
    // Set once the listener is open. It decides whether shutdown does the full stop or just drops
    // the context and the listener.
    bool started = false;
    // Set only after AEFS_init succeeded, so that AEFS_stop is not called for a catalogue that did
    // not start.
    bool files_started = false;
};

AeEngine::AeEngine() : impl_(std::make_unique<Impl>()) {}

AeEngine::~AeEngine() {
    if (impl_->started) shutdown();
}

// 0 as long as there is no listener, that is before startup has opened one and after a complete
// shutdown.
uint16_t AeEngine::port() const {
    return impl_->listener ? impl_->listener->port() : 0;
}

// Returns 0 on success and -1 on failure, but an unknown option ends the process with status 1. A
// failure after the listener is open can leave threads running; shutdown, which the destructor
// calls in that state, stops them.
int AeEngine::startup(std::string_view options_text) {
    Impl& m = *impl_;
    // 1. The program's folder becomes the current folder.
    std::filesystem::path program;
    if (platform::service::program_path(program) || ::chdir(program.parent_path().c_str()) != 0) return -1;
    // 2. The file-access lock shared with the recording engine; the engine runs
    // on without it when it cannot be had.
    m.file_lock_ok = !platform::sync::NamedLock::open(platform::sync::kFileAccessLockName, m.file_lock);
    // One access engine per data folder.
    pid_t holder = 0;
    // The claim comes before the log is opened, so a second engine is turned away without touching
    // the log folder. That is also why the refusals go to stderr.
    if (const std::error_code ec = platform::fs::claim_data_folder(AE_DATA_CLAIM, m.claim, &holder)) {
        if (ec == std::errc::resource_unavailable_try_again) {
            std::fprintf(stderr, "RetrievalDaemon: another access engine%s runs on the data folder %s: stop it first\n",
                         holder > 0 ? (" (pid " + std::to_string(holder) + ")").c_str() : "",
                         platform::fs::data_root().c_str());
        } else {
            std::fprintf(stderr, "RetrievalDaemon: the data folder %s cannot be claimed: %s\n",
                         platform::fs::data_root().c_str(), ec.message().c_str());
        }
        return -1;
    }
    // 3.-5. Options, folders, and the unknown option.
    const AeStartOptions options = ae_parse_start_options(options_text);
    (void)platform::fs::ensure_data_dir(platform::fs::DataDir::Logs);
    const std::string logs = platform::fs::data_dir(platform::fs::DataDir::Logs).string();
    if (!options.unknown.empty()) {
        // Opens the log just long enough to record the bad option, since the process exits right
        // afterwards.
        if (log_init(logs, "retrievaldaemon", AE_DISPLAY_NAME, "2.0.0.86", 0, LOG_FLAG_APPEND,
                     log_options_access_engine()) == 0) {
            log_set_level(1);
            log_error("Unknown option %s\n", options.unknown.c_str());
            log_shutdown();
        }
        std::exit(1);
    }
    // 6. The log.
    if (log_init(logs, "retrievaldaemon", AE_DISPLAY_NAME, "2.0.0.86", LOG_DEFAULT_LINE_LIMIT,
                 LOG_FLAG_APPEND, log_options_access_engine()) != 0) {
        return -1;
    }
    log_set_level(options.log_level);
    // At most the first 99 characters are logged. The copy into a string supplies the terminator
    // that %s needs.
    log_info("command line: %s\n", std::string(options_text.substr(0, 99)).c_str());
    log_info("Compiled options: %s%s%s%s%s%s%s\n", "", "", "", "", "", "AE_EVENT_UPDATE_LIMIT ", "");
    // Reported only here because the log was not yet open when the lock was tried.
    if (!m.file_lock_ok) log_warn("File access lock unavailable; running without it\n");
    // 7. FastCGI.
    if (NVR_FCGX_Init() < 0) {
        log_error("failed to init FastCGI\n");
        return -1;
    }
    // 8. Network drives are mounted by the system, not by the engine (which
    // holds no share passwords); those that re.cfg names and are not mounted
    // are logged.
    (void)ae_check_network_drives(ae_read_network_drives());
    // 9. Drive scan.
    folders_ = ae_scan_drives();
    // 11.-13. Queues, settings, the connection registry.
    m.context = new (std::nothrow) AeContext();
    if (!m.context) return -1;
    AeContext& ctx = *m.context;
    // Both queues must exist before any thread starts: the thread bodies dereference them without
    // a check, and stopping posts to the event queue.
    ctx.mreader_queue = MQueue::create();
    ctx.event_queue = MQueue::create();
    ctx.start_stream = ae_stream_start;
    if (!ctx.mreader_queue || !ctx.event_queue) {
        log_error("Unable to create the engine's queues\n");
        return -1;
    }
    settings_ = ae_read_settings();
    // The folder watchers also wait on the recording engine's per-drive notice events.
    ae_set_quick_event_notice(settings_.quick_event_notice != 0);
    // 14. The control thread's socket (a Unix-domain socket below the data
    // folder unless configured otherwise: the FastCGI face has no
    // authentication of its own), then the threads.
    const std::string socket = (platform::fs::data_root() / AE_FCGI_SOCKET).string();
    // Null when the variable is not set; the log call below replaces that with an empty string.
    const char* listen = std::getenv(AE_LISTEN_ENV);
    NvrFcgiEndpoint endpoint;
    std::string error, note;
    if (!NVR_FCGX_ChooseEndpoint(listen, socket, false, endpoint, error, note)) {
        log_error("Invalid %s value %s: %s\n", AE_LISTEN_ENV, listen != nullptr ? listen : "", error.c_str());
        std::fprintf(stderr, "RetrievalDaemon: %s\n", error.c_str());
        return -1;
    }
    if (endpoint.is_unix()) {
        // Made here only when missing: deploy/ prepares it for the web server's group.
        (void)platform::fs::make_path(endpoint.socket_path, true, 0750);
    } else {
        log_warn("%s\n", note.c_str());
    }
    // Opened here and not in the control thread, so that an address that can't be used makes
    // startup itself fail.
    if (const std::error_code ec = NvrFcgiListener::open(endpoint, 5, m.listener)) {
        log_error("NVR_FCGX_OpenSocket() failed in control thread %d\n", int(log_current_thread_id()));
        log_error("Cannot listen on %s: %s\n", endpoint.text().c_str(), ec.message().c_str());
        std::fprintf(stderr, "RetrievalDaemon: cannot listen on %s: %s\n", endpoint.text().c_str(),
                     ec.message().c_str());
        return -1;
    }
    log_info("Control listening on %s\n", m.listener->endpoint().text().c_str());
    // The control thread gets this plain pointer by value, while m.listener keeps the ownership.
    // The listener must therefore outlive that thread.
    NvrFcgiListener* listener = m.listener.get();
    // Set before the remaining steps, so that a failure in one of them is undone by the full
    // shutdown, including the log and the data folder claim.
    m.started = true;
    // Recordings: the file-access lock for opening recording files, the
    // catalogue of the video folders and the readers of video tasks.
    if (m.file_lock_ok) AEF_set_file_lock(&m.file_lock);
    std::vector<std::string> video_folders;
    for (const std::string& folder : folders_.video) {
        std::filesystem::path real;
        // A folder whose drive path can't be converted is left out without failing the startup.
        // The others get a closing slash.
        if (!platform::fs::drive_path_to_real(folder, real)) video_folders.push_back(real.string() + "/");
    }
    std::vector<std::string> event_folders;
    for (const std::string& folder : folders_.event) {
        std::filesystem::path real;
        if (!platform::fs::drive_path_to_real(folder, real)) event_folders.push_back(real.string() + "/");
    }
    if (!AEFS_init(video_folders)) {
        log_error("Unable to start file watcher thread\n");
        return -1;
    }
    m.files_started = true;
    // The readers are registered before the control thread starts, because that thread may accept
    // a request at once.
    ae_set_reader(AEM_READY_VIDEO, ae_reader_start);
    ae_set_reader(AEM_READY_AUDIO, ae_audio_reader_start);
    if (!ae_thread_start(
            nullptr, [&ctx, listener] { ae_control_thread(ctx, *listener); }, &m.control_id)) {
        log_error("Failed to create control thread\n");
        return -1;
    }
    if (!ae_thread_start(
            nullptr, [&ctx] { (void)ae_mreader_thread(*ctx.mreader_queue); }, &m.mreader_id)) {
        log_error("Failed to create mreader thread\n");
        return -1;
    }
    // The folder list is copied into the closure because the local vector ends with this function
    // while the thread runs on. ctx refers to the context on the heap, which stays.
    if (!ae_thread_start(
            "esch", [&ctx, folders = event_folders] { (void)AEE_event_thread(*ctx.event_queue, folders); },
            &m.event_id)) {
        log_error("Failed to create event thread\n");
        return -1;
    }
    return 0;
}

// Only the event thread gets a message here. Shutting down the listener ends the accept loop, and
// the control thread then passes the shutdown on to the streams and the master reader. Returns
// true only if everything ended by the deadline; when the first wait fails, the second is skipped.
bool ae_stop_threads(AeContext& context, NvrFcgiListener& listener, std::span<const uint32_t> threads,
                     std::chrono::steady_clock::time_point deadline) {
    (void)UT_mqueue_post(context.event_queue.get(), nullptr, AEM_SYS_SHUTDOWN, nullptr, 0);
    listener.shutdown();
    // The streams and readers that outlive the long-lived threads are ending: they
    // post to the context's queues until they return.
    return ae_thread_wait(threads, deadline) && ae_thread_wait_all(deadline);
}

void AeEngine::shutdown() {
    Impl& m = *impl_;
    if (!m.started) {
        // A startup that failed before its threads: nothing else holds the context.
        delete m.context;
        m.context = nullptr;
        m.listener.reset();
        return;
    }
    // Cleared first, so that the destructor doesn't repeat the stop after an explicit call.
    m.started = false;
    log_detail("Stop - starting to quit.\n");
    std::vector<uint32_t> waits;
    for (auto [id, text] : {std::pair{m.mreader_id, "Unable to open mreader thread\n"},
                            std::pair{m.event_id, "Unable to open event thread\n"}}) {
        // A thread that was not started or has already ended is only logged; there is nothing to
        // wait for.
        if (id && ae_thread_running(id)) {
            waits.push_back(id);
        } else {
            log_info("%s", text);
        }
    }
    if (m.control_id) waits.push_back(m.control_id);
    const bool all_ended =
        ae_stop_threads(*m.context, *m.listener, waits, std::chrono::steady_clock::now() + kThreadWait);
    if (!all_ended) log_warn("Some threads did not terminate. Shuting down anyhow.\n");
    // Threads still running hold plain pointers to the context and the listener, so neither is
    // freed here unless all of them have ended.
    if (all_ended) {
        delete m.context;
        m.listener.reset();
    }
    m.context = nullptr;
    if (m.files_started) {
        (void)AEFS_stop();
        m.files_started = false;
    }
    AEF_set_file_lock(nullptr);
    log_error("DAZ Access Engine has finished shutting down.\n");
    log_shutdown();
    // Released last, after the log is closed, so that another engine can't claim the data folder
    // while this one still writes its log there.
    m.claim.release();
}
