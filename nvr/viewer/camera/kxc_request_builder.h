// kxc_RequestBuilder: every request URL of the camera client. By the server
// class of a request it writes the maker's older form itself or has one of the
// four protocol plug-ins write it. An empty result means the class has no such
// request (or its plug-in or export is missing). The camera command object
// holds one builder; the builder loads its own plug-in handles, so a plug-in
// stays loaded while any builder lives, and looks each export up by name at
// every call.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/module/module.h"
#include "vh_protocol.h"

class nvr_ClientSettings;

// What a request is built for.
struct kxc_BuildContext {
    int32_t server_class = 0;       // of the request (the camera record's class)
    int32_t own_server_class = 0;   // of the command object's own record, for the class-8 tests
    // A copy: the session may close (and clear its id) while another thread builds a request.
    std::u16string connection_id;
    const KXC_CameraServerInfo* server = nullptr;  // the command object's record copy
};

// Viewer settings the builders read at each call.
struct kxc_BuilderSettings {
    int32_t notice_timeout = 0;
    int32_t snc_speed_pt1 = 4;
    int32_t snc_speed_pt2 = 2;
    int32_t snc_speed_zoom = 7;
};

class kxc_RequestBuilder {
  public:
    enum ModuleIndex : size_t { kSonyLink = 0, kHalviR3 = 1, kAxisLink = 2, kHalvi2008 = 3 };

    // Loads "SonyLink.dll", "HalviR3.dll", "AxisLink.dll" and "Halvi2008.dll",
    // in that order; a module that does not load stays absent, silently.
    // `settings` gives the settings at each call (default: the viewer's).
    // `module_folder`, when given, is the only folder the modules are loaded
    // from (tests that remove plug-ins).
    explicit kxc_RequestBuilder(std::function<kxc_BuilderSettings()> settings = {},
                                const std::string& module_folder = {});
    kxc_RequestBuilder(const kxc_RequestBuilder&) = delete;
    kxc_RequestBuilder& operator=(const kxc_RequestBuilder&) = delete;

    bool HasModule(ModuleIndex m) const { return modules_[m].loaded(); }

