// The camera settings thread of a session: its own HTTP channel to the camera
// server speaking the setting protocol ("/<admin>/-set-?em=1"), a start
// sequence by the server's model class that reads names and the multiplex
// setting into the session record, and single commands posted through a
// shared command record (names, camera information, the camera-side motion
// detection parameters).
//
// Threads: the operations run on the settings thread only. From other
// threads: PostCommand (one poster at a time, decided by the idle event),
// the kill (which aborts the open request under the request lock, so a stop
// never waits for the channel's 120 s time-outs), and the read-only state.
//
// Its channel has 120 s time-outs and credentials cut to 62 characters. The start sequence goes by
// model class (newer, Sony, Axis, older). PostCommand: busy at once; the poster's wait ends with
// the poster's kill or the thread's death.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "nvr/viewer/camera/kxc_cd_param.h"
#include "nvr/viewer/camera/kxc_http_command.h"
#include "nvr/viewer/foundation/nvr_thread_object.h"
#include "platform/http/http.h"
#include "platform/thread/event.h"
#include "vh_protocol.h"

// Commands of the settings thread (any other number is done with result 1).
enum : int32_t {
    KXC_SETNG_CAMERA_INFO_RESET = 1,  // GetCameraInfo, the camera records reset first
    KXC_SETNG_SERVER_NAME = 2,
    KXC_SETNG_INPUT_NAMES = 3,
    KXC_SETNG_OUTPUT_NAMES = 4,
    KXC_SETNG_GET_CD_INFO = 5,
    KXC_SETNG_SET_CD_PARAM = 6,
    KXC_SETNG_PUT_CD_ACTION = 7,
    KXC_SETNG_WRITE_CD_PARAM = 8,
    KXC_SETNG_CLOSE_SESSION = 9,
    KXC_SETNG_CAMERA_INFO = 10,  // GetCameraInfo without the reset
};

// The channel's connect and receive time-outs, and the longest user name and
// password it sends.
inline constexpr uint32_t kxc_kSetngTimeoutMs = 120000;
inline constexpr size_t kxc_kSetngCredentialMax = 62;

// String resources of the default input names of Sony and Axis servers.
inline constexpr uint32_t kxc_kIdsInputName = 1111;
inline constexpr uint32_t kxc_kIdsInputNameJa = 1112;

// The command record shared by the posters and the settings thread. Whoever
// took the idle event owns the record: one poster at a time, and the settings
// thread between the posted event and its setting of the idle event.
struct kxc_HttpSetngThrdInfo {
    // Set by the settings thread after its start sequence and after each command.
    platform::thread::Event idle_event{platform::thread::Event::Reset::kAuto};
    // Set by a poster after writing the command.
    platform::thread::Event posted_event{platform::thread::Event::Reset::kAuto};
    // 1 once the start sequence succeeded.
    std::atomic<uint8_t> settings_read{0};
    int32_t command = 0;
    KXC_CdParam params{};  // commands 6 and 7
    // The session's record, set before the thread starts; not owned.
    KXC_CameraServerInfo* server = nullptr;
};

// Answers of PostCommand.
enum : int32_t {
    KXC_POST_BUSY = 0,    // the idle event was not set: nothing posted
    KXC_POST_DONE = 1,    // the command ran (its result is LastResult())
    KXC_POST_ENDED = -1,  // the wait ended with the poster's kill or the settings thread's death
};

class CHttpKxSetngThread : public nvr_CThreadObject {
  public:
    explicit CHttpKxSetngThread(kxc_HttpSetngThrdInfo* info);
    // Kills the thread (aborting its open request), waits for its death and
    // closes the channel.
    ~CHttpKxSetngThread() override;

    // The posting protocol: takes the idle event without waiting, writes the
    // command (and the block of commands 6 and 7), sets the posted event, and
    // waits for the idle event, the poster's own kill or this thread's death.
    // On completion the idle event is set again for the next poster.
    int32_t PostCommand(int32_t command, const KXC_CdParam* block, platform::thread::Event* poster_kill);

    // Result of the last command that ran (1 success, 0 failure).
    int32_t LastResult() const { return last_result_.load(); }
    // Status of the last motion-detection write (241 running or failed, 0 written, 240 conflict).
    int32_t WriteStatus() const { return write_status_.load(); }
    // The block GetCdInfo filled; read it after the command's post returned.
    KXC_CdParam CdParam() const { return cd_param_; }
    uint16_t Language() const { return language_; }

    // ---- operations (settings thread): 1 success, 0 failure ----
    int32_t GetServerName();
    int32_t GetCameraNames();
    int32_t GetMultiplexSetting();
    int32_t GetSensorInputNames();
    int32_t GetExternalOutputNames();
    int32_t GetCameraInfo(bool reset);
    int32_t GetV37Info();
    int32_t GetCdInfo();
    int32_t SetCdParam(const KXC_CdParam& block);
    int32_t PutCdAction(const KXC_CdParam& block);
    int32_t WriteCdParam();
    int32_t CloseSession();

  protected:
    void MainLoop() override;
    void OnKillRequested() override;
    // One send of the open request (tests inject transport failures here).
    virtual kxc_SendResult SendOnce();

  private:
    struct OpTexts;

    // The request steps.
    bool OpenRequest(const std::u16string& url);
    bool SendRequest();
    bool ReadSettingStatus(std::u16string& message);
    void CloseRequest();
    // One reply line: it ends at the first CR or LF; false for an empty line
    // or the end of the body. Throws kxc_InternetException on a read error.
    bool ReadLine(std::u16string& line);

    // The request cycle of one operation: `items` after the language word;
    // `read` reads the value lines after a good status and throws
    // kxc_UserException when the operation fails; `failure` receives the
    // message of a failure.
    int32_t RunCycle(const OpTexts& texts, std::u16string_view items, const std::function<void()>& read,
                     std::string* failure = nullptr);
    // The write commands' cycle with the write status.
    int32_t RunWrite(const OpTexts& texts, std::u16string_view items);

    bool StartChannel();
    void DefaultInputNames();
    bool RunStartSequence();
    void CommandLoop();
    int32_t RunCommand(int32_t command, const KXC_CdParam& block);
    bool CameraType15() const;

    kxc_HttpSetngThrdInfo* info_;
    std::unique_ptr<platform::http::Session> session_;
    std::shared_ptr<platform::http::Connection> connection_;
    std::unique_ptr<platform::http::Request> request_;  // under request_lock_
    bool request_open_ = false;
    bool killed_ = false;  // under request_lock_: no request opens after the kill
    std::mutex request_lock_;
    std::u16string admin_path_;
    uint16_t language_ = 1033;
    KXC_CdParam cd_param_{};
    std::atomic<int32_t> last_result_{0};
    std::atomic<int32_t> write_status_{0};
    bool sony_or_axis_ = false;
    std::string rbuf_;
    size_t rpos_ = 0;
    bool body_ended_ = false;
};
