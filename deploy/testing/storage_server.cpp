// The storage-server fixture: configuration files as the engines keep them,
// the engines as child processes wired to Apache as deploy/nvr-server.sh does,
// HTTP clients (in-process requests; a curl program for each data connection)
// and the packet reader of the data connection.
#include "deploy/testing/storage_server.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <thread>

#include "deploy/testing/camera_config.h"
#include "deploy/testing/http_call.h"
#include "platform/text/utf.h"

#ifndef NVR_CAPTURE_DAEMON_BIN
#error "NVR_CAPTURE_DAEMON_BIN must name the recording engine"
#endif
#ifndef NVR_RETRIEVAL_DAEMON_BIN
#error "NVR_RETRIEVAL_DAEMON_BIN must name the access engine"
#endif

namespace nvr::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One schedule 00:00-24:00 on every weekday: the base mode records at `fps`
// with image size code `size` (and sound when asked), the operator's trigger
// is allowed, and the first `sensors` sensor inputs record as events.
NvrDay* every_day(uint64_t id, double fps, bool audio, int32_t size, int sensors) {
    // Starts from an all-day schedule and overwrites only the fields the options decide; whatever
    // else all_day() sets stays as it was.
    NvrSchedule sched = all_day(fps);
    sched.base.r = size;
    sched.base.audio = audio ? 1 : 0;
    sched.op.flags = kNvrModeEnabled | kNvrModeTrigger;
    sched.op.rate = fps;
    sched.op.audio = audio ? 1 : 0;
    sched.sensor_count = uint32_t(sensors);
    // write_configuration() refuses more than two sensor inputs before it gets here, so n is 0 or
    // 1. The ids count from 0, as in the server's own sensor list.
    for (int n = 0; n < sensors; ++n) {
        sched.sensors[n].id = n;
        // A schedule's sensor event is enabled by its trigger mark.
        sched.sensors[n].event.flags = kNvrModeEnabled | kNvrModeTrigger;
        sched.sensors[n].event.rate = fps;
        sched.sensors[n].event.r = size;
        sched.sensors[n].event.priority = 3;
        sched.sensors[n].event.preset = -2;
    }
    // Qualified on purpose: plain unqualified lookup would stop at this five-argument function in
    // the unnamed namespace and not find the overload that takes a finished schedule.
    return nvr::e2e::every_day(id, sched);
}

// Joins <base>_log_0.txt, _log_1.txt and so on in number order, 16 files at most, and stops at the
// first number without a file: with 0, 1 and 3 present only 0 and 1 are read. Without a file 0 the
// result is empty.
std::string logs_of(const fs::path& folder, const std::string& base) {
    std::string out;
    for (int n = 0; n < 16; ++n) {
        const fs::path p = folder / (base + "_log_" + std::to_string(n) + ".txt");
        if (!fs::exists(p)) break;
        out += read_file(p);
    }
    return out;
}

// Each byte goes through uint8_t first, because a plain char may be signed and a byte such as 0x80
// would then spread its sign over the higher bits. The caller must know that s holds four bytes
// from `at`. The bytes 00 00 01 02 give 258.
uint32_t be32(const std::string& s, size_t at) {
    return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 |
           uint32_t(uint8_t(s[at + 2])) << 8 | uint8_t(s[at + 3]);
}
// Same rules as be32() for two bytes: 07 EA gives 7 * 256 + 234 = 2026.
uint16_t be16(const std::string& s, size_t at) {
    return uint16_t(uint8_t(s[at]) << 8 | uint8_t(s[at + 1]));
}

// Milliseconds since 1970 of a packet time: milliseconds of the day, day of
// the year, year (all UTC), counted here without the engines' own code.
int64_t packet_time_ms(uint32_t ms, uint16_t day, uint16_t year) {
    // `day` is added as it comes, so day 0 is 1 January. Year 1972, day 31, ms 500: 365 + 365 + 31
    // = 761 days, hence 65750400500, half a second into 1 February 1972.
    int64_t days = 0;
    // Only full years before `year` are counted. The century rule makes 2000 a leap year but not
    // 2100.
    for (int y = 1970; y < year; ++y) days += (y % 4 == 0 && (y % 100 != 0 || y % 400 == 0)) ? 366 : 365;
    return (days + day) * 86400000LL + ms;
}

}  // namespace

