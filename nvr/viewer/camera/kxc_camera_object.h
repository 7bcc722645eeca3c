// The camera session manager and the shared session object. Every client of a
// camera server ("host:port", as the client spells it: no case folding, no
// name resolution) attaches to one KXC_CameraObject, which owns the session
// record and the session's main thread, fans the session's callbacks out to
// its clients in the order they attached, and counts a held control right
// down once a second on the manager's timer service.
//
// Locks, in order: manager lock -> object lock (recursive: a client callback
// may call back into the object) -> client lock -> the main thread's image
// lock -> record lock (leaf). An object is created and gets its first client
// under the manager lock, and loses its last client and leaves the map under
// it; it is stopped and deleted outside it.
//
// KXC_CameraMgr keeps one object per "host:port" as spelled, and an NVR_Timer whose CancelTimer
// waits for a running callback. Each Connect starts from the model hint with the construction's
// head classes. Absolute moves are clamped to the ends; the object keeps the pan/tilt speed class.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "nvr/viewer/camera/kxc_camera_client.h"
#include "nvr/viewer/camera/kxc_main_thread.h"
#include "nvr/viewer/foundation/nvr_timer.h"
#include "nvr/viewer/foundation/slate/geometry.h"
#include "platform/thread/event.h"

class KXC_CameraMgr;

class KXC_CameraObject final : public KXC_CameraCallbackIF {
  public:
    explicit KXC_CameraObject(KXC_CameraMgr& manager);
    // Stops the control tick for good, then stops and joins every session thread.
    ~KXC_CameraObject() override;
    KXC_CameraObject(const KXC_CameraObject&) = delete;
    KXC_CameraObject& operator=(const KXC_CameraObject&) = delete;

    // ---- clients ----
    void AddClient(KXC_CameraClient* client);
    void RemoveClient(KXC_CameraClient* client);
    int32_t GetClientCount();
    void StartImage(int32_t camera);

    // ---- session control ----
    void SetHost(const std::u16string& host);
    void SetPort(const std::u16string& port);
    void SetUser(const std::u16string& user);
    void SetPassword(const std::u16string& password);
    void SetModelHint(const std::u16string& model);
    void SetPriority(int32_t priority);
    int32_t GetPriority();
    void SetFrameRate(float rate);
    std::u16string GetHost();
    std::u16string GetPort();
    std::u16string GetUser();
    std::u16string GetPassword();
    std::u16string GetAdminPath();
    // The resolved dotted address of the server.
    std::u16string GetHostName();
    // From the closed state: starts a connection run (1). 1 also while
    // connecting or connected; 0 while closing.
    int32_t Connect(int32_t retry);
    // Only when connected: asks the session to stop, without waiting (1).
    int32_t Disconnect();
    void ChangeFrameRate(float rate);
    bool IsConnected();
    std::u16string GetDisplayName();
    void SetStatusPolling(int32_t flag);
    int32_t GetStatusPolling();
    // Waits a bounded time for pending setting commands; 1.
    int32_t WaitCommandsDone();
    bool ChangeImageSize(int32_t size);
    int32_t GetStreamCodec();

    // ---- callbacks from the session's threads, fanned out to the clients ----
    void ConnectionCallback(int32_t status, int32_t reason) override;
    void PtzCallback() override;
    void ControlCallback(int32_t state) override;
    void ImageCallback(IB_ImageBuffer* buffer, int32_t camera, int32_t first) override;
    void FocusCallback() override;
    void CameraInfoCallback() override;

    // ---- control right and countdown ----
    // Command 1, waited for: the server's selected camera; -1 when not
    // connected, busy or stopped.
    int32_t QuerySelectedCamera();
    // Connected, a camera record, the right 0 or 3 (any right on a Sony
    // SNC-P5 head): stores the times and claims the right (1 posted). Once
    // held, `hold` seconds pass, then `warning` seconds of
    // ControlTimeCallback, then the right is given back.
    int32_t RequestControl(int32_t hold, int32_t warning);
    // Connected and the right neither 0 nor 3: restarts the countdown and
    // raises ControlCallback(4); 0.
    int32_t RenewControl(int32_t hold, int32_t warning);
    // Connected and held: stops a running move and gives the right back.
    int32_t ReleaseControl();
    int32_t GetControlRight();
    // Held, verified camera: a continuous move by direction code (0 stop
    // pan/tilt, 1-8 pan/tilt, 9 stop zoom, 10-11 zoom, 12 stop focus, 13-14
    // focus); a stop is sent only while a move runs, and then also without
    // the right (a move the session started outlives a right taken away).
    void Move(int32_t camera, int32_t direction);
    // The times left, under the lock; true while the right is held.
    bool GetControlTimes(int32_t& hold, int32_t& warning);
    bool IsControlHeld();

