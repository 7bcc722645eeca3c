// The schedule document's queues and send loop against a recording page and view, and the
// margin layout's arithmetic.
#include "nvr/viewer/config/schedules/schedule_doc.h"

#include <gtest/gtest.h>

#include "nvr/viewer/config/schedules/schedule_documents.h"
#include "nvr/viewer/config/schedules/schedule_margin_layout.h"
#include "nvr/viewer/config/tests/schedule_model_fixture.h"
#include "nvr/viewer/config/view/admin_reply_message.h"
#include "nvr/viewer/model/admin/admin_client.h"
#include "nvr/viewer/model/schedules/camera_schedule.h"

namespace {

using schedule_testing::ScheduleModel;

// What a test needs of one accepted request, copied out of its document so that no check depends
// on the document living on. Only the document's first camera is looked at.
struct SentRequest {
    std::string action;
    ScheduleRequest which;
    uint64_t cameraId;
    std::vector<std::u16string> days;
};

// Records what the document asks of the page and the view, in one event list.
struct RecordingHost : ScheduleDocHost, ScheduleViewLink {
    std::vector<SentRequest> sent;
    std::vector<std::string> events;
    // Makes QueueScheduleRequest return false, as a connection that does not take the request
    // would.
    bool refuse = false;

    int32_t GetServerVersion() const override { return 200; }
    void SetModified() override { events.push_back("modified"); }
    bool QueueScheduleRequest(StorageServer&, const char* action, NvrDocumentPtr doc,
                              ScheduleRequest which) override {
        // A refused request leaves an event but no entry in sent, so the size of sent counts
        // accepted requests only.
        if (refuse) {
            events.push_back("refused");
            return false;
        }
        SentRequest r{action, which, doc->cameras[0].id, {}};
        // The days form a linked list; a camera without days gives an empty vector.
        for (const NvrDay* d = doc->cameras[0].days; d; d = d->next) r.days.emplace_back(d->name);
        sent.push_back(r);
        events.push_back(std::string("send ") + action);
        return true;
    }
    void ShowScheduleError(const ScheduleChangeEntry&, const std::u16string& dayText, int32_t kind,
                           int32_t value) override {
        // The text is narrowed character by character, which is enough for the plain English day
        // names used here. A failure on Monday with kind 1 and value 0 reads "error Monday 1/0".
        events.push_back("error " + std::string(dayText.begin(), dayText.end()) + " " + std::to_string(kind) +
                         "/" + std::to_string(value));
    }
    void ResetWaitEvent() override { events.push_back("reset"); }
    void PostRefreshPages() override { events.push_back("3328"); }
    void PostCloseWait() override { events.push_back("3330"); }

    // Matches the whole event text, so errors of differing days or kinds must be counted by their
    // prefix instead.
    int Count(const std::string& event) const { return int(std::count(events.begin(), events.end(), event)); }
};

class ScheduleDocTest : public ::testing::Test {
  protected:
    // Puts the item into the camera's schedule without telling the document; each test marks the
    // change itself.
    ScheduleItem* AddItem(Camera& camera, int32_t days) {
        auto* item = new ScheduleItem(camera.GetSchedule());
        item->SetWeekdays(days);
        camera.GetSchedule()->AddItem(item);
        return item;
    }

