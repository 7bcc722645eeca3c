// A bare slate that answers what the timeline's icons ask of their timeline,
// with a visible range, a client width, highlight answers and a record of the
// play head moves and cameras brought into the layout.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "nvr/viewer/events/timeline/event_icons.h"
#include "nvr/viewer/foundation/slate/recording_dc.h"
#include "nvr/viewer/foundation/slate/slate_core.h"
#include "nvr/viewer/model/iopoints/io_point.h"

namespace timeline_test {

// 2008-03-30 10:00:00 UTC.
inline constexpr int64_t kTenUtc = 1206871200;

class FakeTimeline : public SaSlateCore, public TimelineIconHost {
  public:
    int64_t start = kTenUtc;
    int64_t span = 14400;
    int64_t anchor = kTenUtc - 1000;
    int32_t width = 1000;
    int32_t selectedTiles = 0;
    std::set<IoPointer> dark;  // cameras the layout does not highlight
    std::vector<int64_t> playheadMoves;
    std::vector<IoPointer> broughtIn;

    int64_t VisibleStart() const override { return start; }
    int64_t Anchor() const override { return anchor; }
    int32_t PixelsToLogical(int32_t pixels) const override { return int32_t(int64_t(pixels) * span / width); }
    bool IsHighlighted(const IoPointer& camera) override { return dark.count(camera) == 0; }
    int32_t SelectedTileCount() override { return selectedTiles; }
    void BringCameraIntoLayout(const IoPointer& camera) override { broughtIn.push_back(camera); }
    void MovePlayheadTo(int64_t anchored) override { playheadMoves.push_back(anchored); }
    std::u16string CameraDisplayName(const IoPoint& point) override { return point.GetName(); }
    std::u16string FormatTimeOfDay(int64_t t) override {
        const std::time_t tt = std::time_t(t);
        std::tm tm{};
        gmtime_r(&tt, &tm);
        char text[48];
        std::snprintf(text, sizeof text, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
        return std::u16string(text, text + std::char_traits<char>::length(text));
    }

    // A recording dc with the timeline's mapping: span seconds on `width` pixels, 76 high.
    std::unique_ptr<RecordingDc> MappedDc() const {
        auto dc = std::make_unique<RecordingDc>(SaRect{0, 0, width, 76});
        dc->SetMapMode(SA_MM_ANISOTROPIC);
        dc->SetWindowExt(SaSize{int32_t(span), 76});
        dc->SetViewportExt(SaSize{width, 76});
        return dc;
    }
};

// A colour as the recording dc writes it.
inline std::string Hex(SaColor colour) {
    char text[16];
    std::snprintf(text, sizeof text, "#%06x", unsigned(colour & 0xFFFFFF));
    return text;
}

// Records that stay at their addresses, as the event manager keeps them.
class RecordStore {
  public:
    const MDL_EventRecord* Add(int64_t time, int32_t priority, int32_t code = 2 * 2 + 1, int32_t ms = 0,
                               std::u16string description = u"Motion") {
        records_.push_back(MDL_EventRecord{
            .time = time, .milliseconds = ms, .code = code, .priority = priority, .description = description});
        return &records_.back();
    }

  private:
    std::list<MDL_EventRecord> records_;
};

}  // namespace timeline_test
