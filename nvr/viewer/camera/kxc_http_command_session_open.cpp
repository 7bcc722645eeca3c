// Opening a camera session and identifying the server: the maker's session
// request, the Sony and Axis probes, authentication, the server's ports,
// firmware and model, the Sony codec switch and the close nobody waits for.
#include <cmath>
#include <cstdlib>

#include "nvr/lib/support/log.h"
#include "nvr/viewer/camera/kxc_camera_records.h"
#include "nvr/viewer/camera/kxc_http_command.h"
#include "nvr/viewer/camera/kxc_http_text.h"
#include "nvr/viewer/camera/kxc_timing.h"
#include "nvr/viewer/foundation/nvr_camera_model.h"
#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "platform/http/background.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

using kxc_text::narrow;

namespace {

// Gives 0 when there are no client settings. vh_ReadSNCModelName compares the result with 1, so no
// other stored value turns the model check off.
int32_t skip_model_check() {
    const nvr_ClientSettings* s = GetClientSettings();
    return s != nullptr ? s->SkipModelCheck.load() : 0;
}

// The camera record the server's selected camera names (the first when none).
KXC_CameraInfo& selected_record(KXC_CameraServerInfo& server) {
    // The reference points into server.cameras, so probe takes server.lock before calling this and
    // keeps it until the field has been read or written.
    int32_t camera = server.selected_camera;
    KXC_CameraInfo* info = KXC_FindCameraInfo(server, camera);
    return info != nullptr ? *info : server.cameras[0];
}

// The first IPv4 address of a host name, dotted; empty when it does not resolve.
std::u16string resolve_ipv4(const std::u16string& host) {
    addrinfo hints{};
    // Limiting the lookup to AF_INET is what makes the cast to sockaddr_in below valid, because no
    // other address family can come back in the list.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    // An empty host is turned away before getaddrinfo runs, and a failed lookup leaves nothing to
    // free, so this early return needs no freeaddrinfo.
    if (host.empty() || ::getaddrinfo(narrow(host).c_str(), nullptr, &hints, &res) != 0 || res == nullptr)
        return {};
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(res->ai_addr);
    // The address is turned into text in a local buffer before the list is freed. The outcome is
    // kept in a flag so that the list is freed whether or not the conversion worked.
    const bool ok = ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr;
    ::freeaddrinfo(res);
    return ok ? kxc_text::ascii(text) : std::u16string();
}

constexpr const char* kUserException = "kxc_UserException";
constexpr const char* kInternetException = "kxc_InternetException";

}  // namespace

// For classes 1 to 5 the mode is just written into a camera record, with no request sent, and the
// result is 1. Classes 6 and 7 store nothing: an open request is closed and the result is 0. Other
// classes give 0 with no side effect.
int32_t kxc_HttpCommand::StoreVideoMode(KXC_CameraServerInfo& server, int32_t mode) {
    const int32_t cls = GetServerClass(server);
    if (cls >= 1 && cls <= 5) {
        std::scoped_lock lock(server.lock);
        int32_t camera = server_.selected_camera;
        KXC_CameraInfo* info = KXC_FindCameraInfo(server, camera);
        (info != nullptr ? *info : server.cameras[0]).video_mode = mode;
        return 1;
    }
    if (cls == 6 || cls == 7) vh_CloseRequest();
    return 0;
}

// Refreshes server_ from the caller's record, looks up the host's address and then opens the
// session. A null server skips the first two steps and goes straight to vh_OpenHttpCServer.
int32_t kxc_HttpCommand::OpenCameraServer(KXC_CameraServerInfo* server, int32_t* http_status) {
    if (server != nullptr) {
        KXC_CopyServerInfo(*server, server_);
        std::u16string host;
        {
            // The old address is cleared before the lookup, so a host that no longer resolves ends
            // with an empty address and not a stale one. The lock is released during getaddrinfo,
            // which can block for a long time, and taken again to store the result.
            std::scoped_lock lock(server->lock);
            server->address.clear();
            host = server->host;
        }
        const std::u16string address = resolve_ipv4(host);
        if (!address.empty()) {
            std::scoped_lock lock(server->lock);
            server->address = address;
        }
    }
    return vh_OpenHttpCServer(server, http_status);
}

