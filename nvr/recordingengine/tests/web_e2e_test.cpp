// End-to-end: curl with Digest logins -> Apache (deploy/) -> the real
// CaptureDaemon -r on a loopback FastCGI port: ping, re_get documents that
// xmllint accepts, re_set and its saved files, re_trigger, user files.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "deploy/testing/apache_fixture.h"
#include "deploy/testing/camera_config.h"
#include "deploy/testing/subprocess.h"
#include "nvr/lib/recording/document/document.h"
#include "sim/server.h"
#include "nvr/lib/recording/document/writer.h"
#include "nvr/recordingengine/tests/engine_process.h"
#include "platform/digest/digest.h"
#include "platform/text/utf.h"

using namespace nvr::e2e;
using namespace std::chrono_literals;

namespace {

// One HTTP answer as curl saw it. The status is 0 when curl printed no number.
struct Reply {
    int status = 0;
    std::string headers;
    std::string body;
};

// Runs a real Apache and a real engine process on one temporary root. SetUp() starts Apache first
// and then the engine, and goes on only when a ping has passed through both. The tests talk to
// them with request() and post() alone and judge the result by the reply and by the files under
// root_. TearDown() stops the engine before Apache and checks how it ended.
class WebE2E : public ApacheFixture {
  protected:
    void SetUp() override {
        curl_ = find_in_path("curl");
        // Returning here leaves engine_ null, which TearDown() allows for.
        if (!require_program(curl_, "curl")) return;
        // Chosen before either process starts, since Apache's configuration and the engine's
        // RE_FCGI_LISTEN must name the same port.
        re_port_ = pick_free_port();
        // Only boss carries the administrator flag. The login ../evil has a valid password on
        // purpose: Apache lets it through, so the engine's own check of the user name is what the
        // user file test meets.
        start_apache(
            {re_port_,
             pick_free_port(),
             {{"boss", "b0ss-pw", true}, {"operator", "op-pw", false}, {"../evil", "evil-pw", false}}});
        // A fatal assertion inside start_apache() only returns from that function, so its outcome
        // has to be asked for here before the set-up goes on.
        if (HasFatalFailure() || IsSkipped()) return;
        root_ = apache().daz_root();
        // Drive D: a folder of the test's own.
        std::filesystem::create_directories(root_ / "disk-d");
        std::filesystem::create_directories(root_ / "drives");
        std::filesystem::create_symlink(root_ / "disk-d", root_ / "drives" / "D");
        engine_ = std::make_unique<EngineProcess>(
            std::vector<std::string>{CAPTURE_DAEMON_BIN, "-r"},
            std::vector<std::string>{"DAZ_ROOT=" + root_.string(),
                                     "HALVI_REGISTRY=" + (root_ / "registry").string(),
                                     "RE_FCGI_LISTEN=127.0.0.1:" + std::to_string(re_port_),
                                     // The registry is not yet torn down at stop (cameras handed to the
                                     // drives stay theirs): leaks at exit are not this test's subject;
                                     // every other sanitizer report still fails it.
                                     "ASAN_OPTIONS=detect_leaks=0"},
            root_);
        ASSERT_TRUE(engine_->started());
        // A started process does not listen yet. Polling the ping until it gives 200 covers the
        // whole path: Apache, the Digest login, the FastCGI port and the engine.
        ASSERT_TRUE(wait_until([&] {
            return request("operator:op-pw", "/pelorin-nvr/nvr_ping.fcgi").status == 200;
        })) << engine_->err()
            << apache().error_log();
    }
    void TearDown() override {
        // Null when the set-up ended before the engine was made, for instance when curl is not
        // installed.
        if (engine_) {
            engine_->signal(SIGTERM);
            // An orderly stop is part of every test: the engine must end with code 0 within 30
            // seconds of SIGTERM.
            EXPECT_EQ(engine_->wait_exit(30s), 0);
            const std::string err = engine_->err();
            EXPECT_EQ(err.find("AddressSanitizer"), std::string::npos) << err;
            // Undefined behaviour reports may be printed without ending the process or changing
            // its exit code, so the error output is searched for them as well.
            EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
        }
        ApacheFixture::TearDown();
    }