    std::u16string MakeReqMsgOpenCServer(const kxc_BuildContext& c, int32_t priority);
    std::u16string MakeReqMsgCloseCServer(const kxc_BuildContext& c);
    std::u16string MakeReqMsgGetCameraList(const kxc_BuildContext& c, int32_t language);
    std::u16string MakeReqMsgGetCameraInfo(const kxc_BuildContext& c, int32_t camera);
    std::u16string MakeReqMsgGetImage(const kxc_BuildContext& c);
    // The class comes from the given camera record's head class.
    std::u16string MakeReqMsgGetImageStream(const kxc_BuildContext& c, const KXC_CameraInfo& camera,
                                            int32_t mux_camera, float rate, int32_t size_code);
    std::u16string MakeReqMsgGetServerVersion(const kxc_BuildContext& c);
    std::u16string MakeReqMsgGetNotice(const kxc_BuildContext& c);
    std::u16string MakeReqMsgSelectCamera(const kxc_BuildContext& c, int32_t camera);
    std::u16string MakeReqMsgGetPresetList(const kxc_BuildContext& c, int32_t language);
    std::u16string MakeReqMsgSetExternalOutputState(const kxc_BuildContext& c, int32_t count, int32_t output,
                                                    int32_t state);
    std::u16string MakeReqMsgGetExternalOutputStatus(const kxc_BuildContext& c);
    std::u16string MakeReqMsgGetSetNightMode(const kxc_BuildContext& c, int32_t camera, int32_t mode, int32_t set);
    std::u16string MakeReqMsgGetSetIrLight(const kxc_BuildContext& c, int32_t light, int32_t on, int32_t set);
    std::u16string MakeReqMsgSetPriority(const kxc_BuildContext& c, int32_t priority);
    std::u16string MakeReqMsgGetImageSize(const kxc_BuildContext& c);
    std::u16string MakeReqMsgReqCamCtrlRight(const kxc_BuildContext& c);
    std::u16string MakeReqMsgReleaseCamCtrlRight(const kxc_BuildContext& c);
    std::u16string MakeReqMsgReqOpeCam(const kxc_BuildContext& c, const vh_OpeCamRecord& op);
    std::u16string MakeReqMsgReqOpeCamEx(const kxc_BuildContext& c, const vh_OpeCamExRecord& op);
    std::u16string MakeReqMsgGetPTZPos(const kxc_BuildContext& c, int32_t camera);
    std::u16string MakeReqMsgSetPTZSpeed(const kxc_BuildContext& c, int32_t flags, int32_t pan, int32_t tilt,
                                         int32_t zoom, bool direction);
    std::u16string MakeReqMsgGetPTZSpeedInfo(const kxc_BuildContext& c, int32_t camera);
    std::u16string MakeReqMsgGetPanoramaList(const kxc_BuildContext& c);
    std::u16string MakeReqMsgGetPanorama(const kxc_BuildContext& c, int32_t camera);
    // Uses the record of the server copy's selected camera.
    std::u16string MakeReqMsgSetReceiveImageSize(const kxc_BuildContext& c, int32_t size_code);
    std::u16string MakeReqMsgVideoMode(const kxc_BuildContext& c, int32_t mux);
    std::u16string MakeReqMsgSetSNCImageCodec(const kxc_BuildContext& c, int32_t codec);
    std::u16string MakeReqMsgGetSNCImageCodec(const kxc_BuildContext& c);
    std::u16string MakeReqMsgGetMP4Stream(const kxc_BuildContext& c);
    std::u16string MakeReqMsgGetCameraServerInfo(const kxc_BuildContext& c);
    std::u16string MakeReqMsgAuthenticate(const kxc_BuildContext& c);
    std::u16string MakeReqMsgGetSetExposure(const kxc_BuildContext& c, int32_t camera, int32_t iris,
                                            int32_t shutter, int32_t gain, bool set);
    std::u16string MakeReqMsgGetCameraInfoEx(const kxc_BuildContext& c, int32_t camera);
    std::u16string MakeReqMsgCameraReset(const kxc_BuildContext& c, int32_t camera);
    std::u16string MakeReqMsgPlatformReset(const kxc_BuildContext& c, int32_t camera);
    // Night mode over the setting protocol; false when the export is missing
    // (the one builder whose caller reports that by name).
    bool MakeReqMsgGetSetNightModeR61(const kxc_BuildContext& c, int32_t mode, int32_t set, std::u16string& out);

    // Sony and Axis helpers: the camera record of such a server, the made-up
    // connection id, and the Sony position reply line. False when not offered.
    bool GetCameraInfoRecord(int32_t server_class, KXC_CameraInfo& camera);
    bool SetConnectionID(int32_t server_class, std::u16string& id);
    bool ReadPTZPos(const std::u16string& line, int32_t& pan, int32_t& tilt, int32_t& zoom);

  private:
    template <class F, class... Args>
    bool call(ModuleIndex m, const char* name, Args&&... args);

    std::array<platform::module::Module, 4> modules_;
    std::function<kxc_BuilderSettings()> settings_;
};

// Reads the image-size reply: lines from `next_line` (false at the end) until
// one starts "image_width=" (any case); marks the record PAL for 192, 384 and
// 768, sets its size code (1, 2, 3; 2 for anything else) and gives the code.
// vh_ReadImageSize refuses Sony classes (6, 7), vh_ReadImageSize2008 every
// class but 5; both give false then and read nothing.
bool vh_ReadImageSize(int32_t server_class, const std::function<bool(std::u16string&)>& next_line,
                      KXC_CameraInfo& camera, int32_t& size_code);
bool vh_ReadImageSize2008(int32_t server_class, const std::function<bool(std::u16string&)>& next_line,
                          KXC_CameraInfo& camera, int32_t& size_code);
