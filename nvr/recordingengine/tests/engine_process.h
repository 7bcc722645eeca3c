// The real CaptureDaemon as a child process for end-to-end tests: started
// with extra environment, its output in files, signalled, every wait bounded.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "wait_until.h"

class EngineProcess {
  public:
    EngineProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                  const std::filesystem::path& output_dir)
        : out_(output_dir / "stdout.txt"), err_(output_dir / "stderr.txt") {
        std::vector<std::string> envs;
        for (char** e = environ; *e != nullptr; ++e) envs.emplace_back(*e);
        for (const auto& kv : env) {
            const std::string name = kv.substr(0, kv.find('='));
            std::erase_if(envs, [&](const std::string& x) { return x.rfind(name + "=", 0) == 0; });
            envs.push_back(kv);
        }
        std::vector<char*> args, envp;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (const auto& e : envs) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            const int o = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int e = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(o, 1);
            ::dup2(e, 2);
            ::execve(args[0], args.data(), envp.data());
            ::_exit(127);
        }
    }
    ~EngineProcess() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    EngineProcess(const EngineProcess&) = delete;
    EngineProcess& operator=(const EngineProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    void signal(int sig) { ::kill(pid_, sig); }

    // The exit status, or -1 when it did not end within `bound` (then killed)
    // or ended by a signal.
    int wait_exit(std::chrono::milliseconds bound) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        int status = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            const pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                reaped_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }
    std::string err() const { return slurp(err_); }

    static std::string slurp(const std::filesystem::path& p) {
        std::ifstream f(p);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }

  private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    std::filesystem::path out_, err_;
};

// CaptureDaemon (`program`) as the end-to-end tests start it: recording
// ("-r") at log level `log_level` over DAZ_ROOT `daz` with its registry in
// `registry`, its output in the folder `out` (created).
inline EngineProcess capture_daemon(const std::string& program, const std::filesystem::path& daz,
                                    const std::filesystem::path& registry, const std::filesystem::path& out,
                                    int log_level = 9) {
    std::filesystem::create_directories(out);
    return EngineProcess({program, "-r", "-l" + std::to_string(log_level)},
                         {"DAZ_ROOT=" + daz.string(), "HALVI_REGISTRY=" + registry.string()}, out);
}

// For failure messages: every path below `root`, each followed by its text
// when its extension is one of `shown` (the engine's logs and configuration).
inline std::string folder_listing(const std::filesystem::path& root,
                                  std::initializer_list<std::string_view> shown = {".txt"}) {
    std::string out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        out += it->path().string() + "\n";
        const std::string ext = it->path().extension().string();
        for (std::string_view e : shown)
            if (ext == e) out += EngineProcess::slurp(it->path());
    }
    return out;
}