    // One request through Apache; extra curl arguments before the URL.
    Reply request(const std::string& credentials, const std::string& path,
                  std::vector<std::string> extra = {}, bool client_headers = true) {
        // Both files are reused by every request, so requests have to be made one after the other.
        const std::filesystem::path head = root_ / "reply-head", body = root_ / "reply-body";
        // The body and the headers go to files, which leaves the status code as the only text on
        // standard output. --path-as-is keeps curl from tidying the path before it is sent.
        std::vector<std::string> argv = {curl_,          "-sS",         "--path-as-is", "--max-time",  "60",
                                         "-D",           head.string(), "-o",           body.string(), "-w",
                                         "%{http_code}", "--digest",    "-u",           credentials};
        // The engine answers a client without these headers with an empty reply, so they are left
        // out only to show that.
        if (client_headers) {
            for (const char* h : {"zd90-vap-version: 1.0", "zd90-rap-version: 1.0", "zd90-client: Viewer",
                                  "zd90-client-version: 2.0mn"}) {
                argv.push_back("-H");
                argv.push_back(h);
            }
        }
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back(apache().url(path));
        // Ten seconds more than curl's own --max-time of 60, so a slow request is normally ended
        // by curl and not by the process bound.
        const ProcessResult r = run_process(argv, {}, {}, 70s);
        Reply out;
        // atoi gives 0 for empty output, so a curl that failed to run shows up as a status no test
        // expects.
        out.status = std::atoi(r.out.c_str());
        out.headers = read_text_file(head);
        out.body = read_text_file(body);
        return out;
    }
    // The data goes through a file and --data-binary, which sends the bytes unchanged, zero bytes
    // and line ends included. The content type is given because curl would otherwise announce form
    // data.
    Reply post(const std::string& credentials, const std::string& path, const std::string& data) {
        const std::filesystem::path file = root_ / "request-body";
        std::ofstream(file, std::ios::binary) << data;
        return request(
            credentials, path,
            {"--data-binary", "@" + file.string(), "-H", "Content-Type: application/octet-stream"});
    }
    // xmllint's verdict on a document; empty when it is well-formed.
    std::string xmllint(const std::string& text) {
        const std::filesystem::path file = root_ / "doc.xml";
        std::ofstream(file, std::ios::binary) << text;
        const ProcessResult r = run_process({xmllint_, "--noout", file.string()}, {}, {}, 60s);
        // The document is added to the complaint so that a failed comparison with the empty string
        // shows both.
        return r.exit_code == 0 ? std::string() : r.err + "\n" + text;
    }
    // Has to run before xmllint() is used, as it fills in the program's path. A test returns at
    // once when this gives false.
    bool need_xmllint() {
        xmllint_ = find_in_path("xmllint");
        return require_program(xmllint_, "libxml2-utils");
    }

    // Builds the request from the document structure and the writer instead of fixed text: one
    // server with one camera in slot 0, recording to drive D. The loopback address that the tests
    // look for later comes with camsvr_request().
    std::string camsvr_document(uint32_t action, uint16_t port, const std::u16string& camera) {
        NvrDocumentPtr doc = nvr::e2e::camsvr_request(action, port);
        NvrCameraServer& s = doc->camsvrs[0];
        s.camera_count = 1;
        NvrCamera& c = s.cameras[0];
        c.server_id = 0;
        platform::text::copy_utf16(c.name_en, 17, camera);
        platform::text::copy_utf16(c.dir.path, 16, u"D:\\");
        const std::string text = nvr::e2e::document_text(*doc);
        EXPECT_FALSE(text.empty());
        return text;
    }

    // Takes the text between the two tags; 12 is the length of the opening tag. In
    // <HNV-STATUS>success</HNV-STATUS> the tags begin at 0 and 19, so 7 characters from position
    // 12 are returned. A reply without the element gives (none), which is no status the engine
    // sends.
    static std::string status_of(const std::string& body) {
        const size_t a = body.find("<HNV-STATUS>"), b = body.find("</HNV-STATUS>");
        return a == std::string::npos || b == std::string::npos ? "(none)" : body.substr(a + 12, b - a - 12);
    }

