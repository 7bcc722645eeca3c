// The schedule road against a whole storage server: changes of two cameras queued by the
// schedule document and saved by its send loop over the administration client, one
// "RE_Set.fcgi" at a time; Apache's access log, the engine's cameras.cfg (xmllint) and a
// fresh "scheddetails" applied to a new model tell what the engine took. Failures (a day the
// engine does not have, Apache stopped in the middle of a save) end the save with one refresh
// and one 3330, nothing committed. The motion dialog's region saved the same way is the one the
// engine detects motion in (the camera filming a rectangle in its left half).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>

#include <QComboBox>
#include <QLineEdit>
#include <QSlider>
#include <QTest>

#include "deploy/testing/recorded_media.h"
#include "deploy/testing/storage_server.h"
#include "nvr/lib/recording/document/reader.h"
#include "nvr/viewer/config/motion/qt/area_selector.h"
#include "nvr/viewer/config/motion/qt/motion_detection_settings_dlg.h"
#include "nvr/viewer/camera/kxc_camera_object.h"
#include "nvr/viewer/config/scheduleitem/qt/schedule_item_dlg.h"
#include "nvr/viewer/config/schedules/schedule_doc.h"
#include "nvr/viewer/config/schedules/schedule_documents.h"
#include "nvr/viewer/model/admin/admin_client.h"
#include "nvr/viewer/model/config/config_system.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/schedules/camera_schedule.h"
#include "nvr/viewer/model/schedules/schedule_dates.h"
#include "nvr/viewer/model/servers/camera_server.h"
#include "nvr/viewer/model/servers/storage_server.h"
#include "platform-qt/testing/event_pump.h"
#include "platform/testing/tools.h"
#include "platform/text/utf.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr uint64_t kYardId = 0x7F00000700000002ull;
const CFG_TourSpeeds kSpeeds{500, 1000, 1500, 2000, 2500, 3000, 3500, 4000};

// The storage server's model as a fetch leaves it: two cameras with their storage ids.
struct RoadModel {
    ConfigSystem config;
    StorageServer* server = new StorageServer(u"Main");
    Camera* gate = nullptr;
    Camera* yard = nullptr;
    RoadModel(uint64_t gateId) {
        server->CreateWeekdaySchedules();
        config.AddStorageServer(server);
        auto* cs = new CameraServer(u"Hall", u"127.0.0.7", NVR_CAMSVR_TYPE_KX_R1);
        server->AddCameraServer(cs);
        gate = new Camera(u"Gate", u"", 1, cs);
        gate->SetStorageId(gateId);
        cs->AddCamera(gate);
        yard = new Camera(u"Yard", u"", 2, cs);
        yard->SetStorageId(kYardId);
        cs->AddCamera(yard);
    }
};

struct Reply {
    ScheduleRequest which;
    int32_t kind;
    int32_t value;
};

// The page and the view of the road: requests go over a real administration connection; its
// replies wait in a queue the test hands to the document, as the page's posted messages would.
class RoadHost : public ScheduleDocHost, public ScheduleViewLink {
  public:
    explicit RoadHost(Admin_Connect& connection) : connection_(connection) {}

    int32_t GetServerVersion() const override { return 0; }
    void SetModified() override {}
    bool QueueScheduleRequest(StorageServer&, const char* action, NvrDocumentPtr doc,
                              ScheduleRequest which) override {
        sent_cameras.push_back(doc->cameras[0].id);
        auto* pending =
            new Pending{this, which, new Admin_Request("RE_Set.fcgi", action, &connection_, doc.release())};
        pending->request->SetCallback(&RoadHost::Done, pending, nullptr);
        if (connection_.ac_Queue(pending->request)) return true;
        delete pending->request;
        delete pending;
        return false;
    }
    void ShowScheduleError(const ScheduleChangeEntry& entry, const std::u16string&, int32_t kind,
                           int32_t value) override {
        errors.push_back(
            {entry.name.empty() ? ScheduleRequest::kChange : ScheduleRequest::kDelete, kind, value});
    }
    void ResetWaitEvent() override {}
    void PostRefreshPages() override { ++refreshes; }
    void PostCloseWait() override { ++closes; }

