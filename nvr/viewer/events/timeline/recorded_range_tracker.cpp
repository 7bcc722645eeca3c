/*
 * Turns recording events into the recorded intervals filled in the event band. Each camera has a
 * set of start and stop markers ordered by time, and intervals are not stored: every paint pairs
 * the markers again around the range it shows. Events may therefore arrive in any time order.
 * Markers hold milliseconds, while drawing works in seconds, and only highlighted cameras are
 * drawn.
 */
#include "nvr/viewer/events/timeline/recorded_range_tracker.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <tuple>

#include "nvr/viewer/events/event_priority_colors.h"

// Reads the last run of digits, skipping whatever follows it: "cam 3, 15 s" gives 15. Text without
// digits gives 0.
int64_t ParseTrailingNumber(std::u16string_view text) {
    size_t end = text.size();
    while (end > 0 && !(text[end - 1] >= u'0' && text[end - 1] <= u'9')) --end;
    size_t begin = end;
    while (begin > 0 && text[begin - 1] >= u'0' && text[begin - 1] <= u'9') --begin;
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    int64_t value = 0;
    for (size_t i = begin; i < end; ++i) {
        const int64_t digit = text[i] - u'0';
        // Tested before multiplying, so a number too large for 64 bits gives the maximum instead
        // of overflowing.
        if (value > (kMax - digit) / 10) return kMax;
        value = value * 10 + digit;
    }
    return value;
}

// A record's code carries the type in code / 2 and the state in code % 2, where 1 is a start. For
// continuous recording the state is not looked at. Only a plain start reads a lead from its
// description, capped before it is narrowed to 32 bits.
RecordingMarker RecordingMarker::FromRecord(const MDL_EventRecord& record) {
    RecordingMarker marker;
    marker.time = record.time * 1000 + record.milliseconds;
    const int32_t type = record.code / 2;
    const int32_t state = record.code % 2;
    if (type == kRecordingEventType) {
        marker.kind = state == 1 ? kStart : kStop;
    } else if (type == kContinuousRecordingEventType) {
        marker.kind = kContinuousStart;
    }
    if (marker.kind == kStart)
        marker.lead = int32_t(std::min(ParseTrailingNumber(record.description), kMaxRecordingLeadSeconds));
    return marker;
}

// Seconds, with the lead taken off: a marker at 100500 ms with a lead of 10 counts from 90.
int64_t RecordingMarker::EffectiveTime() const { return time / 1000 - lead; }

// Orders by the raw time, not by EffectiveTime, so a lead does not move a marker ahead of earlier
// ones.
bool RecordingMarkerOrder::operator()(const RecordingMarker& a, const RecordingMarker& b) const {
    return std::tie(a.time, a.sequenceHigh, a.sequenceLow) < std::tie(b.time, b.sequenceHigh, b.sequenceLow);
}

// Markers of one millisecond keep their order of arrival through the sequence numbers: the first
// gets 0, the next 1. When the low part wraps to 0, the high part takes the carry.
void RecordedRangeSet::Insert(RecordingMarker marker) {
    // The last marker of the same millisecond, if any, sits just below the
    // first marker of the next millisecond.
    marker.sequenceLow = 0;
    marker.sequenceHigh = 0;
    auto next = markers_.lower_bound(RecordingMarker{.time = marker.time + 1});
    if (next != markers_.begin()) {
        const RecordingMarker& last = *std::prev(next);
        if (last.time == marker.time) {
            marker.sequenceLow = last.sequenceLow + 1;
            marker.sequenceHigh = last.sequenceHigh + (marker.sequenceLow == 0 ? 1 : 0);
        }
    }
    markers_.insert(next, marker);
}

void RecordedRangeSet::FillInterval(Dc& dc, int64_t from, int64_t to, int64_t start) const {
    // Also drops an interval whose start lies after `now`.
    if (from >= to) return;
    // The band is drawn in seconds from `start`; an interval reaching far
    // beyond what a slate can show is cut to what 32-bit units hold.
    constexpr int64_t kLimit = std::numeric_limits<int32_t>::max() / 2;
    const int64_t left = std::clamp(from - start, -kLimit, kLimit);
    const int64_t right = std::clamp(to - start, -kLimit, kLimit);
    // An interval wholly beyond the limit on one side has both ends clamped to the same value and
    // is not drawn.
    if (left >= right) return;
    dc.FillSolidRect(SaRect{int32_t(left), 0, int32_t(right), 50}, GetRecordedIntervalBrush().color);
}

