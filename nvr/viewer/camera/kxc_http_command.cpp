// The camera HTTP command layer: connection, request primitives, reply status,
// body readers and the two complete command exchanges of kxc_HttpCommand.
#include "nvr/viewer/camera/kxc_http_command.h"

#include <cinttypes>
#include <climits>
#include <cstring>

#include "nvr/lib/support/log.h"
#include "nvr/viewer/camera/kxc_camera_class.h"
#include "nvr/viewer/camera/kxc_camera_records.h"
#include "nvr/viewer/camera/kxc_http_text.h"
#include "nvr/viewer/camera/kxc_timing.h"
#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "platform/text/codepage.h"
#include "platform/text/locale.h"
#include "platform/text/utf.h"

namespace http = platform::http;
using kxc_text::ascii;
using kxc_text::narrow;

namespace {

constexpr uint32_t kErrorInvalidHandle = 6;  // a reader called without an open request

}  // namespace

// Decides only whether vh_SendRequest logs a failed send, not how the failure is handled. Codes up
// to 10022 and the listed ones give true; 10054 or 10060 falls to the default, gives false and is
// logged. 10048 is quiet here because vh_SendRequest retries it and logs it once the retries are
// used up.
bool KXC_QuietWinsockError(int32_t wsa) {
    switch (wsa) {
        case 10035: case 10036: case 10037: case 10038: case 10048:
        case 10053: case 10056: case 10057: case 10058:
            return true;
        default:
            return wsa <= 10022;
    }
}

// ---- construction ---------------------------------------------------------------

kxc_HttpCommand::kxc_HttpCommand(std::function<kxc_BuilderSettings()> settings, const std::string& module_folder)
    : builder_(std::move(settings), module_folder) {
    // With no camera selected, request_class() falls back to cameras[0], so the head class 1 set
    // below is what an object reports until VH_Connect copies a session record over server_.
    server_.selected_camera = -1;
    server_.multiplexed = 0;
    server_.cameras[0].camera_id = 1;
    server_.cameras[0].head_class = 1;
}

// Takes both locks, so an exchange still running on another thread ends before its request goes
// away. The order of the resets mirrors how the objects were made: the session made the
// connection, and the connection made the request.
kxc_HttpCommand::~kxc_HttpCommand() {
    std::scoped_lock lock(exchange_lock_, request_guard_);
    request_.reset();
    connection_.reset();
    session_.reset();
}

// Returns a copy made under the guard, since SetConnectionID may replace the string from another
// thread.
std::u16string kxc_HttpCommand::connection_id() const {
    std::lock_guard g(request_guard_);
    return connection_id_;
}

// The answer can be out of date as soon as the guard is released, which is why vh_OpenRequest
// tests request_ again under the guard before it opens one.
bool kxc_HttpCommand::has_request() const {
    std::lock_guard g(request_guard_);
    return request_ != nullptr;
}

// Head class of the selected camera in the object's own copy of the record. Without a selection
// (-1), or when the selected number has no entry, the first camera entry answers. It locks
// server_.lock itself.
int32_t kxc_HttpCommand::request_class() {
    std::scoped_lock lock(server_.lock);
    int32_t camera = server_.selected_camera;
    const KXC_CameraInfo* info = server_.selected_camera == -1 ? nullptr : KXC_FindCameraInfo(server_, camera);
    return (info != nullptr ? *info : server_.cameras[0]).head_class;
}

// Gathers what the builder needs to form a request. The record lock and the request guard are
// taken one after the other, never nested, and each is released before the next step.
kxc_BuildContext kxc_HttpCommand::build_context(int32_t server_class) {
    kxc_BuildContext c;
    c.server_class = server_class;
    std::u16string model;
    {
        std::scoped_lock lock(server_.lock);
        model = server_.server_model;
    }
    const nvr_ClientSettings* settings = GetClientSettings();
    const int32_t skip = settings != nullptr ? settings->SkipModelCheck.load() : 0;
    const KXC_ServerClassResult own = KXC_ServerClassFromModel(model, skip);
    // The model name decides first; a result of 0 means that it gave no class, and the head class
    // of the selected camera is used instead. This can differ from server_class, which is passed
    // on as the caller gave it.
    c.own_server_class = own.server_class != 0 ? own.server_class : request_class();
    {
        std::lock_guard g(request_guard_);
        c.connection_id = connection_id_;
    }
    // The context points at this object's own record, so it must not outlive the command object,
    // and its reader has to respect server_.lock.
    c.server = &server_;
    return c;
}

