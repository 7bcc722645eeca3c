// CHttpSession, CQVHttpCommandBase and the reply line reader.
#include "tools/motionsetup/core/camera/ms_http_session.h"

#include <algorithm>

#include "platform/text/ascii.h"
#include "platform/text/utf.h"

namespace http = platform::http;
using platform::text::utf16_to_utf8;

namespace {

constexpr std::string_view kStatusHeader = "Moonfield-Status";
// The header name, its colon and a blank: the value starts here.
constexpr size_t kStatusValueAt = 18;

// The first header line longer than 18 characters that starts with the 16-character `name`.
std::optional<std::string_view> MS_HeaderLine(std::string_view head, std::string_view name) {
    // Lines are cut at CR LF, and the last one may lack it. A line of exactly 18 characters has no
    // value and is passed over. In "Moonfield-Status: 210" the value starts at offset 18 and reads
    // "210".
    size_t at = 0;
    while (at < head.size()) {
        size_t end = head.find("\r\n", at);
        if (end == std::string_view::npos) end = head.size();
        const std::string_view line = head.substr(at, end - at);
        if (line.size() > kStatusValueAt && platform::text::ascii_iequal(line.substr(0, name.size()), name))
            return line;
        at = end + 2;
    }
    return std::nullopt;
}

}  // namespace

// The value offset is fixed, so `name` must have exactly 16 characters, as kStatusHeader has. Any
// other length would start reading the number at the wrong place.
std::optional<int32_t> MS_HeaderNumber(std::string_view raw_headers, std::string_view name) {
    const auto line = MS_HeaderLine(raw_headers, name);
    if (!line) return std::nullopt;
    return platform::text::ascii_atoi32(line->substr(kStatusValueAt));
}

// Gives 1 only for HTTP 200 with a Moonfield-Status of 0. `*error` is filled on success too, with
// the whole status line, so a text in it does not mean failure; GetStatusFromText can read the
// code back from it.
int CQVHttpCommandBase::CheckStatus(http::Request* request, std::string* error) {
    if (!request) {
        *error = "Internal ERROR";
        return 0;
    }
    const int status = request->status();
    if (status != 200) {
        *error = "HTTP-Status: " + std::to_string(status);
        return 0;
    }
    const std::string head = request->raw_headers();
    const auto line = MS_HeaderLine(head, kStatusHeader);
    if (!line) {
        *error = std::string(kStatusHeader) + " is missing";
        return 0;
    }
    *error = std::string(*line);
    return platform::text::ascii_atoi32(line->substr(kStatusValueAt)) == 0 ? 1 : 0;
}

// Only a text that begins with the status header can give a code. "HTTP-Status: 404" yields -1
// although 404 is in the list, and so does "Moonfield-Status is missing", whose tail from offset
// 18 reads as 0.
int CQVHttpCommandBase::GetStatusFromText(std::string_view error) {
    if (error.size() < kStatusHeader.size() ||
        !platform::text::ascii_iequal(error.substr(0, kStatusHeader.size()), kStatusHeader))
        return -1;
    const int32_t v =
        error.size() > kStatusValueAt ? platform::text::ascii_atoi32(error.substr(kStatusValueAt)) : 0;
    for (int known : {210, 401, 402, 404, 406, 408, 500, 501})
        if (v == known) return v;
    return -1;
}