    // Hands replies to the document until the save has ended (3330); false at the bound.
    bool RunSave(CCFG_PS_RS_SC_ScheduleDoc& doc, const std::function<void()>& afterFirstReply = {}) {
        const int closesBefore = closes;
        doc.SendNextChange();
        bool first = true;
        while (closes == closesBefore) {
            std::unique_lock lock(mutex_);
            if (!cv_.wait_for(lock, 120s, [&] { return !replies_.empty(); })) return false;
            const Reply r = replies_.front();
            replies_.pop_front();
            lock.unlock();
            if (first && afterFirstReply) afterFirstReply();
            first = false;
            doc.HandleChangeReply(r.which, false, r.kind, r.value);
        }
        return true;
    }

    std::vector<uint64_t> sent_cameras;
    std::vector<Reply> errors;
    int refreshes = 0;
    int closes = 0;

  private:
    struct Pending {
        RoadHost* host;
        ScheduleRequest which;
        Admin_Request* request;
    };
    // The connection's worker: the reply waits for the test's thread; the request goes.
    static int Done(Admin_Connect*, void* context, void*, int32_t kind, int32_t value, NvrDocument*) {
        auto* pending = static_cast<Pending*>(context);
        RoadHost* host = pending->host;
        {
            std::lock_guard lock(host->mutex_);
            host->replies_.push_back({pending->which, kind, value});
        }
        host->cv_.notify_all();
        delete pending->request;
        delete pending;
        return 0;
    }

    Admin_Connect& connection_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Reply> replies_;
};

class ScheduleRoadE2e : public nvr::e2e::StorageServerFixture {
  protected:
    // The storage server with a second camera, and the admin's connection to it; false when
    // the test cannot go on.
    // `scene`: the camera films a still background with a rectangle going up and down in its
    // left half.
    bool Start(bool scene = false, camsim::Family family = camsim::Family::Classic) {
        nvr::e2e::StorageServerOptions options;
        options.profile.family = family;
        if (family == camsim::Family::KxR6) options.profile.model = "KX-R6";
        options.profile.cameras.resize(2);
        if (scene) {
            options.profile.md.enabled = true;
            options.profile.md.counter = false;
            options.profile.md.objects = {camsim::SceneObject{64, 64, 160, 160, 0, 8, -1}};
        }
        options.more_cameras = {{kYardId, u"Yard", 0}};
        options.start_access_engine = false;
        if (!start_server(options)) return false;
        server_ = &server();
        // As after a login to this server: loopback servers are reached at the master's address
        // (an earlier test's master is not this one).
        const std::string port = std::to_string(server().apache().port());
        Admin_Mgr::am_GetInstance()->am_SetMasterHost(u"127.0.0.1");
        Admin_Mgr::am_GetInstance()->am_SetMasterPort(std::u16string(port.begin(), port.end()));
        connection_ = std::make_unique<Admin_Connect>(model_.server, u"127.0.0.1", server().apache().port(),
                                                      Admin_Options{});
        connection_->GetServerRecord()->SetLogin(u"admin", u"admin-pw");
        return true;
    }
    void TearDown() override {
        connection_.reset();
        Admin_Mgr::am_GetInstance()->am_SetMasterHost(u"");
        Admin_Mgr::am_GetInstance()->am_SetMasterPort(u"");
        StorageServerFixture::TearDown();
    }

    // "scheddetails" applied to `model`.
    void Fetch(RoadModel& model) {
        const nvr::e2e::EngineReply reply =
            server_->re_request("RE_Get.fcgi?action=scheddetails", nvr::e2e::kStorageAdmin);
        ASSERT_EQ(reply.status, 200) << reply.body;
        NvrDocumentPtr doc(nvrxml_load_memory(reply.body.data(), reply.body.size(), nullptr));
        ASSERT_TRUE(doc);
        CFG_ApplyScheduleDocument(*model.server, *doc, kSpeeds);
    }
    std::string XPath(const std::string& expression) {
        const fs::path cfg = server_->root() / "conf" / "cameras.cfg";
        return platform::testing::run("xmllint --xpath \"" + expression + "\" " + cfg.string() + " 2>&1");
    }

    nvr::e2e::StorageServer* server_ = nullptr;
    RoadModel model_{nvr::e2e::StorageServerOptions{}.camera_id};
    ConfigSystem master_;
    std::unique_ptr<Admin_Connect> connection_;
};