// A one-off read from the start of the body. The contents are returned by value because the reader
// that owns them ends with this statement; a caller that polls should keep one StreamReader
// instead.
StreamContents read_stream(const fs::path& body) {
    return StreamReader(body).read();
}

// Continues at offset_, appends every complete packet to contents_ and moves offset_ behind the
// last one taken. The result refers to the reader's own contents: it grows with the next call and
// is valid only as long as the reader lives.
const StreamContents& StreamReader::read() {
    StreamContents& c = contents_;
    // The early returns below leave offset_ where this read began, although packets before the bad
    // one are already in contents_. Stopping here keeps a later call from appending those packets
    // a second time.
    if (!c.error.empty()) return c;
    std::string b;
    {
        std::ifstream in(body_, std::ios::binary | std::ios::ate);
        // A body that cannot be opened counts as nothing new rather than as an error, so a wait
        // may begin before the file exists.
        if (!in) return c;
        // The stream was opened at its end, so its position is the file's size.
        const std::streamoff size = in.tellg();
        if (size <= std::streamoff(offset_)) return c;
        b.resize(size_t(size - std::streamoff(offset_)));
        in.seekg(std::streamoff(offset_));
        in.read(b.data(), std::streamsize(b.size()));
        // Cuts the buffer to the bytes really read. The zeros that resize() put in would otherwise
        // be taken for packets of type 0 and length 0.
        b.resize(size_t(in.gcount()));
    }
    size_t pos = 0;
    // Where the packet at `pos` lies in the body, for the messages.
    const auto at = [&] { return std::to_string(offset_ + pos); };
    // A packet begins with 13 bytes: a big-endian word at 0 (the task id where a packet has one),
    // four bytes not used here, the body length at 8 and the type at 12. A packet with a 4-byte
    // body therefore takes 17 bytes.
    while (pos + 13 <= b.size()) {
        const uint32_t word0 = be32(b, pos), length = be32(b, pos + 8);
        const int type = uint8_t(b[pos + 12]);
        // Tested before the completeness check below: a nonsense length would otherwise look like
        // a packet still being written, and the reader would wait for it to no end.
        if (length > 64u * 1024 * 1024) {
            c.error = "packet length " + std::to_string(length) + " at " + at();
            break;
        }
        // The packet's tail is not in the file yet. pos stays at its header, so the next read()
        // parses the packet from its beginning.
        if (pos + 13 + length > b.size()) break;
        const std::string data = b.substr(pos + 13, length);
        // Decided once, by the packet at the very start of the body: offset_ + pos is 0 for no
        // other packet. A start packet has type 0 and a body of four bytes.
        if (offset_ + pos == 0) c.started = type == 0 && length == 4;
        switch (type) {
            case 0:
            case 4:
                break;
            case 7:
                // The frame count doubles as an index: after three frames the marker holds 3, and
                // frames[3] is the first frame behind it.
                c.markers.emplace_back(word0, c.frames.size());
                break;
            case 1: {
                // A frame body opens with 12 bytes: milliseconds of the day (4), day of the year
                // (2), year (2) and four bytes not read here. A body of exactly 12 bytes is
                // accepted and gives a frame with empty data.
                if (length < 12) {
                    c.error = "short frame packet at " + at();
                    return c;
                }
                StreamFrame f;
                f.task = word0;
                f.time_ms = packet_time_ms(be32(data, 0), be16(data, 4), be16(data, 6));
                f.data = data.substr(12);
                c.frames.push_back(std::move(f));
                break;
            }
            case 2: {
                if (length < 4) {
                    c.error = "short event packet at " + at();
                    return c;
                }
                const uint32_t count = be32(data, 0);
                // This is the whole body, including the four bytes of the line count.
                c.largest_event_body = std::max<size_t>(c.largest_event_body, length);
                size_t line = 4;
                // The body is a line count followed by that many NUL-terminated lines. With count
                // 2 and "ab\0c\0" the first line runs from 4 to its NUL at 6, the second from 7 to
                // its NUL at 8.
                for (uint32_t i = 0; i < count; ++i) {
                    const size_t nul = data.find('\0', line);
                    // A count larger than the lines present ends here, since the search finds no
                    // further NUL. Lines already appended stay in events.
                    if (nul == std::string::npos) {
                        c.error = "event packet without its lines at " + at();
                        return c;
                    }
                    c.events.push_back(data.substr(line, nul - line));
                    // Pushed together with the line, so event_tasks[i] belongs to events[i].
                    c.event_tasks.push_back(word0);
                    line = nul + 1;
                }
                break;
            }
            case 5:
                // Only notes the close; packets behind it are still parsed.
                c.closed = true;
                break;
            case 6:
                c.ended.push_back(word0);
                break;
            default:
                c.error = "unknown packet type " + std::to_string(type) + " at " + at();
                return c;
        }
        pos += 13 + length;
    }
    // pos stands behind the last complete packet, or at the packet with the excessive length,
    // never inside a packet.
    offset_ += pos;
    return c;
}