// Finds the first marker at or after the left edge and looks one marker back, since an interval
// may have begun before the view. With a start at 100, a stop at 160 and a view from 120 to 200,
// the stop is found first and the fill runs from x -20 to 40.
void RecordedRangeSet::Draw(Dc& dc, int64_t left, int64_t right, int64_t start, int64_t now) const {
    constexpr int64_t kMsLimit = std::numeric_limits<int64_t>::max() / 1000;
    // The clamp keeps the conversion to milliseconds from overflowing.
    const int64_t leftMs = std::clamp(left, -kMsLimit, kMsLimit) * 1000;
    auto m = markers_.lower_bound(RecordingMarker{.time = leftMs});
    // No marker follows the left edge, so only a recording still running can reach into the view.
    if (m == markers_.end()) {
        if (!markers_.empty() && markers_.rbegin()->IsStart())
            FillInterval(dc, markers_.rbegin()->EffectiveTime(), now, start);
        return;
    }
    const RecordingMarker* before = m == markers_.begin() ? nullptr : &*std::prev(m);
    // The next marker lies past the view; only an interval opened before the left edge can cover
    // it.
    if (m->EffectiveTime() > right) {
        if (before && before->IsStart())
            FillInterval(dc, before->EffectiveTime(), m->IsStart() ? now : m->EffectiveTime(), start);
        return;
    }
    // Two starts in a row: the earlier interval runs up to the later start. If the first marker is
    // a stop, the loop below looks back for its start itself.
    if (m->IsStart() && before && before->IsStart()) FillInterval(dc, before->EffectiveTime(), m->EffectiveTime(), start);

    bool open = false;
    int64_t openedAt = 0;
    for (auto it = m; it != markers_.end() && it->EffectiveTime() <= right; ++it) {
        const int64_t at = it->EffectiveTime();
        if (it->IsStart()) {
            // A start without a stop before it closes the running interval and opens the next at
            // the same point.
            if (open) FillInterval(dc, openedAt, at, start);
            open = true;
            openedAt = at;
        } else if (it->kind == RecordingMarker::kStop) {
            if (open) {
                FillInterval(dc, openedAt, at, start);
                // Reached only by the first marker visited, because a start visited earlier would
                // have set `open`.
                open = false;
            } else if (it != markers_.begin() && std::prev(it)->IsStart()) {
                FillInterval(dc, std::prev(it)->EffectiveTime(), at, start);
            }
        }
    }
    // No stop up to the right edge, so the fill goes on to `now`.
    if (open) FillInterval(dc, openedAt, now, start);
}

// The camera's set is created by its first recording event; other types leave no trace.
// `highlighted` replaces the camera's earlier state.
void RecordedRangeTracker::AddEvent(const IoPointer& camera, const MDL_EventRecord& record, bool highlighted) {
    const int32_t type = record.code / 2;
    if (type != kRecordingEventType && type != kContinuousRecordingEventType) return;
    ranges_[camera].Insert(RecordingMarker::FromRecord(record));
    if (highlighted) {
        highlighted_.insert(camera);
    } else {
        highlighted_.erase(camera);
    }
}

void RecordedRangeTracker::RemoveIoPoint(const IoPointer& camera) {
    ranges_.erase(camera);
    highlighted_.erase(camera);
}

// Covers only cameras that already have markers; the others get their state from AddEvent with
// their first one.
void RecordedRangeTracker::RefreshHighlighted(const HighlightQuery& isHighlighted) {
    for (const auto& [camera, set] : ranges_) {
        if (isHighlighted(camera)) {
            highlighted_.insert(camera);
        } else {
            highlighted_.erase(camera);
        }
    }
}

void RecordedRangeTracker::Draw(Dc& dc, const SaRect& clip, int64_t visibleStart, int64_t now) const {
    // Logical x plus the visible start is a time, so only the clipped part is searched.
    const int64_t left = int64_t(clip.left) + visibleStart;
    const int64_t right = int64_t(clip.right) + visibleStart;
    for (const IoPointer& camera : highlighted_) {
        auto found = ranges_.find(camera);
        if (found != ranges_.end()) found->second.Draw(dc, left, right, visibleStart, now);
    }
}

void RecordedRangeTracker::Clear() {
    ranges_.clear();
    highlighted_.clear();
}
