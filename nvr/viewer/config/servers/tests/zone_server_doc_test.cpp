// The zone and server document's queues and save (one request at a time, in the order delete,
// move-out, edit or move-in, add; failures recorded, the model committed only when no request
// failed over HTTP), its request bodies, and the merge of the storage servers' replies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nvr/lib/recording/document/writer.h"
#include "nvr/viewer/config/servers/camsvr_request.h"
#include "nvr/viewer/config/servers/server_merge.h"
#include "nvr/viewer/config/servers/zone_server_doc.h"
#include "nvr/viewer/model/admin/admin_client.h"
#include "nvr/viewer/model/admin/admin_writer.h"
#include "nvr/viewer/model/areas/area.h"
#include "nvr/viewer/model/config/config_system.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/servers/camera_server.h"
#include "nvr/viewer/model/servers/storage_server.h"
#include "platform/text/utf.h"

namespace {

// Drives the document and the merge without a network or a window. RecordingZoneHost turns an
// accepted request into text at once and remembers it, YesDialogs supplies the administrator's
// input, and the fixture's Reply answers the newest request through OnSaveReply, which pops the
// queue and sends the next one. A save therefore advances only when the test replies or the host
// refuses a request. The merge tests derive from the same fixture and add a second configuration
// as the model, so both sides can be checked after one reply.
std::string Body(const NvrDocument& doc) {
    NvrMemoryBuffer buffer;
    const int64_t n = Admin_WriteDocument(&doc, doc.action, nvrxml_write_to_memory, &buffer, 0);
    std::string text(buffer.data != nullptr ? buffer.data : "", buffer.used);
    nvrxml_memory_free(&buffer);
    EXPECT_GT(n, 0);
    return text;
}

// An accepted request. The body is kept as text because the document goes away when SendRequest
// returns, and later changes to the camera server must not show in it. The pointers are for
// comparison only: after a confirmed deletion, server points at a destroyed object.
struct Sent {
    StorageServer* target;
    CFG_CamsvrAction action;
    CameraServer* server;
    std::string body;
};

class RecordingZoneHost : public ZoneServerHost {
  public:
    void SetModified() override { ++modified; }
    bool UsesStorageServer() const override { return true; }
    bool SendRequest(StorageServer* target, NvrDocumentPtr doc, CFG_CamsvrAction action,
                     CameraServer* server) override {
        // A refused request leaves no entry, so the size of sent counts accepted requests. The
        // document then fails the operation by itself, with no reply to wait for.
        if (refuse) return false;
        sent.push_back({target, action, server, Body(*doc)});
        return true;
    }
    void ReportSaveFailure(StorageServer*, CameraServer*, int32_t kind, int32_t code) override {
        boxes.push_back({kind, code});
    }
    void MergeSaveReply(StorageServer*, const NvrDocument&) override { ++merged; }
    // The 0 returned here is what reaches ends through PostSaveEnd after a committed save.
    uint32_t CommitWorkingConfig() override {
        ++commits;
        return 0;
    }
    void ResetWaitEvent() override {}
    void PostRefreshAfterFailedSave() override { ++refreshes; }
    void PostSelectFirstStorageServer(uint32_t) override {}
    void PostSaveEnd(uint32_t message) override { ends.push_back(message); }
    void ReleaseConnection(StorageServer*) override {}
    void Reconnect(StorageServer*) override {}
    std::u16string LoginUser() const override { return u"admin"; }
    std::u16string LoginPassword() const override { return u"pw"; }