// The order matters: the simulator's port goes into the camera configuration, root() is the folder
// Apache's fixture provides, and the recording engine counts as started only once it answers
// through Apache. On an error the parts already running are left to stop(), which the destructor
// calls too.
std::string StorageServer::start(const StorageServerOptions& options) {
    options_ = options;
    curl_ = find_in_path("curl");
    if (curl_.empty()) return "curl is not installed";
    // A classic server streams several cameras at once only when it addresses them by camera id
    // (its setting da03): the engine names the camera in each stream request only then, and a
    // server that does not serves its one selected camera on every stream. KX-R6 servers always
    // address cameras by id.
    if (options_.profile.family == camsim::Family::Classic && !options_.more_cameras.empty())
        options_.profile.multiCamera = true;
    std::string error;
    if (!sim_.start({options_.profile}, error)) return "the camera simulator did not start: " + error;
    // Both engines on their Unix-domain sockets below the DAZ_ROOT, as deployed.
    std::vector<ApacheUser> users{{"operator", "op-pw", false}, {"admin", "admin-pw", true}};
    users.insert(users.end(), options_.extra_users.begin(), options_.extra_users.end());
    error = apache_.start({0, 0, users, options_.listen_address});
    if (!error.empty()) return "Apache did not start: " + error;
    error = write_configuration();
    if (!error.empty()) return error;
    if (options_.start_access_engine) {
        error = start_access_engine();
        if (!error.empty()) return error;
    }
    if (options_.start_recording_engine) {
        error = start_recording_engine();
        if (!error.empty()) return error;
    }
    return {};
}