    // Held, verified: the focus mode (when given and changed) and then the
    // focus value (manual or unchanged mode), on the caller's thread.
    void SetFocus(int32_t camera, int32_t mode, int32_t value);

    // ---- picture and device settings (kxc_camera_object_device_ops.cpp) ----
    // Settings go to the control thread (the caller does not wait for the
    // camera); requests go out on the caller's thread through the main
    // thread's channel, after an exchange of the main thread has ended. A
    // failed precondition sends nothing and gives 0 (false). A failed request
    // leaves the record as it was, except for the night mode, the infrared
    // light, the metering mode, the smart shade and the 2008 exposure, which
    // are stored before they are sent.

    // 4 without a selected camera or a record; 2008-protocol models: the
    // brightness level 1..7; others: 6 while the backlight is on, else 4.
    int32_t GetBacklightLevel(int32_t camera);
    // Held, verified, level 1..7: 2008-protocol models the brightness -6..6
    // (setting 6); cameras with an on/off backlight on unless level 4 (an
    // operate command); others the [Backlight] value of the level (setting 6).
    // 1 when posted.
    int32_t SetBacklightLevel(int32_t camera, int32_t level);
    // With a selected camera: the record's values (0 without a record).
    int32_t GetNightMode(int32_t camera);
    int32_t GetNightState(int32_t camera);
    int32_t GetIrLight(int32_t camera);
    int32_t GetFocusMode(int32_t camera);
    int32_t GetFocusValue(int32_t camera);
    // Verified: stores the mode, then writes it: from the KX-R3 family on
    // the automatic switch over the setting protocol and, for a fixed mode,
    // the night mode itself; older models the night mode alone (-1 none).
    // True when every request sent succeeded.
    bool SetNightMode(int32_t camera, int32_t mode);
    // Verified: stores and writes the infrared light (on == 1).
    bool SetIrLight(int32_t camera, int32_t on);
    // Verified: a changed focus mode as setting 3 on the caller's thread,
    // once the setting slot is free (waited for a bounded time).
    void SetFocusMode(int32_t camera, int32_t mode);
    // Verified. 2008-protocol models: the record's exposure; others: read
    // from the camera, mode 3 (manual) when any value is not 0.
    bool GetExposure(int32_t camera, int32_t& mode, int32_t& iris, int32_t& shutter, int32_t& gain);
    // Held, verified. 2008-protocol models: stored, then a changed mode as
    // setting 10 (mode 2 with its shutter, mode 3 with iris/shutter/gain),
    // a shutter in unchanged mode 2 as setting 13, nothing for unchanged 0
    // or 1; unchanged 3 and every other model: written by request, and on
    // success kept in the camera's extended information.
    bool SetExposure(int32_t camera, int32_t mode, int32_t iris, int32_t shutter, int32_t gain);
    // Held, verified: white balance (setting 5), its gains "red-blue" (setting 8).
    bool SetWhiteBalance(int32_t camera, int32_t mode);
    bool SetWhiteBalanceGain(int32_t camera, int32_t red, int32_t blue);
    // Verified: the white balance and gains the camera reports now (its
    // information read into a scratch record); false when it reports none.
    bool ReadCameraParams(int32_t camera, int32_t& mode, int32_t& red, int32_t& blue);
    // Held, verified: stores and sets the metering mode (setting 11).
    bool SetPhotometry(int32_t camera, int32_t mode);
    // Verified: the record's metering mode.
    int32_t GetMeteringMode(int32_t camera);
    // Camera type 15, held, verified: stores and sets the smart shade level
    // (setting 12); -1 switches it off.
    bool SetSmartShade(int32_t camera, int32_t value);
    // Camera type 15, verified: the record's shade switch and level.
    bool GetSmartShade(int32_t camera, int32_t& on, int32_t& value);
    // Verified: ranges of the camera's extended information.
    bool GetIrisRange(int32_t camera, int32_t& min, int32_t& max);
    bool GetGainRange(int32_t camera, int32_t& min, int32_t& max);
    bool GetDigitalZoomInfo(int32_t camera, int32_t& available, int32_t& boundary);
    // Connected and a KX-R3 or R61 model, or a KX-R5i with new firmware.
    bool CanResetCamera();
    // Verified: a KX-R5i with new firmware resets its camera, the KX-R3
    // family and later their platform; false for the others.
    bool ResetCamera(int32_t camera);

