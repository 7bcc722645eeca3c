// HttpConnection: preparing the socket, writing the request, reading the
// reply (streaming and buffered readers), the keep-alive decision.
#include "nvr/soundport/http/http_connection.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/text/base64.h"

namespace soundport {
namespace {

bool Contains(const std::string& text, std::string_view what) {
    return text.find(what) != std::string::npos;
}

// Takes the low four bits each round and puts their digit in front, so 300 (0x12c) builds "c",
// "2c", "12c". Zero is answered apart because the loop would leave it as an empty string.
std::string Hex(int n) {
    static const char kDigits[] = "0123456789abcdef";
    if (n == 0) return "0";
    std::string s;
    for (unsigned v = unsigned(n); v; v >>= 4) s.insert(s.begin(), kDigits[v & 15]);
    return s;
}

// Decimal header value, saturated to int; -1 when it holds no digit.
int ParseDecimal(std::string_view text) {
    // The 64-bit sum is capped at 0x7FFFFFFF after each digit, so the next multiplication cannot
    // overflow: "99999999999" gives 2147483647. Reading stops at the first other character, so
    // "12abc" gives 12 and "-5" gives -1.
    int64_t v = 0;
    bool any = false;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        any = true;
        v = std::min<int64_t>(v * 10 + (c - '0'), 0x7FFFFFFF);
    }
    return any ? int(v) : -1;
}

}  // namespace