// ---- connection -------------------------------------------------------------------

void kxc_HttpCommand::VH_Connect(KXC_CameraServerInfo* server, const std::u16string& host, int32_t port,
                                 const std::u16string& address, const std::u16string& user,
                                 const std::u16string& password, uint32_t connect_ms, uint32_t send_ms,
                                 uint32_t receive_ms) {
    // The host and address are written to the entry of the selected camera, or to the first entry
    // when that camera is not found. The lock ends with the inner block, before KXC_CopyServerInfo
    // is given the same record. With a null server, server_ keeps its former contents.
    if (server != nullptr) {
        {
            std::scoped_lock lock(server->lock);
            int32_t camera = server->selected_camera;
            KXC_CameraInfo* info = KXC_FindCameraInfo(*server, camera);
            KXC_CameraInfo& record = info != nullptr ? *info : server->cameras[0];
            record.connection_host = host;
            record.connection_address = address;
        }
        KXC_CopyServerInfo(*server, server_);  // the object's copy takes them along
    }
    host_ = host;
    port_ = port;
    user_ = user;
    password_ = password;

    http::SessionOptions options;  // no agent, direct access, environment proxies ignored
    options.timeouts.connect = std::chrono::milliseconds(connect_ms);
    options.timeouts.send = std::chrono::milliseconds(send_ms);
    options.timeouts.receive = std::chrono::milliseconds(receive_ms);
    session_ = std::make_unique<http::Session>(options);
    // Checked before the cast to uint16_t below, which would turn port 65536 into 0 and 65537 into
    // 1. A bad host or port is reported by an exception, not by a return value, so callers need a
    // handler around the connect.
    if (host.empty() || port <= 0 || port > 65535) {
        log_info("kxc_HttpCommand::VH_Connect()  m_pHttpConnection is not valid\n");
        throw kxc_UserException{"m_pHttpConnection is not valid"};
    }
    // Credentials are connection options, never part of a URL; empty ones
    // still answer a challenge.
    std::shared_ptr<http::Connection> connection =
        session_->connect(narrow(host), uint16_t(port), narrow(user), narrow(password), true);
    // The guard covers only the exchange of the pointer. The connection is made before it is
    // taken, so VH_kill is not held up by that work.
    std::lock_guard g(request_guard_);
    connection_ = std::move(connection);
}

// The one time-out is used for connecting, sending and receiving alike. Each phase has its own
// limit, so with the notice thread's 120000 ms a whole request may take longer than two minutes.
void kxc_HttpCommand::Connect(KXC_CameraServerInfo* server, const std::u16string& host, int32_t port,
                              const std::u16string& address, const std::u16string& user,
                              const std::u16string& password, uint32_t timeout_ms) {
    VH_Connect(server, host, port, address, user, password, timeout_ms, timeout_ms, timeout_ms);
}

// For classes 6, 7 and 8 the id passed in is ignored and the builder makes one; if it cannot, the
// former id stays. The class is worked out before the guard is taken, because it needs the record
// locks and the guard must stay the innermost lock.
void kxc_HttpCommand::SetConnectionID(KXC_CameraServerInfo& server, const std::u16string& id) {
    const int32_t cls = GetServerClass(server);
    std::lock_guard g(request_guard_);
    if (cls == 6 || cls == 7 || cls == 8) {
        std::u16string made;
        if (builder_.SetConnectionID(cls, made)) connection_id_ = made;
    } else {
        connection_id_ = id;
    }
}

// Called from a thread other than the one using the request. It takes the request guard but not
// exchange_lock_: a running exchange holds that lock to its end, so waiting for it would mean
// waiting for the very request that is to be aborted. Returns 1 if a request was aborted, 0 if
// there was none.
int32_t kxc_HttpCommand::VH_kill() {
    log_detail("kxc_HttpCommand(0x%x)::VH_kill() - waiting on cs lock....\n", unsigned(uintptr_t(this)));
    std::lock_guard g(request_guard_);
    // Under the guard, so a request about to open sees the kill and stays
    // closed instead of waiting out its time-out.
    running_.store(0);
    if (!request_) return 0;
    log_detail("kxc_HttpCommand::VH_kill() - aborting m_pHttpFile = 0x%x\n", unsigned(uintptr_t(request_.get())));
    // The request is aborted but not released. The thread using it still holds it without the
    // guard, sees its call fail and releases it through vh_CloseRequest.
    request_->abort();
    return 1;
}