// The Sony sequence: the model and firmware, then the codec; a camera in
// MPEG-4 is switched to JPEG only while a camera is being added.
static int32_t sony_open(kxc_HttpCommand& cmd, KXC_CameraServerInfo& server) {
    // A result other than 1 from the model probe ends the sequence, so the codec is asked for only
    // on an accepted camera.
    int32_t r = cmd.vh_CheckSNC(server);
    if (r != 1) return r;
    r = cmd.vh_CheckSNCImageCodec(server);
    // A codec result of 0 covers a reply naming mpeg4 as well as a probe that failed, and both
    // lead to the switch while a camera is being added. The result of the switch then replaces the
    // 0, so the open can still succeed.
    if (r == 0 && GetCameraControlOwner() == NVR_CAMCTRL_OWNER_ADD_CAMERA) r = cmd.SetSNCImageCodec(server, 0);
    return r;
}

// Returns 1 when the session is open or a Sony or Axis probe accepted the server, otherwise 0. A
// null server is handled as class 1. The status output starts at -1 and keeps it when no session
// request gets an answer, which includes the direct probe paths for classes 6, 7 and 8.
int32_t kxc_HttpCommand::vh_OpenHttpCServer(KXC_CameraServerInfo* server, int32_t* http_status) {
    if (http_status != nullptr) *http_status = -1;
    int32_t cls = 1;
    if (server != nullptr) {
        // The model text is copied out, handed to GetServerVersion without the lock and written
        // back, because that call performs a whole HTTP exchange. Its result is ignored: a failed
        // version request does not stop the open. The class is read after the new text has been
        // stored.
        std::u16string model;
        {
            std::scoped_lock lock(server->lock);
            model = server->server_model;
        }
        (void)GetServerVersion(*server, model);
        {
            std::scoped_lock lock(server->lock);
            server->server_model = model;
        }
        cls = GetServerClass(*server);
        std::scoped_lock lock(server->lock);
        // Each open starts with no failure reason. Later steps set 1 when the session request gets
        // a bad status and 2 when vh_ReadSNCModelName finds firmware that is too old.
        server->failure_reason = 0;
    }
    // running_ is tested again after each blocking step below, so a stop request ends the open
    // between steps. Those later exits call vh_CloseRequest themselves because they bypass the
    // common close at the end.
    if (running_.load() == 0) return 0;
    // Held across the complete exchange. The probes and SetSNCImageCodec called from here lock
    // exchange_lock_ again on the same thread, so it has to be a mutex that its owner can lock
    // repeatedly.
    std::lock_guard exchange(exchange_lock_);

    // With the matching link module present, the probe stands in for the session request and its
    // result is the result of the open. Without the module, classes 6, 7 and 8 fall through to the
    // ordinary session request.
    if (server != nullptr && cls == 8 && builder_.HasModule(kxc_RequestBuilder::kAxisLink))
        return vh_CheckAxis(*server);
    if (server != nullptr && (cls == 6 || cls == 7) && builder_.HasModule(kxc_RequestBuilder::kSonyLink))
        return sony_open(*this, *server);

    int32_t result = 0;
    std::u16string message;
    try {
        log_detail("vh_OpenHttpCServer calling vh_OpenRequest\n");
        int32_t priority = -1;
        if (server != nullptr) {
            std::scoped_lock lock(server->lock);
            priority = server->priority;
        }
        const std::u16string url = builder_.MakeReqMsgOpenCServer(build_context(cls), priority);
        if (!vh_OpenRequest(server, url)) throw kxc_UserException{"Camera session request could not be initiatied!"};
        if (running_.load() == 0) {
            vh_CloseRequest();
            return 0;
        }
        if (cls >= 1 && cls <= 5) {
            log_detail("vh_OpenHttpCServer calling vh_AddRequestHeaders\n");
            add_exchange_headers(cls, "Add request headers could not be send!");
        }
        log_detail("vh_OpenHttpCServer calling vh_SendRequest\n");
        if (!vh_SendRequest()) throw kxc_UserException{"Open camera session request could not be sent!"};
        if (running_.load() == 0) {
            vh_CloseRequest();
            return 0;
        }
        // Stored before the status is judged, so the caller also gets the code of a refused
        // request.
        if (http_status != nullptr) *http_status = request_->status();
        log_detail("vh_OpenHttpCServer calling vh_IsStatusOK\n");
        if (!vh_IsStatusOK(message)) {
            if (server != nullptr) {
                {
                    std::scoped_lock lock(server->lock);
                    server->failure_reason = 1;
                }
                // A Sony or Axis server registered without its model.
                if (message.ends_with(u"404") && cls >= 1 && cls <= 5) {
                    // The refused request is closed first because the probes open their own on the
                    // same command. Sony is tried before Axis, and Axis only when Sony did not
                    // give 1. If neither module is present, r stays 0. Returning here also skips
                    // the error log in the catch block.
                    vh_CloseRequest();
                    int32_t r = 0;
                    if (builder_.HasModule(kxc_RequestBuilder::kSonyLink)) r = sony_open(*this, *server);
                    if (r != 1 && builder_.HasModule(kxc_RequestBuilder::kAxisLink)) r = vh_CheckAxis(*server);
                    if (r != 1) vh_CloseRequest();
                    return r;
                }
            }
            // Keeps the logged error from being empty when vh_IsStatusOK supplied no text.
            if (message.empty()) message = u"Status readfailure!";
            throw kxc_UserException{narrow(message)};
        }
        if (running_.load() == 0) {
            vh_CloseRequest();
            return 0;
        }
        std::u16string id;
        // The first line of the reply body is the connection ID. Without it the open fails even
        // though the status was good. It is stored under request_guard_, the lock
        // VH_CloseCameraConnection holds when it reads the ID.
        if (!vh_ReadLine(id)) throw kxc_UserException{"No connection ID!"};
        {
            std::lock_guard g(request_guard_);
            connection_id_ = id;
        }
        if (server != nullptr) {
            // Asked while the request is still open and before server.lock is taken, so the lock
            // covers just the assignment.
            const bool proxy = vh_IsViaProxy();
            std::scoped_lock lock(server->lock);
            server->via_proxy = proxy ? 1 : 0;
        }
        log_detail("kxc_HttpCommand::vh_OpenHttpCServer() Connection ID = %s\n", narrow(id).c_str());
        result = 1;
    } catch (const kxc_UserException& e) {
        vh_LogError("kxc_HttpCommand", "vh_OpenHttpCServer", kUserException, e.message, "");
        log_info("error = %s\n", e.message.c_str());
    } catch (const kxc_InternetException&) {
        log_info("kxc_HttpCommand(Excep): vh_OpenHttpCServer() exception caught\n");
    }
    vh_CloseRequest();
    return result;
}