bool SafeHeaderText(std::string_view text) {
    // The explicit length 3 keeps the NUL in the searched set; built from the literal alone, the
    // view would stop before it.
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// "101b" gives 5 and "1fh" gives 31. The chunk readers append "h" to a size line before calling,
// so a size such as "1b" is taken as hex (27) and not as binary. An empty text, a lone "h" and a
// decimal text that does not start with a digit give 0, not -1.
int ParseNumber(std::string_view text) {
    if (text.size() >= 100) return -1;
    if (text.empty()) return 0;
    const char last = text.back();
    int64_t v = 0;
    if (last == 'b' || last == 'B') {
        for (char c : text.substr(0, text.size() - 1)) {
            if (c != '0' && c != '1') return -1;
            v = std::min<int64_t>(v * 2 + (c - '0'), 0x7FFFFFFF);
        }
        return int(v);
    }
    if (last == 'h' || last == 'H') {
        for (char c : text) {
            if (c == 'h' || c == 'H') break;
            int d;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            else
                return -1;
            v = std::min<int64_t>(v * 16 + d, 0x7FFFFFFF);
        }
        return int(v);
    }
    const int d = ParseDecimal(text);
    return d < 0 ? 0 : d;
}

HttpConnection::~HttpConnection() {
    CloseSocket();
}

void HttpConnection::SetProxy(const std::string& host, int port) {
    proxy_host_ = host;
    proxy_port_ = port;
    proxy_ = !host.empty();
}

void HttpConnection::SetCredentials(const std::string& user, const std::string& password) {
    user_ = user;
    password_ = password;
    // This flag gates only the Basic header added in Prepare. ComputeDigest uses the stored user
    // and password directly.
    auth_ = !user.empty() && !password.empty();
}

void HttpConnection::SetBodyStreaming(int chunk_buffer_size, int chunks_per_send, bool deferred_length) {
    // Sixteen bytes always hold the 5-byte last chunk ("0" and two CR LF pairs) or a framed piece
    // of up to 11 data bytes.
    chunk_buffer_size_ = std::max(chunk_buffer_size, 16);
    chunks_per_send_ = std::max(chunks_per_send, 1);
    deferred_length_ = deferred_length;
}

// The flag is raised under the same mutex Prepare holds while it tests the flag and installs a new
// socket. So either Prepare sees the flag and stops, or this call finds the socket and aborts it.
void HttpConnection::Abort() {
    std::lock_guard lock(socket_mutex_);
    aborted_.store(true, std::memory_order_release);
    if (socket_) socket_->Abort();
}

// A socket that was not aborted is kept, so an open kept-alive connection survives this call. Call
// it only when no request is running, because the request path uses the socket without holding the
// mutex.
void HttpConnection::ClearAbort() {
    std::lock_guard lock(socket_mutex_);
    aborted_.store(false, std::memory_order_release);
    // An aborted socket cannot be used again.
    if (socket_ && socket_->Aborted()) socket_.reset();
}

bool HttpConnection::SocketOpen() const {
    std::lock_guard lock(socket_mutex_);
    return socket_ && socket_->IsOpen();
}

// Harmless when there is no socket. The mutex is not recursive, so a caller must not already hold
// it.
void HttpConnection::CloseSocket() {
    std::lock_guard lock(socket_mutex_);
    if (socket_) socket_->Close();
    socket_.reset();
}

int HttpConnection::Get(const std::string& url, HttpHeaderMap* headers, RecordHandler* handler) {
    // Execute is virtual, so the same three wrappers on a BufferedHttpConnection run its own
    // version, which ignores the handler.
    return Execute("GET", url, headers, nullptr, 0, handler, nullptr);
}

int HttpConnection::Post(const std::string& url, HttpHeaderMap* headers, const uint8_t* body, int length) {
    return Execute("POST", url, headers, body, length, nullptr, nullptr);
}

int HttpConnection::PostStream(const std::string& url, HttpHeaderMap* headers, BodyProvider* provider,
                               RecordHandler* handler) {
    return Execute("POST", url, headers, nullptr, 0, handler, provider);
}

// Runs before a connection is opened. A CR LF inside a value would end its line early and start
// another header, and a colon in a name would move the point where the name is split from its
// value.
bool HttpConnection::ValidateRequest(const std::string& url, const HttpHeaderMap* headers) const {
    if (!SafeHeaderText(url) || !SafeHeaderText(user_) || !SafeHeaderText(password_) ||
        !SafeHeaderText(proxy_host_) || !SafeHeaderText(content_type_)) {
        return false;
    }
    if (headers) {
        for (const auto& [name, value] : *headers) {
            if (!SafeHeaderText(name) || !SafeHeaderText(value) || name.find(':') != std::string::npos)
                return false;
        }
    }
    return true;
}

// Resets what the previous reply left behind, adds the Basic header, splits the URL and makes sure
// a connected socket exists. Returns 200 when the request can be written, else kHttpNoConnection.
int HttpConnection::Prepare(UrlParts& parts, const std::string& url, HttpHeaderMap* headers) {
    response_.clear();
    content_length_ = -1;
    rcount_ = rpos_ = 0;
    transport_chunked_ = false;
    transport_left_ = 0;
    transport_ended_ = false;
    out_.clear();

    // Written into the caller's map, where it stays after the call. On the repeated request
    // WriteRequest replaces this entry with the Digest answer, so it must be set before that
    // point.
    if (auth_ && headers && !Contains(url, "command=shutdown") && !Contains(url, "command=audio")) {
        (*headers)["Authorization"] = "Basic " + platform::text::base64_encode(user_ + ":" + password_);
    }
    parts.Parse(url);

    std::unique_lock lock(socket_mutex_);
    if (aborted_.load(std::memory_order_acquire)) return kHttpNoConnection;
    // A connection that DecideKeepAlive left open is used again without a new connect.
    if (socket_ && socket_->IsOpen()) return 200;
    socket_ = std::make_unique<TcpSocket>();
    TcpSocket* socket = socket_.get();
    // The mutex is released before the connect, which can block for the whole connect time-out;
    // Abort needs it in the meantime, and so does CloseSocket on the failure path below. The
    // second test of the flag catches an abort that arrived before Connect was called.
    lock.unlock();
    // Abort reaches the socket through the connection from here on.
    const bool ok = socket->Create() && !aborted_.load() &&
                    socket->Connect(proxy_ ? proxy_host_ : parts.Host(), proxy_ ? proxy_port_ : parts.Port(),
                                    connect_timeout_s_);
    if (!ok) {
        CloseSocket();
        return kHttpNoConnection;
    }
    return 200;
}

// Only queues the line. Nothing leaves before Flush, so the whole request head goes out in one
// Send.
bool HttpConnection::SendLine(std::string_view text) {
    if (!socket_) return false;
    out_.append(text);
    out_.append("\r\n");
    return true;
}

bool HttpConnection::Flush() {
    if (out_.empty()) return true;
    if (!socket_) return false;
    // A partial send counts as failure. The queue is emptied in either case, so a failed request
    // leaves no bytes for the next one.
    const int n = socket_->Send(out_.data(), int(out_.size()), ReceiveTimeoutMs());
    const bool ok = n == int(out_.size());
    out_.clear();
    return ok;
}

// Sends the head first, then waits for the 100 reply if one was asked for, then sends the body
// from the provider or the buffer. Returns 200 when everything was written; on any other value
// Execute closes the socket.
int HttpConnection::WriteRequest(const UrlParts& parts, const std::string& method, HttpHeaderMap* headers,
                                 const uint8_t* body, int length, BodyProvider* provider) {
    std::string line = method + " ";
    if (proxy_) line += "http://" + parts.Host() + ":" + std::to_string(parts.Port());
    line += parts.Path();
    line += http_version_ == 11 ? " HTTP/1.1" : " HTTP/1.0";
    if (!SendLine(line)) return 400;

    if (headers) {
        HttpHeaderMap& h = *headers;
        // PostStream passes length 0, so outside deferred mode a streamed body needs the caller's
        // own Transfer-Encoding entry; without it the head would announce a length of 0. The map
        // keeps what is added here, so one reused for a body of another length must have its
        // Content-Length erased first.
        if (method == "POST" && !h.count("Content-Length") && !h.count("Transfer-Encoding") &&
            !deferred_length_) {
            h["Content-Length"] = std::to_string(length);
        }
        if (!content_type_.empty()) h["Content-Type"] = content_type_;
        const char* connection = keep_alive_ ? "keep-alive" : "close";
        if (!h.count("Connection")) h["Connection"] = connection;
        if (proxy_ && !h.count("Proxy-Connection")) h["Proxy-Connection"] = connection;
        if (http_version_ == 11 && !h.count("Host"))
            h["Host"] = parts.Host() + ":" + std::to_string(parts.Port());
        h["zd90-vap-version"] = "1.0";
        h["zd90-rap-version"] = "1.0";
        h["zd90-client"] = "Viewer";
        h["zd90-client-version"] = "2.0";
        h["Pragma"] = "no-cache";
        h["Cache-Control"] = "no-cache";
        // Replaces any Basic entry set by Prepare. The answer is dropped once used, so it goes out
        // with one request only.
        if (digest_pending_) {
            h["Authorization"] = "Digest " + digest_answer_;
            digest_pending_ = false;
            digest_answer_.clear();
        }
        for (const auto& [name, value] : h) SendLine(name + ": " + value);
    }
    // In deferred mode the head stays open here: its Content-Length and the closing empty line
    // follow once the batch has been gathered.
    if (!deferred_length_) SendLine("");
    if (!Flush()) return 400;

    int failure = 400;
    if (headers) {
        // Only the status line of the interim reply is read; the empty line after it is left for
        // ReadStatus to pass over. Any status other than 100 is returned without sending the body.
        // From here on a failure in the body is reported as 100 instead of 400.
        auto expect = headers->find("Expect");
        if (expect != headers->end() && expect->second == "100-continue") {
            bool ended = false;
            Tokenizer t(ReadLine(&ended), " \t\r\n");
            t.Next();
            const int status = ParseDecimal(t.Next());
            if (status != 100) return status;
            failure = 100;
        }
    }

    if (provider) {
        std::string batch;
        batch.reserve(size_t(chunk_buffer_size_));
        int pieces = 0;
        for (;;) {
            bool more = false;
            int n = 0;
            const uint8_t* piece = provider->NextRecord(&more, &n);
            if (!more || n < 0) return failure;
            if (!piece) n = 0;
            // A skipped piece is neither framed nor counted. Its length is not 0, so the loop goes
            // on to ask for the next one.
            const bool skipped = piece && n > 0 && piece[0] == 0;
            if (!skipped) {
                const std::string size = Hex(n);
                // Size digits, CR LF, data, CR LF: a 200-byte piece has the size "c8" and takes 2
                // + 2 + 200 + 2 = 206 bytes. A full batch is not sent early but fails the request,
                // so the buffer must hold chunks_per_send_ framed pieces. With 4096 bytes, 19 such
                // pieces (3914) fit and a twentieth (4120) does not.
                const size_t framed = size.size() + 2 + size_t(n) + 2;
                if (batch.size() + framed > size_t(chunk_buffer_size_)) return failure;
                batch += size;
                batch += "\r\n";
                if (n > 0) batch.append(reinterpret_cast<const char*>(piece), size_t(n));
                batch += "\r\n";
                ++pieces;
            }
            // Gathers until the batch has its number of pieces. A length of 0 sends at once what
            // is there, with the last-chunk mark at its end.
            if (pieces < chunks_per_send_ && n != 0) continue;
            if (deferred_length_) {
                // The length covers the framed batch, size lines included: two 200-byte pieces
                // give 412. It describes this one batch, which is why deferred mode leaves the
                // loop after a single send.
                SendLine("Content-Length: " + std::to_string(batch.size()));
                SendLine("");
            }
            out_ += batch;
            if (!Flush()) return 400;
            batch.clear();
            pieces = 0;
            if (n == 0 || deferred_length_) break;
        }
    } else if (length > 0 && body) {
        if (socket_->Send(body, length, ReceiveTimeoutMs()) != length) return failure;
    }
    return 200;
}

// Source of every reply byte, either straight from the receive buffer or through the transport's
// chunked coding. It sets *ended but never clears it, so callers start with false.
uint8_t HttpConnection::ReadByte(bool* ended) {
    if (transport_chunked_) {
        // The transport's own chunked coding (a proxy or server in between):
        // undone here, so the readers see the bytes the origin wrote.
        if (transport_ended_) {
            *ended = true;
            return 0;
        }
        if (transport_left_ == 0) {
            // With the flag down, ReadLine and the nested ReadByte take raw bytes from the buffer;
            // left up, reading the size line would try to decode chunks again. It must be raised
            // again on the way out.
            transport_chunked_ = false;
            bool e = false;
            std::string size_line = ReadLine(&e);
            if (!e && size_line.empty()) size_line = ReadLine(&e);  // the CR LF after the previous chunk
            // Drops a chunk extension: "1f4;x=y" becomes "1f4h", which is 500. Without a semicolon
            // the whole line is kept.
            const size_t semi = size_line.find(';');
            const int size = e ? 0 : ParseNumber(Trim(size_line.substr(0, semi)) + "h");
            transport_chunked_ = true;
            if (size <= 0 || size > kMaxTransportChunk) {
                // The last chunk, an unreadable size and one over the cap all end the stream. The
                // mark stays set, so later reads report the end without touching the socket.
                transport_ended_ = true;
                *ended = true;
                return 0;
            }
            transport_left_ = size;
        }
        // The same switch for a single data byte, which the nested call takes from the buffer or a
        // fresh receive.
        transport_chunked_ = false;
        const uint8_t b = ReadByte(ended);
        transport_chunked_ = true;
        if (*ended) {
            transport_ended_ = true;
            return 0;
        }
        --transport_left_;
        return b;
    }
    if (rpos_ >= rcount_) {
        // Refills the buffer only once all of it has been handed out. A missing socket and a
        // result of 0 or less both count as the end of the stream.
        const int n = socket_ ? socket_->Receive(rbuf_.data(), int(rbuf_.size()), ReceiveTimeoutMs()) : -1;
        if (n <= 0) {
            *ended = true;
            return 0;
        }
        rcount_ = n;
        rpos_ = 0;
    }
    return rbuf_[size_t(rpos_++)];
}

// Returns the line without its LF and with every CR removed. An unfinished line at the end of the
// stream is discarded, so an empty result means an empty line only while *ended is false.
std::string HttpConnection::ReadLine(bool* ended) {
    std::string line;
    for (;;) {
        bool e = false;
        const uint8_t b = ReadByte(&e);
        if (e) {
            *ended = true;
            return {};
        }
        if (b == '\n') return line;
        if (b == '\r') continue;
        // A line longer than any header a server sends ends the stream.
        if (line.size() >= 65536) {
            *ended = true;
            return {};
        }
        line.push_back(char(b));
    }
}

bool HttpConnection::ReadStatus(int* status, std::string* version, bool* ended) {
    std::string line;
    // Empty lines before a status line (the CR LF after a last chunk on a
    // kept connection) are passed over, as HTTP allows; a few at most.
    for (int i = 0; i < 8 && line.empty(); ++i) {
        line = ReadLine(ended);
        if (*ended) return false;
    }
    Tokenizer t(line, " \t\r\n");
    *version = t.Next();
    // A status without digits becomes 0 and the call still succeeds; ServerRule later decides what
    // becomes of it.
    const int s = ParseDecimal(t.Next());
    *status = s < 0 ? 0 : s;
    return true;
}

// A line without a colon clears the name, so it matches none of the callers' comparisons, and is
// not stored. When a header is repeated, the last value stands.
void HttpConnection::StoreHeader(const std::string& line, std::string* name, std::string* value) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) {
        name->clear();
        return;
    }
    *name = Trim(std::string_view(line).substr(0, colon));
    *value = Trim(std::string_view(line).substr(colon + 1));
    response_[*name] = *value;
}