    bool refuse = false;
    int modified = 0, merged = 0, commits = 0, refreshes = 0;
    std::vector<Sent> sent;
    std::vector<std::pair<int32_t, int32_t>> boxes;
    // Gets one value per finished save, so a size of 1 shows both that the save ended and that it
    // ended once.
    std::vector<uint32_t> ends;
};

class YesDialogs : public ZoneServerDialogs {
  public:
    bool Confirm(uint32_t, std::u16string_view) override { return true; }
    void Refuse(uint32_t id, bool) override { refused.push_back(id); }
    bool RunLocationDialog(bool, const Location*, std::u16string& name) override {
        name = next_name;
        return true;
    }
    bool RunZoneDialog(bool, const Zone*, std::u16string& name, Location*& location) override {
        name = next_name;
        // Without next_location the location proposed by the document stays in place, as if the
        // administrator had left that field alone.
        if (next_location) location = next_location;
        return true;
    }
    bool RunStorageServerDialog(bool, StorageServer&) override { return true; }
    // The camera-server dialog: address, name and camera count as the test sets them.
    bool RunCameraServerDialog(CFG_CameraServerDialogState& state) override {
        // An empty recording_host leaves the address that the dialog was opened with, which lets a
        // test accept the dialog without changing the address.
        if (!recording_host.empty()) {
            state.copy->SetRecordingHost(recording_host);
            state.copy->SetRecordingPort(recording_port);
        }
        if (!state.IsEdit()) {
            state.copy->SetHost(u"127.0.0.8");
            state.copy->SetRecordingHost(u"127.0.0.8");
            for (int32_t i = 1; i <= 2; ++i) state.copy->AddCamera(new Camera(u"cam", u"", i, nullptr));
            // Zones match cameras by position, so two cameras need two entries for both to be
            // placed.
            state.zones.assign(2, zone);
        }
        // Null keeps the storage server that the document proposed.
        if (storage) state.storage = storage;
        return true;
    }
    bool RunFindCameraDialog(CFG_CameraServerDialogOwner&) override { return false; }

    std::vector<uint32_t> refused;
    std::u16string next_name;
    Location* next_location = nullptr;
    std::u16string recording_host, recording_port;
    Zone* zone = nullptr;
    StorageServer* storage = nullptr;
};

class ZoneServerDocTest : public ::testing::Test {
  protected:
    // Builds two storage servers and one location with one zone. The dialogs put new camera
    // servers on A and their cameras in that zone unless a test says otherwise.
    void SetUp() override {
        a = new StorageServer(u"A");
        a->SetHost(u"nvr-a");
        b = new StorageServer(u"B");
        b->SetHost(u"nvr-b");
        config.AddStorageServer(a);
        config.AddStorageServer(b);
        auto* lobby = new Location(u"Lobby");
        zone = new Zone(u"Door");
        lobby->AddZone(zone);
        config.AddLocation(lobby);
        doc.SetDialogs(&dialogs);
        dialogs.zone = zone;
        dialogs.storage = a;
    }

    // A camera server already recorded by `owner` (as a merge leaves it).
    CameraServer* Existing(StorageServer* owner, const char16_t* host) {
        auto* cs = new CameraServer(u"cs", host, NVR_CAMSVR_TYPE_KX_R1);
        auto* cam = new Camera(u"cam", u"", 1, nullptr);
        // A nonzero storage id marks the camera as one that its storage server already knows,
        // unlike the cameras the dialog double creates.
        cam->SetStorageId(0x42);
        cs->AddCamera(cam);
        owner->AddCameraServer(cs);
        // With its camera in the zone, the zone counts as occupied and DeleteZone refuses it.
        config.MoveToZone(zone, cam);
        return cs;
    }

    // Answers the newest request, by default with success and without a document, so no merge is
    // started. The arguments go by value: OnSaveReply may send the next request, which grows
    // host.sent and can leave the reference last dangling.
    void Reply(int32_t kind = ADMIN_DONE, int32_t code = 0, bool closing = false) {
        ASSERT_FALSE(host.sent.empty());
        const Sent& last = host.sent.back();
        doc.OnSaveReply(last.action, last.target, last.server, kind, code, nullptr, closing);
    }