// which: 0 Sony model, 1 Axis model, 2 Sony codec.
int32_t kxc_HttpCommand::probe(KXC_CameraServerInfo& server, const char* name, int which) {
    // Runs one complete exchange for the three checks. The model checks first write a provisional
    // head class and copy the record to server_, so both are in place before the request is built.
    // The codec check uses the class the server already has. A result of 1 means accepted, or for
    // the codec that it is jpeg.
    int32_t cls = 0;
    if (which == 0) {
        {
            std::scoped_lock lock(server.lock);
            // The Sony check marks only the selected camera's record, whereas the Axis check below
            // marks every camera of the server.
            selected_record(server).head_class = 6;
        }
        KXC_CopyServerInfo(server, server_);
        cls = 6;
    } else if (which == 1) {
        {
            std::scoped_lock lock(server.lock);
            for (KXC_CameraInfo& c : server.cameras) c.head_class = 8;
        }
        KXC_CopyServerInfo(server, server_);
        cls = 8;
    } else {
        cls = GetServerClass(server);
    }
    // The head class the model and codec readers start from and may change.
    auto head_field = [&]() -> int32_t& { return selected_record(server).head_class; };
    // Replaces the provisional head class with the one GetServerClass reports and brings server_
    // into line. It is used when a model check did not end in an accepted model.
    auto settle = [&] {
        const int32_t c = GetServerClass(server);
        {
            std::scoped_lock lock(server.lock);
            head_field() = c;
        }
        KXC_CopyServerInfo(server, server_);
    };

    std::lock_guard exchange(exchange_lock_);
    int32_t result = 0;
    std::u16string message;
    try {
        kxc_BuildContext c = build_context(cls);
        // Sets the context's own class as well as the class passed to build_context, so that the
        // notice request is built with 8 in that field whatever build_context put there.
        if (which == 1) c.own_server_class = 8;
        const std::u16string url =
            which == 2 ? builder_.MakeReqMsgGetSNCImageCodec(c) : builder_.MakeReqMsgGetNotice(c);
        if (!vh_OpenRequest(&server, url)) {
            vh_LogError(name, "vh_OpenHttpCServer", nullptr, "vh_OpenRequest() did not complete.", "");
            throw kxc_UserException{"vh_OpenRequest() did not complete."};
        }
        if (!vh_AddRequestHeaders("Cache-Control: no-cache\r\n") ||
            !vh_AddRequestHeaders("Connection: keep-alive\r\n")) {
            vh_LogError(name, "vh_OpenHttpCServer", nullptr, "vh_AddRequestHeaders() did not complete.", "");
            throw kxc_UserException{"vh_AddRequestHeaders() did not complete."};
        }
        if (!vh_SendRequest()) {
            vh_LogError(name, "vh_OpenHttpCServer", nullptr, "vh_SendRequest() did not complete.", "");
            throw kxc_UserException{"vh_SendRequest() did not complete."};
        }
        if (vh_IsStatusOK(message)) {
            if (which == 2) {
                std::u16string codec;
                // Both conditions hold only for jpeg. An mpeg4 reply therefore gives 0, which is
                // the value sony_open acts on.
                result = vh_ReadSNCImageCodec(codec) == 1 && codec == u"jpeg" ? 1 : 0;
            } else {
                // The readers take server.lock themselves and block on the network, so the class
                // travels in a local variable. It goes back into the record only when the reader
                // accepts the model; a class changed by a reader that then returns 0 is dropped.
                int32_t head = 0;
                {
                    std::scoped_lock lock(server.lock);
                    head = head_field();
                }
                const int32_t r = which == 0 ? vh_ReadSNCModelName(head, server) : vh_ReadAxisProdShortName(head, server);
                if (r == 1) {
                    {
                        std::scoped_lock lock(server.lock);
                        head_field() = head;
                        server.control_right = 0;
                    }
                    KXC_CopyServerInfo(server, server_);
                    result = 1;
                } else {
                    settle();
                }
            }
        } else {
            if (kxc_text::istarts_with(std::u16string_view(message), u"Moonfield-Status")) {
                // The prefix tested above has 16 characters, so offset 18 also passes over a colon
                // and a space: from a message ending in ": 404" with the prefix before it, the
                // number read is 404.
                const int32_t status = kxc_text::atoi(std::u16string_view(message).substr(18));
                if (status == 404) {
                    log_warn("kxc_HttpCommand: %s(): Operation timeout - no event\n", name);
                    // These statuses count as a positive result although no model or codec was
                    // read. For the codec check that means sony_open gets 1 and sends no switch.
                    result = 1;
                } else if (status == 500 || status == 501) {
                    log_warn("kxc_HttpCommand: %s(): %s\n", name, narrow(message).c_str());
                    result = 1;
                }
            }
            // The codec check never changed the head class, so there is nothing to settle for it.
            if (which != 2) settle();
        }
    } catch (const kxc_UserException&) {
        if (result == 0) vh_LogError(name, "vh_OpenHttpCServer", kUserException, "error : " + narrow(message), "");
    } catch (const kxc_InternetException& e) {
        // A timeout is left out of the error log. The result stays 0, so the caller still sees the
        // probe as failed.
        if (e.code != platform::http::kHttpErrorTimeout)
            vh_LogError(name, "vh_OpenHttpCServer", kInternetException, "", e.text);
    }
    vh_CloseRequest();
    return result;
}