void kxc_HttpCommand::CloseAll() {
    // An exchange another thread runs on this object (under HoldExchanges) ends first: the
    // request primitives use the request without the guard.
    std::scoped_lock lock(exchange_lock_, request_guard_);
    request_.reset();
    connection_.reset();
    session_.reset();
}

// ---- request primitives -----------------------------------------------------------

bool kxc_HttpCommand::vh_OpenRequest(KXC_CameraServerInfo* server, const std::u16string& url) {
    {
        // An early way out before the record locks are taken. The guard is released again
        // afterwards, so this result is not relied on; the test is repeated below.
        std::lock_guard g(request_guard_);
        if (!connection_ || request_) return false;
    }
    // The record locks are taken outside the request guard, which is a leaf.
    if (server != nullptr) GetServerClass(*server);
    std::lock_guard g(request_guard_);
    // This test decides. Between the two guarded sections another thread may have killed the
    // object or closed the connection, and from here to the assignment of request_ the guard keeps
    // both out.
    if (!connection_ || request_ || running_.load() == 0) return false;
    const std::string object = narrow(url);
    log_trace("kxc_HttpCommand::vh_OpenRequest() - %s\n", object.c_str());
    // A request without a path is one the server's protocol does not have
    // (a missing plug-in or export): nothing to open.
    if (object.empty()) return false;
    // The reader state is reset together with the new request. Bytes left in rbuf_ or a set
    // body_ended_ from the reply before would otherwise be taken for part of this one.
    request_ = connection_->open_request("GET", object);
    via_proxy_header_ = false;
    rbuf_.clear();
    rpos_ = 0;
    body_ended_ = false;
    return true;
}

// The proxy mark is set only once the header line has been accepted. It records that such a header
// was given, which is what vh_IsViaProxy reports, and vh_OpenRequest clears it for each new
// request.
bool kxc_HttpCommand::vh_AddRequestHeaders(std::string_view line) {
    if (!request_) return false;
    if (!request_->add_headers(line, http::HeaderMode::AddIfNew)) return false;
    if (kxc_text::istarts_with(line, "Proxy-Connection:")) via_proxy_header_ = true;
    return true;
}

// Needs a request, which vh_SendRequest has checked. A failed send comes back as a pair of codes
// instead of an exception, so that the caller can choose between a retry, a throw and a plain
// false.
kxc_SendResult kxc_HttpCommand::vh_SendOnce() {
    kxc_SendResult r;
    if (request_->send()) {
        r.sent = true;
        return r;
    }
    r.inet_error = request_->error().code;
    r.winsock_error = request_->error().winsock();
    return r;
}

// Sends the open request and reports failure in two ways: a time-out is thrown as
// kxc_InternetException, as is a request that is no longer open, while other send errors return
// false. Callers must handle both.
bool kxc_HttpCommand::vh_SendRequest() {
    if (!request_) return false;
    vh_CheckRequest();
    const std::string name = !connection_ ? "Unknown" : host_.empty() ? "Null" : narrow(host_);
    for (int32_t count = 0;;) {
        const kxc_SendResult r = vh_SendOnce();
        if (r.sent) return true;
        if (r.winsock_error != 0 && !KXC_QuietWinsockError(r.winsock_error))
            log_error("kxc_HttpCommand:inet error=%d, winsock error=%d, count=%d(%s)\n", int(r.inet_error),
                      int(r.winsock_error), int(count), name.c_str());
        // Only this pair of errors is retried. The count goes from 0 to 10 with a pause before
        // each new try, so there are at most eleven sends; after the last one the error is logged
        // and the call returns false. The name in the log is worked out once, before the loop.
        if (r.inet_error == http::kHttpErrorCannotConnect && r.winsock_error == 10048) {
            if (count < 10) {
                ++count;
                kxc_Sleep(kxc_Wait::SendRetryPause);
                continue;
            }
            if (!host_.empty())
                log_error("kxc_HttpCommand:inet error=%d, winsock error=%d, count=%d(%s)\n", int(r.inet_error),
                          int(r.winsock_error), int(count), name.c_str());
        }
        if (r.inet_error == http::kHttpErrorTimeout)
            throw kxc_InternetException{r.inet_error, http::http_error_text(r.inet_error)};
        return false;
    }
}

