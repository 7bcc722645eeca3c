// Child processes for end-to-end tests: fork/exec with pipes and bounded waits.
#include "deploy/testing/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

// Runs child programs for tests and bounds how long they may take, in two ways. Subprocess forks
// with pipes, writes the standard input once in its constructor, and then collects both output
// streams through pump(), which read_until() and finish() drive; run_process() is its one-shot
// form. BackgroundProcess spawns with files in place of pipes, so nobody has to drain its output,
// and wait_for_text() can poll such a file. Both classes remember when the child has been reaped,
// Subprocess in reaped_ and BackgroundProcess by setting pid_ to -1, because the system may give
// that id to another process afterwards.
extern char** environ;

namespace nvr::e2e {

// Names are compared whole, up to the '=': an override PATH=/x drops the inherited PATH entry but
// keeps PATH_EXTRA=y. The overrides then follow the kept entries in their own order.
std::vector<std::string> environment_with(const std::vector<std::string>& overrides) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string_view entry = *e;
        const std::string_view name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const std::string& o : overrides) {
            if (std::string_view(o).substr(0, o.find('=')) == name) replaced = true;
        }
        if (!replaced) env.emplace_back(entry);
    }
    env.insert(env.end(), overrides.begin(), overrides.end());
    return env;
}

namespace {

// The result points into the caller's strings, so that vector must stay alive and unchanged until
// exec. The closing null is how exec finds the end of the list.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> p;
    for (std::string& s : strings) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

// A write may take only part of the data, so the rest is offered again. Any error but EINTR ends
// it silently: a child that exits without reading its input (EPIPE) is no failure here.
void write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data.remove_prefix(size_t(n));
    }
}

}  // namespace

Subprocess::Subprocess(const std::vector<std::string>& argv_in, const std::vector<std::string>& env_in,
                       std::string_view stdin_text) {
    if (argv_in.empty()) {
        spawn_error_ = "empty command";
        return;
    }
    // Everything the child needs is built before fork: after it only
    // async-signal-safe calls are allowed in a threaded process.
    std::vector<std::string> argv = argv_in;
    std::vector<std::string> env = environment_with(env_in);
    std::vector<char*> argv_p = pointers(argv);
    std::vector<char*> env_p = pointers(env);

    // Close-on-exec makes the child's copies of all eight descriptors vanish at exec, while the
    // dup2 copies on 0, 1 and 2 lack the flag and survive. Without it the child would hold the
    // write end of its own standard input and never see it end.
    int pipes[4][2];
    for (int i = 0; i < 4; ++i) {
        if (::pipe2(pipes[i], O_CLOEXEC) != 0) {
            spawn_error_ = std::strerror(errno);
            for (int j = 0; j < i; ++j) {
                ::close(pipes[j][0]);
                ::close(pipes[j][1]);
            }
            return;
        }
    }
    int* in_pipe = pipes[0];
    int* out_pipe = pipes[1];
    int* err_pipe = pipes[2];
    int* exec_pipe = pipes[3];
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(in_pipe[0], STDIN_FILENO);
        ::dup2(out_pipe[1], STDOUT_FILENO);
        ::dup2(err_pipe[1], STDERR_FILENO);
        // Its own process group, so a kill reaches what it started; and gone
        // with the test process, should that die first.
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::signal(SIGPIPE, SIG_DFL);
        ::execvpe(argv_p[0], argv_p.data(), env_p.data());
        // Reached only when execvpe failed, since it does not return otherwise. _exit skips the
        // exit handlers and stdio buffers copied from the test process, which must not run or be
        // flushed twice.
        const int err = errno;
        (void)!::write(exec_pipe[1], &err, sizeof err);
        ::_exit(127);
    }
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    ::close(exec_pipe[1]);
    // The parent closed its write ends above; if it kept them, reads from these two would never
    // reach end of file.
    out_fd_ = out_pipe[0];
    err_fd_ = err_pipe[0];
    if (pid_ < 0) {
        spawn_error_ = std::strerror(errno);
        ::close(in_pipe[1]);
        ::close(exec_pipe[0]);
        return;
    }
    // This read waits for the outcome of the exec: success closes the pipe's last write end and
    // gives 0 bytes, failure delivers one int holding the child's errno.
    int exec_errno = 0;
    if (::read(exec_pipe[0], &exec_errno, sizeof exec_errno) == sizeof exec_errno) {
        spawn_error_ = argv[0] + ": " + std::strerror(exec_errno);
    }
    ::close(exec_pipe[0]);
    // The tests' inputs are small: they fit the pipe, so this cannot block on
    // a child that is not reading yet. A child that exits early must not kill
    // the test with SIGPIPE.
    struct sigaction ignore = {};
    struct sigaction old = {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &old);
    write_all(in_pipe[1], stdin_text);
    ::sigaction(SIGPIPE, &old, nullptr);
    ::close(in_pipe[1]);
    // After a failed exec the child is reaped at once; finish() then only drains the pipes and
    // hands spawn_error_ on as err.
    if (!spawn_error_.empty()) kill_and_reap();
}

Subprocess::~Subprocess() {
    kill_and_reap();
    if (out_fd_ >= 0) ::close(out_fd_);
    if (err_fd_ >= 0) ::close(err_fd_);
}

