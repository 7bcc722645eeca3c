// nvr_ClientSettings: the viewer's settings file "operatorconsole.ini" in the
// viewer's data folder, with its optional ".dft" defaults file. One object
// lives for the whole run: built with the application object (before the log
// exists, so nothing here logs), read at once, changed in place by the
// configuration pages and the login, written by them and once more at exit.
//
// For every key the INI file wins over the defaults file, which wins over the
// built-in default; a key present with an empty value counts as present. The
// defaults file is the first found of: the INI path + ".dft", that name beside
// the program, that name in /etc/halvi.
//
// Threads: the UI thread changes values while worker threads (storage-server
// and camera connections, video tiles) read them. Numbers are atomics; texts
// are copied in and out whole under their own lock. Read and Write may be
// called from any thread; they run one at a time.
//
// One table of keys in file order serves Read and Write.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::profile {
class ProfileDocument;
}

// A text setting, copied out and in whole.
class nvr_SettingText {
  public:
    nvr_SettingText() = default;
    explicit nvr_SettingText(std::u16string_view v) : value_(v) {}
    nvr_SettingText(const nvr_SettingText&) = delete;
    nvr_SettingText& operator=(const nvr_SettingText&) = delete;
    std::u16string Get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void Set(std::u16string_view v) {
        std::lock_guard lock(mutex_);
        value_.assign(v);
    }

  private:
    mutable std::mutex mutex_;
    std::u16string value_;
};

// The notification settings of one event priority ([Event Notification]
// keys with the record's index as suffix: index 0 is priority 1).
struct nvr_EventNotifySetting {
    std::atomic<int32_t> NotifyOperator{0};
    std::atomic<int32_t> NotifyDuration{10};
    std::atomic<int32_t> RequireAcknowledge{0};
    std::atomic<int32_t> AudioAlert{0};
    std::atomic<int32_t> DontShowEvents{0};
};

// One row of a backlight-compensation parameter set.
struct nvr_BlcParams {
    std::atomic<int32_t> g0{0};
    std::atomic<int32_t> g1{0};
    std::atomic<int16_t> ccpn{0};
    std::atomic<int16_t> ccpd{0};
    std::atomic<int32_t> min_gain{0};
    std::atomic<int32_t> max_gain{0};
};

// The three parameter sets, by section: "BLC", "BLC_KX-300", "BLC_KX-2008". The KX-R3 family's
// set is also read from "BLC_KX-R3", key by key ahead of "BLC_KX-300" (in the settings file, then
// in the defaults file); it is written to "BLC_KX-300" only.
enum nvr_BlcSet : int { NVR_BLC_SET_DEFAULT = 0, NVR_BLC_SET_KX_300 = 1, NVR_BLC_SET_KX_2008 = 2 };
inline constexpr int kNvrBlcSets = 3;
// Rows of a set: backlight levels 1 to 4 take Low, Med, High, Extreme.
inline constexpr int kNvrBlcLevels = 4;
// The set the video tiles use for a camera-server type code: "BLC_KX-2008"
// for type 15, "BLC_KX-300" for type 11 (the KX-R3), "BLC" for the others.
nvr_BlcSet BlcSetForCameraType(uint32_t type);

inline constexpr int kNvrEventPriorities = 5;
inline constexpr int kNvrPtSpeeds = 8;

class nvr_ClientSettings {
  public:
    static constexpr char kIniName[] = "operatorconsole.ini";
    // Internet access type of the storage-server sessions: always direct.
    static constexpr int32_t kAccessTypeDirect = 1;
    // Longest text read from the files, in UTF-16 units.
    static constexpr size_t kMaxTextUnits = 511;

    // The viewer's INI (GetViewerDataFolder() + kIniName) with its defaults
    // files; becomes the process-wide object and reads the files.
    nvr_ClientSettings();
    // The same with the INI file and the defaults candidates (in order) given.
    nvr_ClientSettings(std::string ini_path, std::vector<std::string> defaults_candidates);
    // Write(true), then the process-wide object is gone.
    ~nvr_ClientSettings();
    nvr_ClientSettings(const nvr_ClientSettings&) = delete;
    nvr_ClientSettings& operator=(const nvr_ClientSettings&) = delete;