// Checks the HTTP status and then, for classes 1 to 5, the camera's own status header. The message
// receives the reason for a failure; for a status header it receives the whole header line, on
// success too, and for replies accepted without that header it is left as it was.
bool kxc_HttpCommand::vh_IsStatusOK(std::u16string& message) {
    if (!request_) {
        message = u"m_pHttpFile has been deleted";
        return false;
    }
    if (!request_->is_open()) {
        message = u"m_pHttpFile is closed";
        return false;
    }
    const int status = request_->status();
    if (status != 200) {
        // The number stands at the end of the text on purpose: SendReqMsg recognises a 204 by the
        // ending of this message, so a change of the wording must keep it there.
        message = u"HTTP-Status: " + ascii(std::to_string(status));
        log_warn("<- [%s]\n", narrow(message).c_str());
        return false;
    }
    const std::string headers = request_->raw_headers();
    if (headers.empty()) {
        message = u"CHttpFile::QueryInfo() failed";
        log_warn("<- [%s]\n", narrow(message).c_str());
        return false;
    }
    log_trace("<- %s \n", headers.c_str());
    const int32_t cls = request_class();
    // Classes outside 1 to 5 are judged by the HTTP status alone, and so is the panorama list of
    // class 5, which is accepted without the header.
    if (cls < 1 || cls > 5) return true;
    if (cls == 5 && request_->object().find("GetPanoramaList") != std::string::npos) return true;

    static constexpr std::string_view kName = "Moonfield-Status";
    // Walks the header block line by line. When the last line has no CR LF, end is the size of the
    // block and pos moves past it, which ends the loop.
    for (size_t pos = 0; pos < headers.size();) {
        size_t end = headers.find("\r\n", pos);
        if (end == std::string::npos) end = headers.size();
        const std::string_view line(headers.data() + pos, end - pos);
        pos = end + 2;
        // The name has 16 characters and the colon and blank after it make 18, so the line must be
        // longer than that to hold a value. "Moonfield-Status: 0" leaves "0" and succeeds;
        // "Moonfield-Status: 12" leaves "12" and fails. The first matching line decides.
        if (line.size() > kName.size() + 2 && kxc_text::istarts_with(line, kName)) {
            message = kxc_text::latin1(line);
            return kxc_text::atoi(line.substr(kName.size() + 2)) == 0;
        }
    }
    message = u"Moonfield-Status is missing";
    return false;
}

// For replies that carry their status in the first body line instead of a header. That line is
// consumed, so on success the caller's next read starts after it.
bool kxc_HttpCommand::vh_ReadSetStatus(std::u16string& message) {
    if (!request_) {
        message = u"m_pHttpFile has been deleted";
        return false;
    }
    if (!request_->is_open()) {
        message = u"m_pHttpFile is closed";
        return false;
    }
    const int status = request_->status();
    if (status != 200) {
        message = u"HTTP-Status: " + ascii(std::to_string(status));
        log_warn("<- [%s]\n", narrow(message).c_str());
        return false;
    }
    std::u16string line;
    if (!vh_ReadLine(line) || !line.starts_with(u"Status=")) {
        message = u"KX status code is missing";
        return false;
    }
    message = line;
    // The prefix has seven characters: "Status=0" leaves "0" and succeeds. For another number the
    // following line is joined to the message without a separator, to give the reason along with
    // the code.
    if (kxc_text::atoi(narrow(line.substr(7))) == 0) return true;
    std::u16string next;
    if (vh_ReadLine(next)) message += next;
    return false;
}

