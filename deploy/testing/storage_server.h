// A whole storage server for end-to-end tests, in a temporary DAZ_ROOT: a
// simulated camera server, CaptureDaemon recording its camera to drive D,
// RetrievalDaemon, and Apache in front of both FastCGI ports; requests to
// both engines, a curl program for each data connection and a reader of its
// packets.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "deploy/testing/apache_fixture.h"
#include "deploy/testing/subprocess.h"
#include "sim/profile.h"
#include "sim/simulator.h"

namespace nvr::e2e {

// The logins the server is set up with ("admin" is in "nvr_admin").
inline constexpr const char* kStorageOperator = "operator:op-pw";
inline constexpr const char* kStorageAdmin = "admin:admin-pw";

// A further camera of the server (its cameras 2, 3, ... in order).
struct StorageCamera {
    uint64_t id = 0;
    std::u16string name;
    int32_t image_size = 0;  // the schedule's image size code (see StorageServerOptions)
};

struct StorageServerOptions {
    // The simulated camera server; the default is a classic server on 127.0.0.7.
    // Classic and KX-R6 servers can be configured.
    camsim::ServerProfile profile = default_profile();
    // Its first camera as configured in conf/cameras.cfg: the schedule records
    // at `fps` all day, every day; `audio` records the server's sound too.
    uint64_t camera_id = 0x7F00000700000001ull;
    std::u16string camera_name = u"Gate";
    double fps = 10.0;
    bool audio = false;
    // The schedule's image size code: 0 the camera's own size; 16 the KX-R6
    // MPEG-4 stream (the profile's camera must be an MPEG-4 camera).
    int32_t image_size = 0;
    // Further cameras of the same server, recorded on the same schedule. A classic server with
    // further cameras addresses its cameras by id (the profile's multiCamera is set at start).
    std::vector<StorageCamera> more_cameras;
    // The server's first `sensor_inputs` sensor inputs (1-2; simulator input n
    // is sensor n - 1) are configured, and their changes are events of every
    // camera's schedule, whose sensor blocks give them priority 3.
    int sensor_inputs = 0;
    // The priority of the SENS events in the engine's general configuration (1-5; 0: none),
    // taken by sensor events whose schedule block names none.
    int sensor_priority = 0;
    // Cut a set when its data file passes this many bytes (0: no size cut).
    // The engine does not accept less than 32 MiB.
    uint64_t cut_size = 0;
    // Logins besides "operator" and "admin" (passwords in UTF-8).
    std::vector<ApacheUser> extra_users;
    // The loopback address Apache listens on; a second server of a test takes another one (and
    // its camera server another `profile.address`).
    std::string listen_address = "127.0.0.1";
    // Start the recording engine (with its camera) and the access engine.
    bool start_recording_engine = true;
    bool start_access_engine = true;

    static camsim::ServerProfile default_profile() {
        camsim::ServerProfile p;
        p.family = camsim::Family::Classic;
        p.address = "127.0.0.7";
        return p;
    }
};

// One reply of an engine through Apache.
struct EngineReply {
    int status = 0;  // 0: no reply
    std::string headers;
    std::string body;
};

// A frame packet of the data connection as received: task id, recorded
// time (milliseconds since 1970, UTC) and data.
struct StreamFrame {
    uint32_t task = 0;
    int64_t time_ms = 0;
    std::string data;
};

// What a data connection's body held so far (a packet cut off at the end is
// left for the next read).
struct StreamContents {
    bool started = false;  // the start packet came first
    std::vector<StreamFrame> frames;
    std::vector<uint32_t> ended;  // task ids of end-of-task packets, in order
    // Position markers: the task of each and how many frames (of any task) came before it.
    std::vector<std::pair<uint32_t, size_t>> markers;
    std::vector<std::string> events;    // event lines of event packets, in order
    std::vector<uint32_t> event_tasks;  // the task of each event line
    size_t largest_event_body = 0;      // body length of the largest event packet
    bool closed = false;
    std::string error;  // a malformed packet
};
StreamContents read_stream(const std::filesystem::path& body);

// Reads a data connection's body as it grows: each read() parses only the
// packets written since the one before (a transfer's body grows to tens of MB,
// and a wait reads it every few milliseconds). A packet not yet written whole
// is read again next time; after a malformed packet nothing more is read.
class StreamReader {
  public:
    explicit StreamReader(std::filesystem::path body) : body_(std::move(body)) {}
    // Everything the body holds so far.
    const StreamContents& read();

  private:
    std::filesystem::path body_;
    StreamContents contents_;
    uint64_t offset_ = 0;  // where the first packet not yet read begins
};

class StorageServer {
  public:
    StorageServer() = default;
    StorageServer(const StorageServer&) = delete;
    StorageServer& operator=(const StorageServer&) = delete;
    ~StorageServer() { stop(); }

    // Starts everything and waits for each part. Empty on success, else why not.
    [[nodiscard]] std::string start(const StorageServerOptions& options);
    // Stops the engines (SIGTERM, bounded), Apache and the simulator; safe twice.
    // With NVR_E2E_KEEP_LOGS=<folder> the engines' logs are copied there first.
    void stop();

