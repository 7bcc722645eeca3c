// The login road and the administration client end to end through a whole
// storage server (Apache with Digest logins in front of CaptureDaemon and
// RetrievalDaemon): the model cache as the administrator uploaded it comes
// back at the login, the administrator check follows Apache's group, and
// every administration request is judged by what the engine then keeps in
// conf/cameras.cfg (read with the document reader) and its own details (an
// operator's trigger by the camera's recording state and rate).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "deploy/testing/recorded_media.h"
#include "deploy/testing/storage_server.h"
#include "nvr/lib/recording/document/reader.h"
#include "nvr/viewer/model/admin/admin_client.h"
#include "nvr/viewer/model/admin/admin_writer.h"
#include "nvr/viewer/model/config/canvas_system.h"
#include "nvr/viewer/model/config/config_system.h"
#include "nvr/viewer/model/config/model_classes.h"
#include "nvr/viewer/model/login/master_ss_connect.h"
#include "nvr/viewer/model/login/user_file.h"
#include "nvr/viewer/model/servers/storage_server.h"
#include "platform/testing/temp_dir.h"
#include "platform/testing/tools.h"
#include "platform/text/utf.h"
#include "sim/simulator.h"

namespace {

using namespace std::chrono_literals;
using platform::text::utf16_to_utf8;
using platform::text::utf8_to_utf16;
namespace fs = std::filesystem;

// Both tests begin with start_server() and return when it yields false. Files a test writes on the
// viewer's side go into dir_, apart from the server's own root.
class AdminLoginE2e : public nvr::e2e::StorageServerFixture {
  protected:
    // Apache's port as UTF-16 text, the form in which the upload, the connect record and the file
    // time query take it; Admin_Connect below takes the number itself.
    std::u16string port() { return utf8_to_utf16(std::to_string(server().apache().port())); }
    platform::testing::TempDir dir_{"nvr-login-e2e"};
};

TEST_F(AdminLoginE2e, LoginBringsTheServersModelCacheAndTheAdministratorCheckFollowsTheGroup) {
    if (!start_server()) return;
    ASSERT_TRUE(RegisterModelClasses());
    // SaveFile is static and gets nothing but a path, so the model it writes has to be the global
    // one. Any earlier global is released before the new root is built, and root is not deleted by
    // hand here.
    CanvasSystem::ReleaseGlobal();
    auto* root = new CanvasSystem;
    ConfigSystem config;
    auto* depot = new StorageServer(u"Depot");
    depot->SetHost(u"127.0.0.1");
    config.AddStorageServer(depot);
    root->ReplaceConfig(config);
    const std::string upload = (dir_.path() / "upload.cui").string();
    ASSERT_TRUE(CanvasSystem::SaveFile(upload));
    // The model built above is dropped before the login, so the Depot found after LoadFile further
    // down comes out of the cache file and not out of memory.
    CanvasSystem::ReleaseGlobal();
    ASSERT_TRUE(NVR_UploadUserFile(upload, NVR_USERFILE_CAMERAS, u"127.0.0.1", port(), u"admin", u"admin-pw"));

    NVR_ConnectInfo record{u"", u"localhost", u"", port(), u"", u""};
    NVR_PingResult ping = NVR_Ping().Run(record);
    EXPECT_TRUE(ping.reached && ping.accepted) << "the ping needs no login";
    EXPECT_EQ(record.address, u"127.0.0.1");

    NVR_MasterSSConnect connect;
    // The connection gets the record's address, not a copy made here. The loop at the end relies
    // on that: it writes a new user and password into record and calls CheckAdministrator without
    // another SetConnectInfo.
    connect.SetConnectInfo(&record);
    const std::string cache = (dir_.path() / "config.cui").string();
    connect.SetCachePath(cache);
    // The wrong password has to be tried first. Once a login has succeeded the cache file exists,
    // and its absence would prove nothing about the refused one.
    EXPECT_FALSE(connect.CheckUserCredentials(u"operator", u"wrong"));
    EXPECT_FALSE(fs::exists(cache));
    ASSERT_TRUE(connect.CheckUserCredentials(u"operator", u"op-pw"));
    const std::string server_copy = nvr::e2e::read_text_file(server().root() / "conf" / "config.cui.SS");
    // Comparing digests covers every byte of the two files and still keeps a failure message to
    // two short strings.
    EXPECT_EQ(recmedia::sha256(platform::testing::read_text(cache)), recmedia::sha256(server_copy));
    struct stat st {};
    ASSERT_EQ(::stat(cache.c_str(), &st), 0);
    // The mask removes the file type bits from st_mode. What remains must be read and write for
    // the owner and nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    platform::clock::SystemTime t;
    ASSERT_TRUE(NVR_GetUserFileTime(NVR_USERFILE_CAMERAS, u"127.0.0.1", port(), u"operator", u"op-pw", t));
    platform::clock::FileTime ft = 0;
    ASSERT_TRUE(platform::clock::system_time_to_file_time(t, ft));
    // The server reports its file's time as calendar fields, which go through FileTime to Unix
    // seconds. The cache must carry that time as its modification time, not the moment at which it
    // was downloaded.
    EXPECT_EQ(st.st_mtime, platform::clock::unix_from_file_time(ft));
    ASSERT_TRUE(CanvasSystem::LoadFile(cache));
    // This stops the test on a wrong count, because the next line reads element 0.
    ASSERT_EQ(theCanvasSystem->GetConfigSystem()->GetStorageServers().size(), 1u);
    EXPECT_EQ(theCanvasSystem->GetConfigSystem()->GetStorageServers()[0]->GetName(), u"Depot");
    CanvasSystem::ReleaseGlobal();

    for (const auto& [user, password, admin] :
         {std::tuple{u"admin", u"admin-pw", true}, std::tuple{u"operator", u"op-pw", false}}) {
        record.user = user;
        record.password = password;
        // The operator's password was accepted by the login above, so false here means a valid
        // user without administrator rights, not a failed login.
        EXPECT_EQ(connect.CheckAdministrator(), admin) << utf16_to_utf8(user);
    }
}

// One request at a time, waited for; the answer document kept.
struct Outcome {
    // Both numbers start at -1, so an outcome that no callback has filled in can be told from one
    // that carries an answer.
    int32_t kind = -1;
    int32_t detail = -1;
    NvrDocumentPtr doc;
};

// Turns the callback of a queued request into a blocking call: run() clears done_, queues the
// request and sleeps until callback() has stored the outcome. There is one done_ and one outcome_,
// so requests must follow one another, though they may go over different connections.
class Waiter {
  public:
    // context1 is the Waiter that run() passed to SetCallback. The answer document is owned from
    // here on by the NvrDocumentPtr in outcome_, and done_ is set under the same lock, so a woken
    // run() sees the whole outcome.
    static int callback(Admin_Connect*, void* context1, void*, int32_t kind, int32_t detail, NvrDocument* doc) {
        auto* self = static_cast<Waiter*>(context1);
        std::lock_guard lock(self->mutex_);
        self->outcome_ = {kind, detail, NvrDocumentPtr(doc)};
        self->done_ = true;
        self->cv_.notify_all();
        return 1;
    }
    // A non-null doc is given away: it goes to the request and is not freed here, so callers pass
    // a fresh document or release() theirs and must not touch it afterwards.
    Outcome run(Admin_Connect& connection, const char* script, const char* action, NvrDocument* doc = nullptr) {
        {
            // done_ is cleared before the request is queued. Left true from the previous request
            // it would end the wait at once; cleared after queueing it could wipe out an answer
            // that had already arrived.
            std::lock_guard lock(mutex_);
            done_ = false;
        }
        if (doc != nullptr) {
            EXPECT_EQ(xmllint_of(doc, action), "") << script << " " << action;
        }
        std::unique_ptr<Admin_Request> request =
            doc != nullptr ? std::make_unique<Admin_Request>(script, action, &connection, doc)
                           : std::make_unique<Admin_Request>(script, action, &connection);
        request->SetCallback(&Waiter::callback, this, nullptr);
        // The queue gets a bare pointer, so the unique_ptr has to stay in scope until the wait
        // below is over.
        EXPECT_TRUE(connection.ac_Queue(request.get()));
        std::unique_lock lock(mutex_);
        // The predicate looks at done_ itself, so an answer that came before this line is not
        // missed and a spurious wakeup does not end the wait.
        EXPECT_TRUE(cv_.wait_for(lock, 120s, [&] { return done_; })) << script << " " << action;
        // The outcome is moved because its document has a single owner; the caller's Outcome now
        // keeps it alive.
        return std::move(outcome_);
    }