// A 404 from a server named "KX/1" stays 404; the same 404 from another server, or without a
// Server header, becomes -1.
int HttpConnection::ServerRule(int status, const std::string& server) {
    if (status == 200 || status == 401) return status;
    if (server.size() < 2 || server.compare(0, 2, "KX") != 0) return kHttpNoConnection;
    return status;
}

// For HTTP/1.0 the absence of both connection headers means close, while for other versions it
// lets the socket stay. Both readers call this last, after the body has been taken off the
// connection.
void HttpConnection::DecideKeepAlive(int status, const std::string& version) {
    const auto connection = response_.find("Connection");
    const auto proxy_connection = response_.find("Proxy-Connection");
    const bool close =
        !keep_alive_ || status != 200 ||
        (version == "HTTP/1.0" && connection == response_.end() && proxy_connection == response_.end()) ||
        (connection != response_.end() && connection->second == "close") ||
        (proxy_connection != response_.end() && proxy_connection->second == "close");
    if (close) CloseSocket();
}

int HttpConnection::Execute(const std::string& method, const std::string& url, HttpHeaderMap* headers,
                            const uint8_t* body, int length, RecordHandler* handler, BodyProvider* provider) {
    if (!ValidateRequest(url, headers)) return kHttpUnsafeRequest;
    UrlParts parts;
    // One Digest answer at most: two requests, then the last status stands.
    for (int attempt = 0;; ++attempt) {
        // ReadReply closes the socket before asking for a repeat, so the second round connects
        // anew here. It asks on any first 401, even when no Digest answer could be made; the
        // second round may not ask again, which ends the loop.
        int st = Prepare(parts, url, headers);
        if (st != 200) return st;
        st = WriteRequest(parts, method, headers, body, length, provider);
        if (st != 200) {
            CloseSocket();
            return st;
        }
        bool retry = false;
        st = ReadReply(method, url, handler, attempt == 0, &retry);
        if (!retry) return st;
    }
}