void kxc_HttpCommand::vh_CloseRequest() {
    // A short reply the caller did not read to its end is read away, so that
    // the connection stays for the thread's next request. Only this thread
    // replaces the request, so the read needs no guard (and VH_kill can end it).
    if (request_ && request_->is_open() && !request_->at_end()) {
        const std::optional<uint64_t> length = request_->content_length();
        // A body without a known length, or one above the limit, is not read away but closed as it
        // stands, since reading it could take long or not end at all. A failed read also just ends
        // the loop.
        if (length && *length <= kxc_kMaxDrainBytes) {
            char sink[4096];
            size_t got = 0;
            while (request_->read(sink, sizeof sink, got) && got > 0) {
            }
        }
    }
    // Taken only after the draining, so that a kill can still abort a read that hangs there.
    // Releasing the request under the guard keeps VH_kill from using it while it goes away.
    std::lock_guard g(request_guard_);
    if (!request_) return;
    request_->close();
    request_.reset();
    rbuf_.clear();
    rpos_ = 0;
}

// Returns whether there was a request to close, so it may be called when none is open, as at the
// end of the notice thread.
bool kxc_HttpCommand::vh_CloseOpenRequest() {
    if (!connection_ || !has_request()) return false;
    vh_CloseRequest();
    return true;
}

void kxc_HttpCommand::require_open() {
    if (!request_ || !request_->is_open())
        throw kxc_InternetException{kErrorInvalidHandle, "The handle is invalid"};
}

void kxc_HttpCommand::vh_CheckRequest() {
    std::lock_guard g(request_guard_);
    require_open();
}

bool kxc_HttpCommand::vh_IsViaProxy() { return request_ != nullptr && via_proxy_header_; }

std::u16string kxc_HttpCommand::request_url() const {
    return request_ ? kxc_text::latin1(request_->object()) : std::u16string();
}

// ---- readers --------------------------------------------------------------------------

void kxc_HttpCommand::throw_read_error() {
    const http::HttpError& e = request_->error();
    throw kxc_InternetException{e.code, e.describe()};
}

// Refills the buffer once the readers have used it up. False means the end of the body; a read
// error is thrown instead, with the buffer emptied first so that no unread zero bytes are left in
// it. After the end, body_ended_ stops further reads on the request.
bool kxc_HttpCommand::fill() {
    if (body_ended_) return false;
    rbuf_.resize(4096);
    rpos_ = 0;
    size_t got = 0;
    if (!request_->read(rbuf_.data(), rbuf_.size(), got)) {
        rbuf_.clear();
        throw_read_error();
    }
    rbuf_.resize(got);
    if (got == 0) body_ended_ = true;
    return got > 0;
}

bool kxc_HttpCommand::next_byte(uint8_t& b) {
    if (rpos_ >= rbuf_.size() && !fill()) return false;
    b = uint8_t(rbuf_[rpos_++]);
    return true;
}

namespace {

[[noreturn]] void line_too_long() {
    throw kxc_InternetException{http::kHttpErrorInvalidServerResponse,
                                "a reply line is longer than " + std::to_string(kxc_kMaxLineBytes) + " bytes"};
}

}  // namespace

// Each byte becomes one UTF-16 unit, without decoding. Either CR or LF ends the line and is
// dropped. An empty line gives false just as the end of the body does, so a caller cannot tell the
// two apart here; vh_ReadRawLine can.
bool kxc_HttpCommand::vh_ReadLine(std::u16string& line) {
    line.clear();
    if (!request_) return false;
    uint8_t b = 0;
    while (request_->is_open() && next_byte(b)) {
        if (b == '\n' || b == '\r') break;
        if (line.size() >= kxc_kMaxLineBytes) line_too_long();
        line.push_back(char16_t(b));
    }
    log_trace("<- [%s] %s\n", narrow(request_url()).c_str(), narrow(line).c_str());
    return !line.empty();
}

// Like vh_ReadLine, but a missing or closed request is thrown as an error instead of giving false,
// and the line is not logged.
bool kxc_HttpCommand::vh_ReadTextLine(std::u16string& line) {
    line.clear();
    require_open();
    uint8_t b = 0;
    while (request_->is_open() && next_byte(b)) {
        if (b == '\n' || b == '\r') break;
        if (line.size() >= kxc_kMaxLineBytes) line_too_long();
        line.push_back(char16_t(b));
    }
    return !line.empty();
}

// Returns the bytes consumed, including the LF, and keeps a CR in the text: "ab", CR, LF gives 4
// and a line of three units. An empty line gives 1, so 0 means only that the body has ended.
int32_t kxc_HttpCommand::vh_ReadRawLineCount(std::u16string& line) {
    line.clear();
    require_open();
    int32_t consumed = 0;
    uint8_t b = 0;
    while (request_->is_open() && next_byte(b)) {
        ++consumed;
        if (b == '\n') break;
        if (line.size() >= kxc_kMaxLineBytes) line_too_long();
        line.push_back(char16_t(b));
    }
    return consumed;
}

