// The Web thread: FastCGI accept loop over the shared wrapper, the script
// table, the client check, the query splitting and the replies every handler
// shares.
#include "nvr/recordingengine/web/re_web.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "nvr/lib/recording/document/document.h"
#include "nvr/lib/support/log.h"
#include "nvr/recordingengine/re_engine.h"
#include "nvr/recordingengine/web/re_userfile.h"
#include "nvr/recordingengine/web/re_web_config.h"
#include "platform/digest/digest.h"
#include "platform/fs/data_root.h"
#include "platform/fs/file_io.h"
#include "platform/text/url.h"

// re_WebDispatch walks this table from the top and stops at the first row with port 0, so new
// scripts go above the last row. Paths are compared without regard to case, and the first match
// wins.
const RE_WebHandler RE_WebHandlers[] = {
    {RE_WEB_PORT, re_get, "/pelorin-nvr/re_get.fcgi"},
    {RE_WEB_PORT, re_set, "/pelorin-nvr/re_set.fcgi"},
    {RE_WEB_PORT, re_trigger, "/pelorin-nvr/re_trigger.fcgi"},
    {RE_WEB_PORT, nvr_userget, "/pelorin-nvr/nvr_userget.fcgi"},
    {RE_WEB_PORT, nvr_userset, "/pelorin-nvr/nvr_userset.fcgi"},
    {RE_WEB_PORT, nvr_adminset, "/pelorin-nvr/nvr_adminset.fcgi"},
    {RE_WEB_PORT, nvr_ping, "/pelorin-nvr/nvr_ping.fcgi"},
    {0, nullptr, nullptr},
};

namespace {

// The running listener, so that another thread can end its accept.
struct WebState {
    // Guards all members below. It is not recursive and is not held while requests are served.
    std::mutex lock;
    // Owned here, while re_WebThread serves through a plain pointer to it.
    std::unique_ptr<NvrFcgiListener> listener;
    // Stays set until re_WebReset, so a stop that comes before the loop starts is not lost.
    bool stop = false;
    uint16_t port = 0;
    // Given to a listener when it is opened; a later change does not reach one already open.
    std::chrono::milliseconds input_bound{std::chrono::seconds(RE_WEB_INPUT_SECONDS)};
};

// Built on first use, which C++ makes thread-safe for a local static.
WebState& web() {
    static WebState w;
    return w;
}

// 1 MiB, the size limit re_UserIsAdmin passes when it reads the groups file.
constexpr size_t kGroupsFileMax = 1u << 20;

// '+' to blank, %XY to its byte; a '%' with fewer than two characters behind
// it stays as it was.
std::string decode_item(std::string_view item) {
    return *platform::text::url_decode(item, platform::text::UrlEscapes::kZeroInvalid);
}

// Fits re_WebDispatch to the callback of serve(); ownership of the request stays with the caller.
void serve_one(std::unique_ptr<NvrFcgiRequest>& request) {
    re_WebDispatch(*request);
}

// Does not return until the accept loop ends, so the Web thread handles no further message
// meanwhile.
void on_serve(EngineThread*, ReMessage&) {
    re_WebThread();
}

// Posts a message instead of calling the loop, so that this hook returns. If posting fails, the
// error is logged and no request is served.
void web_started(EngineThread& thread) {
    if (thread.post(RE_WEB_SERVE) != platform::thread::PostResult::kPosted) {
        log_error("Unable to start the web interface\n");
        (void)log_note_error(log_now());
    }
}

}  // namespace

// Pair i is items 2i and 2i+1. "file=cameras" gives pair 0, and pair 1 meets the two empty end
// entries and returns false. The views point into items and last only as long as it is unchanged.
bool ReQuery::pair(size_t i, std::string_view& name, std::string_view& value) const {
    if (2 * i + 1 >= items.size()) return false;
    name = items[2 * i];
    value = items[2 * i + 1];
    return !name.empty() && !value.empty();
}

// Both client headers and the RAP version header must be present. Only clients whose name begins
// with "Viewer" have their version compared.
int re_CheckClient(const NvrFcgiRequest& request) {
    const char* client = request.param("HTTP_ZD90_CLIENT");
    const char* version = request.param("HTTP_ZD90_CLIENT_VERSION");
    if (client == nullptr || version == nullptr) return 0;
    if (std::strncmp(client, "Viewer", 6) == 0) {
        // strtod stops at the letters, so "2.0mn" reads as 2.0 and the lower bound is 200
        // hundredths.
        const double server = std::strtod(RE_SERVER_VERSION, nullptr);
        const double v = std::strtod(version, nullptr) * 100.0;
        // Truncated as an integer; out-of-range texts stay out of range.
        const int64_t hundredths =
            v > 1e9 ? INT64_C(1000000000) : (v < -1e9 ? INT64_C(-1000000000) : int64_t(v));
        // Accepts 200 to 299: "2.5" becomes 250 and passes, "1.5" (150) and "3.0" (300) are
        // refused.
        if (hundredths < int64_t(server * 100.0) || hundredths > 299) return 0;
    }
    return request.param("HTTP_ZD90_RAP_VERSION") != nullptr ? 1 : 0;
}

