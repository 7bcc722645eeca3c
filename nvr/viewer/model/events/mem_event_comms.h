// One request object of an event manager: an event stream of the camera on
// its storage server, asking for the next unknown recorded range (the
// recorded object) or for the live stream of new events (the live object),
// and turning the event lists that come back into the manager's known
// ranges. Everything here runs under the manager's lock (the connection's
// client lock): the manager's calls hold it, and the data connection holds it
// while it delivers the lists.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "nvr/viewer/model/events/mdl_event_record.h"
#include "nvr/viewer/model/stream/vsp_event.h"

class MDL_EventMgr;

// Request object states.
inline constexpr int32_t MEC_STATE_NOT_CONNECTED = 0;
inline constexpr int32_t MEC_STATE_IDLE = 1;
inline constexpr int32_t MEC_STATE_REQUESTING = 2;

// A recorded request without an answer for this long is taken as failed.
inline constexpr int64_t MEC_SILENT_REQUEST_SECONDS = 61;
// Ends of the live stream re-requested at once (100 ms apart), before the
// manager's timer takes over.
inline constexpr int32_t MEC_LIVE_IMMEDIATE_RETRIES = 9;
inline constexpr int32_t MEC_LIVE_RETRY_LIMIT = 10;

class MEM_EventComms {
  public:
    // Connects its event stream to the server and installs its callback.
    MEM_EventComms(MDL_EventMgr& owner, std::string camera_id, std::u16string_view host,
                   std::u16string_view port, std::u16string_view user, std::u16string_view password);
    // Disconnects the stream (gives back its connection): never under the lock.
    ~MEM_EventComms();
    MEM_EventComms(const MEM_EventComms&) = delete;
    MEM_EventComms& operator=(const MEM_EventComms&) = delete;

    // Requests the owner's next unknown range (recorded object).
    void mec_makeRequest(int64_t now);
    // Requests events from now on, with no end (live object).
    void mec_makeLiveRequest(int64_t now);
    // One event-list body (no data: the end of the stream).
    void mec_recieveResponse(const uint8_t* body, uint32_t length);
    // Stops the stream's callbacks; the connection stays until destruction.
    void Detach() { stream_.ve_Detach(); }

    int32_t State() const { return state_; }
    bool IsLive() const { return live_; }
    int32_t RetryCount() const { return retry_count_; }
    void SetRetryCount(int32_t count) { retry_count_ = count; }
    VSP_Event& Stream() { return stream_; }

  private:
    static int event_callback(void* context, const uint8_t* data, uint32_t size);

    MDL_EventMgr& owner_;
    const std::string camera_id_;
    VSP_Event stream_;
    bool live_ = false;
    int64_t requested_end_ = 0;  // MDL_ENDLESS for the live stream
    MDL_EventRange* current_ = nullptr;
    int64_t last_activity_ = 0;
    int64_t last_event_time_ = 0;
    int32_t state_ = MEC_STATE_NOT_CONNECTED;
    int32_t retry_count_ = 0;
};