int32_t kxc_HttpCommand::vh_CheckSNC(KXC_CameraServerInfo& server) { return probe(server, "vh_CheckSNC", 0); }
int32_t kxc_HttpCommand::vh_CheckAxis(KXC_CameraServerInfo& server) { return probe(server, "vh_CheckAxis", 1); }
int32_t kxc_HttpCommand::vh_CheckSNCImageCodec(KXC_CameraServerInfo& server) {
    return probe(server, "vh_CheckSNCImageCodec", 2);
}

// Judges the camera from the first raw line of the reply, where both the model and the firmware
// version are looked for. Returns 1 to accept and 0 to refuse. The class may already have been
// changed when the version check refuses; probe ignores it in that case.
int32_t kxc_HttpCommand::vh_ReadSNCModelName(int32_t& server_class, KXC_CameraServerInfo& server) {
    if (!request_ || request_->raw_headers().empty()) return 0;
    std::u16string line;
    if (!vh_ReadRawLine(line)) return 1;  // an empty reply: the class stays as it was
    const size_t at = line.find(u"ModelName=");
    if (at == std::u16string::npos) return 0;
    const std::u16string_view model = std::u16string_view(line).substr(at + 10);
    const bool skip = skip_model_check() == 1;
    if (model.starts_with(u"SNC-DF40N") || model.starts_with(u"SNC-DF40P")) {
        server_class = 7;
    } else if (model.starts_with(u"SNC-P5")) {
        server_class = 6;
    } else {
        // A model outside the two known groups is refused unless the check is switched off. With
        // the check off, any other name starting with SNC becomes class 6, and a different name is
        // accepted with its class unchanged.
        if (!skip) return 0;
        if (model.starts_with(u"SNC")) server_class = 6;
        return 1;
    }
    // Switching the model check off also waives the firmware minimum below.
    if (skip) return 1;
    const size_t v = line.find(u"Version=");
    if (v == std::u16string::npos) return 0;
    // Takes at most four characters after the key and compares hundredths. "1.02" becomes 102 and
    // passes; "1.01" becomes 101 and is refused with reason 2. Rounding matters because a product
    // just below 102 would be cut to 101 by truncation. Text that is not a number reads as 0 and
    // is refused.
    const std::string digits = narrow(std::u16string_view(line).substr(v + 8, 4));
    const double version = std::strtod(digits.c_str(), nullptr);
    if (std::lround(version * 100) >= 102) return 1;
    std::scoped_lock lock(server.lock);
    server.failure_reason = 2;
    return 0;
}