// '&' and '=' separate alike, so pairing depends on position alone: "a&b=c" gives the items a, b,
// c, and hence the pairs (a, b) and (c, empty).
void re_SplitQueryText(std::string_view uri, ReQuery& out, size_t size) {
    out.items.clear();
    const size_t mark = uri.find('?');
    if (mark != std::string_view::npos && size > 0) {
        std::string_view text = uri.substr(mark + 1);
        // size counts like a C buffer with its terminator: the default of 2048 keeps 2047
        // characters.
        if (text.size() > size - 1) text = text.substr(0, size - 1);
        size_t start = 0;
        for (size_t i = 0;; ++i) {
            if (i == text.size() || text[i] == '&' || text[i] == '=') {
                // Decoded after splitting, so an escaped %26 or %3D becomes part of the item and
                // does not separate.
                out.items.push_back(decode_item(text.substr(start, i - start)));
                if (i == text.size()) break;
                // Checked only when a separator follows, so a query of exactly 98 items ends
                // normally and is not logged as cut.
                if (out.items.size() == RE_QUERY_ITEMS) {
                    log_info("Out of URL buf ptrs\n");
                    break;
                }
                start = i + 1;
            }
        }
    }
    // The two empty entries that end the list.
    out.items.emplace_back();
    // Two are needed: after an odd number of items the first one completes the last pair, and the
    // second still ends the list.
    out.items.emplace_back();
}

void re_SplitQuery(const NvrFcgiRequest& request, ReQuery& out, size_t size) {
    re_SplitQueryText(request.param_or_empty("REQUEST_URI"), out, size);
}

// A zero count returns before put() is called, and any negative result of put() becomes -1.
int64_t re_WebWrite(const void* bytes, size_t count, void* request) {
    if (count == 0) return 0;
    const int n = static_cast<NvrFcgiRequest*>(request)->put(bytes, count);
    return n < 0 ? -1 : n;
}

// Leaves the header block open: the handler adds its own headers and the blank line.
int re_WriteCommonHeaders(NvrFcgiRequest& request) {
    return request.printf(
               "Cache-Control: no-cache\r\nPragma: no-cache\r\nzd90-rap-version: 1.0\r\n"
               "zd90-server: Recording Engine\r\nzd90-server-version: %s\r\n",
               RE_SERVER_VERSION) < 0
               ? -1
               : 0;
}

// A code without a name is reported as the general recording engine error. This closes the header
// block, so no header can follow.
void re_ResultReply(NvrFcgiRequest& request, uint32_t code) {
    const char* name = RE_Result_Name(code);
    (void)request.printf(
        "Content-type: text/xml\r\n\r\n<?xml version=\"1.0\"?>\r\n<HNV-STATUS>%s</HNV-STATUS>\r\n",
        name != nullptr ? name : RE_Result_Name(NVR_RESULT_ERR_RECORDING_ENGINE));
}

void re_WebDispatch(NvrFcgiRequest& request) {
    // Tested first to spare the parameter copies when details are not logged.
    if (log_level() > 3) {
        log_detail("Web request from %s @ %s\n", request.param_or_empty("REMOTE_USER").c_str(),
                   request.param_or_empty("REMOTE_ADDR").c_str());
        log_detail("  REQUEST_URI=%s\n", request.param_or_empty("REQUEST_URI").c_str());
    }
    // A refused client gets an empty page without the common headers, and the script name is not
    // looked at.
    if (!re_CheckClient(request)) {
        (void)request.put("Content-type: text/html\r\n\r\n");
        return;
    }
    const char* script = request.param("SCRIPT_NAME");
    if (script == nullptr) {
        log_warn("SCRIPT_NAME not found\n");
        return;
    }
    ReQuery query;
    re_SplitQuery(request, query);
    for (const RE_WebHandler* row = RE_WebHandlers; row->port != 0; ++row) {
        if (::strcasecmp(script, row->path) != 0) continue;
        if (row->handler == nullptr) {
            (void)request.put("Content-type: text/html\r\n\r\n");
        } else if (re_WriteCommonHeaders(request) == 0) {
            // Reached only if the common headers could be written.
            row->handler(request, query);
        }
        // Asked after the handler, because the handlers are what read the body.
        if (request.input_timed_out())
            log_warn("The body of %s from %s did not arrive in time\n", script,
                     request.param_or_empty("REMOTE_USER").c_str());
        return;
    }
}