    // Reads every key (see the file comment for the precedence). Missing or
    // unreadable files give the defaults. Always true.
    bool Read();
    // Writes every key in table order into the INI file in one atomic write
    // (creating the folder chain when missing); the rest of the file stays
    // as it was. `at_exit` first applies the values to save of UseIEProxy and
    // ConfirmSaved. False when the file could not be read or written (the
    // callers may ignore it, as a failed write changes nothing).
    bool Write(bool at_exit);

    const std::string& IniPath() const { return ini_path_; }
    // The defaults file the last Read used; empty when none was found.
    std::string DefaultsPath() const;

    // The further master storage servers (keys MasterStorageServerList0 ...).
    // Written: the entries up to the first empty one; every list key from
    // there on is deleted from the file, so that it holds exactly the keys the
    // next start counts.
    std::vector<std::u16string> GetMasterStorageServerList() const;
    void SetMasterStorageServerList(std::vector<std::u16string> list);

    // ---- [Storage Server]
    nvr_SettingText Hostname{u"localhost"};
    nvr_SettingText Port{u"80"};
    nvr_SettingText MasterStorageServerLocal{u":localhost:80"};
    std::atomic<int32_t> SelectStorageServer{1};
    // ---- [Camera Server]
    std::atomic<int32_t> SkipModelCheck{0};
    std::atomic<int32_t> NoticeTimeout{0};
    std::atomic<int32_t> PollCameraInterval{5};
    std::atomic<int32_t> PollCameraMode{0};
    // ---- [Proxy Server]
    std::atomic<int32_t> UseProxy{0};
    nvr_SettingText ProxyHostname;
    nvr_SettingText ProxyPort;
    // ---- [Viewer Framerate]
    std::atomic<double> MaxRate{5.0};
    std::atomic<int32_t> AutoAdjustment{1};
    std::atomic<int32_t> EnableTimerPaint{0};
    std::atomic<double> MinRateForTimerPaint{10.0};
    // ---- [Event Notification]
    nvr_EventNotifySetting EventNotify[kNvrEventPriorities];
    std::atomic<int32_t> ShowLogWindow{0};
    std::atomic<int32_t> LogWindowX1{50};
    std::atomic<int32_t> LogWindowY1{180};
    std::atomic<int32_t> LogWindowX2{670};
    std::atomic<int32_t> LogWindowY2{530};
    // ---- [Viewing Screen]
    std::atomic<int32_t> ShowCameraSelectorPanel{1};
    std::atomic<int32_t> ShowEventPanel{1};
    std::atomic<int32_t> ShowStatusbar{0};
    std::atomic<int32_t> ShowCameraControlWindow{0};
    std::atomic<int32_t> CameraControlWindowX{10};
    std::atomic<int32_t> CameraControlWindowY{10};
    std::atomic<int32_t> ExpandCameraControlWindow{0};
    std::atomic<int32_t> ShowAudioControlWindow{0};
    std::atomic<int32_t> AudioControlWindowX{10};
    std::atomic<int32_t> AudioControlWindowY{10};
    std::atomic<int32_t> ExpandAudioControlWindow{0};
    std::atomic<int32_t> ShowVideoCaptions{1};
    std::atomic<int32_t> LargeVideoCaptions{0};
    std::atomic<int32_t> CustomGridDefaultX{640};
    std::atomic<int32_t> CustomGridDefaultY{480};
    // ---- [BLC], [BLC_KX-300], [BLC_KX-2008]
    std::atomic<int32_t> BlcOneOnly{1};
    nvr_BlcParams Blc[kNvrBlcSets][kNvrBlcLevels];
    // ---- [Audio]
    std::atomic<int32_t> VAD_used{0};
    std::atomic<int32_t> VAD_mode{0};
    std::atomic<int32_t> VAD_level{50};
    std::atomic<int32_t> AudioAutoCutTimerMode{1};
    std::atomic<int32_t> AudioAutoCutTimerLevel{10};
    std::atomic<int32_t> PlaySoundUseMic{0};
    std::atomic<int32_t> AudioVideoSyncInterval{10};
    // ---- [Http Proxy]: never read; 0 after every Read. Only the general
    // settings page and the file use it: its value to save is written at exit.
    std::atomic<int32_t> UseIEProxy{0};
    std::atomic<int32_t> UseIEProxyToSave{0};
    // ---- [Layout]: the value to save takes effect at the next start.
    std::atomic<int32_t> ConfirmSaved{1};
    std::atomic<int32_t> ConfirmSavedToSave{1};
    // ---- [Focus]
    std::atomic<int32_t> ReturnDefaultFocus{0};
    // ---- [Viewer Operation]
    std::atomic<int32_t> SelectCameraFirst{1};
    std::atomic<int32_t> SncMoveSpeedPT1{4};
    std::atomic<int32_t> SncMoveSpeedPT2{2};
    std::atomic<int32_t> SncMoveSpeedZoom{7};
    // ---- [Event Popup]
    std::atomic<int32_t> PopupVideoWindow{0};
    // ---- [Still Frame]
    std::atomic<int32_t> SuperimposeTime{0};
    // ---- [Backlight]
    std::atomic<int32_t> BacklightHighDark{150};
    std::atomic<int32_t> BacklightMediumDark{200};
    std::atomic<int32_t> BacklightLowDark{250};
    std::atomic<int32_t> BacklightOff{288};
    std::atomic<int32_t> BacklightLowBright{432};
    std::atomic<int32_t> BacklightMediumBright{576};
    std::atomic<int32_t> BacklightHighBright{720};
    // ---- [PTSpeed]: PTSpeed1 .. PTSpeed8
    std::atomic<int32_t> PTSpeed[kNvrPtSpeeds]{500, 1000, 1500, 2000, 2500, 3000, 3500, 4000};
    // ---- [Motion Parameter]
    std::atomic<int32_t> Sensitivity{220};
    std::atomic<float> AreaRatio{0.1f};
    std::atomic<float> Duration{0.2f};
    // ---- [MPEG-4]: after reading, MaxReceiveNumber below 0 is 20 and
    // ThresholdOfCPUUsage outside 0..100 is 100. StandardBufferBlank and
    // MaxDelayTimeOfDecoding hold the stored number; the decoder binding
    // gives values below 1 as 0 when it opens a decoder.
    std::atomic<int32_t> MaxReceiveNumber{20};
    std::atomic<int32_t> StandardBufferBlank{0};
    std::atomic<int32_t> MaxDelayTimeOfDecoding{0};
    std::atomic<int32_t> MaxBufferSizeForRecPlay{0};
    std::atomic<int32_t> ThresholdOfCPUUsage{100};

