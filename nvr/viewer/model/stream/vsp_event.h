// A stream of one camera's event lists from a storage server's access
// engine: a recorded range, or from a time on with no end (live). Used by the
// event manager's request objects, which call it under the connection's
// client lock (their manager's lock); its operations take that lock too.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "nvr/viewer/model/stream/vsp_types.h"

class VSP_Connect;

class VSP_Event {
  public:
    VSP_Event() = default;
    ~VSP_Event();
    VSP_Event(const VSP_Event&) = delete;
    VSP_Event& operator=(const VSP_Event&) = delete;

    bool ve_Connect(std::u16string_view host, std::u16string_view port, std::u16string_view user,
                    std::u16string_view password);
    // The event-list callback and its context, for the next start.
    void ve_SetCallback(void* context, VSP_EventCallback callback);
    // Asks for the camera's events from `start` to `end` (UTC seconds; end
    // VSP_EVENT_OPEN_END: from start on, with events still to come). False
    // when not connected.
    bool ve_StartEvent(const std::string& camera_id, int64_t start, int64_t end);
    // No more event lists for the current start; "stop" unless `no_stop`.
    bool ve_StopEvent(bool no_stop);
    // Unregisters the stream and forgets its callback; keeps the connection.
    void ve_Detach();
    // Unregisters the stream and gives back the connection.
    void ve_Disconnect();

    bool IsConnected() const { return connection_.load() != nullptr; }
    int32_t ClientId() const { return client_id_.load(); }
    VSP_Connect* Connection() const { return connection_.load(); }

  private:
    std::atomic<VSP_Connect*> connection_{nullptr};
    std::atomic<int32_t> client_id_{0};  // 0 until the first start (ids start at 1)
    void* context_ = nullptr;            // under the connection's client lock
    VSP_EventCallback callback_ = nullptr;
};
