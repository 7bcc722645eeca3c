// Sixteen live tiles on one offscreen 4 x 4 picture, as the tile benchmarks run them: a tile's
// side of the live road that queues its repaints for one UI thread, the picture that thread
// draws on, and a feeding thread per tile.
#pragma once

#include <QImage>
#include <QPainter>
#include <QtGlobal>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "nvr/viewer/foundation/slate/qt/sa_qt_dc.h"
#include "nvr/viewer/video/decode/nvr_jpeg_frame_buffer.h"
#include "nvr/viewer/video/stream/nvr_live_road.h"

namespace nvrbench {

constexpr int kWallTiles = 16;  // four rows of four
constexpr int kTileWidth = 320, kTileHeight = 240;

// Before the QGuiApplication is made: the offscreen platform unless one is named.
inline void use_offscreen_platform() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
}

// The UI thread's queue of tiles with a picture to draw.
class RepaintQueue {
  public:
    // Wakes the UI thread only when the queue was empty, as an event loop is woken once for the
    // events that pile up while it works.
    void Post(int tile) {
        bool was_empty;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            was_empty = waiting_.empty();
            waiting_.push_back(tile);
        }
        if (was_empty) wake_.notify_one();
    }
    // The tiles queued, after waiting up to 50 ms for the first.
    std::vector<int> Take() {
        std::vector<int> now;
        std::unique_lock<std::mutex> hold(mutex_);
        wake_.wait_for(hold, std::chrono::milliseconds(50), [&] { return !waiting_.empty(); });
        now.swap(waiting_);
        return now;
    }

  private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<int> waiting_;
};

// A tile's side of the live road: connected, decoding at the tile's size, each repaint queued
// for the UI thread. The frame buffer is the one the road stores the tile's pictures in.
class WallTile : public nvr_LiveRoadTile {
  public:
    WallTile(int index, RepaintQueue& ui) : index_(index), ui_(ui) {}

    std::recursive_mutex& LiveRoadLock() override { return lock_; }
    int32_t LiveRoadConnectionState() override { return 2; }
    int32_t LiveRoadState() override { return state_; }
    void LiveRoadSetState(int32_t s) override { state_ = s; }
    void LiveRoadSetPictureTime(int64_t) override {}
    nvr_LiveDecodeParams LiveRoadDecodeParams() override { return {kTileWidth, kTileHeight, false, {}, 0, true}; }
    void LiveRoadRepaintVideo() override { ui_.Post(index_); }
    void LiveRoadInvalidate() override {}
    bool LiveRoadModalOpen() override { return false; }
    void LiveRoadSetLiveMpeg4(bool) override {}

    int index() const { return index_; }
    // The tile's place on the 4 x 4 picture.
    SaRect place() const {
        const int x = (index_ % 4) * kTileWidth, y = (index_ / 4) * kTileHeight;
        return SaRect{x, y, x + kTileWidth, y + kTileHeight};
    }

  private:
    int index_;
    RepaintQueue& ui_;
    std::recursive_mutex lock_;
    int32_t state_ = NVR_TILE_STATE_CONNECTING;

  protected:
    nvr_JpegFrameBuffer frames_;
};

// Sixteen tiles of one kind (made from their index and the repaint queue, drawn by
// Draw(Dc&)), the offscreen picture the UI thread draws them on, and their feeding threads.
template <class Tile>
class TileWall {
  public:
    TileWall()
        : screen_(4 * kTileWidth, 4 * kTileHeight, QImage::Format_RGB32),
          painter_(&screen_),
          dc_(&painter_, SaRect{0, 0, screen_.width(), screen_.height()}) {
        for (int i = 0; i < kWallTiles; ++i) tiles_.push_back(std::make_unique<Tile>(i, ui_));
    }
    ~TileWall() { JoinFeeders(); }
    TileWall(const TileWall&) = delete;
    TileWall& operator=(const TileWall&) = delete;

    // A thread per tile running feed(tile).
    template <class Feed>
    void StartFeeders(Feed feed) {
        for (auto& t : tiles_) feeders_.emplace_back([feed, tile = t.get()] { feed(*tile); });
    }
    void JoinFeeders() {
        for (auto& f : feeders_) f.join();
        feeders_.clear();
    }

    // On the UI thread: the tiles whose repaints came, after waiting up to 50 ms for one.
    std::vector<int> Repaints() { return ui_.Take(); }
    // On the UI thread: draws those tiles; answers how many.
    uint64_t Draw(const std::vector<int>& tiles) {
        for (int i : tiles) tiles_[size_t(i)]->Draw(dc_);
        return tiles.size();
    }

    const std::vector<std::unique_ptr<Tile>>& tiles() const { return tiles_; }

  private:
    RepaintQueue ui_;
    std::vector<std::unique_ptr<Tile>> tiles_;
    QImage screen_;
    QPainter painter_;
    SaQtDc dc_;
    std::vector<std::thread> feeders_;
};

}  // namespace nvrbench
