// The command connection to one storage server's access engine: a queue of
// control.fcgi commands executed one at a time by the connection's command
// thread, which also sets the connection up ("setup", then the data
// connection), keeps it alive ("keepalive" every 5 s when idle), reconnects
// after any failure, and tells the streams and its owner about its state.
// Made and destroyed only by VSP_Mgr; shared by every stream of the server.
//
// Threads: the UI thread (and the event search) queue commands; the command
// thread executes them; the data reader's thread delivers packets. Locks, in
// the order they may be taken: the client lock (recursive; the client maps,
// the stream registrations, the notification callback; held while every
// callback runs, and also the lock of each event manager of the server), then
// the queue lock, then the request lock. Nobody waits for the command thread
// while holding the client lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "nvr/viewer/model/stream/vsp_command.h"
#include "nvr/viewer/model/stream/vsp_mgr.h"
#include "nvr/viewer/model/stream/vsp_packet.h"
#include "nvr/viewer/model/stream/vsp_types.h"
#include "platform/http/http.h"
#include "platform/thread/event.h"

class VSP_Data;

// Connection states.
inline constexpr int32_t VSP_STATE_NOT_CONNECTED = 0;
inline constexpr int32_t VSP_STATE_CONNECTED = 1;  // an HTTP connection exists
inline constexpr int32_t VSP_STATE_SET_UP = 2;     // setup answered and the data connection started

class VSP_Connect final : public VSP_PacketSink {
  public:
    VSP_Connect(const VSP_Connect&) = delete;
    VSP_Connect& operator=(const VSP_Connect&) = delete;

    bool IsSetUp() const { return state_.load() == VSP_STATE_SET_UP; }
    int32_t State() const { return state_.load(); }

    // Replaces the notification callback and its context (null removes it).
    void SetNotifyCallback(void* context, VSP_NotifyCallback callback);
    // Removes the callback only while `context` is still its context (a later
    // owner's callback stays). Takes the client lock, so a callback running
    // now has ended when this returns.
    void ClearNotifyCallback(void* context);

    // The command queue (copies, no length limit). Commands queued once the
    // command thread has ended are completed with status 0 at once.
    bool Queue(const VSP_Command& command);
    bool QueueAtHead(const VSP_Command& command);
    bool TakeHead(VSP_Command& out);

    // Queues a copy and waits until the command thread has executed it, at
    // most the receive time-out plus 5 s (Apache answers 503 while the
    // engine is down). True when executed in time; otherwise the copy is
    // taken back from the queue (completed with 0) and false answered. The
    // caller's own record is not changed. Never call it holding the client lock.
    bool vc_Execute(const VSP_Command& command);

    // Stream registrations: a registered stream's commands carry the
    // "stream_id" its last successful "video" or "event" got.
    void RegisterStream(const void* stream);
    void UnregisterStream(const void* stream);

    // Video clients by client id. With a callback: while the id in
    // `client_id` is taken, it is replaced by fresh ids, then entered.
    // Without: the id is removed, and no callback for it starts afterwards.
    void SetVideoClient(int32_t& client_id, void* context, VSP_FrameCallback callback);
    // Event clients: with a callback entered (an existing id keeps its
    // entry), without removed.
    void SetEventClient(int32_t client_id, void* context, VSP_EventCallback callback);

    // From the data reader, under the client lock: to the client of that id,
    // when there is one.
    void DeliverVideo(uint32_t client_id, const VSP_TimeStamp& time, uint32_t info, const uint8_t* data,
                      uint32_t size) override;
    void DeliverEventText(uint32_t client_id, const uint8_t* data, uint32_t size) override;
    // Every video client gets (zero time, 0, no data, 3 for state 2, else 2).
    void TellVideoClients(int32_t state);

    // The client lock; the shared form outlives the connection for those
    // (event managers) that must still lock it after releasing theirs.
    std::recursive_mutex& ClientLock() { return *client_lock_; }
    const std::shared_ptr<std::recursive_mutex>& SharedClientLock() const { return client_lock_; }

