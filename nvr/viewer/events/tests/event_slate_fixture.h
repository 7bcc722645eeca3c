// The event timeline slate in a fake window over a small model: two cameras
// on a storage server and one on a lone camera server, a timeline manager on
// a fake clock, and a host standing in for the layout slate and the panel.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "nvr/viewer/events/tests/timeline_fixture.h"
#include "nvr/viewer/events/timeline/event_slate_core.h"
#include "nvr/viewer/foundation/slate/fake_window.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/servers/camera_server.h"
#include "nvr/viewer/model/servers/storage_server.h"
#include "nvr/viewer/model/stream/vsp_types.h"
#include "nvr/viewer/model/timeline/timeline_mgr.h"
#include "platform/clock/clock.h"
#include "platform/testing/scoped_time_zone.h"

namespace timeline_test {

using platform::testing::ScopedTimeZone;

// These event codes are twice the event type, with the low bit as a flag: kRecdStartCode sets it,
// the other two leave it clear, so halving any of the three gives its type back.
inline constexpr int32_t kFileCode = 2 * kFileEventType;
inline constexpr int32_t kRecdStartCode = 2 * kRecordingEventType + 1;
inline constexpr int32_t kRcntCode = 2 * kContinuousRecordingEventType;

// Overlapping matches count, because the search resumes one character after the last hit: "aa"
// occurs twice in "aaa". An empty `what` matches at every position and at the end, giving
// text.size() + 1.
inline size_t Occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The closing comma ends the second number: without it, a search for a range up to 100 would also
// hit one up to 1000.
inline std::string Interest(int64_t from, int64_t to) {
    return "range " + std::to_string(from) + " " + std::to_string(to) + ",";
}

inline std::vector<std::string> Matching(const std::vector<std::string>& calls, const std::string& prefix,
                                  const std::string& colour = "") {
    std::vector<std::string> out;
    // rfind from position 0 can only match at the start, so this is a prefix test. The colour may
    // stand anywhere in the call, and an empty one lets every colour through. The calls keep their
    // order.
    for (const std::string& c : calls)
        if (c.rfind(prefix, 0) == 0 && (colour.empty() || c.find(colour) != std::string::npos)) out.push_back(c);
    return out;
}

// The public fields work in two directions: tests set the ones that answer the core's questions,
// while playModes, caughtUp and buttonsChanged record what the core asked for, in call order.
// Requests to bring a camera into the layout leave no trace.
class FakeHost : public EventTimelineHost {
  public:
    // An empty list is not the same as none: ShownLayoutPoints then succeeds with no points.
    std::optional<std::vector<IoPointer>> layout;  // none: no layout shown
    std::map<IoPointer, IoPoint*> model;
    std::set<IoPointer> dark;
    int32_t selectedTiles = 0;
    int32_t selectedVideoTiles = 0;
    int64_t playPosition = 0;
    std::vector<std::pair<int64_t, int32_t>> playModes;
    std::vector<int64_t> caughtUp;
    int buttonsChanged = 0;
    // A priority that no test has set reads as 0.
    std::map<int32_t, int32_t> hiddenSettings;
    // Strings of the program's table that differ from the built-in English.
    std::map<uint32_t, std::u16string> strings;

