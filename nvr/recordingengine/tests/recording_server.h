// A storage server for end-to-end tests: Apache (deploy/) in front of the
// real CaptureDaemon in a temporary DAZ_ROOT with recording drive D (and the
// further drives of `drive_letters_`), an administrator login, and HTTP
// requests to its FastCGI scripts. Everything
// started here is stopped by the fixture, also when a test fails.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "deploy/testing/apache_fixture.h"
#include "deploy/testing/camera_config.h"
#include "deploy/testing/http_call.h"
#include "deploy/testing/subprocess.h"
#include "nvr/lib/recording/document/document.h"
#include "nvr/lib/recording/document/writer.h"
#include "nvr/recordingengine/tests/engine_process.h"

#ifndef CAPTURE_DAEMON_BIN
#error "CAPTURE_DAEMON_BIN must name the program under test"
#endif

namespace recserver {

struct Reply {
    int status = 0;
    std::string headers;
    std::string body;
};

// A camera as the engine's camera details list it.
struct CameraId {
    uint64_t id = 0;
    std::string server;  // "host:port"
    int slot = 0;
};

using nvr::e2e::document_text;

// The text of <HNV-STATUS> of a result reply, or "(none)".
inline std::string status_of(const std::string& body) {
    const size_t a = body.find("<HNV-STATUS>"), b = body.find("</HNV-STATUS>");
    return a == std::string::npos || b == std::string::npos ? "(none)" : body.substr(a + 12, b - a - 12);
}

// The CAMERA records of a camera or camera-server document.
inline std::vector<CameraId> cameras_in(const std::string& body) {
    std::vector<CameraId> out;
    static const std::regex re(
        "<CAMERA id=\"([0-9a-fA-F]+)\"[^>]* server=\"([^\"]+)\" serverid=\"([0-9]+)\"");
    for (auto it = std::sregex_iterator(body.begin(), body.end(), re); it != std::sregex_iterator(); ++it)
        out.push_back({std::strtoull((*it)[1].str().c_str(), nullptr, 16), (*it)[2].str(),
                       std::atoi((*it)[3].str().c_str())});
    return out;
}

class RecordingServerTest : public nvr::e2e::ApacheFixture {
  protected:
    static constexpr const char* kAdmin = "boss:b0ss-pw";

    // Starts Apache and the engine; the test is skipped (failed under CI)
    // when Apache is missing. Check HasFatalFailure()/IsSkipped().
    void start_server(std::vector<std::string> extra_env = {}) {
        re_port_ = nvr::e2e::pick_free_port();
        start_apache({re_port_, nvr::e2e::pick_free_port(), {{"boss", "b0ss-pw", true}}});
        if (HasFatalFailure() || IsSkipped()) return;
        root_ = apache().daz_root();
        for (char letter : drive_letters_) std::filesystem::create_directories(root_ / "drives" / std::string(1, letter));
        std::filesystem::create_directories(root_ / "engine-out");
        std::vector<std::string> env = {"DAZ_ROOT=" + root_.string(),
                                        "HALVI_REGISTRY=" + (root_ / "registry").string(),
                                        "RE_FCGI_LISTEN=127.0.0.1:" + std::to_string(re_port_)};
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        engine_ = std::make_unique<EngineProcess>(std::vector<std::string>{CAPTURE_DAEMON_BIN, "-r"}, env,
                                                  root_ / "engine-out");
        ASSERT_TRUE(engine_->started());
        ASSERT_TRUE(wait_until([&] { return request("/pelorin-nvr/nvr_ping.fcgi").status == 200; }))
            << engine_->err() << apache().error_log();
    }
    void TearDown() override {
        (void)stop_engine();
        ApacheFixture::TearDown();
    }
    // SIGTERM and the exit status (0 when already stopped by this call before).
    int stop_engine() {
        if (!engine_) return 0;
        engine_->signal(SIGTERM);
        const int rc = engine_->wait_exit(std::chrono::seconds(90));
        engine_err_ = engine_->err();
        engine_.reset();
        return rc;
    }

    // One request through Apache with the administrator's Digest login, made from this
    // process (a curl program per request cost more than the engine's answer).
    Reply request(const std::string& path) { return call(path, nullptr); }
    Reply post(const std::string& path, const std::string& data) { return call(path, &data); }
    Reply set(const NvrDocument& doc) { return post("/pelorin-nvr/re_set.fcgi", document_text(doc)); }
    Reply call(const std::string& path, const std::string* data) {
        nvr::e2e::HttpCall c;
        c.url = apache().url(path);
        c.credentials = kAdmin;
        c.headers = {"zd90-vap-version: 1.0", "zd90-rap-version: 1.0", "zd90-client: Viewer",
                     "zd90-client-version: 2.0mn"};
        if (data != nullptr) {
            c.post = true;
            c.body = *data;
            c.headers.push_back("Content-Type: application/octet-stream");
        }
        const nvr::e2e::HttpCallReply r = nvr::e2e::http_call(c);
        Reply out;
        out.status = r.status;
        out.headers = r.headers;
        out.body = r.body;
        return out;
    }

    std::string engine_output() const { return engine_ ? engine_->err() : engine_err_; }
    std::string engine_log() const {
        return nvr::e2e::read_text_file(root_ / "logs" / "capturedaemon_log_0.txt");
    }
    std::filesystem::path videos(char drive = 'D') const {
        return root_ / "drives" / std::string(1, drive) / "Pelorin-DAZ" / "videofiles";
    }

    std::string drive_letters_ = "D";  // set before start_server
    uint16_t re_port_ = 0;
    std::filesystem::path root_;
    std::unique_ptr<EngineProcess> engine_;
    std::string engine_err_;
};

}  // namespace recserver
