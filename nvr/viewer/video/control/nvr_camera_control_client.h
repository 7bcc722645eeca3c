// nvr_CameraControlClient: how a window that shows or steers one camera reaches it. The client
// attaches to the shared session of its camera server (KXC_CameraMgr, one KXC_CameraObject per
// "host:port"), remembers which camera of the server it means, and forwards queries and commands
// with the control-hold rules: every command that changes the camera renews the control right
// first with the client's own hold and warning seconds (focus and speed commands do not), and a
// release without force gives the right back only when this is the session's sole client.
//
// Locks. The client lock (recursive) guards the session pointer and is never held while a call
// goes into the session: a session call may take the session object's lock, wait for the
// session's threads, or raise callbacks (RenewControl raises ControlCallback(4) to every
// client), and a window's callback override takes its own lock and then this client's. Instead
// a forwarded call pins the attachment; Disconnect takes the pointer away and waits until every
// pinned call has returned before it detaches, so a session is never detached under a running
// command. Connect and Disconnect are serialised by a mutex of their own, which callbacks never
// take; call them without holding a lock that a callback takes. No callback runs under the
// client lock: Connect reads the right, releases its locks, then calls ControlCallback.
//
// Presets are counted over the named presets of the command camera (GoToPreset moves where
// GetPreset reads). Speeds, the zoom speed mode, focus and the picture settings (exposure,
// backlight level, white balance, metering, smart shade, shutter list) go over the session
// object's; the setters are followed by a refresh of the camera's status. CameraInfoCallback has
// the session read the camera information again. Each operation has its detached answer.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "nvr/viewer/camera/kxc_camera_client.h"

class KXC_CameraMgr;
class KXC_CameraObject;

class nvr_CameraControlClient : public KXC_CameraClient {
  public:
    // `manager`: the session manager to attach through; null takes the process-wide one.
    nvr_CameraControlClient(int32_t hold_seconds, int32_t warning_seconds, int32_t priority,
                            KXC_CameraMgr* manager = nullptr);
    ~nvr_CameraControlClient() override;

    // Detaches first; then attaches to the session of host:port, gives it the priority and the
    // camera number, and tells ControlCallback the session's current right when the camera is
    // one of the maker's and available. Without a manager or a session the client stays detached.
    void Connect(const std::u16string& host, const std::u16string& port, int32_t camera);
    // Waits for the forwarded calls in flight, then detaches (the last client ends the session).
    void Disconnect();
    void SelectCamera(int32_t camera);
    KXC_CameraObject* GetSession();

    // ---- callbacks: nothing here; subclasses override what they show ----
    void ConnectionCallback(int32_t, int32_t) override {}
    void PtzCallback() override {}
    void ControlCallback(int32_t) override {}
    void ImageCallback(IB_ImageBuffer*, int32_t, int32_t) override {}
    void FocusCallback() override {}
    // When attached: the session reads the camera information of its cameras again.
    void CameraInfoCallback() override;
    void ControlTimeCallback(int32_t) override {}

    // ---- model tests (camera type of the session's server model; false detached). The lock
    // flag is kept for callers inside a locked section: false skips the pin, and such a caller
    // keeps the client attached itself. ----
    bool IsCameraAvailable(bool lock = true);
    bool CanPanTilt(bool lock = true);
    bool IsKxCameraAvailable(bool lock = true);
    bool IsKxModel(bool lock = true);
    bool IsDomeModel(bool lock = true);
    bool IsHeadless(bool lock = true);
    // The camera has something the control right steers: it can pan and tilt (CanPanTilt), it
    // has a head, and its information names a range of pan, tilt or zoom (a fixed camera's
    // ends are all equal).
    bool HasSomethingToControl(bool lock = true);
    bool IsSonyModel(bool lock = true);
    bool IsAxisModel(bool lock = true);
    bool IsSonyDomeModel(bool lock = true);
    bool IsKxR3OrR61Camera(bool lock = true);
    bool IsKxR5OrNewerCamera(bool lock = true);
    bool IsR61Camera(bool lock = true);
    bool CanResetCamera();
    bool IsMpeg4Capable();
    // The camera number on a multiplexed server, else 0 (the session's selected camera).
    int32_t GetCommandCameraId();

    // ---- control right ----
    bool HasControl();
    bool RequestControl();
    // Restarts the session's hold countdown with this client's times while the right is held
    // (ControlCallback(4) to every client); always false, as nobody uses the answer.
    bool RenewControl();
    // Only when forced or when this is the session's only client: stops moves and gives the
    // right back; true when it did.
    bool ReleaseControl(bool force);
    bool WaitCommandsDone();