    std::string curl_, xmllint_;
    uint16_t re_port_ = 0;
    std::filesystem::path root_;
    std::unique_ptr<EngineProcess> engine_;
};

TEST_F(WebE2E, PingAnswersThroughApacheWithDigest) {
    // The second spelling differs in case only and has to pass both Apache's mapping and the
    // engine's script table.
    for (const char* path : {"/pelorin-nvr/nvr_ping.fcgi", "/PELORIN-NVR/Nvr_Ping.FCGI"}) {
        const Reply r = request("operator:op-pw", path);
        EXPECT_EQ(r.status, 200) << path;
        EXPECT_EQ(r.body, "pong\r\n") << path;
        EXPECT_NE(r.headers.find("zd90-server: Recording Engine"), std::string::npos) << r.headers;
        EXPECT_NE(r.headers.find("zd90-server-version: 2.0mn"), std::string::npos) << r.headers;
        EXPECT_NE(r.headers.find("Cache-Control: no-cache"), std::string::npos) << r.headers;
    }
    // The ping needs no login (the viewer's connection check); every other script does.
    EXPECT_EQ(request("operator:wrong", "/pelorin-nvr/re_get.fcgi?action=redetails").status, 401);
    // A client without the client headers gets an empty reply.
    const Reply bare = request("operator:op-pw", "/pelorin-nvr/nvr_ping.fcgi", {}, false);
    // The refusal is not in the status: it stays 200 and only the empty body tells.
    EXPECT_EQ(bare.status, 200);
    EXPECT_EQ(bare.body, "");
}

// Follows one camera from its creation to a recording: an operator's attempt is refused, the
// administrator adds the server, the details name the camera, and the id read from them is used to
// trigger it. Each step needs the result of the one before.
TEST_F(WebE2E, SetGetAndTriggerACamsvr) {
    if (!need_xmllint()) return;
    // A camera server that answers: a trigger is refused for one that cannot be reached.
    camsim::ServerProfile profile;
    profile.family = camsim::Family::Classic;
    profile.address = "127.0.0.1";
    profile.auth = camsim::AuthMode::None;  // the document below names no login
    camsim::CameraServer camera_server(profile);
    std::string error;
    ASSERT_TRUE(camera_server.start(error)) << error;
    // The port is known only after the simulated server has started, so the document is built
    // after that.
    const std::string add = camsvr_document(NVR_ACTION_ADD, camera_server.port(), u"Entrance");
    const std::filesystem::path conf = root_ / "conf";
    // Taken before the refused request, as the comparison must also work when the engine has no
    // camera file yet or has written one of its own.
    const std::string cameras_before = read_text_file(conf / "cameras.cfg");

    // Not an administrator: Apache keeps re_set for the administrators' group
    // (the engine's own refusal is shown without Apache in web_test).
    const Reply denied = post("operator:op-pw", "/pelorin-nvr/re_set.fcgi", add);
    EXPECT_EQ(denied.status, 403);
    EXPECT_EQ(read_text_file(conf / "cameras.cfg"), cameras_before);

    // Another spelling of the script name: the rule for administrators and the dispatch both have
    // to hold regardless of case.
    const Reply added = post("boss:b0ss-pw", "/pelorin-nvr/RE_Set.fcgi", add);
    ASSERT_EQ(added.status, 200);
    EXPECT_EQ(xmllint(added.body), "");
    // A successful add answers with the camera server itself and not with a status element.
    EXPECT_NE(added.body.find("<CAMSVR"), std::string::npos) << added.body;
    const std::string cameras = read_text_file(conf / "cameras.cfg");
    EXPECT_NE(cameras.find("Entrance"), std::string::npos) << cameras;
    EXPECT_NE(cameras.find("127.0.0.1"), std::string::npos);
    EXPECT_NE(read_text_file(conf / "re.cfg").find("GENERAL"), std::string::npos);

    // The same host and port a second time. The refusal is still a well-formed document, so a
    // client can parse every answer the same way.
    const Reply again = post("boss:b0ss-pw", "/pelorin-nvr/re_set.fcgi", add);
    EXPECT_EQ(status_of(again.body), "err_camsvr_exists");
    EXPECT_EQ(xmllint(again.body), "");

    for (const char* action : {"redetails", "camsvrdetails", "cameradetails", "scheddetails"}) {
        const Reply r = request("operator:op-pw", std::string("/pelorin-nvr/re_get.fcgi?action=") + action);
        EXPECT_EQ(r.status, 200) << action;
        EXPECT_NE(r.headers.find("text/xml"), std::string::npos) << action;
        EXPECT_EQ(xmllint(r.body), "") << action;
    }
    const Reply details = request("operator:op-pw", "/pelorin-nvr/re_get.fcgi?action=cameradetails");
    EXPECT_NE(details.body.find("Entrance"), std::string::npos);
    const size_t id_at = details.body.find("id=\"");
    ASSERT_NE(id_at, std::string::npos) << details.body;
    // Skips the four characters of id=" and reads up to the next quote. The search takes the first
    // match in the document, also the tail of a longer attribute name, so it relies on the
    // camera's own id coming first.
    const std::string id = details.body.substr(id_at + 4, details.body.find('"', id_at + 4) - id_at - 4);

    // The operator triggers a recording; the camera's state then shows a
    // recording rate in force (MODE bit 0), which the schedule alone does not set.
    const auto state_of = [&] {
        const std::string body =
            request("operator:op-pw", "/pelorin-nvr/re_get.fcgi?action=cameradetails&camera=" + id).body;
        const size_t a = body.find("<STATE>"), b = body.find("</STATE>");
        return a == std::string::npos || b == std::string::npos ? std::string() : body.substr(a, b - a);
    };
    // The starting point matters: MODE must be 0 here, or the 1 found later would not prove that
    // the trigger caused it.
    const std::string before = state_of();
    EXPECT_NE(before.find("<MODE>0</MODE>"), std::string::npos) << before;
    EXPECT_NE(before.find("<STATUS>idle</STATUS>"), std::string::npos) << before;
    const std::string trigger = "<?xml version=\"1.0\"?>\r\n<DAZ type=\"trigger\">\r\n<TRIGGER id=\"" + id +
                                "\"><TIME>600</TIME><DESCRIPTION>e2e</DESCRIPTION></TRIGGER>\r\n</DAZ>\r\n";
    const Reply triggered = post("operator:op-pw", "/pelorin-nvr/re_trigger.fcgi", trigger);
    EXPECT_EQ(status_of(triggered.body), "success") << triggered.body;
    // The trigger is answered before its effect needs to be visible in the camera's state, so the
    // state is polled and not read once.
    EXPECT_TRUE(wait_until([&] { return state_of().find("<MODE>1</MODE>") != std::string::npos; }))
        << state_of();
    EXPECT_EQ(state_of().find("<STATUS>idle</STATUS>"), std::string::npos) << state_of();
    const Reply unknown =
        post("operator:op-pw", "/pelorin-nvr/re_trigger.fcgi",
             "<?xml version=\"1.0\"?>\r\n<DAZ type=\"trigger\"><TRIGGER id=\"42\"/></DAZ>\r\n");
    // The HTTP exchange itself works; the unknown camera is reported in the document.
    EXPECT_EQ(status_of(unknown.body), "err_camera_noexists");
}

// The configuration files re_set saves: their bytes and modification times.
struct SavedConfiguration {
    std::string re_cfg, cameras_cfg;
    std::filesystem::file_time_type re_time, cameras_time;
    // Compares all four members. The times matter because a file rewritten with the same bytes
    // would pass a comparison of contents alone.
    bool operator==(const SavedConfiguration&) const = default;
};

SavedConfiguration saved_configuration(const std::filesystem::path& conf) {
    SavedConfiguration c;
    c.re_cfg = read_text_file(conf / "re.cfg");
    c.cameras_cfg = read_text_file(conf / "cameras.cfg");
    // With an error code, last_write_time() returns a fixed minimum value for a missing file
    // instead of throwing, so two snapshots without the file compare equal.
    std::error_code ec;
    c.re_time = std::filesystem::last_write_time(conf / "re.cfg", ec);
    c.cameras_time = std::filesystem::last_write_time(conf / "cameras.cfg", ec);
    return c;
}

// Saves a configuration first, takes a snapshot, sends requests that must have no effect, and
// compares at the end. One comparison covers them all, so a failure there does not tell which
// request wrote.
TEST_F(WebE2E, AdministratorCheckAndUnusableBodiesChangeNoFile) {
    // A configured engine: both files exist.
    ASSERT_EQ(post("boss:b0ss-pw", "/pelorin-nvr/re_set.fcgi",
                   camsvr_document(NVR_ACTION_ADD, 18081, u"Lobby"))
                  .status,
              200);
    const std::filesystem::path conf = root_ / "conf";
    const SavedConfiguration before = saved_configuration(conf);
    // Without these two checks the test could pass on empty files, which would also stay the same.
    ASSERT_NE(before.re_cfg.find("<GENERAL>"), std::string::npos);
    ASSERT_NE(before.cameras_cfg.find("Lobby"), std::string::npos);

    // The viewer's administrator check: a POST without action and body, judged by its status alone.
    for (const std::vector<std::string>& empty_post :
         {std::vector<std::string>{"--data-binary", ""}, std::vector<std::string>{"-X", "POST"}}) {
        // Two forms of an empty POST: empty --data-binary announces a length of 0, while -X POST
        // alone sends no length at all. Both must give the administrator 200 and the operator 403.
        EXPECT_EQ(request("boss:b0ss-pw", "/pelorin-nvr/re_set.fcgi", empty_post).status, 200);
        EXPECT_EQ(request("operator:op-pw", "/pelorin-nvr/re_set.fcgi", empty_post).status, 403);
    }
    // Bodies that are no camera-server or schedule document.
    const std::string add = camsvr_document(NVR_ACTION_ADD, 18082, u"Roof");
    for (const std::string& body : {add.substr(0, add.size() / 2), std::string("not a document"),
                                    std::string("<?xml version=\"1.0\"?>\r\n<DAZ type=\"general\"></DAZ>\r\n")}) {
        const Reply r = post("boss:b0ss-pw", "/pelorin-nvr/re_set.fcgi", body);
        // An unusable document is not an HTTP error: the status stays 200 and the reply's status
        // element carries the failure.
        EXPECT_EQ(r.status, 200) << body;
        EXPECT_EQ(status_of(r.body), "err_recording_engine") << body;
    }
    EXPECT_TRUE(saved_configuration(conf) == before) << "the configuration files were written";
    // Port 18082 belongs to the document that was cut in half. Its absence shows that the registry
    // in memory was not changed either, which the files alone could not show.
    EXPECT_EQ(request("boss:b0ss-pw", "/pelorin-nvr/re_get.fcgi?action=camsvrdetails").body.find("18082"),
              std::string::npos);
}

TEST_F(WebE2E, CameraServerPasswordsReachOnlyAdministrators) {
    std::string add = camsvr_document(NVR_ACTION_ADD, 18083, u"Gate");
    const std::string user = "<USER hidden=\"0\" encoded=\"0\">:</USER>";
    // An empty login is written as a single colon. The text is asserted first because replace()
    // below would throw if the writer put it differently.
    ASSERT_NE(add.find(user), std::string::npos) << add;
    add.replace(add.find(user), user.size(), "<USER hidden=\"0\" encoded=\"0\">cam:Pa55word</USER>");
    ASSERT_EQ(post("boss:b0ss-pw", "/pelorin-nvr/re_set.fcgi", add).status, 200);
    const Reply admin = request("boss:b0ss-pw", "/pelorin-nvr/re_get.fcgi?action=camsvrdetails");
    EXPECT_NE(admin.body.find(">cam:Pa55word</USER>"), std::string::npos) << admin.body;
    const Reply op = request("operator:op-pw", "/pelorin-nvr/re_get.fcgi?action=camsvrdetails");
    EXPECT_EQ(op.status, 200);
    EXPECT_EQ(op.body.find("Pa55word"), std::string::npos) << op.body;
    // The operator still receives the element, marked as hidden, so the password is held back
    // without changing the document's shape.
    EXPECT_NE(op.body.find("<USER hidden=\"1\""), std::string::npos) << op.body;
}

std::string sha256(const std::filesystem::path& file) {
    const ProcessResult r = run_process({"sha256sum", file.string()}, {}, {}, 60s);
    // sha256sum prints the digest as 64 hex digits followed by the file name; only the digits are
    // compared.
    return r.out.substr(0, 64);
}

TEST_F(WebE2E, UserFileRoundTripAndUnsafeNames) {
    // 307217 bytes: large enough to need many reads, and the odd 17 make sure that the last piece
    // is not a full block.
    std::string data(300 * 1024 + 17, '\0');
    // A fixed seed gives the same bytes on every run, zero bytes and line ends among them.
    std::mt19937 rng(7);
    for (char& c : data) c = char(rng());
    const Reply set = post("operator:op-pw", "/pelorin-nvr/nvr_userset.fcgi?file=ulayout", data);
    EXPECT_EQ(set.status, 200);
    // Through Apache the header arrives as Last-Modified; the engine itself writes Last-modified,
    // which is what the tests without Apache look for.
    EXPECT_NE(set.headers.find("Last-Modified: "), std::string::npos) << set.headers;
    const Reply get = request("operator:op-pw", "/pelorin-nvr/nvr_userget.fcgi?file=ulayout");
    EXPECT_EQ(get.status, 200);
    std::ofstream(root_ / "sent", std::ios::binary) << data;
    std::ofstream(root_ / "got", std::ios::binary) << get.body;
    // Comparing digests keeps a failure readable; comparing the strings would print some 300 KB of
    // binary data.
    EXPECT_EQ(sha256(root_ / "sent"), sha256(root_ / "got"));
    EXPECT_EQ(get.body.size(), data.size());
    const Reply head = request("operator:op-pw", "/pelorin-nvr/nvr_userget.fcgi?file=ulayout", {"-I"});
    EXPECT_EQ(head.status, 200);
    EXPECT_NE(head.headers.find("Last-Modified: "), std::string::npos);

    // A user whose name would leave the folder: refused, nothing written.
    auto listing = [&] {
        std::vector<std::string> files;
        for (const auto& e : std::filesystem::recursive_directory_iterator(root_))
            if (e.path().filename().string().find("evil") != std::string::npos)
                files.push_back(e.path().string());
        // The folder above the root is searched as well, though not its subfolders, because a name
        // with ../ could lead out of the root.
        for (const auto& e : std::filesystem::directory_iterator(root_.parent_path()))
            if (e.path().filename().string().find("evil") != std::string::npos)
                files.push_back(e.path().string());
        return files;
    };
    const Reply evil = post("../evil:evil-pw", "/pelorin-nvr/nvr_userset.fcgi?file=ulayout", "payload");
    // A refused upload also answers 200. What tells it from a stored one is the missing
    // Last-Modified header.
    EXPECT_EQ(evil.status, 200);
    EXPECT_EQ(evil.headers.find("Last-Modified"), std::string::npos);
    EXPECT_EQ(listing(), std::vector<std::string>{});
    std::vector<std::string> conf_files;
    for (const auto& e : std::filesystem::directory_iterator(root_ / "conf"))
        if (e.path().filename().string().rfind("ulayout", 0) == 0) conf_files.push_back(e.path().filename());
    // Exactly one file, that of the operator: the user name is part of the file name, so a second
    // entry would mean that the refused upload was stored under some name.
    EXPECT_EQ(conf_files, std::vector<std::string>{"ulayout.operator.cui.SS"});

    // The administrators' upload: Apache refuses others.
    EXPECT_EQ(post("operator:op-pw", "/pelorin-nvr/nvr_adminset.fcgi?file=cameras", "m").status, 403);
    const Reply admin = post("boss:b0ss-pw", "/pelorin-nvr/nvr_adminset.fcgi?file=cameras&force=1", "model");
    EXPECT_NE(admin.headers.find("Last-Modified: "), std::string::npos);
    // The item called cameras is kept under another name, config.cui.SS.
    EXPECT_EQ(read_text_file(root_ / "conf" / "config.cui.SS"), "model");
}

}  // namespace