    ConfigSystem config;
    RecordingZoneHost host;
    YesDialogs dialogs;
    // Declared after config and host because it keeps references to both; members are built in
    // this order and destroyed in reverse.
    CCFG_PS_CS_SC_ZoneServerDoc doc{config, host};
    StorageServer* a = nullptr;
    StorageServer* b = nullptr;
    Zone* zone = nullptr;
};

// QueueDelete finds the camera server in the add queue, drops the entry and destroys the object.
// SaveChanges then has nothing to send and runs straight into EndSave, which still commits and
// reports the end.
TEST_F(ZoneServerDocTest, AddThenDeleteBeforeSavingSendsNothing) {
    CameraServer* cs = doc.AddCameraServer(u"", u"80", u"");
    ASSERT_NE(cs, nullptr);
    EXPECT_TRUE(doc.IsPendingAdd(cs));
    EXPECT_EQ(a->GetCameraServers().size(), 1u);
    EXPECT_TRUE(doc.DeleteCameraServer(cs));
    EXPECT_TRUE(a->GetCameraServers().empty());
    EXPECT_TRUE(zone->GetMembers().empty());
    doc.SaveChanges();
    EXPECT_TRUE(host.sent.empty());
    EXPECT_EQ(host.ends, std::vector<uint32_t>{0});
    EXPECT_EQ(host.commits, 1);
}

TEST_F(ZoneServerDocTest, AddCarriesCredentialsCamerasAndNoIds) {
    CameraServer* cs = doc.AddCameraServer(u"", u"80", u"");
    // These changes come after the addition was queued. They still reach the body, because the
    // queue holds the pointer and the document is built only when SaveChanges gets to the entry.
    cs->SetUser(u"root");
    cs->SetPassword(u"p&ss<");
    for (Camera* cam : cs->GetCameras()) cam->SetDriveLetter('D');
    doc.SaveChanges();
    ASSERT_EQ(host.sent.size(), 1u);
    EXPECT_EQ(host.sent[0].action, kCFG_CamsvrAdd);
    EXPECT_STREQ(CFG_CamsvrRequestAction(host.sent[0].action), "add");
    const std::string& body = host.sent[0].body;
    EXPECT_NE(body.find("action=\"add\""), std::string::npos) << body;
    EXPECT_NE(body.find("<HOST>127.0.0.8:80</HOST>"), std::string::npos) << body;
    EXPECT_NE(body.find("<LIVE>127.0.0.8:80</LIVE>"), std::string::npos) << body;
    EXPECT_NE(body.find("encoded=\"1\""), std::string::npos) << body;
    // The raw text must not appear, neither as typed nor as a broken piece of markup from its &
    // and <.
    EXPECT_EQ(body.find("p&ss<"), std::string::npos) << "the password goes encoded";
    EXPECT_EQ(body.find("rename="), std::string::npos);
    // Both cameras, numbered from 0 on the camera server, id 0, drive D.
    EXPECT_NE(body.find("serverid=\"0\""), std::string::npos) << body;
    EXPECT_NE(body.find("serverid=\"1\""), std::string::npos) << body;
    EXPECT_EQ(body.find("id=\"4"), std::string::npos);
    EXPECT_NE(body.find("path=\"D:\\\""), std::string::npos) << body;
}

// An edit of a queued addition writes the address straight to the camera server and leaves the
// edit queue empty. One add with the final address goes out, not an add followed by a modify.
TEST_F(ZoneServerDocTest, EditOfPendingAddRewritesTheAddition) {
    CameraServer* cs = doc.AddCameraServer(u"", u"80", u"");
    dialogs.recording_host = u"10.1.1.1";
    dialogs.recording_port = u"8080";
    ASSERT_TRUE(doc.EditCameraServer(cs, nullptr));
    EXPECT_TRUE(doc.EditQueue().empty());
    doc.SaveChanges();
    ASSERT_EQ(host.sent.size(), 1u);
    EXPECT_EQ(host.sent[0].action, kCFG_CamsvrAdd);
    EXPECT_NE(host.sent[0].body.find("<HOST>10.1.1.1:8080</HOST>"), std::string::npos) << host.sent[0].body;
}

TEST_F(ZoneServerDocTest, TwoEditsSendOneRenameAgainstTheFirstAddress) {
    CameraServer* cs = Existing(a, u"10.0.0.5");
    dialogs.recording_host = u"10.0.0.6";
    dialogs.recording_port = u"80";
    ASSERT_TRUE(doc.EditCameraServer(cs, nullptr));
    dialogs.recording_host = u"10.0.0.7";
    ASSERT_TRUE(doc.EditCameraServer(cs, nullptr));
    ASSERT_EQ(doc.EditQueue().size(), 1u);
    EXPECT_EQ(cs->GetRecordingHost(), u"10.0.0.5");  // until the request is made
    doc.SaveChanges();
    ASSERT_EQ(host.sent.size(), 1u);
    EXPECT_EQ(host.sent[0].action, kCFG_CamsvrModify);
    EXPECT_STREQ(CFG_CamsvrRequestAction(kCFG_CamsvrModify), "edit");
    const std::string& body = host.sent[0].body;
    EXPECT_NE(body.find("action=\"modify\""), std::string::npos) << body;
    EXPECT_NE(body.find("<HOST rename=\"old\">10.0.0.5:80</HOST>"), std::string::npos) << body;
    EXPECT_NE(body.find("<HOST rename=\"new\">10.0.0.7:80</HOST>"), std::string::npos) << body;
    // Sending, not the reply, moves the new address into the working configuration.
    EXPECT_EQ(cs->GetRecordingHost(), u"10.0.0.7");
    Reply();
    EXPECT_EQ(host.commits, 1);
}

// An unchanged address is written as a plain HOST, while a change of the port alone, 80 to 81, is
// enough for a rename.
TEST_F(ZoneServerDocTest, RequestBodyRenamesOnlyOnAChange) {
    CameraServer cs(u"cs", u"10.0.0.5", NVR_CAMSVR_TYPE_KX_R1);
    const std::u16string same_host = u"10.0.0.5", same_port = u"80", other_port = u"81";
    const std::string plain = Body(*CFG_MakeCamsvrDocument(cs, NVR_ACTION_MODIFY, &same_host, &same_port));
    EXPECT_NE(plain.find("<HOST>10.0.0.5:80</HOST>"), std::string::npos) << plain;
    const std::string port = Body(*CFG_MakeCamsvrDocument(cs, NVR_ACTION_MODIFY, &same_host, &other_port));
    EXPECT_NE(port.find("<HOST rename=\"new\">10.0.0.5:81</HOST>"), std::string::npos) << port;
}

TEST_F(ZoneServerDocTest, SaveOrderIsDeleteMoveOutEditAddOneAtATime) {
    CameraServer* gone = Existing(a, u"10.0.0.1");
    CameraServer* moved = Existing(a, u"10.0.0.2");
    CameraServer* edited = Existing(a, u"10.0.0.3");
    // The camera server stays in A's list until its deletion is confirmed, so it is still there
    // while the save runs.
    doc.QueueDelete(gone);
    // A move to B: the camera server changes owner in the working configuration.
    doc.QueueEdit(moved, moved->GetRecordingHost(), moved->GetRecordingPort());
    // The edit was queued while A was the owner and keeps A as its storage server. Changing the
    // owner afterwards is what turns the entry into a move from A to B.
    ASSERT_TRUE(a->RemoveCameraServer(moved));
    b->AddCameraServer(moved);
    EXPECT_TRUE(doc.IsPendingMove(moved));
    EXPECT_TRUE(doc.HasPendingChanges(a));
    doc.QueueEdit(edited, u"10.0.0.9", u"80");
    CameraServer* added = doc.AddCameraServer(u"", u"80", u"");

    struct Step {
        // The move-out to A comes directly after the move-in to B and before the edit that was
        // queued second, because SaveChanges empties the move-out queue before it takes another
        // edit.
        StorageServer* target;
        CFG_CamsvrAction action;
        CameraServer* server;
    } expected[] = {{a, kCFG_CamsvrDelete, gone},    {b, kCFG_CamsvrMoveIn, moved}, {a, kCFG_CamsvrMoveOut, moved},
                    {a, kCFG_CamsvrModify, edited}, {a, kCFG_CamsvrAdd, added}};
    doc.SaveChanges();
    for (size_t i = 0; i < std::size(expected); ++i) {
        // The count is checked before replying: a second request sent without waiting would make
        // it i + 2.
        ASSERT_EQ(host.sent.size(), i + 1) << "one request at a time";
        EXPECT_EQ(host.sent[i].target, expected[i].target) << i;
        EXPECT_EQ(host.sent[i].action, expected[i].action) << i;
        EXPECT_EQ(host.sent[i].server, expected[i].server) << i;
        Reply();
    }
    EXPECT_EQ(host.sent.size(), std::size(expected));
    EXPECT_NE(host.sent[1].body.find("action=\"movein\""), std::string::npos);
    EXPECT_NE(host.sent[2].body.find("action=\"moveout\""), std::string::npos);
    EXPECT_EQ(host.ends, std::vector<uint32_t>{0});
    EXPECT_EQ(host.commits, 1);
    // The confirmed deletion destroyed the camera server.
    EXPECT_EQ(a->GetCameraServers().size(), 2u);
}

// The move-out is queued only by a successful move-in. After a failure the old storage server is
// told nothing and so keeps its camera server. The HTTP failure also blocks the commit, yet the
// save still ends and asks for a refresh.
TEST_F(ZoneServerDocTest, FailedMoveInSendsNothingToTheOldServerAndCommitsNothing) {
    CameraServer* moved = Existing(a, u"10.0.0.2");
    doc.QueueEdit(moved, moved->GetRecordingHost(), moved->GetRecordingPort());
    ASSERT_TRUE(a->RemoveCameraServer(moved));
    b->AddCameraServer(moved);
    doc.SaveChanges();
    ASSERT_EQ(host.sent.size(), 1u);
    Reply(ADMIN_FAILED, 0);
    EXPECT_EQ(host.sent.size(), 1u);
    EXPECT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.commits, 0);
    EXPECT_EQ(host.refreshes, 1);
    EXPECT_EQ(host.ends.size(), 1u);
}

