// CDdeServer: the viewer's outside interface for other programs of the same user. It listens on
// the local socket "$XDG_RUNTIME_DIR/halvi/OPERATORCONSOLE.sock" (without XDG_RUNTIME_DIR, in the
// viewer's data folder's "run/"; mode 0600, in a folder of mode 0700) and answers one line per
// request line, in UTF-8:
//   "CONNECT OPERATORCONSOLE OPERATE_API"  -> "1" (service and topic compared exactly; else "0")
//   "REQUEST OPERATE_API <item>"           -> "-5" (no command is carried out; another topic "0")
//   anything else                          -> "0"
// The application object starts it after the main window is shown and stops it at the end; while
// it listens, IsDdeServerActive holds and the layout slate keeps the viewer window table.
// A thread of its own serves the socket; the answers touch nothing of the viewer.
//
// Try it with `socat - UNIX-CONNECT:$XDG_RUNTIME_DIR/halvi/OPERATORCONSOLE.sock`. A stale socket is
// replaced, never another file. DdeServerInit resets the viewer window table once it listens, so
// the tiles shown before then enter it.
#pragma once

#include <atomic>
#include <string>
#include <string_view>
#include <thread>

inline constexpr char kDdeServiceName[] = "OPERATORCONSOLE";
inline constexpr char kDdeTopicName[] = "OPERATE_API";
// The answer to every request.
inline constexpr int kDdeRequestAnswer = -5;
// Longest request line read (bytes, without its end); a longer one ends the connection.
inline constexpr size_t kDdeLineMax = 4096;

// The answer to one request line (without its line end, a trailing "\r" ignored).
std::string DdeServerAnswer(std::string_view line);

// "OPERATORCONSOLE.sock" in the single instance's folder (CUI_InstanceLock::Folder: the runtime
// folder's "halvi/", else the data folder's "run/"); empty when neither can be made.
std::string DdeServerSocketPath();

class CDdeServer {
  public:
    // `path`: the socket (empty: DdeServerSocketPath()).
    explicit CDdeServer(std::string path = {});
    // DdeServerUninit.
    ~CDdeServer();
    CDdeServer(const CDdeServer&) = delete;
    CDdeServer& operator=(const CDdeServer&) = delete;

    // Listens, then resets the viewer window table and rebuilds it from the shown layout's tiles
    // (UI thread): 0, or -1 when the socket cannot be made (no runtime folder, a folder that is
    // not the user's own, another copy listening). A stale socket file left by a crash is
    // replaced.
    int DdeServerInit();
    // Stops listening and removes the socket file: 0, or -1 when it was not listening.
    int DdeServerUninit();
    bool IsListening() const { return listening_.load(); }
    const std::string& SocketPath() const { return path_; }

  private:
    void Serve();

    std::string path_;
    int listen_fd_ = -1;
    int wake_fd_ = -1;
    std::atomic<bool> listening_{false};
    std::thread thread_;
};

// A CDdeServer listens in this process (the tile group registers tiles in the viewer window table
// only then).
bool IsDdeServerActive();