    VSP_Mgr& Manager() { return manager_; }
    // The address actually used (a loopback name redirected to the master's).
    const std::u16string& Host() const { return host_; }
    const std::u16string& Port() const { return port_; }
    const std::u16string& User() const { return user_; }
    const std::u16string& Password() const { return password_; }
    platform::http::Session& Session() { return *session_; }
    int32_t ConnectionId() const { return connection_id_.load(); }
    int32_t DataConnectionId() const { return data_connection_id_.load(); }
    // Wakes the command thread for a round now (the data reader has ended).
    void WakeUp() { wake_.set(); }

  private:
    friend class VSP_Mgr;
    VSP_Connect(VSP_Mgr& manager, std::u16string_view host, std::u16string_view port,
                std::u16string_view user, std::u16string_view password, void* notify_context,
                VSP_NotifyCallback notify, const VSP_ConnectOptions& options);
    // Aborts the current request, lets the thread end (it sends "shutdown"
    // on its way out) and waits for it.
    ~VSP_Connect();

    struct VideoClient {
        void* context = nullptr;
        VSP_FrameCallback callback = nullptr;
    };
    struct EventClient {
        void* context = nullptr;
        VSP_EventCallback callback = nullptr;
    };
    struct StreamRegistration {
        bool has_stream = false;
        int32_t stream_id = 0;
    };

    void vc_cmdThread();
    bool vc_cmdConnect();
    int32_t vc_cmdSetup();
    void vc_cmdShutdown();
    void vc_cmdDisconnect();
    int32_t vcmd_cmdExecute(VSP_Command& command, bool with_connection_id);
    void vc_cmdFixupStreamId(VSP_Command& command);
    // One GET of the command's URL and its reply lines; the status, or
    // `previous` when no answer came.
    int32_t send_once(VSP_Command& command, const std::string& url, int32_t previous);
    void close_request();
    void complete_queued(int32_t status);
    bool withdraw(uint64_t sequence);
    void notify(int32_t code);

    VSP_Mgr& manager_;
    std::atomic<bool> running_{true};
    std::u16string host_, port_, user_, password_;
    const VSP_ConnectOptions options_;
    std::unique_ptr<platform::http::Session> session_;

    std::atomic<int32_t> connection_id_{0};
    std::atomic<int32_t> data_connection_id_{0};
    std::atomic<int32_t> state_{VSP_STATE_NOT_CONNECTED};

    std::mutex queue_mutex_;
    std::deque<VSP_Command> queue_;
    platform::thread::Event wake_{platform::thread::Event::Reset::kAuto};
    // Set once by the destructor: ends the thread's pauses at once.
    platform::thread::Event stop_{platform::thread::Event::Reset::kManual};
    std::atomic<bool> thread_ended_{false};

    std::mutex request_mutex_;  // the current request: open, close, abort
    std::unique_ptr<platform::http::Request> request_;
    // Command thread only (made on connect, dropped on disconnect).
    std::shared_ptr<platform::http::Connection> http_;
    std::unique_ptr<VSP_Data> data_;

    std::shared_ptr<std::recursive_mutex> client_lock_;
    std::map<int32_t, VideoClient> video_clients_;
    std::map<int32_t, EventClient> event_clients_;
    std::map<const void*, StreamRegistration> streams_;
    void* notify_context_ = nullptr;
    VSP_NotifyCallback notify_ = nullptr;

    std::thread thread_;
};

// The address to open for a host text: "localhost" (any case) is 127.0.0.1,
// another name its first IPv4 address when the resolver knows it, else the
// text itself.
std::string VSP_ResolveHost(std::u16string_view host);
// A port text read as a decimal number; 0 when it is not one of 1-65535.
uint16_t VSP_PortNumber(std::u16string_view port);