// Needs the simulator and Apache running, for the port and the root. An existing link makes
// create_symlink fail, so this works once for each root.
std::string StorageServer::write_configuration() {
    std::error_code ec;
    fs::create_directories(disk(), ec);
    fs::create_directories(root() / "drives", ec);
    fs::create_symlink(disk(), root() / "drives" / "D", ec);
    if (ec) return "drive D: " + ec.message();
    fs::create_directories(root() / "conf", ec);

    if (options_.profile.family != camsim::Family::Classic && options_.profile.family != camsim::Family::KxR6)
        return "the storage-server fixture configures classic and KX-R6 camera servers only";
    if (options_.sensor_inputs < 0 || options_.sensor_inputs > 2) return "at most two sensor inputs";
    // The 1 is the camera named by camera_id: a profile with four cameras allows three entries in
    // more_cameras.
    if (options_.more_cameras.size() + 1 > options_.profile.cameras.size())
        return "the camera server's profile has fewer cameras than the options name";
    NvrDocumentPtr doc = cameras_document();
    // The port is asked of the running simulator, and address and port are repeated for every
    // camera below, which is how a camera is tied to its server.
    NvrCameraServer& s =
        add_server(*doc, server_type(options_.profile.family), options_.profile.address,
                   camera_server().port(), platform::text::utf8_to_utf16(options_.profile.user),
                   platform::text::utf8_to_utf16(options_.profile.password));
    s.sensor_count = uint32_t(options_.sensor_inputs);
    for (int n = 0; n < options_.sensor_inputs; ++n) {
        s.sensors[n].id = n;
        platform::text::copy_utf16(s.sensors[n].name_en, 16, n == 0 ? u"Door" : u"Window");
    }
    // As the engine saves them: the cameras apart from their server, with their days.
    std::vector<StorageCamera> cameras{{options_.camera_id, options_.camera_name, options_.image_size}};
    cameras.insert(cameras.end(), options_.more_cameras.begin(), options_.more_cameras.end());
    // The index i is the camera's place on the server: 0 for camera_id, 1 for more_cameras[0].
    // Every camera gets days of its own, made for its id, all with the same rate, sound and
    // sensors; only the image size differs.
    for (size_t i = 0; i < cameras.size(); ++i)
        add_camera(*doc, cameras[i].id, int32_t(i), options_.profile.address, camera_server().port(),
                   cameras[i].name,
                   every_day(cameras[i].id, options_.fps, options_.audio, cameras[i].image_size,
                             options_.sensor_inputs));
    if (std::string error = write_cameras_cfg(*doc, root() / "conf"); !error.empty()) return error;
    if (options_.sensor_priority < 0 || options_.sensor_priority > 5) return "a sensor priority of 1-5, or 0";
    // With both options 0 no re.cfg is written, and the engine starts without one.
    if (options_.cut_size != 0 || options_.sensor_priority != 0) {
        std::ofstream general(root() / "conf" / "re.cfg", std::ios::binary);
        general << "<?xml version=\"1.0\"?>\r\n<DAZ type=\"general\">\r\n<GENERAL>\r\n";
        // Only the size limit is switched on; the time value is written beside bytime="0". A
        // cut_size of 33554432 becomes <SIZE>33554432B</SIZE>.
        if (options_.cut_size != 0)
            general << "<LIMITER bysize=\"1\" bytime=\"0\" bydiskused=\"0\">\r\n<SIZE>" << options_.cut_size
                    << "B</SIZE>\r\n<TIME>3600s</TIME>\r\n</LIMITER>\r\n";
        if (options_.sensor_priority != 0)
            general << "<PRIORITY event=\"SENS\">" << options_.sensor_priority << "</PRIORITY>\r\n";
        general << "</GENERAL>\r\n</DAZ>\r\n";
    }
    return {};
}

std::string StorageServer::start_recording_engine() {
    // Every start writes to a file with its own number, so a restart keeps the earlier output;
    // recording_stderr() later walks the numbers from 1 to re_starts_.
    const fs::path out = root() / ("capturedaemon-" + std::to_string(++re_starts_) + ".out");
    const std::vector<std::string> env =
        environment_with({"DAZ_ROOT=" + root().string(), "HALVI_REGISTRY=" + (root() / "registry").string(),
                          "HALVI_UNIT_DIR=" + (root() / "units").string(),
                          // The engine leaves some records to the end of the process at stop;
                          // every other sanitizer report still shows on its standard error.
                          "ASAN_OPTIONS=detect_leaks=0"});
    if (!re_.start({NVR_CAPTURE_DAEMON_BIN, "-r", "-l9"}, env, out)) return "CaptureDaemon did not start";
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        // The ping passes through Apache, so success proves the whole path and not just a living
        // process. While there is no answer, engine_call() returns an empty body and the loop
        // tries again.
        if (re_request("nvr_ping.fcgi").body == "pong\r\n") return {};
        // A wait of 0 ms is a poll: -2 means still running. Any other value means the engine has
        // ended, and the rest of the 30 seconds would be wasted.
        if (re_.wait(0ms) != -2) return "CaptureDaemon ended at start:\n" + diagnostics();
        std::this_thread::sleep_for(100ms);
    }
    return "CaptureDaemon did not answer through Apache:\n" + diagnostics();
}

