// logind inhibitor through a systemd-inhibit child whose standard input is a
// pipe we hold: when the engine ends, however it ends, the child sees end of
// file and the lock goes with it.
#include "nvr/recordingengine/re_power.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "nvr/lib/support/log.h"

extern char** environ;

namespace {

pid_t g_child = -1;
int g_pipe = -1;

bool logind_present() {
    struct stat st {};
    return ::stat("/run/systemd/system", &st) == 0 && ::access("/usr/bin/systemd-inhibit", X_OK) == 0;
}

}  // namespace

void re_PowerInhibit(bool block_suspend) {
    if (g_child > 0) return;
    if (!logind_present()) {
        log_detail("logind is not running: idle sleep and suspend are not blocked\n");
        return;
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    const std::string what = block_suspend ? "--what=idle:sleep" : "--what=idle";
    const char* argv[] = {"/usr/bin/systemd-inhibit",
                          what.c_str(),
                          "--who=CaptureDaemon",
                          "--why=Recording cameras",
                          "--mode=block",
                          "/bin/cat",
                          nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[0]);
    if (rc != 0) {
        ::close(fds[1]);
        log_detail("systemd-inhibit could not be started: %s\n", log_format_error(rc).c_str());
        return;
    }
    g_child = pid;
    g_pipe = fds[1];
}

void re_PowerRelease() {
    if (g_pipe >= 0) ::close(g_pipe);
    g_pipe = -1;
    if (g_child > 0) {
        int status = 0;
        // cat ends at end of file at once; do not hang the stop on it.
        for (int i = 0; i < 100 && ::waitpid(g_child, &status, WNOHANG) == 0; ++i) ::usleep(10000);
    }
    g_child = -1;
}