bool kxc_HttpCommand::vh_ReadRawLine(std::u16string& line) { return vh_ReadRawLineCount(line) > 0; }

// Reads two bytes per unit, the high byte first: 0x00 0x41 gives "A". A single byte left at the
// end of the body is dropped. The length is doubled in the limit test because the limit counts
// bytes.
bool kxc_HttpCommand::vh_ReadLineUnicode(std::u16string& line) {
    line.clear();
    require_open();
    uint8_t hi = 0, lo = 0;
    while (request_->is_open() && next_byte(hi) && next_byte(lo)) {
        const char16_t unit = char16_t(hi << 8 | lo);
        if (unit == u'\n' || unit == u'\r') break;
        if (line.size() * 2 >= kxc_kMaxLineBytes) line_too_long();
        line.push_back(unit);
    }
    log_trace("<- [%s] %s\n", narrow(request_url()).c_str(), narrow(line).c_str());
    return !line.empty();
}

// One read, which may return fewer bytes than asked for; 0 means the end of the body or a count of
// 0. Errors are thrown.
int32_t kxc_HttpCommand::vh_Read(void* buffer, size_t count) {
    vh_CheckRequest();
    count = std::min<size_t>(count, INT32_MAX);
    // The line readers fetch up to 4096 bytes ahead, so what they left over comes first; going
    // straight to the request would skip it. If 100 bytes are left and 500 are asked for, this
    // call returns 100 and the next one reads from the request.
    if (rpos_ < rbuf_.size()) {
        const size_t n = std::min(count, rbuf_.size() - rpos_);
        std::memcpy(buffer, rbuf_.data() + rpos_, n);
        rpos_ += n;
        return int32_t(n);
    }
    if (body_ended_ || count == 0) return 0;
    size_t got = 0;
    if (!request_->read(buffer, count, got)) throw_read_error();
    if (got == 0) body_ended_ = true;
    return int32_t(got);
}

// Repeats vh_Read until the count is reached or the body ends, so a result below the count means a
// short body. The cap keeps the total within the return type.
int32_t kxc_HttpCommand::vh_ReadBytes(void* buffer, size_t count) {
    require_open();
    count = std::min<size_t>(count, INT32_MAX);
    size_t total = 0;
    while (total < count) {
        const int32_t n = vh_Read(static_cast<uint8_t*>(buffer) + total, count - total);
        if (n <= 0) break;
        total += size_t(n);
    }
    return int32_t(total);
}

bool kxc_HttpCommand::vh_GetContentLength(int32_t& length) {
    if (!request_) return false;
    const std::optional<uint64_t> n = request_->content_length();
    if (!n) return false;
    // A larger length is cut to INT32_MAX rather than wrapped to a negative number, so that
    // vh_ReadBody still finds it above its limit.
    length = *n > uint64_t(INT32_MAX) ? INT32_MAX : int32_t(*n);
    return true;
}

// Succeeds only with a complete body of the declared length; a missing or zero Content-Length
// gives false. The buffer is filled only on success. After a short body, length holds the bytes
// received while the buffer stays null, so length alone must not be taken as a sign of data.
bool kxc_HttpCommand::vh_ReadBody(std::unique_ptr<uint8_t[]>& buffer, int32_t& length) {
    buffer.reset();
    if (!request_) return false;
    int32_t declared = 0;
    if (!vh_GetContentLength(declared) || declared <= 0) return false;
    // Checked before the allocation, as the size comes from the server's header.
    if (declared > kxc_kMaxBodyBytes) {
        log_info("kxc_HttpCommand::vh_ReadBody() Content-Length %d is above the limit of %d bytes\n",
                 int(declared), int(kxc_kMaxBodyBytes));
        return false;
    }
    auto bytes = std::make_unique<uint8_t[]>(size_t(declared));
    require_open();
    int32_t got = 0;
    try {
        while (got < declared) {
            const int32_t n = vh_Read(bytes.get() + got, size_t(declared - got));
            if (n <= 0) break;
            got += n;
        }
    } catch (const kxc_InternetException& e) {
        // A body cut short by the server is a short body; other failures
        // (time-out, abort) go to the caller.
        if (e.code != http::kHttpErrorConnectionAborted && e.code != http::kHttpErrorConnectionReset) throw;
    }
    length = got;
    if (got != declared) {
        log_info("kxc_HttpCommand::vh_ReadBody() the body ended after %d of %d bytes\n", int(got), int(declared));
        return false;
    }
    buffer = std::move(bytes);
    return true;
}

