// HttpSession: one connection and one worker thread per exchange; the
// request runs on the worker and leaves its result in fields the control
// reads. The short-request sessions (text, setting, administration setting)
// turn a reply into one of the control's error codes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "nvr/soundport/audio/worker_thread.h"
#include "nvr/soundport/http/http_connection.h"

namespace soundport {

enum SessionState : int {
    kSessionReady = 1,
    kSessionStarted = 2,
    kSessionRequesting = 3,
    kSessionStopping = 4,
    kSessionFinished = 5
};

class HttpSession : public Runnable, public RecordHandler {
  public:
    explicit HttpSession(intptr_t window = 0, int construction_flag = 0)
        : window_(window), construction_flag_(construction_flag) {}
    // Stops (asks, joins, then closes) and deletes the connection.
    virtual ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    void Run() override {}
    virtual void Initialize();
    virtual void Close();
    virtual void Start();
    // Always aborts the request in progress (directly or through a proxy),
    // joins the worker, then closes the socket.
    virtual void Stop();
    virtual void SetTarget(const std::string&) {}
    virtual void SetProxy(const std::string& host, int port);
    virtual void SetCredentials(const std::string& user, const std::string& password);
    virtual int Wait();
    virtual int GetState() const { return state_.load(); }
    virtual void SetConnectTimeout(int seconds);
    virtual void SetReceiveTimeout(int seconds);
    virtual void SetBlockSize(int n) { block_size_ = n; }
    virtual void SetPriority(int n) { priority_ = n < 0 ? 0 : n > 100 ? 100 : n; }

    bool OnRecord(bool, const uint8_t*, int) override { return !stop_.load(); }
    void OnConnectionId(const std::string&) override {}

    int LastStatus() const { return last_status_.load(); }
    int Priority() const { return priority_; }
    bool HasWorker() const { return worker_ != nullptr; }
    HttpConnection* Connection() { return connection_.get(); }

  protected:
    // The worker thread's name in thread lists; each kind of session names its own.
    virtual const char* WorkerName() const { return "sp-session"; }
    // Steps shared by Stop and the short stop: request the stop, abort the
    // connection, join the worker and delete it.
    void StopWorker();
    bool StartWorker();
    void ApplyConnectionSettings(bool forced_chunked);

    intptr_t window_;
    std::unique_ptr<HttpConnection> connection_;
    std::string url_;
    std::atomic<int> last_status_{0};
    std::atomic<bool> stop_{false};
    std::unique_ptr<WorkerThread> worker_;
    int block_size_ = 1460;
    bool auth_ = false;
    std::string user_, password_;
    bool proxy_ = false;
    std::atomic<int> state_{kSessionReady};
    int stream_seconds_ = 0, stream_hundredths_ = 0, stream_counter_ = 0;
    int priority_ = 0;
    uint8_t status_byte_ = 0x20;
    int construction_flag_;
};

class TextRequestSession : public HttpSession {
  public:
    using HttpSession::HttpSession;
    ~TextRequestSession() override;
    void Run() override;
    void Initialize() override;
    void Stop() override;
    void SetTarget(const std::string& host) override { host_ = host; }
    // Ignored (false) while a worker object exists.
    virtual bool StartRequest(const std::string& path);

    const std::string& Reply() const { return reply_; }
    int ErrorCode() const { return error_.load(); }

  protected:
    const char* WorkerName() const override { return "sp-text"; }
    static int MapStatus(int status, int on_400);
    std::string host_;
    std::string reply_;
    std::atomic<int> error_{0};
};

class SettingRequestSession : public TextRequestSession {
  public:
    using TextRequestSession::TextRequestSession;
    void Run() override;

  protected:
    const char* WorkerName() const override { return "sp-setting"; }
};

class AdminSettingRequestSession : public SettingRequestSession {
  public:
    using SettingRequestSession::SettingRequestSession;
    void SetAdminRoot(const std::string& root) { root_ = root; }
    bool StartRequest(const std::string& path) override;

  protected:
    const char* WorkerName() const override { return "sp-adminsetting"; }

  private:
    std::string root_;
};

}  // namespace soundport