    ScheduleModel model_;
    // Receives the configuration when a save succeeds. It starts without storage servers, so
    // finding some in it proves a commit.
    ConfigSystem master_;
    RecordingHost host_;
    // One host plays both the page and the view, which puts the calls to both into a single
    // ordered event list. The document refers to the members above and must stay declared after
    // them, so that it is built last and destroyed first.
    CCFG_PS_RS_SC_ScheduleDoc doc_{host_, host_, model_.config, &master_};
};

TEST_F(ScheduleDocTest, OneRequestPerCameraInFirstChangeOrderThenCommit) {
    Camera& a = *model_.cameras[0];
    Camera& b = *model_.cameras[1];
    Camera& c = *model_.cameras[2];
    ScheduleItem* monday = AddItem(a, 0x1);
    doc_.MarkCameraChanged(c.GetPointer(), *AddItem(c, 0x10));
    // A mark reads the item's weekdays at that moment, so a move needs one mark before the change
    // and one after it. The two merge into camera a's entry as 0x1 | 0x2 = 0x3, and the entry
    // keeps its place behind camera c.
    doc_.MarkCameraChanged(a.GetPointer(), *monday);  // a Monday item moved to Tuesday
    monday->SetWeekdays(0x2);
    doc_.MarkCameraChanged(a.GetPointer(), *monday);
    doc_.MarkCameraChanged(b.GetPointer(), *AddItem(b, 0x40));
    ASSERT_EQ(doc_.GetEditQueue().size(), 3u);
    EXPECT_EQ(doc_.GetEditQueue()[1].days, 0x3);
    EXPECT_TRUE(doc_.HasChangesForServer(*model_.server));
    EXPECT_FALSE(doc_.HasChangesForServer(*model_.other));

    doc_.SendNextChange();
    // One start and one reply per request bring the save to its end. The requests went out in the
    // order c, a, b, in which the cameras were first marked, not by their ids.
    for (int i = 0; i < 3; ++i) doc_.HandleChangeReply(ScheduleRequest::kChange, false, ADMIN_DONE, 0);
    ASSERT_EQ(host_.sent.size(), 3u);
    EXPECT_EQ(host_.sent[0].cameraId, 0x103u);
    EXPECT_EQ(host_.sent[1].cameraId, 0x101u);
    EXPECT_EQ(host_.sent[1].days, (std::vector<std::u16string>{u"Monday", u"Tuesday"}));
    EXPECT_EQ(host_.sent[2].cameraId, 0x102u);
    EXPECT_EQ(host_.sent[2].action, "edit");
    EXPECT_EQ(host_.Count("3330"), 1);
    EXPECT_EQ(host_.events.back(), "3330");
    // A save without failures closes the wait but asks for no refresh.
    EXPECT_EQ(host_.Count("3328"), 0);
    EXPECT_EQ(master_.GetStorageServers().size(), 2u);  // committed
    // A reply nobody waits for any more changes nothing.
    doc_.HandleChangeReply(ScheduleRequest::kChange, false, ADMIN_DONE, 0);
    EXPECT_EQ(host_.Count("3330"), 1);
}

// Every failure becomes a failed change at once or at its reply; the save goes on and ends
// with one refresh and one 3330, nothing committed.
TEST_F(ScheduleDocTest, FailuresEndTheSaveOnce) {
    // The kind and value are what the reply carries, and errors is the number of failures shown to
    // the user. The save has two changes, one edit and one deletion, hence 2 where each is
    // reported.
    struct Case {
        const char* name;
        bool refuse;
        bool closing;
        int32_t kind;
        int32_t value;
        int errors;
    };
    const Case cases[] = {
        {"refused by the connection", true, false, 0, 0, 2},
        {"engine result 12", false, false, ADMIN_REFUSED, 12, 2},
        {"kind 1 (not sent)", false, false, ADMIN_NOT_SENT, 0, 2},
        {"connection closed", false, true, ADMIN_DONE, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScheduleModel model;
        ConfigSystem master;
        RecordingHost host;
        host.refuse = c.refuse;
        // Each case builds its own model, host and document, since events and queues left by one
        // case would spoil the counts of the next.
        CCFG_PS_RS_SC_ScheduleDoc doc(host, host, model.config, &master);
        doc.MarkCameraChanged(model.cameras[0]->GetPointer(), *AddItem(*model.cameras[0], 0x1));
        doc.MarkSpecialDayDeleted(model.cameras[1]->GetPointer(), u"Holiday");
        doc.SendNextChange();
        // A refused request gets no reply, so SendNextChange alone must run through both changes
        // and finish the save. In the other cases the two replies do that, the edit's before the
        // deletion's.
        if (!c.refuse) {
            // As the page's handlers get them: posted records of the connection.
            auto* record = new Admin_ServerRecord(model.server);
            // A closing record makes the reply a failure although its kind is ADMIN_DONE. Nothing
            // is shown for it, yet the refresh still comes and nothing is committed.
            if (c.closing) record->SetClosing();
            doc.HandleChangeReply(ScheduleRequest::kChange,
                                  AdminReplyMessage(record, nullptr, c.kind, c.value, nullptr));
            doc.HandleChangeReply(ScheduleRequest::kDelete,
                                  AdminReplyMessage(record, nullptr, c.kind, c.value, nullptr));
            // Gives up the test's own reference, only after both messages have used the record.
            record->Release();
        }
        int errors = 0;
        // The comparison adds 1 for each event that begins with "error ".
        for (const std::string& e : host.events) errors += e.rfind("error ", 0) == 0;
        EXPECT_EQ(errors, c.errors);
        // A refusal has no reply to take a kind from and is reported as kind 1 with value 0. The
        // engine's result 12 comes through as the value.
        if (c.errors)
            EXPECT_EQ(host.Count("error Monday " + std::to_string(c.refuse ? 1 : c.kind) + "/" +
                                 std::to_string(c.value)),
                      1);
        EXPECT_EQ(host.Count("3328"), 1);
        EXPECT_EQ(host.Count("3330"), 1);
        EXPECT_EQ(host.events.back(), "3330");
        EXPECT_TRUE(master.GetStorageServers().empty());
        // Failed changes do not stay queued for a later save.
        EXPECT_TRUE(doc.GetEditQueue().empty());
        EXPECT_TRUE(doc.GetDeleteQueue().empty());
    }
}

TEST_F(ScheduleDocTest, CamerasGoneOrWithoutServerAndEmptyNamedDays) {
    // A day whose name is empty (a reply may create one) never takes a weekday change.
    model_.server->AddSpecialSchedule(new SpecialSchedule(u""));
    Camera& a = *model_.cameras[0];
    doc_.MarkCameraChanged(a.GetPointer(), *AddItem(a, 0x1));
    // A camera deleted meanwhile is dropped without a request.
    Camera gone;
    // An item outside any schedule still has weekdays, and those are all a mark needs for a
    // weekday change.
    ScheduleItem loose;
    loose.SetWeekdays(0x1);
    doc_.MarkCameraChanged(gone.GetPointer(), loose);
    doc_.SendNextChange();
    ASSERT_EQ(host_.sent.size(), 1u);
    EXPECT_EQ(host_.sent[0].days, (std::vector<std::u16string>{u"Monday"}));
    doc_.HandleChangeReply(ScheduleRequest::kChange, false, ADMIN_DONE, 0);
    EXPECT_EQ(host_.sent.size(), 1u);
    EXPECT_EQ(host_.Count("3330"), 1);
    // Dropping a camera that is not in the configuration is no failure: no refresh follows and the
    // save ends normally.
    EXPECT_EQ(host_.Count("3328"), 0);

    // A camera whose camera server belongs to no storage server fails at once.
    auto* looseServer = new CameraServer(u"Loose", u"192.0.2.9", NVR_CAMSVR_TYPE_KX_R3);
    // The configuration knows this camera server, so its camera is not dropped as a deleted one,
    // but there is no storage server to send the request to.
    model_.config.AddCameraServer(looseServer);
    auto* orphan = new Camera(u"Orphan", u"", 1, looseServer);
    looseServer->AddCamera(orphan);
    doc_.MarkCameraChanged(orphan->GetPointer(), loose);
    doc_.SendNextChange();
    EXPECT_EQ(host_.sent.size(), 1u);
    // Reported like a refusal by the connection, kind 1 and value 0, with no request sent. The
    // 3330 below is the second because the save above already posted one.
    EXPECT_EQ(host_.Count("error Monday 1/0"), 1);
    EXPECT_EQ(host_.Count("3328"), 1);
    EXPECT_EQ(host_.Count("3330"), 2);
}

TEST_F(ScheduleDocTest, QueuesMoveAndClear) {
    ScheduleModel otherModel;
    RecordingHost otherHost;
    // Works on the same configuration as doc_, since the changes it hands over name cameras of
    // model_. It has no configuration to commit to and is never asked to save.
    CCFG_PS_RS_SC_ScheduleDoc other(otherHost, otherHost, model_.config, nullptr);
    ScheduleItem tuesday;
    tuesday.SetWeekdays(0x2);
    doc_.MarkCameraChanged(model_.cameras[0]->GetPointer(), tuesday);
    other.MarkCameraChanged(model_.cameras[1]->GetPointer(), tuesday);
    other.MarkSpecialDayDeleted(model_.cameras[1]->GetPointer(), u"Holiday");
    // The same day of the same camera is queued for deletion once, so doc_ ends up with one entry.
    other.MarkSpecialDayDeleted(model_.cameras[1]->GetPointer(), u"Holiday");
    // The changes are moved, not copied: doc_ adds them behind its own, and the other document's
    // queues are left empty.
    doc_.TakeChanges(other);
    EXPECT_EQ(doc_.GetEditQueue().size(), 2u);
    EXPECT_EQ(doc_.GetDeleteQueue().size(), 1u);
    EXPECT_TRUE(other.GetEditQueue().empty());
    EXPECT_TRUE(other.GetDeleteQueue().empty());
    ScheduleItem none;
    doc_.MarkCameraChanged(model_.cameras[2]->GetPointer(), none);  // no days: nothing
    EXPECT_EQ(doc_.GetEditQueue().size(), 2u);
    // An item of a special day's schedule queues that day, once per camera.
    auto* holiday = new SpecialSchedule(u"Holiday");
    model_.server->AddSpecialSchedule(holiday);
    auto* special = new SpecialCameraSchedule(model_.cameras[2]->GetPointer());
    holiday->AddCameraSchedule(special);
    // The item has no weekdays and would be ignored like the one above; its schedule makes it a
    // change of the day Holiday.
    ScheduleItem specialItem(special);
    doc_.MarkCameraChanged(model_.cameras[2]->GetPointer(), specialItem);
    doc_.MarkCameraChanged(model_.cameras[2]->GetPointer(), specialItem);
    ASSERT_EQ(doc_.GetEditQueue().size(), 3u);
    EXPECT_EQ(doc_.GetEditQueue()[2].name, u"Holiday");
    EXPECT_EQ(doc_.GetEditQueue()[2].special, holiday);
    doc_.SetSpecialSchedule(holiday);
    // Setting the storage server drops the chosen special schedule, even when that schedule
    // belongs to the same server.
    doc_.SetStorageServer(model_.server);
    EXPECT_EQ(doc_.GetSpecialSchedule(), nullptr);
    doc_.ClearChanges();
    EXPECT_TRUE(doc_.GetEditQueue().empty());
    EXPECT_TRUE(doc_.GetDeleteQueue().empty());
}

TEST_F(ScheduleDocTest, AddAndEditThroughTheDialog) {
    std::vector<ScheduleItemDialogRequest> shown;
    bool accept = true;
    // Stands in for the dialog: it keeps a copy of each request and, when editing, moves the item
    // to Wednesday (0x4). Later checks read only the editing flag and the existing item from the
    // copies.
    doc_.SetItemDialogRunner([&](const ScheduleItemDialogRequest& r, bool& modified) {
        shown.push_back(r);
        if (r.editing) r.item->SetWeekdays(0x4);
        modified = true;
        return accept;
    });
    // Two cameras, one of a Sony camera server: only its member loses the stream kind.
    auto* sony = new CameraServer(u"Sony", u"192.0.2.3", NVR_CAMSVR_TYPE_SNC_P5);
    model_.server->AddCameraServer(sony);
    auto* sonyCamera = new Camera(u"S", u"", 1, sony);
    sony->AddCamera(sonyCamera);
    Camera& a = *model_.cameras[0];
    // For several cameras the result is a group item that the caller must free. For a single
    // camera, further down, it is a plain ScheduleItem, which the test does not free.
    std::unique_ptr<AbstractScheduleItem> group(
        doc_.AddScheduleItems({&a, sonyCamera}, false, 0x1, 800, 900, false));
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->GetBaseRecording(), 1);
    ASSERT_EQ(a.GetSchedule()->GetItems().size(), 1u);
    EXPECT_EQ(a.GetSchedule()->GetItems()[0]->GetResolution(), ScheduleItem().GetResolution());
    ASSERT_EQ(sonyCamera->GetSchedule()->GetItems().size(), 1u);
    // The Sony camera's item gets -1, while the other camera's keeps the default of a new item:
    // the group does not force one value on its members.
    EXPECT_EQ(sonyCamera->GetSchedule()->GetItems()[0]->GetResolution(), -1);
    // Each camera has its own queue entry, but the page is told of the modification once.
    EXPECT_EQ(doc_.GetEditQueue().size(), 2u);
    EXPECT_EQ(host_.Count("modified"), 1);

    ScheduleItem& item = *a.GetSchedule()->GetItems()[0];
    EXPECT_TRUE(doc_.EditScheduleItem(item, false));
    EXPECT_EQ(item.GetWeekdays(), 0x4);
    // The document marks the item before and after the dialog, so 0x1 and 0x4 merge to 0x5 in the
    // entry the add had made.
    EXPECT_EQ(doc_.GetEditQueue()[0].days, 0x5);  // the old day and the new
    EXPECT_TRUE(shown.back().editing);
    EXPECT_EQ(shown.back().existing, &item);

    // While an editor runs, a second edit is refused at once.
    doc_.SetItemDialogRunner([&](const ScheduleItemDialogRequest&, bool& modified) {
        EXPECT_TRUE(doc_.IsEditorOpen());
        EXPECT_FALSE(doc_.EditScheduleItem(item, false));
        // Accepting the dialog without a modification is not an edit, so the outer call returns
        // false as well.
        modified = false;
        return true;
    });
    EXPECT_FALSE(doc_.EditScheduleItem(item, false));
    // The open state ends with the dialog, also when nothing was changed; otherwise later edits
    // would be refused.
    EXPECT_FALSE(doc_.IsEditorOpen());

    // With the fit flag the new item's span keeps out of the camera's other items.
    Camera& b = *model_.cameras[1];
    ScheduleItem* early = AddItem(b, 0x1);
    early->SetStart(800);
    early->SetEnd(1000);
    // Accepts the item just as it is offered, so the span checked below is the one the document
    // fitted.
    doc_.SetItemDialogRunner([](const ScheduleItemDialogRequest&, bool&) { return true; });
    // The wanted span 09:00 to 11:00 overlaps the item from 08:00 to 10:00, so its start moves to
    // 1000 and its end stays at 1100.
    auto* fitted = dynamic_cast<ScheduleItem*>(doc_.AddScheduleItems({&b}, false, 0x1, 900, 1100, true));
    ASSERT_NE(fitted, nullptr);
    EXPECT_EQ(fitted->GetStart(), 1000);
    EXPECT_EQ(fitted->GetEnd(), 1100);

    // A cancelled dialog returns null and leaves the camera's schedule with the one item it had.
    doc_.SetItemDialogRunner([](const ScheduleItemDialogRequest&, bool&) { return false; });
    EXPECT_EQ(doc_.AddScheduleItems({&a}, false, 0x10, -1, -1, false), nullptr);
    EXPECT_EQ(a.GetSchedule()->GetItems().size(), 1u);
}

// ---- margin layout ---------------------------------------------------------------------------

TEST(ScheduleMarginLayout, LocationExampleAndRanges) {
    ScheduleModel model(3);
    auto* location = new Location(u"Site");
    auto* first = new Zone(u"Gate");
    first->Add(model.cameras[0]->GetPointer());
    first->Add(model.foreign->GetPointer());  // another storage server's: no room
    first->Add(model.cameras[1]->GetPointer());
    auto* second = new Zone(u"Yard");
    second->Add(model.foreign->GetPointer());
    location->AddZone(first);
    location->AddZone(second);
    model.config.AddLocation(location);
    const MarginLayout layout = CFG_LayoutScheduleMargin(model.config, model.server, 0);
    EXPECT_EQ(layout.GetCameraRowTop(model.cameras[0]), 52);
    // The row tops 52 and 84 are 32 apart, with no gap for the foreign camera between the two in
    // the zone.
    EXPECT_EQ(layout.GetCameraRowTop(model.cameras[1]), 84);
    // This camera belongs to the right storage server but to no zone, so it has no row.
    EXPECT_EQ(layout.GetCameraRowTop(model.cameras[2]), -1);
    EXPECT_EQ(layout.GetCameraRowTop(model.foreign), -1);
    EXPECT_EQ(layout.GetCameraRowTop(nullptr), 182);
    std::vector<int32_t> pictures;
    for (const MarginRow& r : layout.rows) pictures.push_back(r.picture);
    EXPECT_EQ(pictures, (std::vector<int32_t>{0, 4, 10, 5, 11, 6, 1, 4, 9, 2}));

    // The first range ends one pixel above the first camera row at 52, and the second covers just
    // that one pixel.
    const std::pair<int32_t, int32_t> ranges[] = {{0, 51}, {52, 52}, {80, 90}, {113, 200}, {0, 200}};
    for (auto [y1, y2] : ranges) {
        std::vector<const Camera*> forward, backward;
        layout.GetCamerasInRange(y1, y2, forward);
        // The two ends may come in either order, as when a band is drawn upwards, and the cameras
        // are still listed from top to bottom.
        layout.GetCamerasInRange(y2, y1, backward);
        EXPECT_EQ(forward, backward) << y1 << ".." << y2;
    }
    std::vector<const Camera*> both;
    layout.GetCamerasInRange(200, 0, both);
    EXPECT_EQ(both, (std::vector<const Camera*>{model.cameras[0], model.cameras[1]}));
    std::vector<const Camera*> none;
    layout.GetCamerasInRange(0, 51, none);
    EXPECT_TRUE(none.empty());

    // The document's zone question follows the same rule.
    RecordingHost host;
    CCFG_PS_RS_SC_ScheduleDoc doc(host, host, model.config, nullptr);
    doc.SetStorageServer(model.server);
    EXPECT_TRUE(doc.HasLaterCameraInZone(*first, model.cameras[0]));
    EXPECT_FALSE(doc.HasLaterCameraInZone(*first, model.cameras[1]));
    // Null asks whether the zone has a camera of this storage server at all; the second zone holds
    // only a foreign one.
    EXPECT_TRUE(doc.HasLaterCameraInZone(*first, nullptr));
    EXPECT_FALSE(doc.HasLaterCameraInZone(*second, nullptr));
}

TEST(ScheduleMarginLayout, LocationWithoutZonesAndScrollSteps) {
    ScheduleModel model(1);
    model.config.AddLocation(new Location(u"Empty"));
    // A location without zones still takes up height.
    EXPECT_EQ(CFG_LayoutScheduleMargin(model.config, model.server, 0).total, 27 + 24 + 7);
    EXPECT_EQ(CFG_ComputeScrollSteps(100, 50), (CFG_ScrollSteps{10, 7, 1, 1}));
    EXPECT_EQ(CFG_ComputeScrollSteps(1, 0), (CFG_ScrollSteps{1, 0, 1, 0}));
    // The first and third steps are a tenth and a hundredth of the first argument's size, its sign
    // dropped: 2304 gives 230 and 23. They do not fall below 1, as the line above shows, whereas a
    // second argument of 0 gives steps of 0.
    EXPECT_EQ(CFG_ComputeScrollSteps(-2304, 99), (CFG_ScrollSteps{230, 11, 23, 1}));
}

}  // namespace