// Unlike the recording engine, this one is judged ready by a line in its output, not by a request,
// so success here says nothing yet about the way through Apache.
std::string StorageServer::start_access_engine() {
    const fs::path out = root() / ("retrievaldaemon-" + std::to_string(++ae_starts_) + ".out");
    const std::vector<std::string> env =
        environment_with({"DAZ_ROOT=" + root().string(), "HALVI_REGISTRY=" + (root() / "registry").string(),
                          "HALVI_UNIT_DIR=" + (root() / "units").string()});
    if (!ae_.start({NVR_RETRIEVAL_DAEMON_BIN, "-r", "-l=5"}, env, out))
        return "RetrievalDaemon did not start";
    if (!wait_for_text(out, "Press OK to shutdown.", 30s))
        return "RetrievalDaemon did not come up:\n" + diagnostics();
    return {};
}

// Asks with SIGTERM and gives the engine `bound` to finish. -1 is also the answer when the engine
// was not running.
int StorageServer::stop_recording_engine(std::chrono::milliseconds bound) {
    if (!re_.running()) return -1;
    re_.signal(SIGTERM);
    const int code = re_.wait(bound);
    // Past the bound the process is ended without further waiting, but the caller still gets -2
    // and can tell that the engine did not stop by itself.
    if (code == -2) re_.stop(0ms);
    return code;
}

// Works as stop_recording_engine() does, on the access engine's process.
int StorageServer::stop_access_engine(std::chrono::milliseconds bound) {
    if (!ae_.running()) return -1;
    ae_.signal(SIGTERM);
    const int code = ae_.wait(bound);
    if (code == -2) ae_.stop(0ms);
    return code;
}

// The engines end first, so the logs copied below include what they write while shutting down.
// Once Apache has been stopped the copy is skipped, which keeps a second call from repeating it.
void StorageServer::stop() {
    (void)stop_access_engine(60s);
    (void)stop_recording_engine(60s);
    // NVR_E2E_KEEP_LOGS=<folder> keeps the engines' logs and the test's files of a run.
    if (const char* keep = std::getenv("NVR_E2E_KEEP_LOGS");
        keep != nullptr && *keep != 0 && apache_.running()) {
        std::error_code ec;
        // A subfolder named after the root keeps several servers of one run apart.
        const fs::path to = fs::path(keep) / root().filename();
        fs::copy(root() / "logs", to, fs::copy_options::recursive, ec);
        // The files directly below the root include the engines' .out and .out.err files, which
        // the copy of logs does not cover.
        for (const auto& e : fs::directory_iterator(root(), ec))
            if (e.is_regular_file()) fs::copy(e.path(), to / e.path().filename(), ec);
    }
    apache_.stop();
    sim_.stop();
}

std::string StorageServer::camera_id_text(uint64_t id) {
    // Sixteen digits and the closing NUL need 17 bytes. Leading zeros are kept, so id 1 becomes
    // fifteen zeros and a 1.
    char buf[20];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(id));
    return buf;
}

std::string StorageServer::recording_log() const {
    return logs_of(root() / "logs", "capturedaemon");
}
std::string StorageServer::access_log() const {
    return logs_of(root() / "logs", "retrievaldaemon");
}
size_t StorageServer::apache_requests(const std::vector<std::string>& texts, int status) const {
    const std::string log = read_file(root() / "run/apache/logs/access.log");
    // The quote that closes the request text in a log line comes right before the status, so "\"
    // 200 " does not match a 200 elsewhere, such as in the byte count.
    const std::string code = "\" " + std::to_string(status) + " ";
    size_t n = 0;
    // Only lines ended by a newline count; a line Apache is still writing is left out. With an
    // empty `texts` the status alone decides.
    for (size_t at = 0, eol; (eol = log.find('\n', at)) != std::string::npos; at = eol + 1) {
        const std::string line = log.substr(at, eol - at);
        bool all = status == 0 || line.find(code) != std::string::npos;
        for (const std::string& t : texts) all = all && line.find(t) != std::string::npos;
        n += all;
    }
    return n;
}

std::string StorageServer::recording_stderr() const {
    // Joins the standard error of all starts so far, oldest first, so a report from before a
    // restart is still found.
    std::string out;
    for (int n = 1; n <= re_starts_; ++n)
        out += read_file(root() / ("capturedaemon-" + std::to_string(n) + ".out.err"));
    return out;
}
std::string StorageServer::access_stderr() const {
    std::string out;
    for (int n = 1; n <= ae_starts_; ++n)
        out += read_file(root() / ("retrievaldaemon-" + std::to_string(n) + ".out.err"));
    return out;
}