    // The engines one at a time: started again, or stopped with SIGTERM; the
    // exit code (-1 a signal, -2 still running at the bound and then killed).
    [[nodiscard]] std::string start_recording_engine();
    [[nodiscard]] std::string start_access_engine();
    int stop_recording_engine(std::chrono::milliseconds bound = std::chrono::seconds(60));
    int stop_access_engine(std::chrono::milliseconds bound = std::chrono::seconds(60));
    // The web server in front of both engines stopped, and run again on its port.
    void stop_apache() { apache_.stop(); }
    [[nodiscard]] std::string start_apache() { return apache_.start_again(); }
    void signal_recording_engine(int sig) { re_.signal(sig); }
    void signal_access_engine(int sig) { ae_.signal(sig); }
    int wait_recording_engine(std::chrono::milliseconds bound) { return re_.wait(bound); }
    int wait_access_engine(std::chrono::milliseconds bound) { return ae_.wait(bound); }

    const StorageServerOptions& options() const { return options_; }
    camsim::CameraServer& camera_server() { return sim_.server(0); }
    ApacheServer& apache() { return apache_; }
    std::filesystem::path root() const { return apache_.daz_root(); }
    std::filesystem::path video_folder() const { return disk() / "Pelorin-DAZ" / "videofiles"; }
    std::filesystem::path event_folder() const { return disk() / "Pelorin-DAZ" / "eventfiles"; }
    // The camera id as the access engine's requests write it (16 hex digits).
    std::string camera_id_text() const { return camera_id_text(options_.camera_id); }
    static std::string camera_id_text(uint64_t id);

    // The engines' logs (every numbered file of each, in order) and standard error.
    std::string recording_log() const;
    std::string access_log() const;
    std::string recording_stderr() const;
    std::string access_stderr() const;
    // Requests of Apache's access log answered `status` (0: any) whose line holds every one of
    // `texts`.
    size_t apache_requests(const std::vector<std::string>& texts, int status = 200) const;
    // Everything a failed test wants to see.
    std::string diagnostics() const;

    // ---- clients --------------------------------------------------------------------
    // A command of the access engine's control.fcgi with the viewer's headers.
    EngineReply control(const std::string& query, const std::string& credentials = kStorageOperator) const;
    // A request to the recording engine's "/pelorin-nvr/<script>" (POST when body is given).
    EngineReply re_request(const std::string& script, const std::string& credentials = kStorageOperator,
                           const std::string* body = nullptr) const;
    // `setup`: the connection id, or -1.
    int setup(const std::string& credentials = kStorageOperator) const;
    // The data connection of a setup, streamed into `body` by its own curl;
    // false when curl did not start.
    bool open_data(BackgroundProcess& curl, const std::filesystem::path& body, int connection_id,
                   const std::string& credentials = kStorageOperator) const;
    // Waits until `done(contents)` holds, at most `bound`; the last contents.
    template <typename Done>
    StreamContents wait_stream(const std::filesystem::path& body, Done done,
                               std::chrono::milliseconds bound) const {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        StreamReader reader(body);
        while (!done(reader.read()) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return reader.read();
    }
    std::string curl() const { return curl_; }

    // "YYYYMMDD_HHMMSS" of a UTC time, as time ranges write it.
    static std::string range_time(int64_t ms);
    // "YYYYMMDD_HHMMSSmmm": a range end with its milliseconds.
    static std::string range_time_ms(int64_t ms);
    // The wall clock in milliseconds since 1970, as recordings are stamped.
    static int64_t wall_ms();
    // A standby index of the camera exists on drive D (the engine's first flush).
    bool standby_index_exists() const;

  private:
    std::filesystem::path disk() const { return root() / "disk-d"; }
    std::vector<std::string> curl_base(const std::string& credentials) const;
    // The headers the viewer sends with each request.
    static std::vector<std::string> viewer_headers();
    EngineReply engine_call(const std::string& url, const std::string& credentials,
                            const std::string* body) const;
    [[nodiscard]] std::string write_configuration();

    StorageServerOptions options_;
    camsim::Simulator sim_;
    ApacheServer apache_;
    BackgroundProcess re_;
    BackgroundProcess ae_;
    std::string curl_;
    int re_starts_ = 0;
    int ae_starts_ = 0;
};

// What a storage server needs here and is missing: "apache2 is not installed: install the Debian
// package apache2" (or curl's line); empty when nothing is. A test skips with it (fails under
// CI=true).
std::string storage_server_missing_tool();

// GoogleTest fixture: start_server() from the test (or SetUp); the test is
// skipped (failed under CI=true) when Apache or curl is missing. Everything
// stops at TearDown, also after a failure.
class StorageServerFixture : public ::testing::Test {
  protected:
    // False when the test cannot go on (skipped or failed).
    bool start_server(const StorageServerOptions& options = {});
    void TearDown() override { server_.stop(); }
    StorageServer& server() { return server_; }

  private:
    StorageServer server_;
};

// One storage server for every test of a suite: start() from SetUpTestSuite, require() first in
// SetUp (the test skipped, failed under CI=true, when Apache or curl is missing; failed when the
// server did not start: SetUp goes on only while !HasFatalFailure() && !IsSkipped()), stop()
// from TearDownTestSuite.
class SuiteStorageServer {
  public:
    // False when it does not run (a tool missing, or the start failed).
    bool start(const StorageServerOptions& options = {});
    // A start-up step of the suite's own failed: every test fails with `error`.
    void fail(std::string error) { error_ = std::move(error); }
    void require() const;
    void stop() { server_.reset(); }
    StorageServer* get() const { return server_.get(); }
    StorageServer* operator->() const { return server_.get(); }

  private:
    std::string missing_, error_;
    std::unique_ptr<StorageServer> server_;
};

}  // namespace nvr::e2e