    // ---- memory only, never in the file
    // The current login: set after a successful credential check.
    nvr_SettingText LoginUser;
    nvr_SettingText LoginPassword;
    // Set to kAccessTypeDirect by every Read.
    std::atomic<int32_t> InternetAccessType{kAccessTypeDirect};

  private:
    struct Field;
    void Init();
    std::vector<Field> Fields();

    // Typed key access over the files as Read loaded them.
    static std::optional<std::string> ReadProfileString(std::string_view section, std::string_view key,
                                                        const platform::profile::ProfileDocument& file);
    // `alias`: a section read ahead of `section` in each file (null: none).
    std::optional<std::string> ReadString(std::string_view section, std::string_view key,
                                          const char* alias = nullptr) const;
    std::u16string ReadText(std::string_view section, std::string_view key, std::u16string_view dflt) const;
    int32_t ReadInt(std::string_view section, std::string_view key, int32_t dflt, const char* alias = nullptr) const;
    double ReadDouble(std::string_view section, std::string_view key, double dflt) const;
    float ReadFloat(std::string_view section, std::string_view key, float dflt) const;

    void ReadServerList();
    void WriteServerList(platform::profile::ProfileDocument& ini) const;

    std::string ini_path_;
    std::vector<std::string> defaults_candidates_;
    std::mutex file_mutex_;  // one Read or Write at a time; guards the documents below
    const platform::profile::ProfileDocument* ini_ = nullptr;
    const platform::profile::ProfileDocument* dft_ = nullptr;
    mutable std::mutex state_mutex_;  // guards the server list and the defaults path
    std::vector<std::u16string> server_list_;
    std::string defaults_path_;
};

// The process-wide settings object, from its construction to its destruction;
// null outside that time.
nvr_ClientSettings* GetClientSettings();
