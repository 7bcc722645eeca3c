// The outside interface's socket (see dde_server.h).
#include "nvr/viewer/shell/dde_server.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <vector>

#include "nvr/lib/support/log.h"
#include "nvr/viewer/shell/instance_lock.h"
#include "nvr/viewer/shell/viewer_window_table.h"
#include "platform/thread/thread.h"

namespace {

// Answers one-line text requests on a local stream socket, from a thread of its own. DdeServerInit
// checks the path, prepares the folder, clears a leftover socket file, then binds, listens and
// starts Serve. Serve collects the bytes of each client, cuts them at line feeds and sends back
// what DdeServerAnswer makes of each line. DdeServerUninit wakes the thread through an eventfd and
// joins it before it closes the descriptors both sides use. The counter below spans all servers of
// the process and is what IsDdeServerActive reads.
std::atomic<int> g_active_servers{0};

// Splits off the first blank-separated word of `rest`.
std::string_view NextWord(std::string_view& rest) {
    // Only blanks separate words. From "  CONNECT  X" this returns "CONNECT" and leaves " X",
    // whose extra blank the next call skips. The word is a view into the caller's text.
    const size_t start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) {
        rest = {};
        return {};
    }
    rest.remove_prefix(start);
    const size_t end = rest.find(' ');
    const std::string_view word = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    return word;
}