// Without a line feed within `max` bytes the piece ends there, and the next call goes on with the
// same line. A blank line returns true with an empty `line`; false means the end of the bytes.
bool MS_BytesLines::read_line(std::string& line, size_t max) {
    line.clear();
    if (at_ >= bytes_.size()) return false;
    // With a limit of 0 the loop would take nothing and still return true, so a caller reading to
    // the end would never get there.
    if (max == 0) max = 1;
    while (line.size() < max && at_ < bytes_.size()) {
        const char c = bytes_[at_++];
        if (c == '\n') break;
        line += c;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

bool MS_ReadReplyLine(MS_LineSource& source, std::u16string* line) {
    MS_LineSource* request = &source;
    line->clear();
    // A line that fits 1023 UTF-16 units has at most 4 bytes a unit; a piece of kPiece bytes
    // is one that did not fit, and the rest of its line is read away.
    constexpr size_t kPiece = (kMaxReplyLineUnits - 1) * 4 + 1;
    std::string bytes;
    if (!request->read_line(bytes, kPiece)) return false;
    bool too_long = bytes.size() >= kPiece;
    // Reads on until a piece comes back shorter than kPiece. With 1023 units kPiece is 1023 * 4 +
    // 1 = 4093, so a 5000-byte line arrives as 4093 and 907 bytes, and the second piece ends the
    // loop.
    for (std::string rest = bytes; rest.size() >= kPiece;) {
        if (!request->read_line(rest, kPiece)) break;
    }
    // An overlong line is reported as an empty one with true, so the caller goes on to the next
    // line; text that is not valid UTF-8 or has too many units ends the same way below.
    if (too_long) return true;
    bytes.erase(std::remove(bytes.begin(), bytes.end(), '\r'), bytes.end());
    auto text = platform::text::utf8_to_utf16_strict(bytes);
    if (text && text->size() < kMaxReplyLineUnits) *line = std::move(*text);
    return true;
}

CHttpSession::CHttpSession(std::string agent) : agent_(std::move(agent)) {}

CHttpSession::~CHttpSession() {
    // Torn down in the reverse order of creation: the request came from the connection, and the
    // connection from the session.
    CloseRequest();
    connection_.reset();
    session_.reset();
}

// An open connection keeps the host and proxy that Open used, but SendCommandTo reads the account,
// the proxy credentials and the kind of keep-alive header afresh for each command.
void CHttpSession::SetHost(const CHttpHost& host) {
    host_ = MS_CopyHost(host);
    proxy_user_ = host.proxy_user();
    proxy_password_ = host.proxy_password();
}

int CHttpSession::Open() {
    if (session_ || connection_ || !host_) return 0;
    http::SessionOptions o;
    o.agent = agent_;
    if (host_->use_proxy()) {
        const CHttpHost::Proxy* p = host_->proxy();
        if (!p) return 0;
        http::Proxy proxy;
        proxy.host = utf16_to_utf8(p->host);
        proxy.port = uint16_t(p->port);
        o.proxy = proxy;
    }
    // A time-out of -1 leaves the default of SessionOptions in force.
    if (connect_timeout != -1) o.timeouts.connect = std::chrono::milliseconds(connect_timeout);
    if (send_timeout != -1) o.timeouts.send = std::chrono::milliseconds(send_timeout);
    if (receive_timeout != -1) o.timeouts.receive = std::chrono::milliseconds(receive_timeout);
    session_ = std::make_unique<http::Session>(o);
    // The HTTP layer writes an IPv6 address in brackets.
    connection_ = session_->connect(utf16_to_utf8(host_->host()), uint16_t(host_->port()));
    return connection_ ? 1 : 0;
}

int CHttpSession::SendCommand(CHttpCommand& command, bool keep_alive) {
    return SendCommandTo(command, nullptr, keep_alive);
}

bool CHttpSession::SendStep(http::Request* request, bool keep_alive) {
    if (keep_alive) {
        const char* header =
            host_->use_proxy() ? "Proxy-Connection: keep-alive\r\n" : "Connection: keep-alive\r\n";
        // AddIfNew matters because SendCommandTo may run this step up to three times on the same
        // request.
        if (!request->add_headers(header, http::HeaderMode::AddIfNew)) return false;
    }
    return request->send();
}

int CHttpSession::SendCommandTo(CHttpCommand& command, const std::string* path, bool keep_alive) {
    // `replied_` tells a command that got no answer from one whose answer ParseReply turned down;
    // both return 0.
    command.replied_ = false;
    if (!connection_) return 0;
    const std::string object = path ? *path : command.BuildRequest();
    http::Request* request = nullptr;
    {
        std::lock_guard<std::mutex> g(request_lock_);
        // One request at a time: a second command is refused while one is open. The lock covers
        // only the opening, so AbortRequest can take it during the transfer. The raw pointer is
        // used without the lock afterwards, so the request must not be closed elsewhere until this
        // method is done.
        if (request_ && request_open_) return 0;
        request_ = connection_->open_request("GET", object);
        if (!request_) return 0;
        request_open_ = true;
        request = request_.get();
    }
    // The camera's account, answered by libcurl (Basic or Digest) when challenged.
    const bool account = host_->account_set() && !host_->user().empty() && !host_->password().empty();
    if (account) request->set_credentials(utf16_to_utf8(host_->user()), utf16_to_utf8(host_->password()));
    int result = 0;
    if (SendStep(request, keep_alive)) {
        command.replied_ = true;
        result = command.ParseReply(request);
        // Each kind of challenge gets one resend, proxy first. Answers of 407, 401 and 200 lead to
        // three sends and three ParseReply calls on the same command, so ParseReply has to cope
        // with what an earlier reply left behind.
        if (!result && GetStatusCode() == 407 && !proxy_user_.empty()) {
            request->set_proxy_credentials(utf16_to_utf8(proxy_user_), utf16_to_utf8(proxy_password_));
            command.replied_ = SendStep(request, keep_alive);
            result = command.replied_ ? command.ParseReply(request) : 0;
        }
        // One more try with the account; libcurl has usually answered the challenge already.
        if (!result && command.replied_ && GetStatusCode() == 401 && account) {
            command.replied_ = SendStep(request, keep_alive);
            result = command.replied_ ? command.ParseReply(request) : 0;
        }
    }
    CloseRequest();
    return result;
}

int CHttpSession::CloseRequest() {
    std::unique_ptr<http::Request> done;
    {
        // The request is moved out under the lock and closed after it is released, so a slow close
        // does not block AbortRequest or GetStatusCode. With nothing open this does nothing and
        // still returns 1.
        std::lock_guard<std::mutex> g(request_lock_);
        if (request_ && request_open_) done = std::move(request_);
        request_open_ = false;
    }
    if (done) done->close();
    return 1;
}

int CHttpSession::AbortRequest() {
    std::lock_guard<std::mutex> g(request_lock_);
    if (!request_ || !request_open_) return 0;
    // The lock is held during the abort so that CloseRequest cannot destroy the request in
    // between. The request stays open here; SendCommandTo closes it once its send or parse
    // returns.
    request_->abort();
    return 1;
}

int CHttpSession::GetStatusCode() {
    std::lock_guard<std::mutex> g(request_lock_);
    // The stored status is refreshed only while a request exists. After CloseRequest the answer is
    // the status last read through this method, which need not be that of the latest reply.
    if (request_) last_status_ = request_->status();
    return last_status_;
}