// Takes the place of Prepare for a ready descriptor: it resets the same reply state, so ReadReply
// can follow directly.
void HttpConnection::AdoptSocket(int fd) {
    std::lock_guard lock(socket_mutex_);
    socket_ = std::make_unique<TcpSocket>();
    socket_->Adopt(fd);
    response_.clear();
    content_length_ = -1;
    rcount_ = rpos_ = 0;
    transport_chunked_ = false;
    transport_left_ = 0;
    transport_ended_ = false;
}

int HttpConnection::ReadReply(const std::string& method, const std::string& url, RecordHandler* handler,
                              bool may_answer_401, bool* retry) {
    *retry = false;
    // "command=audioinfo" also contains "command=audio", so it has to be excluded by name.
    const bool audio_stream = Contains(url, "command=audio") && !Contains(url, "command=audioinfo");
    int status = 0;
    std::string version;
    bool ended = false;
    if (!ReadStatus(&status, &version, &ended)) {
        CloseSocket();
        return kHttpNoConnection;
    }
    if (status == 401 && may_answer_401) {
        UrlParts parts;
        parts.Parse(url);
        // Must come before the close, because it reads the challenge from the rest of this reply.
        ComputeDigest(method, parts.Path());
        CloseSocket();
        *retry = true;
        return status;
    }

    std::string server;
    // A refusal (401, 404, ...) has a plain head even on the audio stream's URL.
    int empty_lines = audio_stream && status == 200 ? 2 : 1;
    for (;;) {
        const std::string line = ReadLine(&ended);
        if (ended) {
            CloseSocket();
            return 500;
        }
        if (line.empty()) {
            if (--empty_lines == 0) break;
            // The HTTP head of a recorded-audio stream has ended; the engine's
            // own block follows, inside the transport's chunks when a proxy or
            // an HTTP/1.1 server added them.
            auto te = response_.find("Transfer-Encoding");
            if (status == 200 && te != response_.end() && te->second == "chunked") {
                // Removed so that the test after the loop sees only a Transfer-Encoding given by
                // the second block. The transport's own coding is undone in ReadByte from the next
                // byte on.
                response_.erase(te);
                StartTransportDechunking();
            }
            continue;
        }
        std::string name, value;
        StoreHeader(line, &name, &value);
        if (name == "Content-Length")
            content_length_ = ParseDecimal(value);
        else if (name == "Server")
            server = value;
        else if (name == "Connection-id" && handler)
            handler->OnConnectionId(value);
    }

    if (status == 200) {
        auto te = response_.find("Transfer-Encoding");
        // Records are read only when there is a handler to take them. The forced setting does so
        // even if the reply names no chunked coding.
        const bool chunked =
            handler && ((te != response_.end() && te->second == "chunked") || forced_chunked_);
        if (chunked) {
            if (!ReadRecords(handler)) {
                CloseSocket();
                return kHttpNoConnection;
            }
        } else {
            // Read and discarded.
            int64_t read = 0;
            // Without a declared length this reads until the stream ends. Afterwards ContentLength
            // gives the number of bytes that really arrived.
            while (content_length_ < 0 || read < content_length_) {
                (void)ReadByte(&ended);
                if (ended) break;
                ++read;
            }
            content_length_ = int(std::min<int64_t>(read, 0x7FFFFFFF));
        }
    }
    status = ServerRule(status, server);
    DecideKeepAlive(status, version);
    return status;
}