// Returns 1 only for jpeg. For mpeg4 the text is filled in but the result is 0, and codec is empty
// after any other reply that was read.
int32_t kxc_HttpCommand::vh_ReadSNCImageCodec(std::u16string& codec) {
    if (!request_) return 0;
    codec.clear();
    if (request_->raw_headers().empty()) return 0;
    std::u16string line;
    while (vh_ReadRawLine(line)) {
        const size_t at = line.find(u"ImageCodec=");
        // A line without the key ends the search at once. Only a line that has the key with some
        // other value lets the loop go on to the next one.
        if (at == std::u16string::npos) return 0;
        const std::u16string_view value = std::u16string_view(line).substr(at + 11);
        if (value.starts_with(u"jpeg")) {
            codec = u"jpeg";
            return 1;
        }
        if (value.starts_with(u"mpeg4")) {
            codec = u"mpeg4";
            return 0;
        }
    }
    return 0;
}

// Skips lines until the product name key is found, and that first match decides. A name that does
// not start with AXIS is refused without touching the class or the stored model. An accepted name
// becomes server_model, written under the lock taken here, so the caller must not rely on holding
// it.
int32_t kxc_HttpCommand::vh_ReadAxisProdShortName(int32_t& server_class, KXC_CameraServerInfo& server) {
    if (!request_ || request_->raw_headers().empty()) return 0;
    static constexpr std::u16string_view kKey = u"root.Brand.ProdShortName=";
    std::u16string line, name;
    while (vh_ReadRawLine(line)) {
        if (!vh_MatchKey(line, kKey, name)) continue;
        // A stored model text keeps no line end.
        if (name.ends_with(u'\r')) name.pop_back();
        if (!name.starts_with(u"AXIS")) return 0;
        server_class = 8;
        std::scoped_lock lock(server.lock);
        server.server_model = name;
        return 1;
    }
    return 0;
}

