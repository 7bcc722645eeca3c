// Apache in front of given FastCGI ports for end-to-end tests: a temporary
// DAZ_ROOT with its users and groups files, Apache started through
// deploy/nvr-apache.sh on a free 127.0.0.1 port, and stopped for sure.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/testing/temp_dir.h"

namespace nvr::e2e {

struct ApacheUser {
    std::string name;
    std::string password;
    bool admin = false;  // member of "nvr_admin"
};

struct ApacheOptions {
    // FastCGI ports on 127.0.0.1 of the recording engine's scripts and of the
    // access engine's control.fcgi; 0: the engine's Unix-domain socket below
    // the DAZ_ROOT (run/fcgi/re.sock, run/fcgi/ae.sock).
    uint16_t re_port = 0;
    uint16_t ae_port = 0;
    std::vector<ApacheUser> users;
    // The loopback address Apache listens on (a second server of a test takes another one, as
    // 127.0.0.3: the viewer treats 127.0.0.1 as its master).
    std::string listen_address = "127.0.0.1";
};

// True when the environment variable CI is "true": missing outside tools are
// failures there, not reasons to skip.
bool ci_mode();

// A temporary folder, removed with everything in it.
class TempDazRoot {
  public:
    TempDazRoot();
    const std::filesystem::path& path() const { return dir_.path(); }
    bool ok() const { return dir_.ok(); }

  private:
    platform::testing::TempDir dir_;
};

// Writes conf/nvr_users.txt (HA1 of each user in realm "HALVINVR") and
// conf/nvr_groups.txt under the DAZ_ROOT; empty string on success.
[[nodiscard]] std::string write_user_files(const std::filesystem::path& daz_root,
                                           const std::vector<ApacheUser>& users);

// The script and the environment it needs: NVR_HTTPD_USER for a run as root
// (an unprivileged account, as Apache's workers must not run as root).
std::string apache_script_path();
std::vector<std::string> apache_script_env();

// The httpd program the script runs, and whether it is installed.
std::string apache_binary();
bool apache_installed();

// A free TCP port on 127.0.0.1 at the time of the call.
uint16_t pick_free_port();

// Reads a whole file; empty when it cannot be read.
std::string read_text_file(const std::filesystem::path& path);

class ApacheServer {
  public:
    ApacheServer() = default;
    ApacheServer(const ApacheServer&) = delete;
    ApacheServer& operator=(const ApacheServer&) = delete;
    ~ApacheServer() { stop(); }

    // Prepares a temporary DAZ_ROOT and runs Apache in the foreground as a
    // child of this process (it gets SIGTERM should this process die), then
    // waits until its port answers. Empty string on success, else why not.
    [[nodiscard]] std::string start(const ApacheOptions& options);

    // Stops Apache and waits for it and its workers; safe to call twice.
    void stop();
    // Runs a stopped Apache again on the same port and DAZ_ROOT, as a web
    // server restart does (the engines behind it keep running). Empty string
    // on success, else why not.
    [[nodiscard]] std::string start_again();

    bool running() const { return pid_ > 0; }
    uint16_t port() const { return port_; }
    std::string base_url() const;  // "http://<listen address>:<port>"
    std::string url(std::string_view path) const { return base_url() + std::string(path); }
    std::filesystem::path daz_root() const { return root_ ? root_->path() : std::filesystem::path(); }
    std::string error_log() const;

  private:
    // `keep_port`: on port_ again, else on a free port picked now.
    [[nodiscard]] std::string launch(const ApacheOptions& options, bool keep_port, bool& port_taken);

    std::unique_ptr<TempDazRoot> root_;
    ApacheOptions options_;
    pid_t pid_ = -1;
    uint16_t port_ = 0;
};

// GoogleTest fixture around ApacheServer. Call start_apache() from SetUp()
// (the test body is then skipped or failed when Apache is not there) and use
// apache().url("/pelorin-nvr/...") in the test.
class ApacheFixture : public ::testing::Test {
  protected:
    void start_apache(const ApacheOptions& options);
    void TearDown() override { apache_.stop(); }
    ApacheServer& apache() { return apache_; }

    // Skips (or fails under CI=true) when a program is missing; true when the
    // test can go on.
    bool require_program(const std::string& path, std::string_view package);

  private:
    ApacheServer apache_;
};

}  // namespace nvr::e2e
