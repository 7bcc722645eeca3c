// The data connection of a command connection: the long GET of "command=data"
// whose answer is the access engine's packet stream, read packet by packet on
// a thread of its own and handed to the streams by client id (under the
// owner's client lock). Made by the command connection right after setup,
// watched by it (HasEnded) and destroyed by its shutdown.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "nvr/viewer/model/stream/vsp_packet.h"
#include "platform/http/http.h"
#include "platform/thread/event.h"

class VSP_Connect;

class VSP_Data {
  public:
    // Starts the thread, which opens the data request at once.
    explicit VSP_Data(VSP_Connect& owner);
    // Stops the thread: aborts a request in progress and waits for the end.
    ~VSP_Data();
    VSP_Data(const VSP_Data&) = delete;
    VSP_Data& operator=(const VSP_Data&) = delete;

    // Waits until the data request has been answered (well or not).
    bool WaitUntilStarted();
    // The thread has run and finished (the stream ended, failed or closed).
    bool HasEnded() const;
    // Closes the data request and its HTTP connection.
    void vd_dataStop();

  private:
    void vd_dataThread();
    bool vd_dataStart();
    int vd_receiveBlob();
    bool read_some(uint8_t* buffer, size_t size, size_t& got);

    VSP_Connect& owner_;
    std::mutex mutex_;  // request_ and http_: open and close here, abort from the destructor
    std::shared_ptr<platform::http::Connection> http_;
    std::unique_ptr<platform::http::Request> request_;
    VSP_PacketReader reader_;  // the thread's alone
    platform::thread::Event started_{platform::thread::Event::Reset::kManual};
    platform::thread::Event stop_{platform::thread::Event::Reset::kManual};
    platform::thread::Event ended_{platform::thread::Event::Reset::kManual, true};
    std::thread thread_;
};

// The most restarts of a refused data request in a reader's life; a further
// refusal ends the reader.
inline constexpr int VSP_DATA_MAX_RESTARTS = 3;