bool Subprocess::pump(std::chrono::steady_clock::time_point deadline) {
    // A closed pipe stays in the array as -1, which poll ignores.
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    if (out_fd_ < 0 && err_fd_ < 0) return false;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // One call waits a second at most: with 5000 ms left it may return true after 1000 ms with
    // nothing read, so callers loop and check their own condition.
    const int n = ::poll(fds, 2, int(std::min<int64_t>(left.count(), 1000)));
    if (n < 0 && errno != EINTR) return false;
    for (int i = 0; i < 2; ++i) {
        // A hang-up is read as well, since data may still be buffered; only a read of 0 bytes, or
        // an error other than EINTR, closes the pipe.
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buf[4096];
        const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
        if (got > 0) {
            (i == 0 ? out_ : err_).append(buf, size_t(got));
        } else if (got == 0 || errno != EINTR) {
            ::close(fds[i].fd);
            (i == 0 ? out_fd_ : err_fd_) = -1;
        }
    }
    return true;
}

bool Subprocess::read_until(std::string_view needle, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // The whole of out_ is searched each time, so text that arrived earlier or was split across
    // two reads is found. pump() collects standard error meanwhile, which keeps a child from
    // blocking on that pipe.
    while (out_.find(needle) == std::string::npos) {
        if (out_fd_ < 0 || !pump(deadline)) return out_.find(needle) != std::string::npos;
    }
    return true;
}

ProcessResult Subprocess::finish(std::chrono::milliseconds wait) {
    ProcessResult r;
    r.started = pid_ > 0 && spawn_error_.empty();
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // The pipes are drained before waiting for the exit: a child blocked on a full pipe would
    // never end.
    while ((out_fd_ >= 0 || err_fd_ >= 0) && pump(deadline)) {
    }
    // A pipe still open here counts as a timeout, even if the child itself has exited and
    // something it started holds the output.
    if (out_fd_ >= 0 || err_fd_ >= 0) r.timed_out = true;
    // Closed outputs do not prove an exit, so the child is polled every 10 ms against the same
    // deadline.
    while (!reaped_ && pid_ > 0 && !r.timed_out) {
        const pid_t w = ::waitpid(pid_, &status_, WNOHANG);
        if (w == pid_) {
            reaped_ = true;
        } else if (std::chrono::steady_clock::now() >= deadline) {
            r.timed_out = true;
        } else {
            ::usleep(10000);
        }
    }
    kill_and_reap();
    r.exit_code = WIFEXITED(status_) && !r.timed_out ? WEXITSTATUS(status_) : -1;
    r.out = out_;
    r.err = spawn_error_.empty() ? err_ : spawn_error_;
    return r;
}

void Subprocess::kill_and_reap() {
    // A reaped id must not be signalled again. Otherwise the group is killed first, then the child
    // alone in case it leads no group; SIGKILL cannot be ignored, so the wait that follows has no
    // bound.
    if (pid_ <= 0 || reaped_) return;
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
}

BackgroundProcess::~BackgroundProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

// Here env is the child's whole environment, not a set of overrides as in Subprocess; pass the
// result of environment_with() to keep the inherited settings.
bool BackgroundProcess::start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                              const std::filesystem::path& out) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // O_TRUNC drops what an earlier run left, so that wait_for_text() does not match old output.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const std::string err = out.string() + ".err";
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error instead of setting errno, and on failure the stored pid is
    // unspecified.
    if (rc != 0) pid_ = -1;
    return pid_ > 0;
}

void BackgroundProcess::signal(int sig) {
    if (pid_ > 0) ::kill(pid_, sig);
}

// The status is checked before the clock, so even a bound of 0 notices a child that has already
// ended. With no child running the result is -1 at once.
int BackgroundProcess::wait(std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (pid_ > 0) {
        int status = 0;
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (std::chrono::steady_clock::now() > deadline) return -2;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

void BackgroundProcess::stop(std::chrono::milliseconds bound) {
    if (pid_ <= 0) return;
    signal(SIGTERM);
    // Only -2 leaves pid_ valid; after any other result wait() has reaped the child and cleared
    // it.
    if (wait(bound) == -2) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A file that does not exist yet reads as empty, so waiting may begin before the writer creates
// it.
bool wait_for_text(const std::filesystem::path& p, const std::string& text, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
        if (read_file(p).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

ProcessResult run_process(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                          std::string_view stdin_text, std::chrono::milliseconds wait) {
    Subprocess p(argv, env, stdin_text);
    return p.finish(wait);
}

// A name with a slash is checked as it stands, without a search. Otherwise the entries are tried
// in order, an empty one meaning the current directory: PATH=/a::/b and "curl" try /a/curl,
// ./curl, then /b/curl.
std::string find_in_path(std::string_view program) {
    if (program.find('/') != std::string_view::npos) {
        const std::string p(program);
        return ::access(p.c_str(), X_OK) == 0 ? p : std::string();
    }
    const char* path = ::getenv("PATH");
    std::string_view dirs = path ? path : "/usr/bin:/bin";
    while (!dirs.empty()) {
        const size_t colon = dirs.find(':');
        const std::string_view dir = dirs.substr(0, colon);
        std::string candidate = std::string(dir.empty() ? "." : dir) + "/" + std::string(program);
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    }
    return {};
}

}  // namespace nvr::e2e