// Applies to classes 6 and 7 only and needs an existing connection. Failures are logged and
// returned as 0, so no user or internet exception reaches sony_open.
int32_t kxc_HttpCommand::SetSNCImageCodec(KXC_CameraServerInfo& server, int32_t codec) {
    const int32_t cls = GetServerClass(server);
    if (cls != 6 && cls != 7) return 0;
    log_trace("kxc_HttpCommand::SetSNCImageCodec()\n");
    if (!connection_) return 0;
    std::lock_guard exchange(exchange_lock_);
    int32_t result = 0;
    std::u16string message;
    try {
        const std::u16string url = builder_.MakeReqMsgSetSNCImageCodec(build_context(cls), codec);
        if (!url.empty() && !vh_OpenRequest(&server, url)) throw kxc_UserException{"vh_OpenRequest() failed"};
        if (!vh_SendRequest()) throw kxc_UserException{"vh_SendRequest() failed"};
        // A message ending in 204, No Content, also counts as success, since a setting request has
        // nothing to send back.
        if (!vh_IsStatusOK(message) && !message.ends_with(u"204")) throw kxc_UserException{narrow(message)};
        result = 1;
    } catch (const kxc_UserException& e) {
        log_warn("HttpThread(UserExcep): SetSNCImageCodec() failed. %s\n", e.message.c_str());
    } catch (const kxc_InternetException&) {
        log_warn("HttpThread(Excep): SetSNCImageCodec() failed.\n");
    }
    vh_CloseRequest();
    return result;
}

// Runs only when a connection exists and no request is open, so it must be called before an
// exchange starts, as vh_OpenHttpCServer does. If it fails before the reply body is read, text
// keeps what the caller passed in.
int32_t kxc_HttpCommand::GetServerVersion(KXC_CameraServerInfo& server, std::u16string& text) {
    log_trace("kxc_HttpCommand::GetServerVersion()\n");
    if (!connection_ || has_request()) return 0;
    const int32_t cls = GetServerClass(server);
    std::lock_guard exchange(exchange_lock_);
    int32_t result = 0;
    std::u16string message;
    try {
        const std::u16string url = builder_.MakeReqMsgGetServerVersion(build_context(cls));
        if (!vh_OpenRequest(&server, url)) throw kxc_UserException{"vh_OpenRequest() failed"};
        add_exchange_headers(cls, "vh_AddRequestHeaders() failed");
        if (!vh_SendRequest()) throw kxc_UserException{"vh_SendRequest() failed"};
        if (!vh_IsStatusOK(message)) throw kxc_UserException{narrow(message)};
        // Class 5 has its own reader. For the rest, vh_ReadServerIdentity picks what to look for
        // from the class of the open request, so this has to come before vh_CloseRequest.
        const bool found = cls == 5 ? ReadServerVersion(text) : vh_ReadServerIdentity(text) == 1;
        if (!found) throw kxc_UserException{"Version is missing"};
        result = 1;
    } catch (const kxc_UserException& e) {
        log_warn("kxc_HttpCommand(UserExcep): vh_GetServerVersion() failed. %s\n", e.message.c_str());
    } catch (const kxc_InternetException&) {
        log_warn("kxc_HttpCommand(Excep): GetServerVersion() failed.\n");
    }
    vh_CloseRequest();
    return result;
}

int32_t kxc_HttpCommand::vh_ReadServerIdentity(std::u16string& text) {
    log_trace("kxc_HttpCommand::ReadServerVersion()\n");
    if (!request_) return 0;
    const int32_t head = request_class();
    std::u16string line;
    if (head == 6 || head == 7) {
        while (vh_ReadLine(line)) {
            const size_t at = line.find(u"ModelName=");
            if (at == std::u16string::npos) continue;
            const std::u16string rest = line.substr(at + 10);
            const size_t amp = rest.find(u'&');
            // The model ends at the next ampersand: "ModelName=SNC-P5&Version=1.02" gives
            // "SNC-P5". With no ampersand the text is empty, yet the line still counts as found.
            text = amp == std::u16string::npos ? std::u16string() : rest.substr(0, amp);
            return 1;
        }
    } else if (build_context(0).own_server_class == 8) {
        // For Axis the firmware line is only a sign that the server answered properly. text is
        // left alone, so the model that vh_OpenHttpCServer passed in survives.
        while (vh_ReadLine(line))
            if (line.find(u"root.Properties.Firmware.Version=") != std::u16string::npos) return 1;
    } else if (head >= 1 && head <= 5) {
        std::u16string value;
        while (vh_ReadLine(line)) {
            if (vh_MatchKey(line, u"version=", value)) {
                text = value;
                return 1;
            }
        }
    }
    // Reached when the body ended without the expected key. The emptied text goes back through
    // GetServerVersion, and vh_OpenHttpCServer stores it as the model.
    text.clear();
    return 0;
}

