// CHttpSession: MotionSetup's HTTP session with one camera on platform/http: one connection
// reused for every request (keep-alive), one request at a time, the camera's account answered
// by libcurl, the proxy account added after a 407. CHttpCommand is one request (its path and
// its reply parser); CQVHttpCommandBase checks the camera's "Moonfield-Status" reply header.
// MS_ReadReplyLine reads reply bodies line by line as every parser of the camera's replies does.
//
// Threads: a session belongs to the worker that made it; only AbortRequest comes from another
// thread. The request lock guards the current request and its open flag.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/http.h"
#include "tools/motionsetup/core/ms_host.h"

class CHttpCommand {
  public:
    virtual ~CHttpCommand() = default;
    // The request path with its query, as it goes out.
    virtual std::string BuildRequest() = 0;
    // Reads the reply; nonzero = success.
    virtual int ParseReply(platform::http::Request* request) = 0;

    // Whether the last SendCommandTo got a reply to parse (false: the request could not be
    // opened or sent, the camera gave no answer).
    bool replied() const { return replied_; }

  private:
    friend class CHttpSession;
    bool replied_ = false;
};

class CQVHttpCommandBase : public CHttpCommand {
  public:
    int ParseReply(platform::http::Request* request) override { return CheckStatus(request, &error_); }
    // Nonzero when the reply is HTTP 200 with a "Moonfield-Status" of 0. The error text: "Internal
    // ERROR", "HTTP-Status: <n>", the status line itself, or "Moonfield-Status is missing".
    static int CheckStatus(platform::http::Request* request, std::string* error);
    // The camera status of an error text that is a "Moonfield-Status" line: 210, 401, 402, 404,
    // 406, 408, 500 or 501; -1 for any other.
    static int GetStatusFromText(std::string_view error);
    const std::string& error_text() const { return error_; }

  protected:
    std::string error_;
};

// The number of the first header line longer than 18 characters that starts with `name` (16
// characters, any case), read from character 18 on; nothing without one.
std::optional<int32_t> MS_HeaderNumber(std::string_view raw_headers, std::string_view name);

// Where reply body lines come from: the reply itself, or bytes in memory (the parsers read
// either). `read_line` as platform::http::Request's: one line without its LF or CR LF, a longer
// one than `max` in pieces of `max` bytes; false once the body has ended or failed.
class MS_LineSource {
  public:
    virtual ~MS_LineSource() = default;
    [[nodiscard]] virtual bool read_line(std::string& line, size_t max) = 0;
};

class MS_RequestLines final : public MS_LineSource {
  public:
    explicit MS_RequestLines(platform::http::Request* request) : request_(request) {}
    bool read_line(std::string& line, size_t max) override { return request_->read_line(line, max); }

  private:
    platform::http::Request* request_;
};

class MS_BytesLines final : public MS_LineSource {
  public:
    explicit MS_BytesLines(std::string_view bytes) : bytes_(bytes) {}
    bool read_line(std::string& line, size_t max) override;

  private:
    std::string_view bytes_;
    size_t at_ = 0;
};

// One line of a reply body: carriage returns dropped, ended by LF, strictly UTF-8, at most
// kMaxReplyLineUnits - 1 UTF-16 units; a longer or invalid line reads as empty. False once the
// body has ended or failed.
inline constexpr size_t kMaxReplyLineUnits = 1024;
[[nodiscard]] bool MS_ReadReplyLine(MS_LineSource& source, std::u16string* line);
[[nodiscard]] inline bool MS_ReadReplyLine(platform::http::Request* request, std::u16string* line) {
    MS_RequestLines source(request);
    return MS_ReadReplyLine(source, line);
}

class CHttpSession {
  public:
    static constexpr char kAgent[] = "SuiteLauncherMDSet/2.0";

    explicit CHttpSession(std::string agent = {});
    virtual ~CHttpSession();
    CHttpSession(const CHttpSession&) = delete;
    CHttpSession& operator=(const CHttpSession&) = delete;

    // A copy of the connection record; before Open.
    void SetHost(const CHttpHost& host);
    // Milliseconds; -1 keeps the HTTP layer's default. Set before Open.
    int connect_timeout = -1, send_timeout = -1, receive_timeout = -1;

    // 1 when the session and its connection exist (0 when already open or no host was set).
    int Open();
    virtual int SendCommand(CHttpCommand& command, bool keep_alive);
    // The command's parse result, or 0 when nothing could be sent or the session is busy.
    int SendCommandTo(CHttpCommand& command, const std::string* path, bool keep_alive);
    int CloseRequest();
    // From any thread: 1 when a request was open and is now aborted.
    int AbortRequest();
    // The current request's HTTP status, or the last one read.
    int GetStatusCode();

  private:
    bool SendStep(platform::http::Request* request, bool keep_alive);

    std::string agent_;
    std::unique_ptr<CHttpHost> host_;
    std::u16string proxy_user_, proxy_password_;
    std::unique_ptr<platform::http::Session> session_;
    std::shared_ptr<platform::http::Connection> connection_;
    std::mutex request_lock_;
    std::unique_ptr<platform::http::Request> request_;
    bool request_open_ = false;
    int last_status_ = 0;
};