bool FillAddress(const std::string& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // The path must leave room for the terminating zero that the memset provides, hence ">=" and
    // not ">".
    if (path.empty() || path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

// The socket's folder exists as a real folder of this user with mode 0700 (made when missing).
bool PrepareFolder(const std::string& path) {
    const size_t slash = path.rfind('/');
    // A bare file name and a file directly under "/" are refused, as neither has a folder that
    // could be made private.
    if (slash == std::string::npos || slash == 0) return false;
    const std::string folder = path.substr(0, slash);
    // An existing entry is no failure yet; the checks that follow decide whether it will do. Only
    // the last folder is made, so its parent must exist.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    // lstat does not follow a symbolic link, so a link in the folder's place is refused even when
    // it leads to a real folder.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
    if ((st.st_mode & 0077) != 0 && ::chmod(folder.c_str(), 0700) != 0) return false;
    return true;
}

// A socket file nobody listens on any more (left by a crash) is removed; false when another
// server answers there or the path is something else.
bool ClearStaleSocket(const std::string& path, const sockaddr_un& address) {
    struct stat st {};
    // Nothing at the path is the normal case and leaves it free for bind.
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    if (!S_ISSOCK(st.st_mode)) return false;
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return false;
    const bool answered = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(probe);
    if (answered) return false;
    // bind fails while a file has the name, so the leftover must go; one that vanished in the
    // meantime serves as well.
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

}  // namespace

std::string DdeServerAnswer(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view rest = line;
    const std::string_view verb = NextWord(rest);
    if (verb == "CONNECT") {
        const std::string_view service = NextWord(rest);
        const std::string_view topic = NextWord(rest);
        // The last NextWord must come back empty: trailing blanks are accepted, a fourth word
        // turns the answer into "0".
        const bool exact = service == kDdeServiceName && topic == kDdeTopicName && NextWord(rest).empty();
        return exact ? "1" : "0";
    }
    if (verb == "REQUEST") {
        // The item is read and not used.
        if (NextWord(rest) != kDdeTopicName) return "0";
        return std::to_string(kDdeRequestAnswer);
    }
    return "0";
}

std::string DdeServerSocketPath() {
    // The single instance's folder: $XDG_RUNTIME_DIR/halvi, else the data folder's run/.
    const std::string folder = CUI_InstanceLock::Folder();
    if (folder.empty()) return {};
    return folder + kDdeServiceName + ".sock";
}

bool IsDdeServerActive() {
    return g_active_servers.load() > 0;
}

CDdeServer::CDdeServer(std::string path) : path_(path.empty() ? DdeServerSocketPath() : std::move(path)) {}

// The thread must be joined before its std::thread member is destroyed, or the process would
// terminate.
CDdeServer::~CDdeServer() {
    (void)DdeServerUninit();
}

int CDdeServer::DdeServerInit() {
    if (listening_.load()) return 0;
    sockaddr_un address{};
    // The order matters: the address is filled before the probe connects to it, and the folder is
    // checked before anything in it is removed. No descriptor of the server is open yet, so a
    // failure can simply return.
    const char* why = nullptr;
    if (path_.empty())
        why = "no folder for it (neither XDG_RUNTIME_DIR nor the viewer's data folder can be used)";
    else if (!FillAddress(path_, address))
        why = "the path is too long for a local socket";
    else if (!PrepareFolder(path_))
        why = "its folder is not a folder of this user's alone";
    else if (!ClearStaleSocket(path_, address))
        why = "another program listens there, or the path is not a socket";
    if (why) {
        log_error("CDdeServer::DdeServerInit() cannot use the socket \"%s\": %s\n", path_.c_str(), why);
        return -1;
    }
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    bool ok = listen_fd_ >= 0 && wake_fd_ >= 0;
    // The socket is made owner-only before anybody may connect (the folder is owner-only too).
    const mode_t old_mask = ::umask(0177);
    // bind creates the file with 0777 less the mask 0177, that is 0600. The mask belongs to the
    // whole process, so it is put back whether or not bind worked.
    ok = ok && ::bind(listen_fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::umask(old_mask);
    ok = ok && ::chmod(path_.c_str(), 0600) == 0 && ::listen(listen_fd_, 8) == 0;
    if (!ok) {
        log_error("CDdeServer::DdeServerInit() cannot listen on %s (errno %d)\n", path_.c_str(), errno);
        if (listen_fd_ >= 0) {
            ::close(listen_fd_);
            (void)::unlink(path_.c_str());
        }
        if (wake_fd_ >= 0) ::close(wake_fd_);
        listen_fd_ = wake_fd_ = -1;
        return -1;
    }
    listening_ = true;
    // Raised before the table is reset below, because tiles are registered only while
    // IsDdeServerActive holds.
    g_active_servers.fetch_add(1);
    thread_ = platform::thread::named_thread("dde-server", [this] { Serve(); });
    // The tiles shown before the socket listened enter the table now.
    ResetViewerWindowTable();
    return 0;
}

int CDdeServer::DdeServerUninit() {
    // The exchange lets one caller do the teardown; a second call, such as the destructor's, gets
    // -1 and touches nothing.
    if (!listening_.exchange(false)) return -1;
    const uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
    // The descriptors stay open until the thread has ended, or Serve could poll a number already
    // reused for something else.
    if (thread_.joinable()) thread_.join();
    ::close(listen_fd_);
    ::close(wake_fd_);
    listen_fd_ = wake_fd_ = -1;
    (void)::unlink(path_.c_str());
    g_active_servers.fetch_sub(1);
    return 0;
}

void CDdeServer::Serve() {
    std::map<int, std::string> clients;  // descriptor -> bytes of its unfinished line
    for (;;) {
        // Rebuilt each round because clients come and go: index 0 wakes, 1 listens, clients start
        // at 2.
        std::vector<pollfd> fds{{wake_fd_, POLLIN, 0}, {listen_fd_, POLLIN, 0}};
        for (const auto& [fd, pending] : clients) fds.push_back({fd, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents != 0) break;
        if ((fds[1].revents & POLLIN) != 0) {
            const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (client >= 0) clients.emplace(client, std::string());
        }
        // The loop walks this round's list and not the map, so erasing a client is harmless. One
        // accepted just now is polled from the next round on.
        for (size_t i = 2; i < fds.size(); ++i) {
            if (fds[i].revents == 0) continue;
            const int fd = fds[i].fd;
            std::string& pending = clients[fd];
            char buffer[1024];
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            bool keep = got > 0 || (got < 0 && (errno == EAGAIN || errno == EINTR));
            if (got > 0) pending.append(buffer, size_t(got));
            size_t end;
            // One read may hold several lines or part of one: "A\nB\nC" gives two answers and
            // leaves "C" waiting.
            while (keep && (end = pending.find('\n')) != std::string::npos) {
                const std::string answer = DdeServerAnswer(std::string_view(pending).substr(0, end)) + "\n";
                pending.erase(0, end + 1);
                // A client that does not read its answers is let go.
                keep = ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT) ==
                       ssize_t(answer.size());
            }
            // Checked after finished lines are cut off, so only the unfinished rest counts: 4096
            // bytes may stay, 4097 end the connection.
            if (pending.size() > kDdeLineMax) keep = false;
            if (!keep) {
                ::close(fd);
                clients.erase(fd);
            }
        }
    }
    for (const auto& [fd, pending] : clients) ::close(fd);
}
