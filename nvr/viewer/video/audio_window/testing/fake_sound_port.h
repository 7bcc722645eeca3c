// FakeControl and FakeTile: an audio control and a tile for the window's tests. The control keeps
// its properties, logs its method calls by name (and counts calls from a thread other than its
// maker's), answers the camera's sound settings as told (running a hook inside that call, where
// the real control waits for the camera) and fires the events a test asks for.
#pragma once

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "nvr/soundport/control/soundport_members.h"
#include "nvr/viewer/video/audio_window/audio_window_logic.h"
#include "platform/component/component.h"

namespace audio_window::testing {

using platform::component::InvokeKind;
using platform::component::Result;
using platform::component::Variant;
using namespace soundport;

// Stands in for both neighbours of the audio window: the sound control it drives and the tile it
// asks. What the window puts or calls arrives in FakeControl::invoke, which stores properties,
// logs methods and writes preset answers back through the caller's references; events travel the
// other way through the sink that advise keeps. FakeTile answers from public fields that a test
// sets beforehand and appends the window's notices and rate requests to vectors. Nothing is locked
// and only foreign_calls is atomic, so calls from two threads must not overlap.
class FakeControl final : public platform::component::Object {
  public:
    // Holds the last value put for each id. An id missing here has not been put or read yet, which
    // text() and number() report apart from or together with a wrong type.
    std::map<int32_t, Variant> props;
    // Answers reads of kDispSessionStatus in place of props, so putting that property does not
    // change what a later read returns.
    int32_t status = kStatusNone;
    std::vector<std::string> calls;
    std::vector<int32_t> vad_levels;
    // Written to the caller's references by the camera settings call, after during_reading has
    // run.
    int32_t cam_input = 1, cam_output = 1;
    int32_t recv_rate = 0, send_rate = 0;
    std::function<void()> during_reading;  // runs inside CamServ_GetSoundInOutSettings
    struct Extract {
        std::u16string path;
        int64_t from_ms, to_ms;
    };
    std::vector<Extract> extracts;  // the arguments of each StartExtractSound
    platform::component::EventSink* sink = nullptr;
    // The window's thread (the one that made the control) and the calls made from any other.
    std::thread::id owner = std::this_thread::get_id();
    std::atomic<int> foreign_calls{0};

    // Tells a property that was never set ("?") from one that is set but holds no text (""). The
    // count check keeps this lookup from adding an entry.
    std::u16string text(int32_t dispid) {
        return props.count(dispid) ? props[dispid].text.value_or(u"") : u"?";
    }
    // Gives -1 both for a missing property and for one that holds no integer, so a test that
    // expects a real -1 cannot tell them apart.
    int64_t number(int32_t dispid) { return props.count(dispid) ? props[dispid].integer().value_or(-1) : -1; }
    size_t count(const std::string& name) const {
        return size_t(std::count(calls.begin(), calls.end(), name));
    }
    // Calls straight into the sink on the test's thread, so advise must have run, with no unadvise
    // since; otherwise sink is null. The fire functions below need the same.
    void fire_session(int32_t type, int32_t error) {
        const Variant a[] = {Variant::of_i32(type), Variant::of_i32(error)};
        sink->on_event(kEventNoticeSession, a);
    }
    void fire_extract_time(int64_t ms) {
        const Variant a[] = {Variant::of_i64(ms), Variant::of_i32(0)};
        sink->on_event(kEventNoticeExtractSoundTime, a);
    }
    void fire_time(int64_t ms) {
        const Variant a[] = {Variant::of_i64(ms), Variant::of_i32(0)};
        sink->on_event(kEventNoticeTimePacketReceived, a);
    }