    // On false `points` keeps its old content, so the result has to be checked first.
    bool ShownLayoutPoints(std::vector<IoPointer>& points) override {
        if (!layout) return false;
        points = *layout;
        return true;
    }
    bool IsHighlighted(const IoPointer& camera) override { return dark.count(camera) == 0; }
    int32_t SelectedTileCount() override { return selectedTiles; }
    int32_t SelectedVideoTileCount() override { return selectedVideoTiles; }
    void BringCameraIntoLayout(const IoPointer& camera) override { (void)camera; }
    void SwitchCaughtUpTilesToLive(int64_t now) override { caughtUp.push_back(now); }
    int64_t SelectedTilePlayPosition() override { return playPosition; }
    void SetPlayModeOnSelectionWithAudio(int64_t t, int32_t mode) override { playModes.emplace_back(t, mode); }
    void ButtonsChanged() override { ++buttonsChanged; }
    IoPoint* FindIoPoint(const IoPointer& pointer) override {
        auto found = model.find(pointer);
        return found == model.end() ? nullptr : found->second;
    }
    int32_t ReadHiddenPrioritySetting(int32_t priority) override { return hiddenSettings[priority]; }
    std::u16string LoadString(uint32_t id) override {
        auto found = strings.find(id);
        return found == strings.end() ? EventTimelineHost::LoadString(id) : found->second;
    }
    // The date is the local one, so a test that compares this text depends on the process time
    // zone and should pin it with ScopedTimeZone.
    std::u16string FormatShortDate(int64_t t) override {
        const std::time_t tt = std::time_t(t);
        std::tm tm{};
        localtime_r(&tt, &tm);
        char text[48];
        std::snprintf(text, sizeof text, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
        return std::u16string(text, text + std::char_traits<char>::length(text));
    }
};

// core and window stay null until Show() runs, so a test calls it before Deliver, Paint or Pixel.
class EventSlateCoreTest : public ::testing::Test {
  protected:
    EventSlateCoreTest() {
        storage->AddCameraServer(server);
        for (::Camera* camera : {gate, yard}) server->AddCamera(camera);
        lone->AddCamera(street);
        for (::Camera* camera : {gate, yard, street}) host.model[camera->GetPointer()] = camera;
        host.layout = std::vector<IoPointer>{gate->GetPointer(), yard->GetPointer(), street->GetPointer()};
    }
    ~EventSlateCoreTest() override {
        // The window was given a raw pointer to the core, so it goes first.
        window.reset();
        core.reset();
    }

    // The core shown in a window `width` pixels wide, its timer started.
    void Show(int32_t width = 1000) {
        // On a second Show() the old window must go before the next line replaces the core it
        // points to.
        window.reset();
        core = std::make_unique<EventSlateCore>(&timeline, host, clock);
        window = std::make_unique<FakeWindow>(nullptr, SaRect{0, 0, width, EventSlateCore::kHeight}, core.get());
        core->OnInitialUpdate();
    }
    // The records stay the caller's; the interest lives only for this call and covers time 0 to
    // the open end.
    void Deliver(IoPoint* point, std::vector<const MDL_EventRecord*> records) {
        EventInterestForTimeline interest(0, VSP_EVENT_OPEN_END, point, core.get());
        interest.OnEvents(records);
    }
    // Each call paints into a new dc, so the result holds the calls of this paint alone.
    std::vector<std::string> Paint() {
        RecordingDc dc(SaRect{0, 0, core->ClientWidth(), EventSlateCore::kHeight});
        window->Paint(dc);
        return dc.Calls();
    }
    // A logical x as the recording dc writes it in pixels.
    int32_t Pixel(int64_t t) const {
        // A linear map rounded to the nearest pixel: 1000 s into a span of 3600 s, in a window
        // 1000 wide, is 277.8 and gives 278. The span must not be zero.
        return int32_t(std::lround(double(t - timeline.GetStart()) * core->ClientWidth() / double(timeline.GetSpan())));
    }

    // The order of the members matters: the clock comes before the timeline built on it, the
    // servers before the cameras that take them, and core and window last, so that they are
    // destroyed before what they use.
    platform::clock::FakeClock clock{platform::clock::WallTime{std::chrono::seconds{kTenUtc}}};
    TimelineMgr timeline{clock};
    FakeHost host;
    std::unique_ptr<StorageServer> storage = std::make_unique<StorageServer>(u"storage");
    // The fixture never deletes the raw pointers: this server is handed to `storage`, and the
    // cameras to their camera servers.
    CameraServer* server = new CameraServer(u"server", u"127.0.0.1", NVR_CAMSVR_TYPE_KX_R1);
    std::unique_ptr<CameraServer> lone = std::make_unique<CameraServer>(u"lone", u"10.0.0.9", NVR_CAMSVR_TYPE_KX_R1);
    ::Camera* gate = new ::Camera(u"Gate", u"", 1, server);
    ::Camera* yard = new ::Camera(u"Yard", u"", 2, server);
    ::Camera* street = new ::Camera(u"Street", u"", 1, lone.get());
    RecordStore records;
    std::unique_ptr<EventSlateCore> core;
    std::unique_ptr<FakeWindow> window;
};

}  // namespace timeline_test