// A first size of 0 is a refusal and returns false, while a later 0 is the normal end and returns
// true. On false the caller closes the socket and reports no connection, even if records were
// already delivered.
bool HttpConnection::ReadRecords(RecordHandler* handler) {
    bool ended = false;
    std::string size_line = ReadLine(&ended);
    int size = ended ? 0 : ParseNumber(Trim(size_line) + "h");
    if (Contains(size_line, "Invalid command") || size <= 0 || size > kMaxRecordChunk) return false;
    std::vector<uint8_t> chunk(size_t(size), 0);
    for (;;) {
        int got = 0;
        while (got < size) {
            const uint8_t b = ReadByte(&ended);
            if (ended) break;
            chunk[size_t(got++)] = b;
        }
        if (ended) {
            // The bytes of a cut-off chunk are still handed over, marked incomplete. The handler's
            // answer no longer matters, since nothing can follow.
            if (got > 0) handler->OnRecord(false, chunk.data(), got);
            return true;
        }
        (void)ReadLine(&ended);  // the CR LF after the data
        // Called after the CR LF has been consumed, so the stream already stands at the next size
        // line. The end is tested only afterwards, so a whole chunk is delivered even when the
        // stream stops right behind it.
        if (!handler->OnRecord(true, chunk.data(), size)) return true;
        if (ended) return true;
        size_line = ReadLine(&ended);
        const int next = ended ? 0 : ParseNumber(Trim(size_line) + "h");
        if (next <= 0) return true;  // the last chunk; its trailer is not read
        if (next > kMaxRecordChunk) return false;
        if (next != size) chunk.assign(size_t(next), 0);
        size = next;
    }
}