ScheduleItem* NewItem(CameraSchedule* schedule, int32_t days, int32_t start, int32_t end) {
    auto* item = new ScheduleItem(schedule);
    item->SetWeekdays(days);
    item->SetStart(start);
    item->SetEnd(end);
    item->SetBaseRecording(1);
    return item;
}

TEST_F(ScheduleRoadE2e, SavedChangesAreWhatTheEngineKeeps) {
    NVR_REQUIRE_TOOL("xmllint");
    if (!Start()) return;
    Fetch(model_);
    RoadHost host(*connection_);
    CCFG_PS_RS_SC_ScheduleDoc doc(host, host, model_.config, &master_);
    const size_t editsBefore = server_->apache_requests({"RE_Set.fcgi?action=edit"});

    // Yard first: a Wednesday item recording on sensor 2 at a preset.
    ScheduleItem* wednesday = NewItem(model_.yard->GetSchedule(), 0x4, 100, 200);
    wednesday->SetSensorRecording(1);
    SensorEventSettings sensor;
    sensor.SetEnabled(1);
    sensor.SetPositionMode(CustomRecordSettings::kPresetPosition);
    sensor.SetPresetNumber(3);
    wednesday->SetSensorSettings(1, sensor);
    model_.yard->GetSchedule()->AddItem(wednesday);
    doc.MarkCameraChanged(model_.yard->GetPointer(), *wednesday);

    // Gate: a Monday item with a tour and motion in two areas, moved to Tuesday.
    ScheduleItem* moved = NewItem(model_.gate->GetSchedule(), 0x1, 300, 400);
    moved->SetControl(kTourSwitch, 1);
    moved->SetControl(kTourCount, 1);
    PresetTourEntry stop{2, {}, 3, 8, 10, 0};
    stop.SetName(u"Gate & <Door>");
    (void)moved->SetTourEntry(0, stop);
    moved->SetMotionRecording(1);
    MotionDetectionSettings md;
    md.SetPart(1);
    md.SetAreaCount(2);
    moved->SetMotionSettings(md);
    model_.gate->GetSchedule()->AddItem(moved);
    doc.MarkCameraChanged(model_.gate->GetPointer(), *moved);
    moved->SetWeekdays(0x2);
    doc.MarkCameraChanged(model_.gate->GetPointer(), *moved);

    // Yard again: a special day "Holiday".
    auto* holiday = new SpecialSchedule(u"Holiday");
    (void)holiday->AddDate(Date(2026, 12, 25));
    model_.server->AddSpecialSchedule(holiday);
    auto* special = new SpecialCameraSchedule(model_.yard->GetPointer());
    holiday->AddCameraSchedule(special);
    special->AddItem(NewItem(special, 1, 900, 1700));
    doc.SetSpecialSchedule(holiday);
    doc.MarkCameraChanged(model_.yard->GetPointer(), ScheduleItem(special));

    ASSERT_TRUE(host.RunSave(doc)) << server_->diagnostics();
    EXPECT_TRUE(host.errors.empty());
    EXPECT_EQ(host.closes, 1);
    EXPECT_EQ(host.refreshes, 0);
    EXPECT_EQ(master_.GetStorageServers().size(), 1u);  // committed
    // Yard's weekdays, Gate's Monday and Tuesday in one request, then Yard's special day.
    EXPECT_EQ(host.sent_cameras, (std::vector<uint64_t>{kYardId, model_.gate->GetStorageId(), kYardId}));
    EXPECT_EQ(server_->apache_requests({"RE_Set.fcgi?action=edit"}) - editsBefore, 3u);

    // The engine's file, read by xmllint.
    EXPECT_EQ(XPath("string(//ROUNDPRESETS[1])"), "2/Gate & <Door>/1500/8/10d0\n");
    EXPECT_EQ(XPath("count(//DAY[@name='Holiday'])"), "1\n");

    // A new model from a fresh fetch holds what was saved.
    RoadModel fresh(model_.gate->GetStorageId());
    Fetch(fresh);
    const ScheduleItem* tuesday = nullptr;
    for (const ScheduleItem* item : fresh.gate->GetSchedule()->GetItems()) {
        EXPECT_FALSE(item->GetStart() == 300 && (item->GetWeekdays() & 0x1)) << "the Monday item is gone";
        if (item->GetStart() == 300 && item->GetWeekdays() == 0x2) tuesday = item;
    }
    ASSERT_NE(tuesday, nullptr);
    EXPECT_EQ(tuesday->GetTourEntry(0)->Name(), u"Gate & <Door>");
    EXPECT_EQ(tuesday->GetTourEntry(0)->speed, 3);
    EXPECT_EQ(tuesday->GetMotionSettings().GetPart(), 1);
    EXPECT_EQ(tuesday->GetMotionSettings().GetAreaCount(), 4);
    EXPECT_EQ(tuesday->GetMotionSettings().GetDetectionArea(1).enabled, 1);
    EXPECT_EQ(tuesday->GetMotionSettings().GetDetectionArea(2).enabled, 0);
    const ScheduleItem* sensorItem = nullptr;
    for (const ScheduleItem* item : fresh.yard->GetSchedule()->GetItems())
        if (item->GetStart() == 100 && item->GetWeekdays() == 0x4) sensorItem = item;
    ASSERT_NE(sensorItem, nullptr);
    EXPECT_EQ(sensorItem->GetSensorSettings(1).GetEnabled(), 1);
    EXPECT_EQ(sensorItem->GetSensorSettings(1).GetPresetNumber(), 3);
    EXPECT_EQ(sensorItem->GetSensorSettings(0).GetEnabled(), 0);
    SpecialSchedule* fetched = fresh.server->FindSpecialSchedule(u"Holiday");
    ASSERT_NE(fetched, nullptr);
    ASSERT_EQ(fetched->GetDates().size(), 1u);
    EXPECT_TRUE(fetched->GetDates()[0]->Equals(Date(2026, 12, 25)));
    ASSERT_EQ(fetched->GetCameraSchedules().size(), 1u);
    EXPECT_EQ(fetched->GetCameraSchedules()[0]->GetCamera(), fresh.yard->GetPointer());
    EXPECT_EQ(fetched->GetCameraSchedules()[0]->GetItems()[0]->GetStart(), 900);
}

