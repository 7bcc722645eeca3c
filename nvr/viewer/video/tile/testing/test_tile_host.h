// TestTileHost: a layout slate for tests, window-free: the tiles' layout core (one layout
// group, as the viewer's), window timers on a fake millisecond clock, posted timer
// messages and repaints queued until the test runs them on its own (UI) thread, and the main
// view's answers as plain fields. The thread that makes the host is its UI thread: a window
// timer set or killed from another thread is remembered (`timer_off_ui_thread`).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "nvr/viewer/foundation/slate/recording_dc.h"
#include "nvr/viewer/video/tile/io_point_icon.h"
#include "nvr/viewer/video/tile/tile_layout_core.h"

class TestTileHost : public TileLayoutCore {
  public:
    TestTileHost() : TileLayoutCore(SaRect{0, 0, 2000, 2000}) {}
    // The tiles go first: they detach from their sessions while the host still answers them.
    ~TestTileHost() override { DeleteTiles(); }

    // ---- the fake window clock: periodic timers as the window system's ----
    int64_t Now() const { return now_; }
    // Moves the clock, firing every due timer to every tile in due order (a timer fired
    // is due again one interval later, until killed).
    void Advance(int64_t ms) {
        const int64_t end = now_ + ms;
        for (;;) {
            RunPosted();
            auto next = std::min_element(timers_.begin(), timers_.end(),
                                         [](const auto& a, const auto& b) { return a.second.due < b.second.due; });
            if (next == timers_.end() || next->second.due > end) break;
            now_ = next->second.due;
            const uintptr_t id = next->first;
            next->second.due += std::max<int64_t>(next->second.interval, 1);
            FireTileTimer(id);
        }
        now_ = end;
        RunPosted();
    }
    bool TimerRunning(uintptr_t id) const { return timers_.count(id) != 0; }
    // The interval of a running timer; -1 when it does not run.
    int64_t TimerInterval(uintptr_t id) const {
        auto it = timers_.find(id);
        return it == timers_.end() ? -1 : it->second.interval;
    }
    // Runs what other threads posted (timer messages), in order.
    void RunPosted() {
        for (;;) {
            uintptr_t id = 0;
            {
                std::lock_guard lock(posted_mutex_);
                if (posted_.empty()) return;
                id = posted_.front();
                posted_.pop_front();
            }
            FireTileTimer(id);
            ran.push_back(id);
        }
    }
    // The posted messages RunPosted ran, in order.
    std::vector<uintptr_t> ran;
    bool Ran(uintptr_t id) const { return std::find(ran.begin(), ran.end(), id) != ran.end(); }
    int64_t Invalidations() const { return invalidations_.load(); }