int32_t kxc_HttpCommand::VH_Authenticate(KXC_CameraServerInfo& server) {
    const int32_t cls = GetServerClass(server);
    // Class 8 is reported as authenticated without sending anything. For other classes, a good
    // status is the whole test and the body is not read.
    if (cls == 8) return 1;
    std::lock_guard exchange(exchange_lock_);
    int32_t result = 0;
    std::u16string message;
    try {
        const std::u16string url = builder_.MakeReqMsgAuthenticate(build_context(cls));
        if (!vh_OpenRequest(&server, url))
            throw kxc_UserException{"Authenticate: Open Request for Authenticate Error"};
        add_exchange_headers(cls, "Authenticate: Add Request Headers Error");
        if (!vh_SendRequest()) throw kxc_UserException{"Authenticate: Send Request for Authenticate Error"};
        if (!vh_IsStatusOK(message)) {
            log_info("Authenticate() received : %s\n", narrow(message).c_str());
            throw kxc_UserException{narrow(message)};
        }
        result = 1;
    } catch (const kxc_UserException& e) {
        log_info("kxc_HttpCommand(CUserException): VH_Authenticate() : %s\n", e.message.c_str());
    } catch (const kxc_InternetException& e) {
        log_info("kxc_HttpCommand(CException): VH_Authenticate() : %s\n", e.text.substr(0, 255).c_str());
    }
    vh_CloseRequest();
    return result;
}

// The two port strings are filled only for classes other than 6, 7 and 8. Classes 6 and 7 return 0
// without a request, and class 8 yields a camera count in the server record.
int32_t kxc_HttpCommand::VH_GetCameraServerInfo(KXC_CameraServerInfo& server, std::u16string& video_port,
                                                std::u16string& control_port) {
    const int32_t cls = GetServerClass(server);
    if (cls == 6 || cls == 7) {
        vh_CloseRequest();
        return 0;
    }
    std::lock_guard exchange(exchange_lock_);
    int32_t result = 0;
    std::u16string message;
    try {
        const std::u16string url = builder_.MakeReqMsgGetCameraServerInfo(build_context(cls));
        if (!vh_OpenRequest(&server, url))
            throw kxc_UserException{"GetCameraServerInfo: Open Request for Get Camera Server Info Error"};
        add_exchange_headers(cls, "GetCameraInfo: Add request headers Error");
        if (!vh_SendRequest()) throw kxc_UserException{"GetCameraInfo: Send Request for Get Camera Info Error"};
        if (!vh_IsStatusOK(message)) {
            log_info("GetCameraInfo() received : %s\n", narrow(message).c_str());
            throw kxc_UserException{narrow(message)};
        }
        int32_t r = 0;
        if (cls == 8) {
            int32_t count = 0;
            r = vh_ReadAxisCameraServerInfo(count);
            std::scoped_lock lock(server.lock);
            server.camera_count = count;
        } else {
            std::u16string firmware;
            {
                std::scoped_lock lock(server.lock);
                // The stored firmware text is the starting value, so a reply without a firmVersion
                // line leaves it as it was. The lock is not held while the body is read.
                firmware = server.firmware_version;
            }
            r = vh_ReadCameraServerInfo(video_port, control_port, firmware);
            std::scoped_lock lock(server.lock);
            server.firmware_version = firmware;
        }
        if (r == 0) throw kxc_UserException{"GetCameraServerInfo: Camera Server Info Read Error"};
        result = 1;
    } catch (const kxc_UserException& e) {
        log_info("kxc_HttpCommand(CUserException): GetCameraServerInfo() : %s\n", e.message.c_str());
    } catch (const kxc_InternetException& e) {
        log_info("kxc_HttpCommand(CException): VH_GetCameraServerInfo() : %s\n", e.text.substr(0, 255).c_str());
    }
    vh_CloseRequest();
    return result;
}