TEST_F(ScheduleRoadE2e, FailuresEndTheSaveWithOneRefresh) {
    if (!Start()) return;
    Fetch(model_);
    RoadHost host(*connection_);
    CCFG_PS_RS_SC_ScheduleDoc doc(host, host, model_.config, &master_);
    // A special day the engine does not have: result 12.
    doc.MarkSpecialDayDeleted(model_.gate->GetPointer(), u"Nothing");
    ASSERT_TRUE(host.RunSave(doc)) << server_->diagnostics();
    ASSERT_EQ(host.errors.size(), 1u);
    EXPECT_EQ(host.errors[0].kind, ADMIN_REFUSED);
    EXPECT_EQ(host.errors[0].value, int32_t(NVR_RESULT_ERR_DAY_NOEXISTS));
    EXPECT_EQ(host.refreshes, 1);
    EXPECT_EQ(host.closes, 1);

    // Apache goes away after the first reply: the second change fails, nothing is committed.
    ScheduleItem friday;
    friday.SetWeekdays(0x10);
    ScheduleItem saturday;
    saturday.SetWeekdays(0x20);
    doc.MarkCameraChanged(model_.gate->GetPointer(), friday);
    doc.MarkCameraChanged(model_.yard->GetPointer(), saturday);
    ASSERT_TRUE(host.RunSave(doc, [this] { server_->stop_apache(); })) << server_->diagnostics();
    const std::string restart = server_->start_apache();
    ASSERT_EQ(host.errors.size(), 2u);
    EXPECT_EQ(host.errors[1].kind, ADMIN_FAILED);
    EXPECT_EQ(host.refreshes, 2);
    EXPECT_EQ(host.closes, 2);
    EXPECT_TRUE(master_.GetStorageServers().empty());
    EXPECT_TRUE(doc.GetEditQueue().empty());
    EXPECT_TRUE(restart.empty()) << restart;
}