// The camera server goes to the configuration's own list and has no storage server any more. The
// edit entry still names A, so a single move-out goes to A and there is no move-in.
TEST_F(ZoneServerDocTest, TakenFromEveryStorageServerMovesOut) {
    CameraServer* cs = Existing(a, u"10.0.0.2");
    doc.QueueEdit(cs, cs->GetRecordingHost(), cs->GetRecordingPort());
    ASSERT_TRUE(a->RemoveCameraServer(cs));
    config.AddCameraServer(cs);
    doc.SaveChanges();
    ASSERT_EQ(host.sent.size(), 1u);
    EXPECT_EQ(host.sent[0].target, a);
    EXPECT_EQ(host.sent[0].action, kCFG_CamsvrMoveOut);
    Reply();
    // The entry was put on the move-out queue when the request was accepted, and the reply must
    // find it there and pop it.
    EXPECT_TRUE(doc.MoveOutQueue().empty());
    EXPECT_EQ(host.ends.size(), 1u);
}

// Replies that end a request without an answer, on a closed connection, or refused by the
// queue: each is one failure of class 2, the save goes on and nothing is committed.
TEST_F(ZoneServerDocTest, RequestsWithoutAnswerFailAndTheSaveGoesOn) {
    struct Case {
        const char* name;
        int32_t kind;
        int32_t code;
        bool closing;
        bool refused;
        // Whether the save ends in a commit. A result code from the storage server does not
        // prevent it; a failure of the HTTP class does.
        bool commits;
    } cases[] = {
        {"no answer (kind 1)", ADMIN_NOT_SENT, 0, false, false, false},
        {"closed connection", ADMIN_DONE, 0, true, false, false},
        {"refused by the queue", 0, 0, false, true, false},
        {"HTTP 500", ADMIN_FAILED, 500, false, false, false},
        {"result code", ADMIN_REFUSED, 12, false, false, true},
        {"delete of a missing camera server", ADMIN_REFUSED, 5, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own host, configuration and document, so no queue or counter carries
        // over from the case before.
        RecordingZoneHost h;
        ConfigSystem cfg;
        auto* s = new StorageServer(u"S");
        s->SetHost(u"nvr-s");
        cfg.AddStorageServer(s);
        CCFG_PS_CS_SC_ZoneServerDoc d(cfg, h);
        auto* first = new CameraServer(u"one", u"10.0.0.1", 1);
        auto* second = new CameraServer(u"two", u"10.0.0.2", 1);
        s->AddCameraServer(first);
        s->AddCameraServer(second);
        d.QueueDelete(first);
        // Two deletions are queued so that a failure of the first can be seen to let the second go
        // out.
        d.QueueDelete(second);
        h.refuse = c.refused;
        d.SaveChanges();
        // Refused requests get no reply: one SaveChanges call fails both deletions and ends the
        // save, so there is nothing to answer.
        if (!c.refused) {
            ASSERT_EQ(h.sent.size(), 1u);
            d.OnSaveReply(kCFG_CamsvrDelete, s, first, c.kind, c.code, nullptr, c.closing);
            ASSERT_EQ(h.sent.size(), 2u) << "the save went on";
            EXPECT_EQ(h.sent[1].server, second);
            d.OnSaveReply(kCFG_CamsvrDelete, s, second, ADMIN_DONE, 0, nullptr, false);
        }
        EXPECT_FALSE(d.IsSaving());
        EXPECT_EQ(h.ends.size(), 1u);
        EXPECT_EQ(h.commits, c.commits ? 1 : 0);
        // A deletion answered with code 5 counts as done, since the camera server is already gone,
        // and shows no box.
        const bool failed = !(c.kind == ADMIN_REFUSED && c.code == 5);
        // With the queue refusing, both deletions fail and give two boxes. In the other failing
        // cases the second deletion succeeds, which leaves one.
        EXPECT_EQ(h.boxes.size(), failed ? (c.refused ? 2u : 1u) : 0u);
        // Whatever kind came in, these two are shown as an HTTP failure with code 0.
        if (c.closing || c.kind == ADMIN_NOT_SENT) EXPECT_EQ(h.boxes[0], std::make_pair(int32_t(ADMIN_FAILED), 0));
    }
}

// The HTTP failure of the first reply has to outlast the second one, whose result code alone would
// have allowed the commit.
TEST_F(ZoneServerDocTest, HttpFailureThenResultCodeFailureCommitsNothing) {
    CameraServer* one = Existing(a, u"10.0.0.1");
    CameraServer* two = Existing(a, u"10.0.0.2");
    doc.QueueDelete(one);
    doc.QueueDelete(two);
    doc.SaveChanges();
    Reply(ADMIN_FAILED, 0);
    Reply(ADMIN_REFUSED, 12);
    EXPECT_EQ(host.boxes.size(), 2u);
    EXPECT_EQ(host.commits, 0);
    EXPECT_EQ(host.ends.size(), 1u);
}

// The discard happens while a deletion is under way. The reply then finds no head entry, so it
// must not destroy the camera server that the administrator chose to keep, but it still brings the
// running save to its end.
TEST_F(ZoneServerDocTest, ReplyAfterDiscardPopsNothing) {
    CameraServer* one = Existing(a, u"10.0.0.1");
    doc.QueueDelete(one);
    doc.SaveChanges();
    ASSERT_EQ(host.sent.size(), 1u);
    doc.ClearPendingOperations();
    Reply();  // the queue is empty: nothing to pop, nothing destroyed
    EXPECT_EQ(host.ends.size(), 1u);
    EXPECT_EQ(a->GetCameraServers().size(), 1u);
}

TEST_F(ZoneServerDocTest, StorageServerAndAreaRefusals) {
    auto* master = new StorageServer(u"M");
    // The name localhost makes this the local storage server, which is refused before pending
    // changes are looked at.
    master->SetHost(u"localhost");
    config.AddStorageServer(master);
    EXPECT_FALSE(doc.DeleteStorageServer(master));
    EXPECT_FALSE(doc.EditStorageServer(master));
    CameraServer* cs = Existing(a, u"10.0.0.1");
    // QueueDelete is called directly and leaves the camera in its zone, which DeleteCameraServer
    // would not. So A has a pending change and the zone still has a member.
    doc.QueueDelete(cs);
    EXPECT_FALSE(doc.DeleteStorageServer(a));
    EXPECT_FALSE(doc.DeleteLocation(config.GetLocations()[0]));
    EXPECT_FALSE(doc.DeleteZone(zone));
    // In call order: delete and edit of the local server, delete of A with a pending change, a
    // location that has a zone, a zone that has a member.
    EXPECT_EQ(dialogs.refused, (std::vector<uint32_t>{669, 668, 329, 264, 265}));
    EXPECT_EQ(config.GetStorageServers().size(), 3u);
    // Refusals return before SetModified, so a refused command does not mark the configuration as
    // changed.
    EXPECT_EQ(host.modified, 0);
    EXPECT_TRUE(doc.DeleteStorageServer(b));
    EXPECT_EQ(config.GetStorageServers().size(), 2u);
    dialogs.next_name = u"A location name beyond twenty";
    Location* l = doc.AddLocation();
    ASSERT_NE(l, nullptr);
    // The name is cut to 20 characters, which ends it inside the word "beyond".
    EXPECT_EQ(l->GetName(), u"A location name beyo");
}

// ---- the merge

class RecordingMergeHost : public CFG_MergeHost {
  public:
    ConfigSystem* Model() override { return &model; }
    void RefreshCameraThumbnail(const StorageServer&, Camera&) override { ++thumbnails; }
    bool IsModelChanged() const override { return changed; }
    void SetModelChanged(bool on) override { changed = on; }
    // Reports a save that worked and was not refused; the tests count how often the merge asks for
    // one.
    bool SaveModel(bool& refused) override {
        ++saves;
        refused = false;
        return true;
    }
    void ReportModelNewer() override {}
    std::u16string MasterName() const override { return master; }
    void SetMasterName(const std::u16string& name) override { master = name; }
    void RemoveServerRows(CameraServer*) override {}
    CameraServer* SelectedCameraServer() const override { return nullptr; }
    void ReloadDetailView() override {}
    void CameraStatesChanged(StorageServer*) override { ++states; }

    ConfigSystem model;
    bool changed = false;
    int thumbnails = 0, saves = 0, states = 0;
    // Starts with a value that no test server has, so an unwanted renaming of the master would
    // show.
    std::u16string master = u"old";
};

// Taking the array by reference keeps its size, so sizeof is the whole buffer; snprintf cuts
// longer names and writes the terminating zero.
void SetHost(char (&dst)[kNvrHostBytes + 1], const char* host) { std::snprintf(dst, sizeof dst, "%s", host); }

// One camera server with cameras 0x100 and 0x101. The argument sets the second camera's number on
// that server, so a test can push it out of range while the first stays valid at 0.
NvrDocumentPtr CamsvrReply(int32_t server_id_of_second = 1) {
    NvrDocumentPtr doc(nvrxml_alloc_document());
    doc->type = NVR_DOC_CAMSVR;
    doc->camsvr_count = 1;
    NvrCameraServer& c = doc->camsvrs[0];
    c.type = NVR_CAMSVR_TYPE_KXP2;
    platform::text::copy_utf16(c.name_en, std::size(c.name_en), u"Gate");
    SetHost(c.host, "127.0.0.8");
    c.port = 80;
    SetHost(c.live_host, "127.0.0.8");
    c.live_port = 80;
    c.camera_count = 2;
    for (int i = 0; i < 2; ++i) {
        c.cameras[i].id = 0x100 + uint64_t(i);
        c.cameras[i].server_id = i == 1 ? server_id_of_second : 0;
        c.cameras[i].dir.path[0] = u'D';
    }
    return doc;
}

// The model repeats the names and host of the working configuration but has its own objects, so a
// change made to one side only is noticed.
class MergeTest : public ZoneServerDocTest {
  protected:
    void SetUp() override {
        ZoneServerDocTest::SetUp();
        auto* ms = new StorageServer(u"A");
        ms->SetHost(u"nvr-a");
        merge_host.model.AddStorageServer(ms);
        auto* ml = new Location(u"Lobby");
        ml->AddZone(new Zone(u"Door"));
        merge_host.model.AddLocation(ml);
    }
    RecordingMergeHost merge_host;
};

TEST_F(MergeTest, NewCameraServerJoinsWorkingCopyAndModelOnce) {
    auto reply = CamsvrReply();
    EXPECT_EQ(CFG_MergeCameraServers(config, doc, merge_host, *a, *reply, true), 1);
    ASSERT_EQ(a->GetCameraServers().size(), 1u);
    const CameraServer* cs = a->GetCameraServers()[0];
    EXPECT_EQ(cs->GetCameraCount(), 2);
    // The second camera in the reply has id 0x100 + 1, which becomes its storage id.
    EXPECT_EQ(cs->GetCameras()[1]->GetStorageId(), 0x101u);
    EXPECT_EQ(cs->GetCameras()[1]->GetDriveLetter(), 'D');
    EXPECT_EQ(zone->GetMembers().size(), 2u);
    const StorageServer* ms = merge_host.model.GetStorageServers()[0];
    ASSERT_EQ(ms->GetCameraServers().size(), 1u);
    EXPECT_EQ(merge_host.model.GetLocations()[0]->GetZones()[0]->GetMembers().size(), 2u);
    EXPECT_EQ(merge_host.saves, 1);
    // After the save the model does not count as changed.
    EXPECT_FALSE(merge_host.changed);
    // The same reply again changes nothing and saves nothing.
    EXPECT_EQ(CFG_MergeCameraServers(config, doc, merge_host, *a, *reply, true), 1);
    EXPECT_EQ(a->GetCameraServers().size(), 1u);
    EXPECT_EQ(merge_host.saves, 1);
    // Two thumbnails for two cameras, counted over both merges.
    EXPECT_EQ(merge_host.thumbnails, 2);
    // Unreported: removed from both.
    NvrDocumentPtr empty(nvrxml_alloc_document());
    // A camera server document with a count of zero means that the storage server has none, so the
    // merge removes what it had added before.
    empty->type = NVR_DOC_CAMSVR;
    EXPECT_EQ(CFG_MergeCameraServers(config, doc, merge_host, *a, *empty, true), 1);
    EXPECT_TRUE(a->GetCameraServers().empty());
    EXPECT_TRUE(ms->GetCameraServers().empty());
    EXPECT_TRUE(zone->GetMembers().empty());
    EXPECT_EQ(merge_host.saves, 2);
}

// The number 4 lies beyond this type of camera server and -1 below it. Such a camera is skipped
// and the rest of the reply still applies, which leaves one camera here.
TEST_F(MergeTest, CameraNumbersOutsideTheServerAreIgnored) {
    auto reply = CamsvrReply(4);
    EXPECT_EQ(CFG_MergeCameraServers(config, doc, merge_host, *a, *reply, true), 1);
    ASSERT_EQ(a->GetCameraServers().size(), 1u);
    EXPECT_EQ(a->GetCameraServers()[0]->GetCameraCount(), 1);
    auto negative = CamsvrReply(-1);
    negative->camsvrs[0].camera_count = 65;  // a broken count is bounded too
    EXPECT_EQ(CFG_MergeCameraServers(config, doc, merge_host, *a, *negative, true), 1);
}

TEST_F(MergeTest, PendingEditAndPendingAddSurviveTheReply) {
    CameraServer* edited = Existing(a, u"127.0.0.8");
    edited->SetName(u"typed");
    doc.QueueEdit(edited, u"127.0.0.8", u"80");
    auto reply = CamsvrReply();
    ASSERT_EQ(CFG_MergeCameraServers(config, doc, merge_host, *a, *reply, true), 1);
    EXPECT_EQ(edited->GetType(), NVR_CAMSVR_TYPE_KX_R1) << "the reply does not overwrite a pending edit";
    CameraServer* added = doc.AddCameraServer(u"", u"80", u"");
    added->SetRecordingHost(u"10.9.9.9");
    ASSERT_EQ(CFG_MergeCameraServers(config, doc, merge_host, *a, *reply, true), 1);
    EXPECT_NE(std::find(a->GetCameraServers().begin(), a->GetCameraServers().end(), added),
              a->GetCameraServers().end());
}

// The location has no zone to place new cameras in, so the merge returns 0 and leaves the storage
// server as it was.
TEST_F(MergeTest, WithoutAnyZoneNothingIsApplied) {
    ConfigSystem bare;
    auto* s = new StorageServer(u"S");
    bare.AddStorageServer(s);
    bare.AddLocation(new Location(u"Empty"));
    CCFG_PS_CS_SC_ZoneServerDoc d(bare, host);
    auto reply = CamsvrReply();
    EXPECT_EQ(CFG_MergeCameraServers(bare, d, merge_host, *s, *reply, true), 0);
    EXPECT_TRUE(s->GetCameraServers().empty());
}

// A first merge creates the cameras that the later states refer to by storage id.
TEST_F(MergeTest, GeneralAndCameraStates) {
    auto reply = CamsvrReply();
    ASSERT_EQ(CFG_MergeCameraServers(config, doc, merge_host, *a, *reply, true), 1);
    NvrDocumentPtr general(nvrxml_alloc_document());
    general->general.sscver = 200;
    platform::text::copy_utf16(general->general.name_en, 101, u"Recorder");
    general->general.drive_count = 2;
    general->general.drives[0].path[0] = u'C';
    general->general.drives[1].path[0] = u'D';
    general->general.drives[1].flags = kNvrDrivePrimary;
    CFG_ApplyGeneral(merge_host, *a, general->general);
    EXPECT_EQ(a->GetName(), u"Recorder");
    EXPECT_EQ(a->GetVersion(), 200);
    ASSERT_EQ(a->GetDriveStats().size(), 2u);
    EXPECT_EQ(a->GetDriveStats()[1]->GetDriveLetter(), 'D');
    EXPECT_TRUE(a->GetDriveStats()[1]->IsPrimary());
    EXPECT_EQ(merge_host.master, u"old") << "only a loopback server renames the master";

    NvrDocumentPtr states(nvrxml_alloc_document());
    states->type = NVR_DOC_CAMERA;
    states->camera_count = 2;
    // Id 0x101 belongs to the second camera, so the checks below look at index 1, and index 0
    // shows a camera that the reply does not mention.
    states->cameras[0].id = 0x101;
    states->cameras[0].state.status = NVR_CAMERA_RECORDING;
    states->cameras[0].state.rec_rate = 1.25;
    states->cameras[1].id = 0x999;  // no such camera
    CFG_ApplyCameraStates(merge_host, *a, *states);
    const Camera* cam = a->GetCameraServers()[0]->GetCameras()[1];
    EXPECT_EQ(cam->GetRecordingStats().GetState(), 4);
    EXPECT_FLOAT_EQ(cam->GetRecordingStats().GetValue9(), 1.25f);
    EXPECT_EQ(a->GetCameraServers()[0]->GetCameras()[0]->GetRecordingStats().GetState(), 1);
    // One notice for the whole reply, although it lists two cameras.
    EXPECT_EQ(merge_host.states, 1);
}

}  // namespace
