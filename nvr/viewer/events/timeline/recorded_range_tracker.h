// The recorded intervals the event timeline shades: derived from the
// recording events that arrive with every other event (RECD, type 6: state 1
// started, state 0 stopped; RCNT, type 19: a recording going on), one ordered
// set of start and stop markers per camera, drawn for the cameras the layout
// highlights. Times are 64-bit inside; the markers keep milliseconds.
//
// UI thread only, like the timeline that owns the tracker.
//
// A marker holds its time in ms, its kind and, for a RECD start, the pre-event lead read by
// ParseTrailingNumber from its description (saturating, bounded to a day); markers of one
// millisecond keep their arrival order. A highlighted camera's interval is shaded from a start to
// the next marker, or to now, in RGB(35,35,35) over the band y 0 to 50.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string_view>

#include "nvr/viewer/foundation/slate/dc.h"
#include "nvr/viewer/model/events/mdl_event_record.h"
#include "nvr/viewer/model/iopoints/io_pointer.h"

// Event types the tracker reads (the record's code / 2).
inline constexpr int32_t kRecordingEventType = 6;          // RECD
inline constexpr int32_t kContinuousRecordingEventType = 19;  // RCNT

// The longest pre-event lead a start marker may carry, in seconds (one day):
// a description's digits beyond it are not a lead any recording can have.
inline constexpr int64_t kMaxRecordingLeadSeconds = 86400;

// The value of the last run of decimal digits in `text`, 0 when it holds
// none; a run too long for 64 bits saturates at the largest value.
int64_t ParseTrailingNumber(std::u16string_view text);

// One start or stop of a camera's recording.
struct RecordingMarker {
    enum Kind : int32_t {
        kNone = 0,
        kStop = 1,             // RECD state 0
        kStart = 2,            // RECD state 1 (with its pre-event lead)
        kContinuousStart = 3,  // RCNT, either state
    };

    int64_t time = 0;  // milliseconds: seconds x 1000 + milliseconds
    int32_t kind = kNone;
    int32_t lead = 0;  // kStart only: seconds the interval opens before `time`
    // Tie-break among markers of one millisecond, in arrival order (0 first).
    uint32_t sequenceLow = 0;
    uint32_t sequenceHigh = 0;

    static RecordingMarker FromRecord(const MDL_EventRecord& record);
    bool IsStart() const { return kind == kStart || kind == kContinuousStart; }
    // Seconds at which the marker opens or closes an interval.
    int64_t EffectiveTime() const;
};

struct RecordingMarkerOrder {
    bool operator()(const RecordingMarker& a, const RecordingMarker& b) const;
};

// One camera's markers in time order, then arrival order.
class RecordedRangeSet {
  public:
    using Markers = std::set<RecordingMarker, RecordingMarkerOrder>;

    // Adds the marker after every other of its millisecond.
    void Insert(RecordingMarker marker);
    // Shades the intervals that meet [left, right] (seconds), `start` at x 0;
    // an interval still open closes at `now`.
    void Draw(Dc& dc, int64_t left, int64_t right, int64_t start, int64_t now) const;
    const Markers& markers() const { return markers_; }

  private:
    void FillInterval(Dc& dc, int64_t from, int64_t to, int64_t start) const;

    Markers markers_;
};

class RecordedRangeTracker {
  public:
    // Whether the layout highlights a camera: no tile selected, or a selected
    // tile shows it.
    using HighlightQuery = std::function<bool(const IoPointer&)>;

    // Records a RECD or RCNT event of `camera` (others are ignored) and
    // whether the camera is highlighted now.
    void AddEvent(const IoPointer& camera, const MDL_EventRecord& record, bool highlighted);
    // The camera's tile left the layout.
    void RemoveIoPoint(const IoPointer& camera);
    // Asks the layout again for every camera with markers.
    void RefreshHighlighted(const HighlightQuery& isHighlighted);
    // Shades the highlighted cameras' intervals inside `clip` (the slate's
    // logical units: x in seconds from `visibleStart`, the event band 0 to 50
    // high); intervals still open close at `now`.
    void Draw(Dc& dc, const SaRect& clip, int64_t visibleStart, int64_t now) const;
    // Forgets every camera (the timeline registers the layout again).
    void Clear();

    const std::map<IoPointer, RecordedRangeSet>& ranges() const { return ranges_; }
    bool IsHighlighted(const IoPointer& camera) const { return highlighted_.count(camera) != 0; }

  private:
    std::map<IoPointer, RecordedRangeSet> ranges_;
    std::set<IoPointer> highlighted_;
};