// The motion detection settings dialog opened for a Gate item (motion on, continuous off): its
// region, set over the right half and then the left half, is the REGION the engine keeps after
// each save, and what the engine detects with: no motion event while the camera sends it 100
// frames with the region away from the rectangle, events within 100 frames once it is over it.
TEST_F(ScheduleRoadE2e, MotionRegionSetInTheDialogIsWhatTheEngineKeeps) {
    NVR_REQUIRE_TOOL("xmllint");
    if (!Start(true)) return;
    Fetch(model_);
    RoadHost host(*connection_);
    CCFG_PS_RS_SC_ScheduleDoc doc(host, host, model_.config, &master_);
    ScheduleItem* item = NewItem(model_.gate->GetSchedule(), 0x7F, 0, 1440);
    item->SetBaseRecording(0);
    item->SetMotionRecording(1);
    model_.gate->GetSchedule()->AddItem(item);
    const struct {
        SaRect blocks;
        const char* region;
        bool events;
    } saves[] = {{{40, 0, 80, 60}, "((40,0),(80,60))\n", false}, {{0, 0, 40, 60}, "((0,0),(40,60))\n", true}};
    const auto motionLines = [&] {
        std::vector<std::string> out;
        for (const std::string& l : recmedia::event_file_lines(server_->event_folder(), server_->camera_id_text()))
            if (l.find("MOTN") != std::string::npos) out.push_back(l);
        return out;
    };
    const auto framesSent = [&] { return server_->camera_server().observation().frames().size(); };
    for (const auto& save : saves) {
        SCOPED_TRACE(save.region);
        MotionDetectionSettings settings(item->GetMotionSettings());
        CCFG_PS_RS_MotionDetectionSettingsDlg dlg;
        dlg.SetSettings(&settings);
        dlg.SetCamera(model_.gate);
        dlg.SetServerVersion(200);
        dlg.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
        ASSERT_NE(dlg.Selector(), nullptr);
        ASSERT_TRUE(dlg.Selector()->Tracker().SetBlockRect(save.blocks));
        dlg.findChild<QSlider*>(QString::number(kCFG_MdArea))->setValue(1);  // 5 % of the region
        dlg.accept();
        ASSERT_EQ(dlg.result(), QDialog::Accepted);
        EXPECT_EQ(settings.GetEngine(), 0);  // a KX-R1: "Storage Server" only
        item->SetMotionSettings(settings);
        doc.MarkCameraChanged(model_.gate->GetPointer(), *item);
        ASSERT_TRUE(host.RunSave(doc)) << server_->diagnostics();
        EXPECT_TRUE(host.errors.empty());
        EXPECT_EQ(XPath("string(//MOTION/REGION)"), save.region);
        const size_t eventsBefore = motionLines().size();
        const size_t sentBefore = framesSent();
        const auto giveUp = std::chrono::steady_clock::now() + platform::testing::kArrives;
        if (!save.events) {
            // The next 100 frames the camera sends the engine raise no event.
            bool seen = false;
            while (framesSent() < sentBefore + 100 && std::chrono::steady_clock::now() < giveUp) {
                seen = seen || motionLines().size() > eventsBefore;
                std::this_thread::sleep_for(20ms);
            }
            ASSERT_GE(framesSent(), sentBefore + 100) << server_->diagnostics();
            seen = seen || motionLines().size() > eventsBefore;
            EXPECT_FALSE(seen) << server_->diagnostics();
            continue;
        }
        // An event, raised on a frame among the next 100 the camera sends: the engine may
        // analyse them well after they came on a loaded machine, so the event's frame time
        // tells which frame it was, not when the line appears.
        std::vector<std::string> lines;
        while ((lines = motionLines()).size() <= eventsBefore && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(20ms);
        ASSERT_GT(lines.size(), eventsBefore) << server_->diagnostics();
        const int64_t at = recmedia::event_line_ms(lines[eventsBefore]);
        ASSERT_GE(at, 0) << lines[eventsBefore];
        const std::vector<camsim::FrameRecord> frames = server_->camera_server().observation().frames();
        size_t upTo = 0;
        for (size_t i = sentBefore; i < frames.size(); ++i)
            upTo += frames[i].cameraTimeMs != 0 && frames[i].cameraTimeMs <= at;
        EXPECT_LE(upTo, 100u) << lines[eventsBefore];
    }
}

// The schedule item dialog on a KX-R6 camera's all-day item: preset 2, continuous at 7.25 fps,
// night mode "Enabled" and compensation "+2" chosen in the dialog connected to the camera; saved, the
// engine keeps them (cameras.cfg) and a fresh "scheddetails" gives the item the same values.
TEST_F(ScheduleRoadE2e, ItemDialogValuesAreWhatTheEngineKeeps) {
    NVR_REQUIRE_TOOL("xmllint");
    if (!Start(false, camsim::Family::KxR6)) return;
    Fetch(model_);
    const camsim::CameraServer& sim = server_->camera_server();
    CameraServer* cs = model_.gate->GetCameraServer();
    cs->SetType(NVR_CAMSVR_TYPE_KX_R6);
    cs->SetHost(platform::text::utf8_to_utf16(sim.address()));
    cs->SetPort(platform::text::utf8_to_utf16(std::to_string(sim.port())));
    cs->SetUser(u"admin");
    cs->SetPassword(u"admin");
    ASSERT_FALSE(model_.gate->GetSchedule()->GetItems().empty());
    ScheduleItem* stored = model_.gate->GetSchedule()->GetItems()[0];
    ScheduleItem copy(*stored);
    {
        KXC_CameraMgr manager;
        CCFG_PS_RS_ScheduleItemDlg dlg(nullptr, &manager);
        dlg.SetItem(&copy);
        dlg.SetExistingItem(stored);
        dlg.SetCamera(model_.gate);
        dlg.SetEditing(true);
        dlg.SetServerVersion(200);
        dlg.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
        // The presets come with the connection (the engine, which holds the camera's control
        // right to steer it, keeps it: the dialog stores what is chosen without steering).
        auto* preset = dlg.findChild<QComboBox*>(QString::number(kSI_Preset));
        ASSERT_TRUE(platform::qt::pump_events_until([&] { return dlg.IsConnected() && preset->count() >= 3; },
                                                    platform::testing::kArrives));
        const int second = preset->findData(2);
        ASSERT_GE(second, 0);
        preset->setCurrentIndex(second);
        emit preset->activated(second);
        auto* rate = dlg.findChild<QComboBox*>(QString::number(kSI_Rate));
        rate->setEditText("7.25");
        emit rate->lineEdit()->textEdited("7.25");
        auto* night = dlg.findChild<QComboBox*>(QString::number(kSI_Night));
        night->setCurrentIndex(2);
        emit night->activated(2);
        auto* compensation = dlg.findChild<QComboBox*>(QString::number(kSI_Compensation));
        const int plusTwo = compensation->findText("+2");
        ASSERT_GE(plusTwo, 0);
        compensation->setCurrentIndex(plusTwo);
        emit compensation->activated(plusTwo);
        dlg.accept();
        ASSERT_TRUE(platform::qt::pump_events_until([&] { return !dlg.isVisible(); }, platform::testing::kArrives));
        ASSERT_EQ(dlg.result(), QDialog::Accepted);
        EXPECT_TRUE(dlg.IsModified());
    }
    stored->Assign(copy);
    RoadHost host(*connection_);
    CCFG_PS_RS_SC_ScheduleDoc doc(host, host, model_.config, &master_);
    doc.MarkCameraChanged(model_.gate->GetPointer(), *stored);
    ASSERT_TRUE(host.RunSave(doc)) << server_->diagnostics();
    EXPECT_TRUE(host.errors.empty());
    const std::string base = "//CAMERA[@id='" + server_->camera_id_text() + "']";
    // The edited day's block (the item is one day of the engine's all-day schedule).
    const std::string saved = base + "//SCHED[BASE/RATE='7.3']/BASE/";
    EXPECT_EQ(XPath("count(" + base + "//SCHED[BASE/RATE='7.3'])"), "1\n");
    EXPECT_EQ(XPath("string(" + saved + "PRESET)"), "2\n");  // the preset number (Door is position 2)
    EXPECT_EQ(XPath("string(" + saved + "NIGHT)"), "1\n");
    EXPECT_EQ(XPath("string(" + saved + "LIGHT)"), "2\n");  // level 6 ("+2")

    RoadModel fresh{nvr::e2e::StorageServerOptions{}.camera_id};
    Fetch(fresh);
    ASSERT_FALSE(fresh.gate->GetSchedule()->GetItems().empty());
    const ScheduleItem* again = fresh.gate->GetSchedule()->GetItems()[0];
    EXPECT_DOUBLE_EQ(again->GetRecordSettings().GetRate(), 7.3);
    EXPECT_EQ(again->GetRecordSettings().GetPresetNumber(), 2);
    EXPECT_EQ(again->GetRecordSettings().GetNightMode(), 1);
    EXPECT_EQ(again->GetRecordSettings().GetPosition().GetBacklightLevel(), 6);
}

}  // namespace
