// A stream of one camera's recorded video from a storage server's access
// engine, played in a tile or transferred by the clip export: start and stop,
// pause, resume, single steps and play rates. Frames and state notices come
// to the stream's frame callback under the client id of its latest start.
//
// Threads: the owner (the UI thread) calls it; callbacks run on the data and
// command threads. Each operation takes the connection's client lock, then
// the stream's own lock (so a callback, which holds the client lock, may call
// the stream's operations). vv_StopVideo(true) waits for the command thread:
// never from a callback.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "nvr/viewer/model/stream/vsp_types.h"

class VSP_Connect;

// Play rates in percent of real time by index; negative rates play backwards.
inline constexpr int32_t VSP_PLAY_RATES[] = {0, -1000, -500, -200, -100, 100, 200, 500, 1000, 50};
inline constexpr int32_t VSP_PLAY_RATE_COUNT = 10;
inline constexpr int32_t VSP_PLAY_RATE_NORMAL = 5;
inline constexpr int32_t VSP_PLAY_RATE_SLOW = 4;  // -100: backwards at real time
inline constexpr int32_t VSP_PLAY_RATE_FAST = 6;  // 200

class VSP_Video {
  public:
    VSP_Video() = default;
    ~VSP_Video();
    VSP_Video(const VSP_Video&) = delete;
    VSP_Video& operator=(const VSP_Video&) = delete;

    // Takes a reference on the server's shared connection and registers the
    // stream on it.
    bool vv_Connect(std::u16string_view host, std::u16string_view port, std::u16string_view user,
                    std::u16string_view password);
    // The frame callback and its context, for the next start.
    void vv_SetDataCallback(void* context, VSP_FrameCallback callback);
    // Connected, and the connection set up.
    bool vv_IsConnected() const;

    // Plays the camera (its storage id as 16 lower-case hexadecimal digits)
    // from `start` to `end` (UTC seconds; end 0: no end), in real time or as a
    // transfer of every frame. A fresh client id each time: packets of an
    // earlier start are dropped from then on. False when not connected.
    bool vv_StartVideo(const std::string& camera_id, int64_t start, int64_t end, bool transfer);
    // Stops the stream: its client id is removed first (no callback for it
    // starts after this returns), then "stop" is sent, at once (the caller
    // waits for the command thread) or queued.
    bool vv_StopVideo(bool wait);
    bool vv_Pause();
    bool vv_Resume();
    bool vv_Next();
    bool vv_Prev();

    // Play rates by index into VSP_PLAY_RATES, sent with "modify".
    void vv_SetPlayRate(int32_t index);
    void vv_PlaySlow();
    void vv_PlayNormal();
    void vv_PlayFast();
    // 100 -> 200 -> 500 -> 1000 -> 50 -> 200 ...; from a backward rate or 0, 100.
    void vv_Faster();
    // Forward rates -> -100; -100 -> -200 -> -500 -> -1000 -> -100; 0 -> -100.
    void vv_Slower();

    // Unregisters the stream and gives back its reference on the connection.
    void vv_Disconnect();

    int32_t ClientId() const;
    int32_t PlayRateIndex() const;
    VSP_Connect* Connection() const { return connection_.load(); }

  private:
    bool vv_simpleVideoCmd(const char* name);
    void vv_modifyStream();

    std::atomic<VSP_Connect*> connection_{nullptr};  // changed by the owner only
    mutable std::mutex mutex_;
    // 0 until the first start: no client of the connection (ids start at 1).
    int32_t client_id_ = 0;
    void* context_ = nullptr;
    VSP_FrameCallback callback_ = nullptr;
    int32_t frame_rate_ = 5;
    int32_t play_rate_index_ = VSP_PLAY_RATE_NORMAL;
};