// The listener is stored as the last step, so a failure on the way leaves the shared state as it
// was.
int re_WebOpen() {
    if (NVR_FCGX_Init() != 0) {
        log_error("Failed to init FastCGI\n");
        (void)log_note_error(log_now());
        return -1;
    }
    const std::filesystem::path socket = platform::fs::data_root() / RE_FCGI_SOCKET;
    const char* env = std::getenv(RE_FCGI_LISTEN_ENV);
    NvrFcgiEndpoint endpoint;
    std::string error, note;
    if (!NVR_FCGX_ChooseEndpoint(env, socket.string(), true, endpoint, error, note)) {
        log_error("Failed to establish web server port on %s: %s\n", env != nullptr ? env : "", error.c_str());
        (void)log_note_error(log_now());
        return -1;
    }
    if (endpoint.is_unix()) {
        // Made here only when missing: deploy/ prepares it for the web server's group.
        (void)platform::fs::make_path(endpoint.socket_path, true, 0750);
    } else {
        log_warn("%s\n", note.c_str());
    }
    std::unique_ptr<NvrFcgiListener> listener;
    if (auto ec = NvrFcgiListener::open(endpoint, 20, listener)) {
        log_error("Failed to establish web server port on %s: %s\n", endpoint.text().c_str(),
                  ec.message().c_str());
        (void)log_note_error(log_now());
        return -1;
    }
    // The lock is taken only once the socket is open. The timeout is set before the listener is
    // stored, so other threads find either none or a fully set up one.
    std::lock_guard lock(web().lock);
    listener->set_input_timeout(web().input_bound);
    log_info("Web interface listening on %s\n", listener->endpoint().text().c_str());
    web().listener = std::move(listener);
    return 0;
}

void re_WebThread() {
    bool opened = false;
    {
        std::lock_guard lock(web().lock);
        // True when re_WebOpen has already run, as it may through the open hook.
        opened = web().listener != nullptr;
    }
    // Called outside the lock, because re_WebOpen takes the same mutex and would deadlock.
    if (!opened && re_WebOpen() != 0) return;
    NvrFcgiListener* l = nullptr;
    {
        std::lock_guard lock(web().lock);
        // A stop may have come before or during opening; the listener is then closed without
        // serving.
        if (web().stop) {
            web().listener.reset();
            return;
        }
        // Remains valid while serving: re_StopWebThread shuts the listener down but leaves freeing
        // it to this function.
        l = web().listener.get();
        web().port = l->port();
    }
    // Runs without the lock; otherwise re_StopWebThread and re_WebPort would block until the loop
    // ended.
    const int status = l->serve(serve_one, [](int result) {
        log_error("Web request accept failed: %d\n", result);
        (void)log_note_error(log_now());
    });
    log_detail("Web interface thread exiting, sts: %x\n", static_cast<unsigned>(status));
    std::lock_guard lock(web().lock);
    web().listener.reset();
    web().port = 0;
}

// Flag and shutdown share one lock: the flag stops a loop that has yet to check it, and shutdown
// reaches a listener already stored.
void re_StopWebThread() {
    std::lock_guard lock(web().lock);
    web().stop = true;
    if (web().listener) web().listener->shutdown();
}

void re_WebSetInputBound(std::chrono::milliseconds bound) {
    std::lock_guard lock(web().lock);
    web().input_bound = bound;
}

// Clears just the stop flag; a listener and its port are left alone.
void re_WebReset() {
    std::lock_guard lock(web().lock);
    web().stop = false;
}

uint16_t re_WebPort() {
    std::lock_guard lock(web().lock);
    return web().port;
}

// The reset comes first, since a stop left from an earlier engine would end the new loop at once.
void re_WebInstall() {
    re_WebReset();
    re_WebDispatchTable().set(RE_WEB_SERVE, on_serve);
    ReWebHooks hooks;
    hooks.open = re_WebOpen;
    hooks.started = web_started;
    hooks.stopping = re_StopWebThread;
    re_SetWebHooks(hooks);
}

// Every failure counts as "not an administrator": an empty name, a path that cannot be formed, or
// a groups file that cannot be read. The file is read anew on each call, so edits apply to the
// next request.
bool re_UserIsAdmin(std::string_view user) {
    if (user.empty()) return false;
    std::filesystem::path path;
    if (platform::fs::data_path("conf\\nvr_groups.txt", path)) return false;
    std::string content;
    if (platform::fs::read_file(path, content, kGroupsFileMax)) return false;
    return platform::digest::digest_groups_has_member(content, platform::digest::kAdminGroup, user);
}