    // ---- presets (named presets only; n counts from 0) ----
    // The values of preset slot 0..19; 0 for another slot or a nameless preset.
    int32_t GetPresetValues(int32_t slot, int32_t& pan, int32_t& tilt, int32_t& zoom, int32_t& backlight);
    // The first named preset with that number (0..19): each value whose
    // valid bit is clear (0x02 pan, 0x04 tilt, 0x08 zoom, 0x10 backlight) is -1.
    bool FindPresetValues(int32_t number, int32_t& pan, int32_t& tilt, int32_t& zoom, int32_t& backlight);
    // Held: the n-th named preset of `camera` (0: of all cameras), moved to
    // by MoveToPresetSlot. 0 when there is none.
    int32_t MoveToPreset(int32_t camera, int32_t n, bool with_backlight);
    // Held: one operate command with the preset's position (and, from the
    // KX-R3 family on, its focus mode), then its backlight as a setting when
    // asked, then its focus value on the caller's thread. 0 when not held.
    int32_t MoveToPresetSlot(int32_t slot, bool with_backlight);

    // ---- external outputs ----
    // Sets the output (1..3), pauses, reads the IO states back into the
    // record; the result of the setting request (0, nothing sent, for an
    // output beyond the camera's count, which is read first when unknown).
    // Waits for an exchange of the main thread on the channel to end.
    int32_t SetExternalOutput(int32_t output, uint8_t state);
    void GetOutputStates(int32_t& count, std::array<uint8_t, 3>& states);

    // ---- copies of record values other threads rewrite ----
    // Camera type 15 in exposure mode 2: the camera's shutter list, else the
    // shutter speeds of its extended information; empty without a record.
    std::vector<int32_t> GetShutterList(int32_t camera);
    // Verified: the panorama picture of the camera (empty when none).
    std::vector<uint8_t> GetPanoramaImage(int32_t camera, int32_t& width, int32_t& height);

    // ---- position and speeds ----
    // Connected, a record: the record's position; `camera` becomes the
    // record's camera id.
    bool GetPtzPosition(int32_t& camera, int32_t& pan, int32_t& tilt, int32_t& zoom, uint8_t& backlight);
    // Held, verified: absolute moves through the control thread. SetPanTilt
    // and SetZoom clamp to the camera's ends and store the values.
    void MoveTo(int32_t camera, int32_t pan, int32_t tilt, int32_t zoom);
    void SetPanTilt(int32_t camera, int32_t pan, int32_t tilt);
    void SetZoom(int32_t camera, int32_t zoom);
    // The pan/tilt speed class against the zoom (0 fast, 1 normal, 2 slow; 1
    // without record); `refresh` reads the speed blocks from the camera first,
    // on the caller's thread.
    int32_t GetPanTiltSpeedLevel(int32_t camera, bool refresh);
    // Verified: reads the position (command 8, waited for), then sets the
    // pan speed from the zoom (twice for class 0, half for 2) and tilt 3/4
    // of it (command 9). The result of the speed posting.
    int32_t StepPanTiltSpeed(int32_t camera, int32_t level, int32_t from_b);

    // ---- record ----
    KXC_CameraServerInfo& record() { return record_; }
    CHttpMainThread& main_thread() { return *main_; }
    KXC_EventMark GetEventMark(int32_t camera);

    // ---- queries, speeds, names and bookkeeping (kxc_camera_object_query_ops.cpp) ----
    // Values read from the session record return 0, false, empty or the named
    // default when the record is missing; commands with a verified camera
    // send nothing for a number VerifyCamId refuses.

    // A copy of the camera's record (KXC_FindCameraInfo: `camera` becomes the
    // number looked up); none without a record.
    std::optional<KXC_CameraInfo> GetCameraInfo(int32_t& camera);
    bool IsMultiplexed();
    // Bit n-1 set when camera n is present.
    uint32_t GetCameraMask();
    // False outside 1..4.
    bool IsCameraPresent(int32_t camera);
    // `camera` itself on a multiplexed server; else the zero-based index of
    // the first present camera record, -1 when none is present.
    int32_t GetFirstPresentCamera(int32_t camera);

    struct MovementRanges {
        SaRect ends;    // left pan left end, top tilt up end, right pan right end, bottom tilt down end
        int32_t zoom_tele = 0, zoom_wide = 0;
        SaRect limits;  // the movement limits, laid out as the ends
        int32_t limit_tele = 0, limit_wide = 0;
        SaRect bounds;  // the view boundaries: left, up, right, down
    };
    // Reads the camera information of every camera again (while connected),
    // then the camera's ends, limits and view boundaries; false without record.
    bool GetMovementRanges(int32_t camera, MovementRanges& ranges);