int32_t kxc_HttpCommand::vh_ReadCameraServerInfo(std::u16string& video_port, std::u16string& control_port,
                                                 std::u16string& firmware) {
    if (!request_) {
        vh_LogError("kxc_HttpCommand", "vh_ReadCameraServerInfo", nullptr, "m_pHttpFile is closed.", "");
        return 0;
    }
    std::u16string line, value;
    // Reads to the end of the body and does not stop once both ports are known, so the keys may
    // come in any order and a repeated key keeps its last value.
    for (;;) {
        // An empty line (the LF of a CR LF pair) does not end the body.
        if (!vh_ReadTextLine(line) && (body_ended_ || !request_->is_open())) break;
        if (vh_MatchKey(line, u"cc_port=", value))
            control_port = value;
        else if (vh_MatchKey(line, u"vc_port=", value))
            video_port = value;
        else if (vh_MatchKey(line, u"firmVersion=", value))
            firmware = value;
    }
    // Firmware is optional, but both ports are required. The strings are not cleared first, so
    // values the caller passed in count as well.
    return !video_port.empty() && !control_port.empty() ? 1 : 0;
}

int32_t kxc_HttpCommand::vh_ReadAxisCameraServerInfo(int32_t& count) {
    if (!request_) {
        vh_LogError("kxc_HttpCommand", "vh_ReadAxisCameraServerInfo", nullptr, "m_pHttpFile is closed.", "");
        return -1;
    }
    count = -1;
    static constexpr std::u16string_view kKey = u"root.ImageSource.NbrOfSources=";
    std::u16string line, value;
    while (vh_ReadRawLine(line)) {
        if (!vh_MatchKey(line, kKey, value)) continue;
        // Digits that end the line; anything after them (a CR too) reads as -1.
        bool digits = !value.empty() && value.size() <= 9;
        // The limit of nine digits keeps the number within int32_t, as 999999999 still fits. One
        // character that is not a digit rejects the whole value and leaves count at -1.
        for (char16_t c : value) digits = digits && c >= u'0' && c <= u'9';
        if (digits) {
            const int32_t n = kxc_text::atoi(std::u16string_view(value));
            // Counts above 3 are stored as 4: 2 stays 2, 3 stays 3, and 16 becomes 4.
            count = n > 3 ? 4 : n;
        }
        // Only the first line with the key is considered, even when its value was rejected.
        break;
    }
    return count >= 0 ? count : -1;
}

int32_t kxc_HttpCommand::VH_CloseCameraConnection() {
    bool send = false;
    {
        std::lock_guard g(request_guard_);
        // A close request is sent only for an ID that is not empty and does not start with SONY or
        // AXIS. Otherwise the ID is simply dropped. The guard is released before
        // vh_CloseHttpCServer, which takes it again.
        send = !connection_id_.empty() && !connection_id_.starts_with(u"SONY") && !connection_id_.starts_with(u"AXIS");
        if (!send) connection_id_.clear();
    }
    return send ? vh_CloseHttpCServer() : 0;
}

int32_t kxc_HttpCommand::vh_CloseHttpCServer() {
    log_detail("kxc_HttpCommand::vh_CloseHttpCServer()");
    // With no connection or with a request still open, nothing is sent and the connection ID is
    // kept, so a later close can try again.
    if (!connection_ || has_request()) return 0;
    // The URL is built before the ID is cleared. Clearing it before the start means a second
    // VH_CloseCameraConnection sends nothing, even if this start fails.
    const std::u16string url = builder_.MakeReqMsgCloseCServer(build_context(request_class()));
    {
        std::lock_guard g(request_guard_);
        connection_id_.clear();
    }
    platform::http::BackgroundGet get;
    // The background request gets its own narrow copies of the host, login and object and is then
    // moved away, because nobody waits for it here.
    get.host = narrow(host_);
    get.port = uint16_t(port_);
    get.user = narrow(user_);
    get.password = narrow(password_);
    get.object = narrow(url);
    get.bound = kxc_WaitTime(kxc_Wait::CloseRequestBound);
    if (get.object.empty() || !platform::http::start_background_get(std::move(get))) {
        vh_LogError("kxc_HttpCommand", "vh_CloseHttpCServer", nullptr, "the close request could not be started", "");
        return 0;
    }
    // Means that the request was started, not that the server has answered or ended the session.
    return 1;
}