    Result invoke(int32_t dispid, InvokeKind kind, std::span<const Variant> args, Variant* result) override {
        // A call from another thread is only counted, then handled like the rest, so a test has to
        // check that the counter is still 0.
        if (std::this_thread::get_id() != owner) ++foreign_calls;
        // Puts and gets return before the method log, so calls holds method names only. A put
        // leaves result untouched, while gets and methods write it and need it non-null.
        if (kind == InvokeKind::kPut) {
            props[dispid] = args[0];
            return platform::component::kOk;
        }
        // Reading a property that was never put yields a default Variant and leaves an entry in
        // props, after which text() no longer answers "?" for it.
        if (kind == InvokeKind::kGet) {
            *result = dispid == kDispSessionStatus ? Variant::of_i32(status) : props[dispid];
            return platform::component::kOk;
        }
        static const std::map<int32_t, std::string> names = {
            {kDispStartReceivingSound, "StartReceivingSound"},
            {kDispStopReceivingSound, "StopReceivingSound"},
            {kDispStartPlayingSound, "StartPlayingSound"},
            {kDispStopPlayingSound, "StopPlayingSound"},
            {kDispStartSendingSound, "StartSendingSound"},
            {kDispStopSendingSound, "StopSendingSound"},
            {kDispStartCapturingSound, "StartCapturingSound"},
            {kDispStopCapturingSound, "StopCapturingSound"},
            {kDispSetVADLevel, "SetVADLevel"},
            {kDispGetBitRate, "GetBitRate"},
            {kDispCamServGetSoundInOutSettings, "CamServ_GetSoundInOutSettings"},
            {kDispStartExtractSound, "StartExtractSound"}};
        // A method id outside the table is logged as "?" and still succeeds with true.
        const std::string name = names.count(dispid) ? names.at(dispid) : "?";
        // Bit rate readings stay out of the log, so they do not disturb a test that compares the
        // sequence of calls.
        if (name != "GetBitRate") calls.push_back(name);
        if (dispid == kDispSetVADLevel) vad_levels.push_back(int32_t(args[0].integer().value_or(-1)));
        if (dispid == kDispStartExtractSound)
            extracts.push_back({args[0].text.value_or(u""), args[1].integer().value_or(-1),
                                args[2].integer().value_or(-1)});
        if (dispid == kDispGetBitRate) *args[0].ref_i32 = recv_rate, *args[1].ref_i32 = send_rate;
        if (dispid == kDispCamServGetSoundInOutSettings) {
            // The hook runs after the call is logged and before the answers are written, so values
            // it gives cam_input or cam_output are the ones the caller receives.
            if (during_reading) during_reading();
            *args[0].ref_i32 = cam_input;
            *args[1].ref_i32 = cam_output;
        }
        *result = Variant::of_bool(true);
        return platform::component::kOk;
    }
    // No name resolves, so code under test has to address members by their numeric ids.
    Result get_id_of_name(std::u16string_view, int32_t*) override {
        return platform::component::kUnknownName;
    }
    // There is room for one sink: a second advise replaces the first, and the cookie is 1 each
    // time, which is why unadvise can ignore it.
    Result advise(platform::component::EventSink* s, uint32_t* cookie) override {
        sink = s;
        *cookie = 1;
        return platform::component::kOk;
    }
    Result unadvise(uint32_t) override {
        sink = nullptr;
        return platform::component::kOk;
    }
};

// A live tile of a camera with sound, unless told otherwise; it keeps what the window hands it.
struct FakeTile final : AudioTile {
    bool has_audio = true, live = true, forward = false, usable = true, connected = true, proxy = false;
    // Both start at -1 and change when the window calls SetAudioInfo, so a test can read here what
    // was written back.
    int32_t info_in = -1, info_out = -1;
    int64_t picture_ms = 0;
    AudioServer server{u"cam.example", 8080, u"viewer", u"secret"};
    std::u16string session_host = u"cam.example";
    // Empty means the camera has no storage server.
    std::optional<AudioServer> depot;
    uint64_t camera_id = 0x00ab00cd00ef0012ull;
    CameraAddress address{u"cam.example", u"8080", 1};
    std::vector<int32_t> notices;
    std::vector<int64_t> rates;

    bool HasAudioType() override { return has_audio; }
    bool IsShowingLive() override { return live; }
    bool IsPlayingForward() override { return forward; }
    bool HasUsableRecordedStream() override { return usable; }
    bool IsConnected() override { return connected; }
    bool IsViaProxy() override { return proxy; }
    void GetAudioInfo(int32_t& a, int32_t& b) override { a = info_in, b = info_out; }
    void SetAudioInfo(int32_t a, int32_t b) override { info_in = a, info_out = b; }
    int64_t GetPictureTimeMs() override { return picture_ms; }
    void PlayTemporaryRate(int64_t offset) override { rates.push_back(offset); }
    void SetAudioNoticeState(int32_t n) override { notices.push_back(n); }
    AudioServer CameraServer() override { return server; }
    std::u16string SessionHostName() override { return session_host; }
    std::optional<AudioServer> StorageServer() override { return depot; }
    uint64_t CameraId() override { return camera_id; }
    CameraAddress ClientAddress() override { return address; }
};

}  // namespace audio_window::testing
