// What the event panel's tests share: a simulated camera server whose model belongs to a
// storage server (its host chosen by the test), video tiles of its camera on the tests' slate
// host, a timeline on a fake clock, and a window-less view that records what the panel asked.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "nvr/lib/recording/document/document.h"
#include "nvr/viewer/camera/kxc_camera_object.h"
#include "nvr/viewer/camera/kxc_timing.h"
#include "nvr/viewer/camera/tests/sim_session.h"
#include "nvr/viewer/events/panel/event_panel.h"
#include "nvr/viewer/model/events/mdl_event_mgr.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/iopoints/io_point_position.h"
#include "nvr/viewer/model/servers/camera_server.h"
#include "nvr/viewer/model/servers/storage_server.h"
#include "nvr/viewer/model/testing/camera_layout.h"
#include "nvr/viewer/model/timeline/timeline_mgr.h"
#include "nvr/viewer/video/tile/testing/test_tile_host.h"
#include "nvr/viewer/video/tile/video_input_icon.h"
#include "platform/clock/clock.h"
#include "platform/testing/tools.h"
#include "sim/server.h"

namespace panel_testing {

inline std::u16string Wide(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

// 2023-11-14 22:13:20 UTC.
inline constexpr int64_t kNow = 1'700'000'000;

struct PanelWorld {
    // `storageHost`: the host of the storage server that records the camera ("" : none).
    explicit PanelWorld(const std::u16string& storageHost = u"localhost") {
        kxc_SetDelayScale(0.05);
        kxc_SetBoundScale(1.0);  // the waits for the camera keep what a loaded machine needs
        server = std::make_unique<camsim::CameraServer>(kxc_testing::profile_of(camsim::Family::KxR6, "KX-R6"));
        std::string error;
        started = server->start(error);
        model.reset(model_testing::NewSimulatedServerModel(*server, NVR_CAMSVR_TYPE_KX_R6, u"cam"));
        if (!storageHost.empty()) {
            storage = std::make_unique<StorageServer>(u"Storage");
            storage->SetHost(storageHost);
            storage->SetPort(u"1");  // nothing listens: the recorded stream never connects
            model->SetStorageServer(storage.get());
        }
        camera = std::make_unique<Camera>(u"Lobby", u"", 1, model.get());
    }
    ~PanelWorld() {
        host.reset();  // the tiles go while the camera and its servers still exist
        kxc_SetDelayScale(1.0);
    }

    // A tile of `of` (null: the world's camera).
    VideoInputIcon* AddTile(Camera* of = nullptr) {
        positions.push_back(std::make_unique<IoPointPosition>(IoPointer{}, int32_t(positions.size()) * 330, 0, 320, 257));
        return host->Place(new VideoInputIcon(host.get(), positions.back().get(), of ? of : camera.get(), &mgr));
    }
    void Select(Icon* tile, bool on = true) { host->Selection().SetSelected(tile, on, true); }

    bool started = false;
    platform::clock::FakeClock clock{platform::clock::WallTime{std::chrono::seconds{kNow}}};
    std::vector<std::unique_ptr<IoPointPosition>> positions;  // outlive the host
    KXC_CameraMgr mgr;
    std::unique_ptr<camsim::CameraServer> server;
    std::unique_ptr<StorageServer> storage;
    std::unique_ptr<CameraServer> model;
    std::unique_ptr<Camera> camera;
    TimelineMgr timeline{clock};
    std::unique_ptr<TestTileHost> host = std::make_unique<TestTileHost>();
    TileLayoutPanelTiles tiles{*host};
};

// A view that records the panel's requests and answers the jump dialog from a field.
struct RecordingView : EventPanelView {
    void ButtonsChanged() override { ++buttons; }
    void TitleChanged() override { ++titles; }
    void FaceChanged() override { ++faces; }
    std::optional<platform::clock::SystemTime> RunJumpToTime(const platform::clock::SystemTime& minimum,
                                                             const platform::clock::SystemTime& maximum,
                                                             const platform::clock::SystemTime& initial,
                                                             const platform::clock::SystemTime& today) override {
        asked = true;
        asked_minimum = minimum;
        asked_maximum = maximum;
        asked_initial = initial;
        asked_today = today;
        return answer;
    }
    void RedrawTimeline() override { ++redraws; }
    void ScrollStateChanged(bool forward, bool enabled) override {
        scrolls.push_back(std::string(forward ? "forward " : "back ") + (enabled ? "on" : "off"));
    }
    void ShowMessage(const std::u16string& text) override { messages.push_back(text); }
    void ToggleEventSearch() override { ++searches; }
    std::optional<ExtractRange> RunExportRange(const ExtractRange& proposed) override {
        export_proposed.push_back(proposed);
        return export_range;
    }
    std::optional<std::string> AskExportFileName() override {
        ++export_names_asked;
        return export_path;
    }
    void StartExport(const std::string& path, Camera* camera, const std::u16string& label,
                     const ExtractRange& range) override {
        exports.push_back({path, camera, label, range});
    }

    int buttons = 0, titles = 0, faces = 0, redraws = 0, searches = 0;
    std::vector<std::string> scrolls;  // the scroll controls' changes, in order
    std::vector<std::u16string> messages;
    bool asked = false;
    platform::clock::SystemTime asked_minimum, asked_maximum, asked_initial, asked_today;
    std::optional<platform::clock::SystemTime> answer;
    // The export: the ranges the range dialog was opened with, its answer, the file dialog's.
    std::vector<ExtractRange> export_proposed;
    std::optional<ExtractRange> export_range;
    int export_names_asked = 0;
    std::optional<std::string> export_path;
    struct Export {
        std::string path;
        Camera* camera;
        std::u16string label;
        ExtractRange range;
    };
    std::vector<Export> exports;
};

// A range of interest that tells when the event manager has taken it in whole: the manager
// retires (deletes) the interest then.
struct Known {
    std::mutex mutex;
    std::condition_variable changed;
    bool retired = false;
    // False when the range was not taken in in time.
    bool Wait() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, platform::testing::kArrives, [&] { return retired; });
    }
};
class RangeInterest final : public MDL_ClientInterest {
  public:
    RangeInterest(int64_t begin, int64_t end, std::shared_ptr<Known> known)
        : MDL_ClientInterest(begin, end, "panel test"), known_(std::move(known)) {}
    ~RangeInterest() override {
        std::lock_guard lock(known_->mutex);
        known_->retired = true;
        known_->changed.notify_all();
    }
    void OnEvents(const MDL_EventList&) override {}

  private:
    std::shared_ptr<Known> known_;
};

}  // namespace panel_testing
