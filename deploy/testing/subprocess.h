// Child processes for end-to-end tests: argv only (never a shell line), output
// captured through pipes, every wait bounded, the child killed when abandoned.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace nvr::e2e {

struct ProcessResult {
    bool started = false;    // false: the program could not be run (see err)
    bool timed_out = false;  // killed after the wait ran out
    int exit_code = -1;      // exit status, or -1 when it ended by a signal
    std::string out;
    std::string err;
};

class Subprocess {
  public:
    // Starts argv[0] (looked up in PATH) with the given NAME=value settings
    // added to the environment and stdin_text on its standard input.
    Subprocess(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
               std::string_view stdin_text = {});
    Subprocess(const Subprocess&) = delete;
    Subprocess& operator=(const Subprocess&) = delete;
    ~Subprocess();

    bool started() const { return pid_ > 0; }

    // Reads standard output until it holds `needle` or the wait runs out;
    // true when found. What was read stays in out().
    [[nodiscard]] bool read_until(std::string_view needle, std::chrono::milliseconds wait);

    // Reads the rest of the output and waits for the end, killing the child
    // when it runs longer than `wait`.
    ProcessResult finish(std::chrono::milliseconds wait);

    const std::string& out() const { return out_; }

  private:
    // Reads from whichever pipe is ready, waiting at most until the deadline;
    // false when the deadline passed or both pipes are closed.
    bool pump(std::chrono::steady_clock::time_point deadline);
    void kill_and_reap();

    pid_t pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    int status_ = 0;
    bool reaped_ = false;
    std::string out_;
    std::string err_;
    std::string spawn_error_;
};

// A long-running child (a daemon under test, a streaming client) started from
// an absolute path: standard output goes to a file, standard error beside it
// in "<file>.err", standard input is /dev/null. Killed when abandoned.
class BackgroundProcess {
  public:
    BackgroundProcess() = default;
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;
    ~BackgroundProcess();

    // False when the program could not be started.
    bool start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
               const std::filesystem::path& out);
    void signal(int sig);
    // The exit code, -1 for a signal, or -2 when it was still running at the bound.
    int wait(std::chrono::milliseconds bound);
    // Asks it to stop (SIGTERM) and waits up to the bound; killed past it.
    void stop(std::chrono::milliseconds bound);
    bool running() const { return pid_ > 0; }
    // Its process id while running, else -1.
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
};

// The whole content of a file ("" when it cannot be read).
std::string read_file(const std::filesystem::path& p);
// Waits until the file holds `text`, reading it every 20 ms; false at the bound.
bool wait_for_text(const std::filesystem::path& p, const std::string& text, std::chrono::milliseconds bound);

// Runs a program to its end (bounded) and returns what it printed.
ProcessResult run_process(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                          std::string_view stdin_text = {},
                          std::chrono::milliseconds wait = std::chrono::seconds(60));

// This process's environment with the NAME=value settings added or replaced.
std::vector<std::string> environment_with(const std::vector<std::string>& overrides);

// The full path of a program found in PATH, or empty.
std::string find_in_path(std::string_view program);

}  // namespace nvr::e2e