  private:
    // What xmllint says of the body the client writes for the request.
    static std::string xmllint_of(const NvrDocument* doc, std::string_view action) {
        NvrMemoryBuffer buffer;
        // The writer takes a numeric code where the request takes a word. The trigger's empty
        // action matches none of the three words and is written with NVR_ACTION_UNKNOWN.
        const uint32_t code = action == "add" ? NVR_ACTION_ADD : action == "edit" ? NVR_ACTION_MODIFY
                              : action == "delete" ? NVR_ACTION_DELETE : NVR_ACTION_UNKNOWN;
        EXPECT_GT(Admin_WriteDocument(doc, code, nvrxml_write_to_memory, &buffer, 0), 0);
        platform::testing::TempDir dir;
        // The stream is a temporary that is destroyed at the end of this statement, so the file is
        // flushed and closed before xmllint opens it.
        std::ofstream(dir.path() / "body.xml", std::ios::binary).write(buffer.data, std::streamsize(buffer.used));
        nvrxml_memory_free(&buffer);
        int status = -1;
        // xmllint reports problems on stderr, so that is merged into the captured text. With exit
        // status 0 an empty string is returned, which is what run() expects.
        const std::string out =
            platform::testing::run("xmllint --noout " + (dir.path() / "body.xml").string() + " 2>&1", &status);
        return status == 0 ? std::string() : out;
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    Outcome outcome_;
};

// Parses the file afresh on each call, so a check made after a request sees what is on disk at
// that moment.
NvrDocumentPtr cameras_cfg(const fs::path& root) {
    return NvrDocumentPtr(nvrxml_load_file((root / "conf" / "cameras.cfg").c_str(), nullptr));
}

// The camera record named `name` in a document's camera servers, or null.
const NvrCamera* find_camera(const NvrDocument* doc, std::u16string_view name) {
    // Camera servers are searched before the document's own camera list, so one lookup serves
    // documents of either shape. The first exact match wins. The pointer leads into doc and is
    // good only as long as doc lives.
    for (uint32_t s = 0; doc != nullptr && s < doc->camsvr_count; ++s)
        for (uint32_t c = 0; c < doc->camsvrs[s].camera_count; ++c)
            if (std::u16string_view(doc->camsvrs[s].cameras[c].name_en) == name) return &doc->camsvrs[s].cameras[c];
    for (uint32_t c = 0; doc != nullptr && c < doc->camera_count; ++c)
        if (std::u16string_view(doc->cameras[c].name_en) == name) return &doc->cameras[c];
    return nullptr;
}

TEST_F(AdminLoginE2e, AdministrationRequestsChangeWhatTheEngineKeeps) {
    if (!start_server()) return;
    camsim::ServerProfile profile;
    profile.family = camsim::Family::Classic;
    profile.address = "127.0.0.8";
    profile.auth = camsim::AuthMode::None;
    // A second simulated camera server on its own loopback address. It is the device that the add
    // request below names, so it has to be running, with its port known, before add_doc is called.
    camsim::CameraServer second(profile);
    std::string error;
    ASSERT_TRUE(second.start(error)) << error;

    NVR_REQUIRE_TOOL("xmllint");
    StorageServer admin_model(u"Depot"), operator_model(u"Depot");
    // Both connections lead to the same Apache and differ in their login, so a different result
    // for the same request comes from the user's rights.
    Admin_Connect admin(&admin_model, u"127.0.0.1", server().apache().port(), Admin_Options{});
    admin.GetServerRecord()->SetLogin(u"admin", u"admin-pw");
    Admin_Connect op(&operator_model, u"127.0.0.1", server().apache().port(), Admin_Options{});
    op.GetServerRecord()->SetLogin(u"operator", u"op-pw");
    Waiter waiter;

    Outcome details = waiter.run(admin, "RE_Get.fcgi", "redetails");
    ASSERT_EQ(details.kind, ADMIN_DONE) << details.detail;
    ASSERT_TRUE(details.doc);
    EXPECT_EQ(details.doc->type, uint32_t(NVR_DOC_GENERAL));
    bool drive_d = false;
    // The camera added below is to be stored on D:\, so the server must list a drive whose path
    // starts with D.
    for (uint32_t i = 0; i < details.doc->general.drive_count; ++i)
        drive_d = drive_d || details.doc->general.drives[i].path[0] == u'D';
    EXPECT_TRUE(drive_d);

    // Add: a camera server with one camera on D.
    auto add_doc = [&](const std::u16string& camera) {
        NvrDocument* doc = nvrxml_alloc_document();
        doc->type = NVR_DOC_CAMSVR;
        doc->camsvr_count = 1;
        NvrCameraServer& s = doc->camsvrs[0];
        s.type = NVR_CAMSVR_TYPE_KX_R1;
        std::snprintf(s.host, sizeof s.host, "127.0.0.8");
        s.port = second.port();
        s.camera_count = 1;
        platform::text::copy_utf16(s.cameras[0].name_en, 17, camera);
        platform::text::copy_utf16(s.cameras[0].dir.path, 16, u"D:\\");
        return doc;
    };
    // The raw text is kept so that a refused request can be shown to have left the file unchanged
    // byte for byte.
    const std::string before = nvr::e2e::read_text_file(server().root() / "conf" / "cameras.cfg");
    const Outcome refused = waiter.run(op, "RE_Set.fcgi", "add", add_doc(u"Porch"));
    EXPECT_EQ(refused.kind, ADMIN_FAILED);
    // For an HTTP refusal detail carries the status code; 403 is Forbidden, so the login was
    // recognised but the action is not allowed.
    EXPECT_EQ(refused.detail, 403);
    EXPECT_EQ(nvr::e2e::read_text_file(server().root() / "conf" / "cameras.cfg"), before);

    Outcome added = waiter.run(admin, "RE_Set.fcgi", "add", add_doc(u"Porch"));
    ASSERT_EQ(added.kind, ADMIN_DONE) << added.detail;
    EXPECT_TRUE(find_camera(cameras_cfg(server().root()).get(), u"Porch"));
    // The file was checked above; this asks the running server, which must list the new camera as
    // well.
    Outcome listed = waiter.run(admin, "RE_Get.fcgi", "camsvrdetails");
    ASSERT_EQ(listed.kind, ADMIN_DONE);
    EXPECT_TRUE(find_camera(listed.doc.get(), u"Porch"));

    // Edit the answer's camera server: the camera renamed, a new password.
    ASSERT_TRUE(added.doc && added.doc->camsvr_count >= 1);
    // The answer document itself becomes the edit request, so whatever the server filled in for
    // the new camera server goes back with it.
    NvrDocument* edit = added.doc.release();
    edit->type = NVR_DOC_CAMSVR;
    edit->camsvr_count = 1;
    platform::text::copy_utf16(edit->camsvrs[0].cameras[0].name_en, 17, u"Side door");
    platform::text::copy_utf16(edit->camsvrs[0].credentials.user, 101, u"cam");
    platform::text::copy_utf16(edit->camsvrs[0].credentials.password, 21, u"n3w-pw");
    // The same camera server for the deletion afterwards (without the answer's heap lists).
    NvrDocumentPtr edit_copy(nvrxml_alloc_document());
    edit_copy->type = NVR_DOC_CAMSVR;
    edit_copy->camsvr_count = 1;
    // Copied after the renaming, so the deletion names the camera as it is by then, and before
    // run() takes edit away. The assignment also copies the days pointers, which the next line
    // clears in every array slot so that two documents do not own the same lists.
    edit_copy->camsvrs[0] = edit->camsvrs[0];
    for (NvrCamera& c : edit_copy->camsvrs[0].cameras) c.days = nullptr;
    const Outcome edited = waiter.run(admin, "RE_Set.fcgi", "edit", edit);
    ASSERT_EQ(edited.kind, ADMIN_DONE) << edited.detail;
    NvrDocumentPtr cfg = cameras_cfg(server().root());
    EXPECT_TRUE(find_camera(cfg.get(), u"Side door"));
    // The old name must be gone too, which tells a rename from a second camera added beside the
    // first.
    EXPECT_FALSE(find_camera(cfg.get(), u"Porch"));
    bool password_changed = false;
    for (uint32_t s = 0; cfg && s < cfg->camsvr_count; ++s)
        password_changed = password_changed || std::u16string_view(cfg->camsvrs[s].credentials.password) == u"n3w-pw";
    EXPECT_TRUE(password_changed);
    EXPECT_TRUE(find_camera(waiter.run(admin, "RE_Get.fcgi", "camsvrdetails").doc.get(), u"Side door"));

    const Outcome deleted = waiter.run(admin, "RE_Set.fcgi", "delete", edit_copy.release());
    ASSERT_EQ(deleted.kind, ADMIN_DONE) << deleted.detail;
    EXPECT_FALSE(find_camera(cameras_cfg(server().root()).get(), u"Side door"));

    // What cameradetails says of the fixture's camera.
    auto gate_state = [&] {
        const Outcome o = waiter.run(op, "RE_Get.fcgi", "cameradetails");
        const NvrCamera* c = find_camera(o.doc.get(), server().options().camera_name);
        return c != nullptr ? std::optional<NvrCameraState>(c->state) : std::nullopt;
    };
    // The schedule records at the fixture's rate (at most); the operator asks
    // for twice as much.
    const double scheduled_rate = server().options().fps;
    const std::optional<NvrCameraState> scheduled = gate_state();
    ASSERT_TRUE(scheduled);
    EXPECT_LE(scheduled->rate, scheduled_rate);

    // The operator triggers a recording of the fixture's camera.
    NvrDocument* trigger = nvrxml_alloc_document();
    trigger->type = NVR_DOC_TRIGGER;
    trigger->trigger.camera_id = server().options().camera_id;
    trigger->trigger.time = 600;
    trigger->trigger.preset = -2;
    trigger->trigger.r = -1;
    platform::text::copy_utf16(trigger->trigger.description, 1025, u"e2e trigger & check");
    // Twice the scheduled rate makes the two recordings distinguishable. With a fixture rate of 5,
    // the schedule can show at most 5, so a reading above 5 and up to 10 must stem from the
    // trigger.
    trigger->trigger.rate = 2 * scheduled_rate;
    const Outcome triggered = waiter.run(op, "RE_Trigger.fcgi", "", trigger);
    EXPECT_EQ(triggered.kind, ADMIN_DONE) << triggered.detail;
    const Outcome cameras = waiter.run(op, "RE_Get.fcgi", "cameradetails");
    ASSERT_EQ(cameras.kind, ADMIN_DONE);
    EXPECT_TRUE(find_camera(cameras.doc.get(), server().options().camera_name));
    // cameradetails shows the camera recording at the operator's rate (the
    // engine's load reduction may take a tenth off it after a minute of load).
    std::optional<NvrCameraState> state;
    // Polls for up to a minute, since the trigger is accepted before the camera is necessarily
    // recording at the new rate. On a timeout the last state read stays in place for the checks
    // below to report.
    for (const auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
        state = gate_state();
        if (state && state->status == NVR_CAMERA_RECORDING && state->rate > scheduled_rate) break;
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(state);
    EXPECT_EQ(state->status, uint32_t(NVR_CAMERA_RECORDING));
    EXPECT_GT(state->rate, scheduled_rate);
    EXPECT_LE(state->rate, 2 * scheduled_rate);
    EXPECT_NE(state->mode & 0x1, 0u) << "no recording rate in force";
    // The engine records the operator's trigger as an event of the camera.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    bool logged = false;
    while (!logged && std::chrono::steady_clock::now() < deadline) {
        std::error_code ec;
        // With the error code overload a folder that cannot be opened gives an empty loop instead
        // of an exception, and the next round tries again. The search text stops before the
        // ampersand, so it matches however that character is escaped in the file.
        for (const auto& e : fs::directory_iterator(server().event_folder(), ec))
            logged = logged || platform::testing::read_text(e.path()).find("e2e trigger") != std::string::npos;
        if (!logged) std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(logged) << server().diagnostics();
}

}  // namespace
