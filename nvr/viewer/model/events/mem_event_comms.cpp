// Request objects of the event manager (see mem_event_comms.h).
#include "nvr/viewer/model/events/mem_event_comms.h"

#include <chrono>
#include <thread>

#include "nvr/lib/support/log.h"
#include "nvr/viewer/model/events/mdl_event_line.h"
#include "nvr/viewer/model/events/mdl_event_mgr.h"
#include "nvr/viewer/model/stream/vsp_packet.h"
#include "platform/text/utf.h"

namespace {

// A recorded range is split after this many events (where the time changes),
// so that a long busy span becomes known piece by piece.
constexpr size_t kSplitAfter = 100;
constexpr std::chrono::milliseconds kLiveRetryPause{100};

}  // namespace

MEM_EventComms::MEM_EventComms(MDL_EventMgr& owner, std::string camera_id, std::u16string_view host,
                               std::u16string_view port, std::u16string_view user,
                               std::u16string_view password)
    : owner_(owner), camera_id_(std::move(camera_id)) {
    log_detail("MEM_EventComms::MEM_EventComms(%s, %s,...)\n", camera_id_.c_str(),
               platform::text::utf16_to_utf8(host).c_str());
    (void)stream_.ve_Connect(host, port, user, password);
    state_ = MEC_STATE_IDLE;
    stream_.ve_SetCallback(this, &MEM_EventComms::event_callback);
}

MEM_EventComms::~MEM_EventComms() {
    log_detail("MEM_EventComms::~MEM_EventComms()\n");
    stream_.ve_Disconnect();
    log_detail("MEM_EventComms::~MEM_EventComms() - done\n");
}

// The context is the object that the constructor passed to ve_SetCallback, so a plain function
// pointer can reach the member function.
int MEM_EventComms::event_callback(void* context, const uint8_t* data, uint32_t size) {
    static_cast<MEM_EventComms*>(context)->mec_recieveResponse(data, size);
    return 1;
}

// Keeps at most one request outstanding. Each final answer calls this again from
// mec_recieveResponse, so the unknown ranges are fetched one after another until the owner has
// none left or the next one starts at or after now.
void MEM_EventComms::mec_makeRequest(int64_t now) {
    log_detail("MEM_EventComms::mec_makeRequest()\n");
    if (state_ == MEC_STATE_REQUESTING) {
        // With the last activity at second 1000, a call at 1060 still waits, while one at 1061
        // stops the stream and goes on to request again. Every readable list renews the activity
        // time, so a long answer that keeps arriving is not cut off.
        if (now - last_activity_ < MEC_SILENT_REQUEST_SECONDS) {
            log_detail("MEM_EventComms::mec_makeRequest() - waiting\n");
            return;
        }
        log_detail("MEM_EventComms::mec_makeRequest() - ERROR Data stream appears to have failed.\n");
        (void)stream_.ve_StopEvent(false);
        state_ = MEC_STATE_IDLE;
    }
    std::optional<MDL_TimeRange> next = owner_.mem_NextUnknownRange();
    if (!next) return;
    log_detail("mec_makeRequest, new request range is %d to %d, len %d\n", MDL_LogInt(next->begin),
               next->end == MDL_ENDLESS ? -2 : MDL_LogInt(next->end),
               next->end == MDL_ENDLESS ? MDL_LogInt(VSP_EVENT_OPEN_END - next->begin)
                                        : MDL_LogInt(next->end - next->begin));
    // An endless range is clipped here as well, so a recorded request always has a finite end.
    if (next->end > now) {
        log_detail("Attempting to make a future request using mec_makeRequest\n");
        next->end = now;
    }
    // Nothing before now is unknown: the future is the live stream's.
    if (next->empty()) return;
    requested_end_ = next->end;
    // The known range starts one second long; the full requested end is kept apart in
    // requested_end_ and handed to mer_CompleteRequest once the server has answered.
    current_ = owner_.mem_NewKnownRange(next->begin, next->begin + 1, false);
    last_activity_ = now;
    state_ = MEC_STATE_REQUESTING;
    (void)stream_.ve_StartEvent(camera_id_, next->begin, requested_end_);
}

void MEM_EventComms::mec_makeLiveRequest(int64_t now) {
    log_detail("MEM_EventComms::mec_makeLiveRequest()\n");
    // Set even when no request follows, because mec_recieveResponse uses it to choose between the
    // next recorded range and a live retry.
    live_ = true;
    // A running live stream is left alone, and a used-up retry count blocks requests until
    // SetRetryCount lowers it.
    if (state_ == MEC_STATE_REQUESTING || retry_count_ >= MEC_LIVE_RETRY_LIMIT) return;
    (void)stream_.ve_StartEvent(camera_id_, now, VSP_EVENT_OPEN_END);
    requested_end_ = MDL_ENDLESS;
    current_ = owner_.mem_NewKnownRange(now, now + 1, true);
    last_activity_ = now;
    state_ = MEC_STATE_REQUESTING;
}

void MEM_EventComms::mec_recieveResponse(const uint8_t* body, uint32_t length) {
    const uint32_t count = VSP_EventListCount(body, length);
    // A body with this count changes nothing: the state and the activity time stay as they were.
    if (count == 0xFFFFFFFFu) return;
    const int64_t now = owner_.Now();
    last_activity_ = now;
    if (count == 0) {
        // An empty list or the end of the stream: the request is answered.
        state_ = MEC_STATE_IDLE;
        if (current_ != nullptr) {
            // The live mark is cleared before completion because the ended stream no longer feeds
            // this range; a retry opens a new one.
            current_->live = false;
            owner_.mer_CompleteRequest(current_, requested_end_);
        }
        (void)stream_.ve_StopEvent(true);
        if (!live_) {
            mec_makeRequest(now);
            return;
        }
        log_warn("MDL_EventMgr::mec_recieveResponse() - failed to request a range of events from server\n");
        // The count rises on every end. Values 0 to 8 retry at once; at 9 the test fails and the
        // count becomes 10, the limit at which mec_makeLiveRequest refuses.
        if (retry_count_++ < MEC_LIVE_IMMEDIATE_RETRIES) {
            std::this_thread::sleep_for(kLiveRetryPause);
            // The clock is read again because the pause may have crossed into another second.
            mec_makeLiveRequest(owner_.Now());
        }
        return;
    }
    if (current_ == nullptr) return;
    VSP_ForEachEventLine(body, length, [&](std::string_view line) {
        auto event = std::make_unique<MDL_EventRecord>();
        // A line that cannot be parsed is dropped alone; the rest of the list is still added.
        if (!MDL_ParseEventLine(line, *event)) {
            log_info("MEM_EventComms::mec_recieveResponse() - event line skipped (%u bytes)\n",
                     unsigned(line.size()));
            return;
        }
        // Without this test a split could open a range at or beyond the end that was asked for.
        const bool before_requested_end = requested_end_ == MDL_ENDLESS || current_->end < requested_end_;
        // Splitting waits for a change of second, so events of one second stay in one range. With
        // 101 events held and the last at 500, another at 500 joins them, while one at 507 opens a
        // new range.
        if (current_->events.size() > kSplitAfter && event->time != last_event_time_ &&
            before_requested_end) {
            current_->complete = true;
            const bool was_live = current_->live;
            current_->live = false;
            // The successor begins exactly where the finished range ends, leaving no gap, and
            // takes over its live mark.
            current_ = owner_.mem_NewKnownRange(current_->end, current_->end + 1, was_live);
        }
        last_event_time_ = event->time;
        owner_.mer_AddEvent(current_, std::move(event));
    });
}