    // ---- TileHost ----
    void InvalidateTile(IoPointIcon*) override { ++invalidations_; }
    void RepaintTileRect(const SaRect& rect) override {
        std::lock_guard lock(posted_mutex_);
        repainted_.push_back(rect);
    }
    // The rectangles RepaintTileRect was asked for, in order (any thread asks).
    std::vector<SaRect> Repainted() {
        std::lock_guard lock(posted_mutex_);
        return repainted_;
    }
    bool IsModalDialogOpen() override { return modal.load(); }
    SaRect AdjustTileRect(const SaRect& rect) override {
        // The test grid: sides at least 80 x 60 points.
        return {rect.left, rect.top, rect.left + std::max(rect.Width(), 80), rect.top + std::max(rect.Height(), 60)};
    }
    void BringTileToFront(IoPointIcon* tile) override { fronted.push_back(tile); }
    SaPoint SlateToDevice(SaPoint p) override { return p - scroll; }
    void ForgetCurrentTile(IoPointIcon* tile) override { forgotten.push_back(tile); }
    bool SetTileTimer(uintptr_t id, uint32_t ms) override {
        CheckUiThread();
        if (!window) return false;
        timers_[id] = Timer{now_ + ms, ms};
        return true;
    }
    void KillTileTimer(uintptr_t id) override {
        CheckUiThread();
        timers_.erase(id);
    }
    bool PostTileTimer(uintptr_t id) override {
        std::lock_guard lock(posted_mutex_);
        posted_.push_back(id);
        return true;
    }
    bool HasWindow() override { return window; }
    bool IsTilePaintingSuspended() override { return suspended; }
    bool PostSelectionRefresh(IoPointIcon* tile) override {
        std::lock_guard lock(posted_mutex_);
        refreshes.push_back(tile);
        return true;
    }
    void UpdateWindowTable(IoPointIcon* tile, IoPointPosition*) override { tabled.push_back(tile); }
    void ShowErrorText(const std::u16string& text) override { errors.push_back(text); }
    uint32_t UiLanguage() override { return language; }
    std::u16string CameraDisplayName(Camera*, bool& defaultLanguage) override {
        defaultLanguage = !japanese_name;
        return name;
    }
    bool RecordFrameRates() override { return fpsrec; }
    SaColor EventPriorityColor(int32_t priority, bool bright) override {
        const uint8_t v = uint8_t(40 * std::clamp(priority, 0, 5) + (bright ? 50 : 0));
        return SaRgb(v, uint8_t(255 - v), 128);
    }
    int32_t LayoutKind(int32_t& cellWidth) override {
        cellWidth = cell_width;
        return layout_kind;
    }
    int32_t TimelineMode() override { return timeline_mode; }
    bool IsTimelineCurrentTile(IoPointIcon* tile) override { return timeline_tile == nullptr || timeline_tile == tile; }
    // The save dialog: runs `while_asking` (what happens while it is open), then answers
    // `snapshot_path`, or cancels when that is empty.
    // The time stamp: the milliseconds as text; the drawing written down on a recording dc (the
    // picture's pixels stay as they are), with the text colour it ended with.
    std::u16string SnapshotTimeText(int64_t timeMs) override {
        stamp_times.push_back(timeMs);
        const std::string text = "T" + std::to_string(timeMs);
        return std::u16string(text.begin(), text.end());
    }
    bool DrawOnPicture(uint8_t*, int32_t, int32_t width, int32_t height,
                       const std::function<void(Dc&)>& draw) override {
        RecordingDc dc(SaRect{0, 0, width, height});
        draw(dc);
        stamp_calls = dc.Calls();
        stamp_final_colour = dc.GetTextColor();
        return true;
    }
    bool AskSnapshotFileName(std::string& path) override {
        ++snapshot_asks;
        if (while_asking) while_asking();
        path = snapshot_path;
        return !snapshot_path.empty();
    }

    // The main view's answers and what the tiles asked for.
    bool window = true;
    bool suspended = false;
    bool fpsrec = false;
    uint32_t language = 1033;
    std::u16string name = u"Camera";
    bool japanese_name = false;  // the name is the camera's Japanese one
    int32_t timeline_mode = 0;
    int32_t layout_kind = 0;  // the shown layout's kind, and the cell width of a custom grid
    int32_t cell_width = 0;
    IoPointIcon* timeline_tile = nullptr;  // null: every tile is the timeline's
    SaPoint scroll;
    std::atomic<bool> modal{false};  // a modal dialog is up
    std::vector<IoPointIcon*> fronted, tabled, forgotten, refreshes;
    std::vector<std::u16string> errors;
    std::string snapshot_path;
    std::function<void()> while_asking;
    int snapshot_asks = 0;
    std::vector<int64_t> stamp_times;
    std::vector<std::string> stamp_calls;
    SaColor stamp_final_colour = SA_BLACK;
    std::atomic<bool> timer_off_ui_thread{false};

  private:
    void CheckUiThread() {
        if (std::this_thread::get_id() != ui_thread_) timer_off_ui_thread = true;
    }

    struct Timer {
        int64_t due = 0;
        int64_t interval = 0;
    };
    const std::thread::id ui_thread_ = std::this_thread::get_id();
    int64_t now_ = 0;
    std::map<uintptr_t, Timer> timers_;
    std::mutex posted_mutex_;
    std::deque<uintptr_t> posted_;
    std::vector<SaRect> repainted_;
    std::atomic<int64_t> invalidations_{0};
};