    // The speeds of block B (`from_b`) or A; `refresh` reads both blocks from
    // the camera first, on the caller's thread. Without record: pan 4126,
    // tilt 3093, zoom 7.
    void GetPanTiltSpeed(int32_t camera, bool refresh, int32_t from_b, int32_t& pan, int32_t& tilt);
    int32_t GetZoomSpeed(int32_t camera, bool refresh, int32_t from_b);
    // Verified: the speed command to the control thread (waits at most a
    // second for it); 1 posted.
    int32_t SetPanTiltSpeed(int32_t camera, int32_t pan, int32_t tilt, int32_t from_b);
    int32_t SetZoomSpeed(int32_t camera, int32_t zoom, int32_t from_b);
    // Level 0..7: pan and tilt speed both [PTSpeed] PTSpeed<level+1>.
    int32_t SetPanTiltSpeedLevel(int32_t camera, int32_t level, int32_t from_b);
    // Mode 0: zoom speed 7 (fastest); mode 1: 0 (slowest).
    int32_t SetZoomSpeedMode(int32_t camera, int32_t mode, int32_t from_b);
    // Level clamped to 1..8, zoom speed level - 1.
    int32_t SetZoomSpeedLevel(int32_t camera, int32_t level, int32_t from_b);
    // A record whose zoom speed of block B is 0 or below.
    bool IsZoomSpeedMinimum(int32_t camera, bool refresh);

    // Connected: the settings thread's refresh (only when it is idle at once),
    // the camera information of every camera and the IO states; 1 when all
    // three succeeded.
    int32_t RefreshCameraStatus();
    // Connected: the camera information of every camera read again; 1 on success.
    int32_t RefreshCameraInfo();

    // Names of the session record: set 1 and set 2 (the second language).
    // Outputs: the three names appended; inputs 1..2; cameras 1..4 (the
    // camera list's names, then the camera record's names and head model).
    void GetOutputNames(std::vector<std::u16string>& names);
    void GetOutputNames2(std::vector<std::u16string>& names);
    std::u16string GetInputName(int32_t input);
    std::u16string GetInputName2(int32_t input);
    std::u16string GetCameraDisplayName(int32_t camera);
    std::u16string GetCameraDisplayName2(int32_t camera);
    std::u16string GetCameraRecordName(int32_t camera);
    std::u16string GetCameraRecordName2(int32_t camera);
    std::u16string GetHeadModelName(int32_t camera);
    void GetServerPorts(std::u16string& video, std::u16string& control);

    bool IsMpeg4Offered();
    int32_t GetMpeg4Parameter();
    int32_t GetMpeg4SizeClass();
    bool IsViaProxy();
    // The MPEG-4 parameter while the camera streams MPEG-4 (video mode 5, or
    // 4 with image size 5); else 0.
    int32_t GetMpeg4Stream(int32_t camera);

    // Two values the audio window keeps with the session.
    void SetAudioInfo(int32_t a, int32_t b);
    void GetAudioInfo(int32_t& a, int32_t& b);

    // The manual-recording marks of cameras 1..4, under the object lock
    // (other numbers do nothing and read as clear): armed when a trigger was
    // sent; active with the time of now (seconds since 1970 UTC) once the
    // recording is reported; both cleared.
    void ArmEventMark(int32_t camera);
    void SetEventMark(int32_t camera);
    void ClearEventMark(int32_t camera);
    bool GetEventMark(int32_t camera, int32_t& time);
    bool IsEventMarkArmed(int32_t camera);

    // Named presets of `camera` (0: of every camera), counted from 0 in slot
    // order, as MoveToPreset counts them.
    bool GetPreset(int32_t camera, int32_t n, int32_t& pan, int32_t& tilt, int32_t& zoom, int32_t& backlight);
    // Connected: the names appended, set 2 for language 1041 (else set 1),
    // each falling back to the other set when empty.
    bool GetPresetNames(std::vector<std::u16string>& names, int32_t camera, uint32_t language);
    // A copy of the named preset with that number; none when there is none.
    std::optional<KXC_PresetInfo> FindPresetByNumber(int32_t number);
    // The number of the n-th named preset; -1 when none.
    int32_t GetPresetNumber(int32_t camera, int32_t n);
    int32_t GetPresetNumberAt(int32_t n);
    // The position among the named presets of the preset with that number; -1 when none.
    int32_t GetPresetIndex(int32_t camera, int32_t number);
    int32_t GetPresetIndexAt(int32_t number);