// May run while the engines are still writing or after one has ended, so it collects what it can
// read.
std::string StorageServer::diagnostics() const {
    std::string files;
    std::error_code ec;
    // The error_code forms keep a missing folder or a vanishing entry from throwing: the listing
    // just ends and the logs still follow.
    for (auto it = fs::recursive_directory_iterator(disk(), ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Kept apart from ec, which the loop tests: a file whose size cannot be read must not end
        // the listing.
        std::error_code size_ec;
        const auto size = it->is_regular_file(size_ec) ? fs::file_size(it->path(), size_ec) : 0;
        files += "  " + it->path().string() + " " + std::to_string(size) + "\n";
    }
    std::string tail = recording_log();
    // Keeps the end of the log, where the latest entries stand.
    if (tail.size() > 20000) tail = "..." + tail.substr(tail.size() - 20000);
    std::string ae = access_log();
    if (ae.size() > 20000) ae = "..." + ae.substr(ae.size() - 20000);
    return "files on drive D:\n" + files + "recording engine log:\n" + tail + "\nrecording engine stderr:\n" +
           recording_stderr() + "\naccess engine log:\n" + ae + "\naccess engine stderr:\n" +
           access_stderr() + "\nApache error log:\n" + apache_.error_log();
}

std::vector<std::string> StorageServer::viewer_headers() {
    return {"zd90-client: Viewer", "zd90-client-version: 2.0mn", "zd90-vap-version: 1.0",
            "zd90-rap-version: 1.0"};
}

// open_data() relies on this layout: the program comes first, and the value of --max-time directly
// follows its name.
std::vector<std::string> StorageServer::curl_base(const std::string& credentials) const {
    std::vector<std::string> a = {curl_,          "--silent", "--show-error", "--max-time", "60",
                                  "--path-as-is", "--digest", "--user",       credentials};
    for (const std::string& h : viewer_headers()) a.insert(a.end(), {"-H", h});
    return a;
}

// The query is put behind the question mark as given, so any escaping is up to the caller.
EngineReply StorageServer::control(const std::string& query, const std::string& credentials) const {
    return engine_call(apache_.url("/pelorin-nvr/control.fcgi?" + query), credentials, nullptr);
}

EngineReply StorageServer::re_request(const std::string& script, const std::string& credentials,
                                      const std::string* body) const {
    return engine_call(apache_.url("/pelorin-nvr/" + script), credentials, body);
}

// The short requests go from this process (http_call.h): a curl program for each cost more
// processor time than the engines spent answering them.
EngineReply StorageServer::engine_call(const std::string& url, const std::string& credentials,
                                       const std::string* body) const {
    HttpCall call;
    call.url = url;
    call.credentials = credentials;
    call.headers = viewer_headers();
    // The pointer decides, not the content: an empty string still makes a POST, and only nullptr
    // leaves the request without a body.
    if (body != nullptr) {
        call.post = true;
        call.body = *body;
        call.headers.push_back("Content-Type: application/octet-stream");
    }
    const HttpCallReply reply = http_call(call);
    EngineReply r;
    // Without a complete reply the default EngineReply goes back: status 0 and empty texts.
    if (!reply.done) return r;
    r.status = reply.status;
    r.headers = reply.headers;
    r.body = reply.body;
    return r;
}

int StorageServer::setup(const std::string& credentials) const {
    const std::string body = control("command=setup", credentials).body;
    const size_t at = body.find("Connection-id: ");
    // 15 is the length of "Connection-id: ", and atoi stops at the first character that is not a
    // digit: "Connection-id: 42\r\n" gives 42. A failed request has an empty body and so ends in
    // -1.
    return at == std::string::npos ? -1 : std::atoi(body.c_str() + at + 15);
}

bool StorageServer::open_data(BackgroundProcess& curl, const fs::path& body, int connection_id,
                              const std::string& credentials) const {
    std::vector<std::string> a = curl_base(credentials);
    // A data connection lasts as long as the test keeps it (killed with its
    // process): the longest test runs about 11 minutes on two loaded cores.
    a[std::find(a.begin(), a.end(), "--max-time") - a.begin() + 1] = "1200";
    // Inserted behind the program's path. Without this option curl may hold output back, and a
    // StreamReader on the body would see packets late.
    a.insert(a.begin() + 1, "--no-buffer");
    // Both numbers come from the one that setup() returned: for 7 the query reads
    // connection_id=8&command_id=7.
    a.push_back(apache_.url(
        "/pelorin-nvr/control.fcgi?command=data&connection_id=" + std::to_string(connection_id + 1) +
        "&command_id=" + std::to_string(connection_id)));
    return curl.start(a, environment_with({}), body);
}

// Drops the milliseconds: 1700000000123 gives "20231114_221320". gmtime_r keeps the result
// independent of the machine's time zone.
std::string StorageServer::range_time(int64_t ms) {
    const time_t t = time_t(ms / 1000);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &tm);
    return buf;
}