// A single attempt: the 401 answer is switched off in the call below, so a 401 goes back to the
// caller as it is. The handler is ignored and the reply is left in body_.
int BufferedHttpConnection::Execute(const std::string& method, const std::string& url, HttpHeaderMap* headers,
                                    const uint8_t* body, int length, RecordHandler*, BodyProvider* provider) {
    if (!ValidateRequest(url, headers)) return kHttpUnsafeRequest;
    UrlParts parts;
    int status = Prepare(parts, url, headers);
    if (status != 200) return status;
    status = WriteRequest(parts, method, headers, body, length, provider);
    if (status != 200) {
        CloseSocket();
        return status;
    }
    bool retry = false;
    return ReadReply(method, url, nullptr, false, &retry);
}

int BufferedHttpConnection::ReadReply(const std::string&, const std::string&, RecordHandler*, bool,
                                      bool* retry) {
    *retry = false;
    int status = 0;
    std::string version;
    bool ended = false;
    if (!ReadStatus(&status, &version, &ended)) {
        CloseSocket();
        return kHttpNoConnection;
    }
    std::string server;
    for (;;) {
        const std::string line = ReadLine(&ended);
        // The end of the stream inside the head gives the code from the status line here, where
        // the streaming reader gives 500.
        if (ended) {
            CloseSocket();
            return status;
        }
        if (line.empty()) break;
        std::string name, value;
        StoreHeader(line, &name, &value);
        if (name == "Content-Length")
            content_length_ = ParseDecimal(value);
        else if (name == "Server")
            server = value;
    }
    status = ServerRule(status, server);
    body_.clear();
    if (status == 200) {
        // A declared length over the limit is refused before any body byte is read. The check
        // inside the loop covers replies that declare none: exactly body_limit_ bytes are
        // accepted, one more ends the request.
        if (content_length_ >= 0 && size_t(content_length_) > body_limit_) {
            CloseSocket();
            return kHttpNoConnection;
        }
        std::vector<uint8_t> bytes;
        while (content_length_ < 0 || bytes.size() < size_t(content_length_)) {
            const uint8_t b = ReadByte(&ended);
            if (ended) break;
            if (bytes.size() >= body_limit_) {
                CloseSocket();
                return kHttpNoConnection;
            }
            bytes.push_back(b);
        }
        // Stored only once reading has finished, so a refused body leaves body_ empty. A body
        // shorter than declared is accepted, and the length is set to what arrived.
        body_ = std::move(bytes);
        content_length_ = int(body_.size());
    }
    DecideKeepAlive(status, version);
    return status;
}

}  // namespace soundport
