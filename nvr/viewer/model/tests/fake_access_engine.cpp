// The scripted access engine (see fake_access_engine.h).
#include "nvr/viewer/model/tests/fake_access_engine.h"

#include "platform/endian/endian.h"
#include "sim/http.h"

namespace vsptest {

// Builds the text replies and binary packets of the access engine and serves them over scripted
// HTTP connections. Each connection runs serve, which records a parsed request, offers it to the
// test's handler and falls back to a default answer. A "data" request without a handler answer
// turns its connection into a packet stream, which send_data feeds and drop_data ends. Test code
// and connection callbacks share the request log, ids and stream queue under mutex_, and changed_
// wakes waiters for new requests as well as stream changes.
std::string reply_line(int code, const std::string& text) {
    return "Reply: " + std::to_string(code) + " " + text + "\r\n";
}

std::string wire_time(const NvrTime& t) {
    uint8_t b[UT_NVRTIME_WIRE_SIZE];
    UT_nvrtime_to_network(t, b);
    return std::string(reinterpret_cast<const char*>(b), sizeof b);
}

// The length at offset 8 counts the body only, so an end packet is 13 bytes long and carries
// length 0. The type comes last in the head, at offset 12.
std::string packet(uint8_t type, uint32_t task, uint32_t client, const std::string& body) {
    uint8_t head[13];
    platform::endian::store_be32(head, task);
    platform::endian::store_be32(head + 4, client);
    platform::endian::store_be32(head + 8, uint32_t(body.size()));
    head[12] = type;
    return std::string(reinterpret_cast<const char*>(head), sizeof head) + body;
}

std::string frame_packet(uint32_t task, uint32_t client, const NvrTime& time, uint32_t zone,
                         const std::string& data) {
    uint8_t z[4];
    platform::endian::store_be32(z, zone);
    return packet(1, task, client, wire_time(time) + std::string(reinterpret_cast<const char*>(z), 4) + data);
}

std::string marker_packet(uint32_t task, uint32_t client, const NvrTime& position, const NvrTime& next) {
    return packet(7, task, client, wire_time(position) + wire_time(next));
}

// The body is a count followed by NUL-terminated lines: {"a", "bc"} gives 4 + 2 + 3 = 9 bytes. A
// line must not contain a NUL itself, or the terminators no longer match the count.
std::string events_packet(uint32_t task, uint32_t client, const std::vector<std::string>& lines) {
    uint8_t n[4];
    platform::endian::store_be32(n, uint32_t(lines.size()));
    std::string body(reinterpret_cast<const char*>(n), 4);
    for (const std::string& l : lines) {
        body += l;
        body += '\0';
    }
    return packet(2, task, client, body);
}

std::string end_packet(uint32_t task, uint32_t client) {
    return packet(6, task, client, {});
}

FakeAccessEngine::FakeAccessEngine()
    : server_(std::make_unique<platform::testing::ScriptedHttpServer>(
          [this](platform::testing::ScriptedConnection& c) { serve(c); })) {}

// Stops the server while all members still exist, because its callback uses them through the
// captured this.
FakeAccessEngine::~FakeAccessEngine() {
    server_->stop();
}

std::u16string FakeAccessEngine::port_text() const {
    const std::string p = std::to_string(port());
    return std::u16string(p.begin(), p.end());
}

void FakeAccessEngine::set_handler(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

void FakeAccessEngine::set_ids(int32_t connection_id, int32_t first_stream) {
    std::lock_guard lock(mutex_);
    connection_id_ = connection_id;
    next_stream_ = first_stream;
}

void FakeAccessEngine::set_keepalive(std::chrono::milliseconds every) {
    std::lock_guard lock(mutex_);
    keepalive_ = every;
}

void FakeAccessEngine::send_data(std::string bytes) {
    std::lock_guard lock(mutex_);
    if (current_ && !current_->dropped)
        current_->pending.push_back(std::move(bytes));
    else
        early_.push_back(std::move(bytes));
    changed_.notify_all();
}

// The flag lives in the shared DataStream, so the serving loop still sees it after current_ is
// reset. Bytes still pending there are discarded, and later send_data calls queue for the next
// data connection.
void FakeAccessEngine::drop_data() {
    std::lock_guard lock(mutex_);
    if (current_) current_->dropped = true;
    current_.reset();
    changed_.notify_all();
}

int FakeAccessEngine::data_connections() const {
    std::lock_guard lock(mutex_);
    return data_connections_;
}

std::vector<FakeRequest> FakeAccessEngine::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<FakeRequest> FakeAccessEngine::requests(const std::string& command) const {
    std::vector<FakeRequest> out;
    // requests() returns a copy made under the lock, so its elements can be moved out. Holding
    // mutex_ here as well would deadlock, as it is not recursive.
    for (FakeRequest& r : requests())
        if (r.command == command) out.push_back(std::move(r));
    return out;
}

bool FakeAccessEngine::wait_for(const std::function<bool(const std::vector<FakeRequest>&)>& done,
                                std::chrono::milliseconds bound) const {
    std::unique_lock lock(mutex_);
    // The predicate runs with mutex_ held, so it must use only the vector it is given; calling
    // requests() or data_connections() from it would deadlock. On timeout the result is the
    // predicate's last value.
    return changed_.wait_for(lock, bound, [&] { return done(requests_); });
}

bool FakeAccessEngine::wait_count(const std::string& command, size_t n,
                                  std::chrono::milliseconds bound) const {
    return wait_for(
        [&](const std::vector<FakeRequest>& rs) {
            size_t k = 0;
            for (const FakeRequest& r : rs) k += r.command == command;
            // Counts from the start of the log, not from the call: with one "stop" already
            // recorded, waiting for another needs n = 2.
            return k >= n;
        },
        bound);
}

// Takes mutex_ itself, so call it unlocked. With the initial ids, setup reports connection 11 and
// data connection 12; video and event draw from one counter, giving 7, then 8.
FakeReply FakeAccessEngine::default_reply(const FakeRequest& r) {
    std::lock_guard lock(mutex_);
    if (r.command == "setup")
        return {200, reply_line(200) + "Connection-id: " + std::to_string(connection_id_) +
                         "\r\nNum-data-connections: 1\r\nData-connection-ids: " +
                         std::to_string(connection_id_ + 1) + "\r\n"};
    if (r.command == "video" || r.command == "event")
        return {200, reply_line(200) + "connection-id: " + std::to_string(connection_id_ + 1) +
                         "\r\nstream-id: " + std::to_string(next_stream_++) + "\r\n"};
    return {200, reply_line(200)};
}

void FakeAccessEngine::serve(platform::testing::ScriptedConnection& c) {
    while (std::optional<std::string> raw = c.read_request()) {
        camsim::HttpRequest parsed;
        size_t consumed = 0;
        if (camsim::http_parse_request(*raw, parsed, consumed) != camsim::ParseStatus::Complete) return;
        FakeRequest r;
        r.target = parsed.target;
        r.at = Clock::now();
        r.connection = c.number();
        // emplace keeps the first value if a key comes twice.
        for (const auto& [k, v] : parsed.params) r.params.emplace(k, v);
        r.command = r.param("command");
        Handler handler;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(r);
            // The handler is copied so that it runs without the lock and may call requests() or
            // send_data(). The request is logged first, so a waiter can wake before the reply has
            // been sent.
            handler = handler_;
            changed_.notify_all();
        }
        std::optional<FakeReply> answer = handler ? handler(r) : std::nullopt;
        if (r.command == "data") {
            {
                std::lock_guard lock(mutex_);
                ++data_connections_;
            }
            if (answer) {
                const std::string head = "HTTP/1.1 " + std::to_string(answer->status) + " X\r\n" +
                                         (answer->version_header ? "zd90-server-version: 2.0mn\r\n" : "") +
                                         "Content-Type: text/plain\r\nConnection: close\r\n\r\n";
                (void)c.send(head + answer->body);
                return;
            }
            auto stream = std::make_shared<DataStream>();
            {
                std::lock_guard lock(mutex_);
                current_ = stream;
                // Early bytes move over under the same lock that publishes the stream, so a
                // concurrent send_data cannot get ahead of them.
                for (std::string& b : early_) stream->pending.push_back(std::move(b));
                early_.clear();
            }
            stream_data(c, stream);
            return;
        }
        const FakeReply reply = answer ? *answer : default_reply(r);
        // Content-Length marks the end of the body, which lets the client send its next command on
        // the same connection.
        const std::string head =
            "HTTP/1.1 " + std::to_string(reply.status) + " X\r\n" +
            (reply.version_header ? "zd90-server-version: 2.0mn\r\n" : "") +
            "Content-Type: text/plain\r\nContent-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n";
        if (!c.send(head + reply.body)) return;
    }
}

void FakeAccessEngine::stream_data(platform::testing::ScriptedConnection& c,
                                   const std::shared_ptr<DataStream>& stream) {
    // Head, text header block, the start packet: as the engine opens a stream.
    if (!c.send("HTTP/1.1 200 OK\r\nzd90-server-version: 2.0mn\r\nContent-Type: text/plain\r\nConnection: "
                "close\r\n\r\n" +
                packet(0, 0, 0, std::string("\0\0\0\x0c", 4))))
        return;
    auto last = Clock::now();
    while (!c.stopping()) {
        std::deque<std::string> out;
        std::chrono::milliseconds keepalive;
        {
            std::unique_lock lock(mutex_);
            keepalive = keepalive_;
            // The 50 ms limit makes the loop look at stopping() and the keep-alive time even when
            // nothing is signalled.
            changed_.wait_for(lock, std::chrono::milliseconds(50),
                              [&] { return !stream->pending.empty() || stream->dropped; });
            if (stream->dropped) return;
            out.swap(stream->pending);
        }
        std::string bytes = out.size() == 1 ? std::move(out.front()) : std::string();
        if (out.size() > 1)
            for (const std::string& b : out) bytes += b;
        // Any successful send restarts the interval, so keep-alives go out only after silence.
        if (bytes.empty() && keepalive.count() > 0 && Clock::now() - last >= keepalive)
            bytes = packet(4, 0, 0, {});
        if (bytes.empty()) continue;
        if (!c.send(bytes)) return;
        last = Clock::now();
    }
}

}  // namespace vsptest
