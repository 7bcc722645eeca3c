// The recording engine's FastCGI interface: the script table, the Web
// thread's accept loop, the client check, the query pairs, the common reply
// headers and the result reply the configuration handlers share.
#pragma once

#include <chrono>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "nvr/lib/support/fcgi.h"

inline constexpr uint16_t RE_WEB_PORT = 9080;
inline constexpr const char* RE_SERVER_VERSION = "2.0mn";
// The query text is cut at RE_QUERY_BUFFER - 1 characters; at most
// RE_QUERY_ITEMS items (49 pairs) are kept.
inline constexpr size_t RE_QUERY_BUFFER = 2048;
inline constexpr size_t RE_QUERY_ITEMS = 98;
// Listen address: "unix:/path" or "host:port" (":port", "port": 127.0.0.1);
// unset, the Unix-domain socket RE_FCGI_SOCKET below the data folder. The
// engine trusts REMOTE_USER: only the web server in front may reach it. A
// socket is opened by its owner and group only (mode 0660); a TCP address
// trusts every local account, and one that is not loopback is refused
// unless NVR_FCGI_TRUSTED_NETWORK says the network in between is trusted.
inline constexpr const char* RE_FCGI_LISTEN_ENV = "RE_FCGI_LISTEN";
inline constexpr const char* RE_FCGI_SOCKET = "run/fcgi/re.sock";
// How long the Web thread waits for a request's body (the web server in
// front buffers bodies, so this only bounds a client that reaches the
// listener itself).
inline constexpr int RE_WEB_INPUT_SECONDS = 20;
// Replaces that bound for listeners opened from now on (tests shorten it).
void re_WebSetInputBound(std::chrono::milliseconds bound);
// The Web thread's message that runs the accept loop.
inline constexpr uint32_t RE_WEB_SERVE = 1025;

// The query's items in order, read alternately as name and value. Handlers
// pair them by position; a pair with an empty name or value ends the list.
struct ReQuery {
    std::vector<std::string> items;
    // The i-th pair, or false past the end of the list.
    bool pair(size_t i, std::string_view& name, std::string_view& value) const;
};

using ReWebHandlerFn = void (*)(NvrFcgiRequest& request, const ReQuery& query);

struct RE_WebHandler {
    uint16_t port;
    ReWebHandlerFn handler;
    const char* path;
};
// The scripts, ended by a row whose port is 0; the first row's port is the
// listening port.
extern const RE_WebHandler RE_WebHandlers[];

// 1 accepted, 0 refused (client headers of the viewer and the tools).
[[nodiscard]] int re_CheckClient(const NvrFcgiRequest& request);
// Splits the query of REQUEST_URI (the text after its first '?').
void re_SplitQuery(const NvrFcgiRequest& request, ReQuery& out, size_t size = RE_QUERY_BUFFER);
void re_SplitQueryText(std::string_view request_uri, ReQuery& out, size_t size = RE_QUERY_BUFFER);

// Output callback of the document writer; `request` is the NvrFcgiRequest.
// 0 for nothing, the count written, or -1.
int64_t re_WebWrite(const void* bytes, size_t count, void* request);
// The headers written before every handler.
[[nodiscard]] int re_WriteCommonHeaders(NvrFcgiRequest& request);
// "Content-type: text/xml" and the HNV-STATUS document with the code's name.
void re_ResultReply(NvrFcgiRequest& request, uint32_t code);

// One request as the Web thread serves it: log, client check, script lookup
// (case ignored), common headers, handler.
void re_WebDispatch(NvrFcgiRequest& request);

// Opens the listening socket (RE_FCGI_LISTEN, else RE_FCGI_SOCKET, its folder
// made when missing): 0, or -1 after logging why not.
[[nodiscard]] int re_WebOpen();
// The accept loop (the Web thread's RE_WEB_SERVE work): opens the listening
// socket unless re_WebOpen did, and serves until re_StopWebThread.
void re_WebThread();
// Ends the accept loop, from any thread; a loop not yet started does not start.
void re_StopWebThread();
// Makes the loop startable again (in-process tests run several engines).
void re_WebReset();
// The TCP port the running loop listens on (0 before it listens, and on a
// Unix-domain socket).
uint16_t re_WebPort();
// Sets the engine's Web hooks and the Web thread's dispatch row.
void re_WebInstall();

// Membership of the administrators' group "nvr_admin" in conf/nvr_groups.txt,
// the groups file the web server checks too.
[[nodiscard]] bool re_UserIsAdmin(std::string_view user);