std::string StorageServer::range_time_ms(int64_t ms) {
    char buf[8];
    // The remainder is padded to three digits, so 7 ms reads "007"; 1700000000123 gives
    // "20231114_221320123" in all. Meant for times from 1970 on, as a negative remainder would
    // bring a minus sign.
    std::snprintf(buf, sizeof buf, "%03d", int(ms % 1000));
    return range_time(ms) + buf;
}

int64_t StorageServer::wall_ms() {
    // Uses the same scale as StreamFrame::time_ms and the argument of range_time(), so the values
    // can be compared and passed on directly.
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool StorageServer::standby_index_exists() const {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(video_folder(), ec)) {
        const std::string n = e.path().filename().string();
        // rfind with position 0 tests only the beginning of the name. An index that is still empty
        // does not count, as the engine has not flushed to it yet.
        if (n.rfind("NVR_STANDBY_INDEX_", 0) == 0 && e.file_size(ec) > 0) return true;
    }
    return false;
}

std::string storage_server_missing_tool() {
    // Only the first missing tool is named; curl is looked for once Apache is found.
    if (!apache_installed()) return "apache2 is not installed: install the Debian package apache2";
    if (find_in_path("curl").empty()) return "curl is not installed: install the Debian package curl";
    return {};
}

namespace {

// The test skipped for the missing tool, or failed under CI=true.
void report_missing_tool(const std::string& missing) {
    // Both macros return from this helper only, so each caller has to leave on its own afterwards.
    if (ci_mode()) {
        GTEST_FAIL() << missing << " (CI=true: a missing tool is a failure)";
    } else {
        GTEST_SKIP() << missing;
    }
}

}  // namespace

bool StorageServerFixture::start_server(const StorageServerOptions& options) {
    if (const std::string missing = storage_server_missing_tool(); !missing.empty()) {
        report_missing_tool(missing);
        return false;
    }
    const std::string error = server_.start(options);
    if (!error.empty()) {
        // ADD_FAILURE records the failure without returning, which GTEST_FAIL could not do in a
        // function with a bool result. The test itself must return on false.
        ADD_FAILURE() << "the storage server did not start: " << error;
        return false;
    }
    return true;
}

// Reports nothing to GoogleTest: the outcome is kept in missing_ and error_, and require() repeats
// it for each test of the suite.
bool SuiteStorageServer::start(const StorageServerOptions& options) {
    missing_ = storage_server_missing_tool();
    if (!missing_.empty()) return false;
    // A server from an earlier start() is destroyed here, and its destructor stops it.
    server_ = std::make_unique<StorageServer>();
    // After a failed start server_ stays set, so a non-null get() does not prove that the server
    // runs; error_ does tell.
    error_ = server_->start(options);
    return error_.empty();
}

void SuiteStorageServer::require() const {
    // A missing tool is handled first, because then no server was made and the check below would
    // report a failure instead of a skip.
    if (!missing_.empty()) return report_missing_tool(missing_);
    // An empty error_ without a server means that start() was not called or stop() has already
    // run; that fails the test too.
    if (!error_.empty() || !server_) GTEST_FAIL() << "the storage server did not start: " << error_;
}

}  // namespace nvr::e2e