bool kxc_HttpCommand::ReadStrUnicodeToSJIS(std::u16string& text) {
    if (!request_) return false;
    text.clear();
    vh_CheckRequest();
    // The text is read whole and decoded once, so that no character is cut
    // between two reads.
    std::string bytes;
    char chunk[128];
    for (;;) {
        const int32_t n = vh_Read(chunk, sizeof chunk);
        if (n <= 0) break;
        if (bytes.size() + size_t(n) > size_t(kxc_kMaxBodyBytes)) {
            log_info("ReadStrUnicodeToSJIS(): the text is longer than %d bytes\n", int(kxc_kMaxBodyBytes));
            return false;
        }
        bytes.append(chunk, size_t(n));
    }
    // UTF-8 is tried first because its validity can be tested. Only bytes that fail are read as
    // code page 932, when that is the code page of the user interface language, or else as the
    // legacy encoding. The result is UTF-16 in each case, and an empty text counts as failure.
    if (platform::text::is_valid_utf8(bytes)) {
        text = platform::text::utf8_to_utf16(bytes);
    } else if (platform::text::ansi_code_page(platform::text::system_ui_language()) == 932) {
        const std::optional<std::string> utf8 = platform::text::code_page_to_utf8(bytes, platform::text::CodePage::cp932);
        if (!utf8) {
            log_info("ReadStrUnicodeToSJIS(): WideCharToMultiByte() failed.\n");
            return false;
        }
        text = platform::text::utf8_to_utf16(*utf8);
    } else {
        text = platform::text::utf8_to_utf16(platform::text::legacy_to_utf8(bytes));
    }
    return !text.empty();
}

// Reads lines up to the first one that starts with the key, and stops at an empty line or the end
// of the body. Class 5 and a missing request return at once and leave version as it was; a search
// without a match clears it.
bool kxc_HttpCommand::ReadServerVersion(std::u16string& version) {
    if (!request_ || request_class() == 5) return false;
    log_trace("kxc_HttpCommand::ReadServerVersion()\n");
    std::u16string line;
    while (vh_ReadLine(line)) {
        if (vh_MatchKey(line, u"version=", version)) return true;
    }
    version.clear();
    return false;
}

// ---- complete exchanges ---------------------------------------------------------------

void kxc_HttpCommand::add_exchange_headers(int32_t server_class, const char* failure) {
    if (server_class < 1 || server_class > 5) return;
    if (!vh_AddRequestHeaders("Cache-Control: no-cache\r\n") || !vh_AddRequestHeaders("Connection: keep-alive\r\n"))
        throw kxc_UserException{failure};
}

// A complete exchange for commands whose reply body is not wanted. Both exception types are caught
// here, so callers see only true or false, with the status text in message. A request already
// open, such as a notice stream, makes it return false without touching that request.
bool kxc_HttpCommand::SendReqMsg(KXC_CameraServerInfo& server, const std::u16string& url, std::u16string& message) {
    const int32_t cls = GetServerClass(server);
    if (!connection_ || has_request()) return false;
    std::lock_guard lock(exchange_lock_);
    bool ok = false;
    try {
        if (!vh_OpenRequest(&server, url)) throw kxc_UserException{"vh_OpenRequest() failed"};
        add_exchange_headers(cls, "vh_AddRequestHeaders() failed");
        if (!vh_SendRequest()) throw kxc_UserException{"vh_SendRequest() failed"};
        if (vh_IsStatusOK(message)) {
            ok = true;
        } else if ((cls == 6 || cls == 7) && message.ends_with(u"204")) {
            ok = true;  // these servers answer commands with 204 No Content
        } else {
            throw kxc_UserException{narrow(message)};
        }
    } catch (const kxc_UserException&) {
        log_info("kxc_HttpCommand(Excep): SendReqMsg() : %s\n", narrow(message).c_str());
    } catch (const kxc_InternetException&) {
        log_info("kxc_HttpCommand(Excep): SendReqMsg()\n");
    }
    // Reached after success and failure alike. A request left open would make the next
    // vh_OpenRequest on this object fail.
    vh_CloseRequest();
    return ok;
}

