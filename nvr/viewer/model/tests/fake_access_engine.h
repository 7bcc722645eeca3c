// A scripted stand-in for a storage server's access engine on loopback, for
// the stream client's tests and benchmark: answers control.fcgi commands
// (setup, video, event, stop, ... with the server version header), holds the
// data connection open and sends whatever packets the test gives it, and
// records every request. A test's handler may answer any command its own way
// (another status, another body, a refusal of the data connection).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "nvr/lib/support/nvrtime.h"
#include "platform/testing/scripted_http_server.h"

namespace vsptest {

using Clock = std::chrono::steady_clock;

// The server, login and camera the stream client's tests connect with.
inline constexpr char16_t kHost[] = u"127.0.0.1";
inline constexpr char16_t kUser[] = u"operator";
inline constexpr char16_t kPassword[] = u"op-pw";
inline constexpr char kCamera[] = "7f00000700000001";

struct FakeRequest {
    std::string command;
    std::map<std::string, std::string> params;  // decoded
    std::string target;                         // as sent
    Clock::time_point at;
    uint64_t connection = 0;  // the TCP connection's number on the server
    bool has(const std::string& key) const { return params.count(key) != 0; }
    std::string param(const std::string& key) const {
        const auto it = params.find(key);
        return it == params.end() ? std::string() : it->second;
    }
};

struct FakeReply {
    int status = 200;
    std::string body;
    bool version_header = true;  // "zd90-server-version: 2.0mn"
};

// The body of a control reply, "Reply: <code> OK\r\n" and the like.
std::string reply_line(int code, const std::string& text = "OK");

// Packets as the access engine writes them (13-byte big-endian head, body).
std::string packet(uint8_t type, uint32_t task, uint32_t client, const std::string& body);
std::string frame_packet(uint32_t task, uint32_t client, const NvrTime& time, uint32_t zone,
                         const std::string& data);
std::string marker_packet(uint32_t task, uint32_t client, const NvrTime& position, const NvrTime& next);
std::string events_packet(uint32_t task, uint32_t client, const std::vector<std::string>& lines);
std::string end_packet(uint32_t task, uint32_t client);
std::string wire_time(const NvrTime& t);

class FakeAccessEngine {
  public:
    // Answers a command; nothing: the default answer. For "data", an answer
    // is sent instead of the packet stream and the connection closed.
    using Handler = std::function<std::optional<FakeReply>(const FakeRequest&)>;

    FakeAccessEngine();
    ~FakeAccessEngine();
    FakeAccessEngine(const FakeAccessEngine&) = delete;
    FakeAccessEngine& operator=(const FakeAccessEngine&) = delete;

    bool ok() const { return server_->ok(); }
    uint16_t port() const { return server_->port(); }
    std::u16string port_text() const;

    void set_handler(Handler handler);
    // Ids the default answers give: setup's connection id (the data
    // connection id is the next), video and event stream ids from `first_stream`.
    void set_ids(int32_t connection_id, int32_t first_stream);
    // Keep-alive packets on open data connections this often (0: none).
    void set_keepalive(std::chrono::milliseconds every);

    // Bytes for the data connection open now (queued until one is open);
    // sent as given, without a copy when they are all that waits.
    void send_data(std::string bytes);
    // Ends the data connection open now, without a close packet.
    void drop_data();
    // Data connections opened so far (refused ones included).
    int data_connections() const;

    std::vector<FakeRequest> requests() const;
    std::vector<FakeRequest> requests(const std::string& command) const;
    // Waits until `done(requests)` holds, at most `bound`.
    bool wait_for(const std::function<bool(const std::vector<FakeRequest>&)>& done,
                  std::chrono::milliseconds bound = std::chrono::seconds(30)) const;
    bool wait_count(const std::string& command, size_t n,
                    std::chrono::milliseconds bound = std::chrono::seconds(30)) const;

    void stop() { server_->stop(); }

  private:
    struct DataStream {
        std::deque<std::string> pending;
        bool dropped = false;
    };
    void serve(platform::testing::ScriptedConnection& c);
    void stream_data(platform::testing::ScriptedConnection& c, const std::shared_ptr<DataStream>& stream);
    FakeReply default_reply(const FakeRequest& r);

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<FakeRequest> requests_;
    Handler handler_;
    int32_t connection_id_ = 11;
    int32_t next_stream_ = 7;
    std::chrono::milliseconds keepalive_{1000};
    std::shared_ptr<DataStream> current_;
    std::deque<std::string> early_;  // sent before any data connection was open
    int data_connections_ = 0;
    std::unique_ptr<platform::testing::ScriptedHttpServer> server_;  // last: its threads use the above
};

}  // namespace vsptest