    // ---- presets: the named presets of the command camera, in the order the camera lists
    // them (the order GoToPreset counts in) ----
    bool GetPresetNames(std::vector<std::u16string>& names, uint32_t language);
    // The n-th named preset (0..19) of the command camera.
    bool GetPreset(int32_t n, int32_t& pan, int32_t& tilt, int32_t& zoom, uint8_t& backlight);

    // ---- speeds (no renewal) ----
    // Re-reads the speed blocks: 0 fast, 1 normal, 2 slow; -1 detached.
    int32_t GetPanTiltSpeedLevel();
    // Pan speed twice, equal to or half the zoom-based reference, tilt 3/4 of it.
    void SetPanTiltSpeedMode(int32_t mode);

    // ---- the camera's extended information ----
    bool GetIrisRange(int32_t camera, int32_t& min, int32_t& max);
    bool GetGainRange(int32_t camera, int32_t& min, int32_t& max);
    bool GetDigitalZoomInfo(int32_t camera, int32_t& available, int32_t& boundary);

    // ---- focus and picture settings. The setters of exposure, backlight, white balance,
    // metering and smart shade renew the right first (exposure, backlight and white balance
    // then have the session refresh the camera's status); the focus setters do not. Detached:
    // nothing is sent, and the getters answer false, -1 or an empty list. ----
    // Focus modes 0 auto, 1 manual, 2 auto for domes, 3 fixed at infinity, 4 one-shot; of the
    // client's camera. `argument` is the caller's and is not used here.
    void SetFocusMode(int32_t mode, int32_t argument = 0);
    // -1 leaves the mode or the value as it is; sent only while the right is held.
    void SetFocus(int32_t mode, int32_t value);
    int32_t GetFocusMode();
    bool GetExposure(int32_t camera, int32_t& mode, int32_t& iris, int32_t& shutter, int32_t& gain);
    bool SetExposure(int32_t camera, int32_t mode, int32_t iris, int32_t shutter, int32_t gain);
    bool SetBacklightLevel(int32_t camera, int32_t level);
    // The camera's shutter speeds (empty when there are none).
    std::vector<int32_t> GetShutterSpeedList(int32_t camera);
    // Reads the camera's information again.
    bool GetWhiteBalance(int32_t camera, int32_t& mode, int32_t& red, int32_t& blue);
    // Mode 7 starts a one-shot white balance.
    bool SetWhiteBalanceMode(int32_t camera, int32_t mode);
    bool SetWhiteBalanceGains(int32_t camera, int32_t red, int32_t blue);
    bool GetMeteringMode(int32_t camera, int32_t& mode);
    bool SetMeteringMode(int32_t camera, int32_t mode);
    bool GetSmartShade(int32_t camera, int32_t& on, int32_t& level);
    // Of the client's camera (the first argument is not used); -1 switches it off.
    bool SetSmartShade(int32_t ignored, int32_t value);

    // ---- preset moves and the zoom speed ----
    // Renews the right, then moves to the n-th named preset of the command camera (the one
    // GetPreset(n) reads), its backlight too when asked.
    void GoToPreset(int32_t n, bool with_backlight);
    // 0 fastest, 1 slowest (no renewal).
    void SetZoomSpeedMode(int32_t mode);
    // The zoom speed read again from the camera is the slowest: 1, else 0; -1 detached.
    int32_t IsZoomSpeedMinimum();

    int32_t hold_seconds() const { return hold_; }
    int32_t warning_seconds() const { return warning_; }
    int32_t priority() const { return priority_; }

  protected:
    // An attachment kept for one forwarded call: the session, or null when detached.
    class Pin {
      public:
        Pin(nvr_CameraControlClient& client, bool take);
        ~Pin();
        Pin(const Pin&) = delete;
        Pin& operator=(const Pin&) = delete;
        KXC_CameraObject* operator->() const { return object_; }
        KXC_CameraObject* get() const { return object_; }
        explicit operator bool() const { return object_ != nullptr; }

      private:
        nvr_CameraControlClient& client_;
        KXC_CameraObject* object_ = nullptr;
        bool counted_ = false;
    };

    KXC_CameraMgr* manager() const { return manager_; }

  private:
    int32_t CameraType(KXC_CameraObject* object);
    bool ReadCameraEx(int32_t camera, int32_t& a, int32_t& b, int which);
    // A camera-changing setting: renews the right, runs `set` on the session and, with
    // `refresh_status`, has the session read the camera's status again. False detached.
    template <class Set>
    bool RenewAndSet(bool refresh_status, Set&& set);

    const int32_t hold_, warning_, priority_;
    KXC_CameraMgr* const manager_;
    std::mutex attach_mutex_;    // Connect and Disconnect, one at a time
    std::recursive_mutex lock_;  // the client lock: object_
    KXC_CameraObject* object_ = nullptr;
    std::mutex pins_mutex_;      // a leaf: in_flight_
    std::condition_variable pins_done_;
    int32_t in_flight_ = 0;
};