  private:
    // Under the record lock: `camera` passes KXC_VerifyCamId (which may
    // replace it by the selected camera) and, with `held`, the control right
    // is held as well.
    bool VerifiedCamera(int32_t& camera, bool held);
    // Reads both speed blocks of the camera into its record, on the caller's
    // thread holding the main channel's exchanges; false while not connected,
    // without record or when the camera did not answer.
    bool ReadSpeeds(int32_t camera);
    // The countdown step; at its end the release is started exactly once.
    int32_t ControlTick(NVR_Timer::TimerId id);
    // After a release that was not posted: nothing is on its way; while the right is still held
    // and nothing renewed or ended it, the next tick sends the release again (without a second
    // "0" to the clients: the count ran out once).
    void RetryReleaseIfStillHeld();
    void ControlTimeCallback(int32_t seconds);
    void Schedule();

    KXC_CameraMgr& manager_;
    // Strings for the next Connect, under lock_.
    std::u16string port_ = u"80";
    std::u16string host_;
    std::u16string user_, password_;
    std::u16string admin_path_ = u"admin";
    std::u16string model_hint_;
    int32_t priority_ = 0;

    KXC_CameraServerInfo record_;
    std::unique_ptr<CHttpMainThread> main_;

    std::mutex connect_mutex_;  // one Connect at a time; taken before lock_
    std::recursive_mutex lock_;  // clients, control fields, event marks, the strings above
    uint8_t control_held_ = 0;
    // The countdown ran out and its release is on its way: until the camera answers it (or the
    // right changes otherwise) a report of "held" does not start another count.
    bool release_started_ = false;
    // The release was not posted (the control thread was busy): the next tick tries again.
    bool release_retry_ = false;
    int32_t hold_seconds_ = 0;
    int32_t warning_seconds_ = 0;
    std::array<KXC_EventMark, 4> marks_{};
    std::array<int32_t, 2> audio_info_{};
    std::map<uint64_t, KXC_CameraClient*> clients_;
    uint64_t next_key_ = 1;

    // The tick: its timer id and the closing flag under tick_guard_ (a
    // leaf); a running tick holds tick_run_ throughout, so the destructor
    // knows when no tick touches the object any more.
    std::mutex tick_guard_;
    NVR_Timer::TimerId timer_id_{};
    std::atomic<bool> closing_{false};
    platform::thread::Event closing_acknowledged_{platform::thread::Event::Reset::kManual};
    std::mutex tick_run_;

  public:
    std::atomic<uint8_t> moving{0};  // a continuous move runs and must be stopped
};

class KXC_CameraMgr {
  public:
    // `clock` paces the timer service (the control countdown, held moves' repeats).
    explicit KXC_CameraMgr(platform::clock::Clock& clock = platform::clock::real_clock());
    // Stops the timer service; objects still in the map are not deleted.
    ~KXC_CameraMgr();
    KXC_CameraMgr(const KXC_CameraMgr&) = delete;
    KXC_CameraMgr& operator=(const KXC_CameraMgr&) = delete;

    // Finds or creates the object of "host:port" and adds the client, under
    // the manager lock; host and port are applied again at every attach.
    KXC_CameraObject* AttachClient(KXC_CameraClient* client, const std::u16string& host, const std::u16string& port);
    // Removes the client; the last one takes the object out of the map, and
    // the object is stopped and deleted outside the manager lock.
    void DetachClient(KXC_CameraClient* client, KXC_CameraObject* object);
    // A one-shot callback on the timer service.
    NVR_Timer::TimerId AddTimer(int32_t ms, std::unique_ptr<NVR_Timer::TimerCallbackIF> callback);
    // False when the timer is not pending (fired, removed, or its callback taken for running);
    // `remainingMs` receives what was left of its time.
    bool RemoveTimer(const NVR_Timer::TimerId& id, int32_t* remainingMs = nullptr);
    // As RemoveTimer, and waits for a callback of that id that is running
    // (never from inside a callback): afterwards it neither runs nor will.
    bool CancelTimer(const NVR_Timer::TimerId& id);
    size_t ObjectCount();

  private:
    std::mutex lock_;
    std::map<std::u16string, KXC_CameraObject*> objects_;
    NVR_Timer timer_;
};

// Whether a backlight level leaves the picture as the camera takes it (4)
// or adjusts it.
bool KXC_IsBacklightAdjusted(int32_t level);

// The process-wide manager (created at start-up, destroyed at exit).
void KXC_CreateCameraMgr();
void KXC_DestroyCameraMgr();
KXC_CameraMgr* KXC_GetCameraMgr();
