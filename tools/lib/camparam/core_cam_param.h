// CamParam's engine: the camera, the request being built, the reply text and
// the capability flags; and the process-wide HTTP client and reply store.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "tools/lib/camparam/cam_param.h"
#include "tools/lib/camparam/setting_reply.h"
#include "tools/lib/toolhttp/tool_http_client.h"

// The capability flags, in the engine's order.
enum CamFlag {
    kPan, kTilt, kZoom, kBrightness, kAudioInput, kAudioOutput, kPlaybackName, kAudioTimer, kAudioExInput,
    kThirdAudio, kPpp, kPppoe, kWirelessLan, kScheduleKxp1, kScheduleKxr5i, kMove, kExInput, kPresetNum,
    kViewRestriction, kPresetFocusMode, kPresetTour, kIrFilter, kIrLighting, kVideoPort, kCameraPort, kFlagCount
};

// Rooms of the engine's texts, terminator not counted.
inline constexpr size_t kHostRoom = 260, kUserRoom = 255, kPasswordRoom = 256, kProxyHostRoom = 261,
                        kPathRoom = 260, kProxyUserRoom = 255, kLangRoom = 127, kItemRoom = 1023,
                        kRequestLimit = 4096, kBodyRoom = 51200, kHeaderRoom = 2048;

class CCoreCamParam {
  public:
    CCoreCamParam();
    virtual ~CCoreCamParam();

    std::array<int32_t, kFlagCount> flags{};
    std::string lang;
    std::string host, user, password;
    uint16_t port = 80;
    int use_proxy = 0;
    std::string proxy_host;
    uint16_t proxy_port = 0;
    std::string path = "/admin";
    std::string proxy_user, proxy_password;
    std::string reads, writes, request;
    std::string body, headers;
    std::atomic<bool> aborted{false};
    bool launcher = false;
    CCamParam::ProxyAuthPrompt* prompt = nullptr;
    ToolHttpTimeouts timeouts;
};

// What every object of the process shares.
struct CamParamProcess {
    std::unique_ptr<CHttpClient> client;
    std::unique_ptr<CKXVarsBuff> reply;
};
CamParamProcess& camparam_process();
