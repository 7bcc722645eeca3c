// A child process for tests: runs a function after fork(), can tell the parent
// it reached a point through a pipe, and is killed and reaped when the test ends.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform::testing {

// A child process with a pipe from child to parent, for "I am ready" notes.
class Child {
  public:
    template <typename F>
    explicit Child(F body) {
        int p[2];
        if (::pipe(p) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(p[0]);
            ready_fd_ = p[1];
            ::_exit(body(*this));
        }
        ::close(p[1]);
        read_fd_ = p[0];
    }
    ~Child() {
        if (pid_ > 0 && status_ < 0) {
            ::kill(pid_, SIGKILL);
            wait();
        }
        if (read_fd_ >= 0) ::close(read_fd_);
    }
    // In the child: tells the parent it reached a point.
    void ready() const {
        const char c = 'r';
        (void)!::write(ready_fd_, &c, 1);
    }
    // In the parent: true once the child called ready().
    bool wait_ready() const {
        char c;
        return ::read(read_fd_, &c, 1) == 1;
    }
    void kill(int sig) const { ::kill(pid_, sig); }
    pid_t pid() const { return pid_; }
    // Exit status, or 128 + signal.
    int wait() {
        if (status_ >= 0) return status_;
        int st = 0;
        if (::waitpid(pid_, &st, 0) != pid_) return -1;
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return status_;
    }

  private:
    pid_t pid_ = -1;
    int read_fd_ = -1;
    int ready_fd_ = -1;
    int status_ = -1;
};

}  // namespace platform::testing