bool kxc_HttpCommand::SetPriority(KXC_CameraServerInfo& server, int32_t priority) {
    const int32_t cls = GetServerClass(server);
    // These classes report success without a request being sent, and priority_ keeps its value.
    if (cls == 6 || cls == 7 || cls == 8) return true;
    log_trace("kxc_HttpCommand::SetPriority()\n");
    if (!connection_) return false;
    std::lock_guard lock(exchange_lock_);
    bool ok = false;
    std::u16string message;
    try {
        const std::u16string url = builder_.MakeReqMsgSetPriority(build_context(cls), priority);
        if (!url.empty() && !vh_OpenRequest(&server, url)) throw kxc_UserException{"vh_OpenRequest() failed"};
        add_exchange_headers(cls, "vh_AddRequestHeaders() failed");
        if (!vh_SendRequest() || !vh_IsStatusOK(message)) throw kxc_UserException{narrow(message)};
        // Stored only after the camera has accepted it, so a failed exchange leaves the former
        // priority in place.
        priority_ = priority;
        ok = true;
    } catch (const kxc_UserException&) {
        log_warn("HttpThread(UserExcep): SetPriority() failed. %s\n", narrow(message).c_str());
    } catch (const kxc_InternetException&) {
        log_warn("HttpThread(Excep): SetPriority() failed.\n");
    }
    vh_CloseRequest();
    return ok;
}

// ---- helpers ----------------------------------------------------------------------------

bool kxc_HttpCommand::vh_MatchKey(std::u16string_view line, std::u16string_view key, std::u16string& value) {
    if (!line.starts_with(key)) return false;
    value = std::u16string(line.substr(key.size()));
    return true;
}

// Reads at most four digits in either case and ignores the rest. "1aF" goes 1, then 1 * 16 + 10 =
// 26, then 26 * 16 + 15 = 431. Characters are not checked, so the caller must pass hexadecimal
// digits; an empty text gives 0.
int32_t kxc_HttpCommand::vh_HexToInt(std::u16string_view text) {
    int32_t value = 0;
    for (size_t i = 0; i < text.size() && i < 4; ++i) {
        const int32_t c = int32_t(text[i]);
        const int32_t digit = c > 96 ? c - 87 : c <= 64 ? c - 48 : c - 55;
        value = value * 16 + digit;
    }
    return value;
}

bool kxc_HttpCommand::vh_PollEvent(std::mutex& mutex, platform::thread::Event& event) {
    std::lock_guard lock(mutex);
    return event.try_consume();
}

// Searches the whole message, because vh_IsStatusOK hands over the complete header line with its
// name and not just the text of the error.
bool kxc_HttpCommand::vh_IsUnknownConnectionID(std::u16string_view message) {
    return message.find(kxc_kUnknownConnectionId) != std::u16string_view::npos;
}

bool kxc_HttpCommand::vh_IsNoCameraControlRight(std::u16string_view message) {
    return message.find(kxc_kNoCameraControlRight) != std::u16string_view::npos;
}

// The views need not end in a zero byte, so they are copied into strings before they reach the
// format. The exception text is cut to 255 characters, and a null exception class is printed as
// empty.
void kxc_HttpCommand::vh_LogError(const char* class_name, const char* function, const char* exception_class,
                                  std::string_view message, std::string_view exception_text) {
    const std::string m(message);
    const std::string e(exception_text.substr(0, 255));
    log_warn("%s(%s): %s() %s - %s\n", class_name, exception_class != nullptr ? exception_class : "", function,
             m.c_str(), e.c_str());
}

// Without client settings the model check is not skipped (0). The call takes the record locks, so
// it must come before the request guard is taken, as SetConnectionID and vh_OpenRequest do.
int32_t kxc_HttpCommand::GetServerClass(KXC_CameraServerInfo& server) {
    const nvr_ClientSettings* settings = GetClientSettings();
    return KXC_GetServerClass(server, server_, settings != nullptr ? settings->SkipModelCheck.load() : 0);
}
