// Request building by server class: a golden table of every builder for the
// classes 1 to 8, the plug-ins' absence, and the image-size reply reader.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "nvr/viewer/camera/kxc_request_builder.h"
#include "nvr/viewer/camera/tests/utf_text.h"
#include "platform/module/module.h"
#include "sim/server.h"
#include "sim/tests/sim_test_util.h"
#include "platform/testing/scoped_env.h"
#include "platform/testing/temp_dir.h"
#include "platform/text/utf.h"

namespace {

using kxc_testing::narrow;

// The builders receive the whole name=value pair, not the bare id. Classes 1 to 5 mostly paste it
// in as it stands, while the class 5 .cgi forms carry only the value: "connection_id=00A1" becomes
// "s=00A1" in info.cgi, claim.cgi, yield.cgi and control.cgi.
constexpr const char16_t* kId = u"connection_id=00A1";
// The narrow twin of kId. It is a macro so that the compiler can join it to the literals around it
// in the table, and it must keep the same text as kId or every row with a connection id fails.
#define ID "connection_id=00A1"
#define P "/-qvhttp-01-/"

// Two of these values lie outside the accepted range, so the table also covers the limits. A
// notice timeout of 0 comes out as timeout=20, the straight speed 40 is cut to 15 (Move=up,15),
// and the diagonal speed 0 is raised to 1 (Move=up-left,1). The zoom speed 3 is in range and
// passes unchanged (Move=tele,3).
kxc_BuilderSettings test_settings() {
    kxc_BuilderSettings s;
    s.notice_timeout = 0;
    s.snc_speed_pt1 = 40;
    s.snc_speed_pt2 = 0;
    s.snc_speed_zoom = 3;
    return s;
}

using Build = std::function<std::u16string(kxc_RequestBuilder&, const kxc_BuildContext&)>;

// One builder call with fixed arguments and the text expected from it for each class. The name is
// more than a label: the test without plug-ins, not_sent and the simulator test all look rows up
// by it, so renaming a row here without changing them there alters what they check.
struct Row {
    const char* what;
    Build build;
    // Indexed by class minus 1. An empty string means that the builder has no request for that
    // class, and it is checked like any other value.
    std::array<const char*, 8> by_class;  // classes 1..8
};

// The viewer's stored picture of a server, which some builders consult beside their arguments.
// Image size 3 together with PAL is what turns size code 4 into 768x576 in the table. Only the
// first camera is filled in, yet rows also ask for cameras 2, 3 and 4, so those ids reach the URL
// without an entry of their own here.
KXC_CameraServerInfo server_copy() {
    KXC_CameraServerInfo s;
    s.admin_path = u"admin";
    s.multiplexed = 0;
    s.selected_camera = 1;
    s.cameras[0].camera_id = 1;
    s.cameras[0].present = 1;
    s.cameras[0].image_size = 3;
    s.cameras[0].pal = 1;
    return s;
}

// Builds the table that three tests share: the full comparison, the comparison without plug-ins,
// and the run against the simulator. A new row therefore needs an expected text for all eight
// classes, possibly an entry in the exception lists of the second test, and a form the simulator
// answers unless not_sent leaves it out. The lambdas capture the records below by value, because
// the rows outlive this function's locals.
std::vector<Row> golden_rows() {
    // Shows up in the "operate" row as camera 2, pan 100, tilt -562, zoom 300 and back light or
    // brightness 2. Class 6 writes the positions as four hex digits in 16-bit two's complement:
    // 100 is 0064, -562 is 65536 - 562 = 64974 or FDCE, and 300 is 012C. The negative tilt is
    // there to pin that conversion.
    vh_OpeCamRecord abs{0x1F, 2, 100, -562, 300, 2, 0, 0};
    // In these records the first number picks the kind of operation and the third the choice
    // within it. Kind 3 with choice 7 has a word only for classes 1 to 3 (mode=auto). Classes 4 to
    // 6 still return the start of the URL with nothing after it, and classes 7 and 8 return an
    // empty string.
    vh_OpeCamExRecord mode7{3, 0, 7, {}};
    vh_OpeCamExRecord up{0, 0, 2, {}};
    // A diagonal is one word for classes 1 to 4 (up_left) and for class 6 (up-left), but class 5
    // splits it into two parameters, pan=left&tilt=up. Class 6 also takes its speed from the
    // diagonal setting instead of the straight one.
    vh_OpeCamExRecord upleft{0, 0, 1, {}};
    vh_OpeCamExRecord zoom{1, 0, 1, {}};
    // The same choice has three meanings: auto for classes 1 to 3, fluorescent_h for class 4 and
    // fluorescent_l for class 5. The row guards against merging these word lists.
    vh_OpeCamExRecord wb3{5, 0, 3, {}};
    // A choice past the end of the directions. The builder must not read beyond its list, and the
    // result is a URL without an operation, not an empty string, for classes 1 to 6.
    vh_OpeCamExRecord typebad{0, 0, 12, {}};
    // Stands for "no request"; callers can tell an unsupported operation by the empty result
    // alone.
    const char* E = "";
    // Some rows pin less obvious results. Output 2 of 3 set to 1 gives "-1-", one character per
    // output with a dash for those left alone, and a count of 9 with output 3 gives the three
    // characters "--0". An iris of 0 makes the exposure automatic throughout, so the shutter 5 and
    // gain 6 passed with it vanish. Language 1041 is Japanese and 1033 English, written in lower
    // case for class 5. A point speed of 3000 and 4000 becomes 2500 and 5000 for class 5.
    return {
        {"open", [](auto& b, auto& c) { return b.MakeReqMsgOpenCServer(c, -1); },
         {P "OpenCameraServer", P "OpenCameraServer", P "OpenCameraServer", P "OpenCameraServer",
          P "OpenCameraServer?priority=-1", E, E, E}},
        {"close", [](auto& b, auto& c) { return b.MakeReqMsgCloseCServer(c); },
         {P "CloseCameraServer?" ID, P "CloseCameraServer?" ID, P "CloseCameraServer?" ID, P "CloseCameraServer?" ID,
          P "CloseCameraServer?" ID, E, E, E}},
        {"camera list", [](auto& b, auto& c) { return b.MakeReqMsgGetCameraList(c, 1041); },
         {P "GetCameraList?" ID "&language=Japanese&character_set=unicode",
          P "GetCameraList?" ID "&language=Japanese&character_set=unicode",
          P "GetCameraList?" ID "&language=Japanese&character_set=unicode",
          P "GetCameraList?" ID "&language=Japanese&character_set=unicode",
          P "GetCameraList?" ID "&language=japanese&character_set=unicode", E, E, E}},
        {"camera info", [](auto& b, auto& c) { return b.MakeReqMsgGetCameraInfo(c, 2); },
         {P "GetCameraInfo?camera_id=2&" ID, P "GetCameraInfo?camera_id=2&" ID, P "GetCameraInfo?camera_id=2&" ID,
          P "GetCameraInfo?camera_id=2&" ID, P "GetCameraInfo?camera_id=2&" ID, "/command/inquiry.cgi?inq=ptzf",
          "/command/inquiry.cgi?inq=ptzf", E}},
        {"camera info 0", [](auto& b, auto& c) { return b.MakeReqMsgGetCameraInfo(c, 0); },
         {P "GetCameraInfo?" ID, P "GetCameraInfo?" ID, P "GetCameraInfo?" ID, P "GetCameraInfo?" ID,
          P "GetCameraInfo?" ID, "/command/inquiry.cgi?inq=ptzf", "/command/inquiry.cgi?inq=ptzf", E}},
        {"live image", [](auto& b, auto& c) { return b.MakeReqMsgGetImage(c); },
         {P "GetLiveImage?" ID, P "GetLiveImage?" ID, P "GetLiveImage?" ID, P "GetLiveImage?" ID,
          P "GetLiveImage?" ID, "/oneshotimage", "/oneshotimage", E}},
        {"system", [](auto& b, auto& c) { return b.MakeReqMsgGetServerVersion(c); },
         {P "GetSystemInfo", P "GetSystemInfo", P "GetSystemInfo", P "GetSystemInfo", P "GetSystemInfo",
          "/command/inquiry.cgi?inq=system", "/command/inquiry.cgi?inq=system",
          "/axis-cgi/admin/param.cgi?action=list&group=root.Properties.Firmware.Version"}},
        {"notice (timeout 0)", [](auto& b, auto& c) { return b.MakeReqMsgGetNotice(c); },
         {P "GetNotice?" ID "&timeout=20", P "GetNotice?" ID "&timeout=20", P "GetNotice?" ID "&timeout=20",
          P "GetNotice?" ID "&timeout=20", P "info.cgi?s=00A1&type=stream&timeout=20",
          "/command/inquiry.cgi?inq=system", "/command/inquiry.cgi?inq=system",
          "/axis-cgi/admin/param.cgi?action=list&group=root.Brand.ProdShortName"}},
        {"select", [](auto& b, auto& c) { return b.MakeReqMsgSelectCamera(c, 3); },
         {P "SelectCamera?" ID "&camera_id=3", P "SelectCamera?" ID "&camera_id=3", P "SelectCamera?" ID "&camera_id=3",
          P "SelectCamera?" ID "&camera_id=3", P "SelectCamera?" ID "&camera_id=3", E, E, E}},
        {"presets", [](auto& b, auto& c) { return b.MakeReqMsgGetPresetList(c, 1033); },
         {P "GetPresetList?" ID "&language=English&character_set=unicode",
          P "GetPresetList?" ID "&language=English&character_set=unicode",
          P "GetPresetList?" ID "&language=English&character_set=unicode",
          P "GetPresetList?" ID "&language=English&character_set=unicode",
          P "GetPresetList?" ID "&language=english&character_set=unicode", "/command/inquiry.cgi?inq=presetposition",
          "/command/inquiry.cgi?inq=presetposition", E}},
        {"output 2 of 3", [](auto& b, auto& c) { return b.MakeReqMsgSetExternalOutputState(c, 3, 2, 1); },
         {P "ExternalIO?output=-1-", P "ExternalIO?output=-1-", P "ExternalIO?output=-1-", P "ExternalIO?output=-1-",
          P "ExternalIO?output=-1-", E, E, E}},
        {"output count 9", [](auto& b, auto& c) { return b.MakeReqMsgSetExternalOutputState(c, 9, 3, 0); },
         {P "ExternalIO?output=--0", P "ExternalIO?output=--0", P "ExternalIO?output=--0", P "ExternalIO?output=--0",
          P "ExternalIO?output=--0", E, E, E}},
        {"io status", [](auto& b, auto& c) { return b.MakeReqMsgGetExternalOutputStatus(c); },
         {P "ExternalIOStatus?" ID, P "ExternalIOStatus?" ID, P "ExternalIOStatus?" ID, P "ExternalIOStatus?" ID,
          P "ExternalIOStatus?" ID, E, E, E}},
        {"night mode set", [](auto& b, auto& c) { return b.MakeReqMsgGetSetNightMode(c, 1, 2, 1); },
         {P "NightMode?" ID "&camera_id=1&night_mode=ON", P "NightMode?" ID "&camera_id=1&night_mode=ON",
          P "NightMode?" ID "&camera_id=1&night_mode=ON", P "NightMode?" ID "&camera_id=1&night_mode=ON",
          P "NightMode?" ID "&camera_id=1&night_mode=ON", E, E, E}},
        {"ir light", [](auto& b, auto& c) { return b.MakeReqMsgGetSetIrLight(c, 1, 0, 1); },
         {P "IrLight?ir_id=1&status=OFF", P "IrLight?ir_id=1&status=OFF", P "IrLight?ir_id=1&status=OFF",
          P "IrLight?ir_id=1&status=OFF", P "IrLight?ir_id=1&status=OFF", E, E, E}},
        {"priority", [](auto& b, auto& c) { return b.MakeReqMsgSetPriority(c, 20); },
         {P "Priority?" ID "&priority=20", P "Priority?" ID "&priority=20", P "Priority?" ID "&priority=20",
          P "Priority?" ID "&priority=20", P "Priority?" ID "&priority=20", E, E, E}},
        {"image size", [](auto& b, auto& c) { return b.MakeReqMsgGetImageSize(c); },
         {P "GetVideoInfo?" ID "&item=image_size", P "GetVideoInfo?" ID "&item=image_size",
          P "GetVideoInfo?" ID "&item=image_size", P "GetVideoInfo?" ID "&item=image_width",
          P "GetVideoInfo?" ID "&item=image_size", E, E, E}},
        {"claim", [](auto& b, auto& c) { return b.MakeReqMsgReqCamCtrlRight(c); },
         {P "GetCameraControl?" ID, P "GetCameraControl?" ID, P "GetCameraControl?" ID, P "GetCameraControl?" ID,
          P "claim.cgi?s=00A1", E, E, E}},
        {"release", [](auto& b, auto& c) { return b.MakeReqMsgReleaseCamCtrlRight(c); },
         {P "ReleaseCameraControl?" ID, P "ReleaseCameraControl?" ID, P "ReleaseCameraControl?" ID,
          P "ReleaseCameraControl?" ID, P "yield.cgi?s=00A1", E, E, E}},
        {"operate", [abs](auto& b, auto& c) { return b.MakeReqMsgReqOpeCam(c, abs); },
         {P "OperateCamera?" ID "&camera_id=2&pan=100&tilt=-562&zoom=300&back_light=ON",
          P "OperateCamera?" ID "&camera_id=2&pan=100&tilt=-562&zoom=300&back_light=ON",
          P "OperateCamera?" ID "&camera_id=2&pan=100&tilt=-562&zoom=300&back_light=ON",
          P "OperateCamera?" ID "&camera_id=2&pan=100&tilt=-562&zoom=300&back_light=ON",
          P "control.cgi?s=00A1&c=2&pan=100&tilt=-562&zoom=300&ae.brightness=2",
          "/command/ptzf.cgi?AbsolutePTZF=0064,FDCE,012C,", E, E}},
        {"relative mode 7", [mode7](auto& b, auto& c) { return b.MakeReqMsgReqOpeCamEx(c, mode7); },
         {P "OperateCameraEx?" ID "&mode=auto", P "OperateCameraEx?" ID "&mode=auto",
          P "OperateCameraEx?" ID "&mode=auto", P "OperateCameraEx?" ID "&", P "control.cgi?s=00A1&",
          "/command/ptzf.cgi?Move=", E, E}},
        {"relative up", [up](auto& b, auto& c) { return b.MakeReqMsgReqOpeCamEx(c, up); },
         {P "OperateCameraEx?" ID "&pan_tilt=up", P "OperateCameraEx?" ID "&pan_tilt=up",
          P "OperateCameraEx?" ID "&pan_tilt=up", P "OperateCameraEx?" ID "&pan_tilt=up", P "control.cgi?s=00A1&tilt=up",
          "/command/ptzf.cgi?Move=up,15", E, E}},
        {"relative up-left", [upleft](auto& b, auto& c) { return b.MakeReqMsgReqOpeCamEx(c, upleft); },
         {P "OperateCameraEx?" ID "&pan_tilt=up_left", P "OperateCameraEx?" ID "&pan_tilt=up_left",
          P "OperateCameraEx?" ID "&pan_tilt=up_left", P "OperateCameraEx?" ID "&pan_tilt=up_left",
          P "control.cgi?s=00A1&pan=left&tilt=up", "/command/ptzf.cgi?Move=up-left,1", E, E}},
        {"relative zoom", [zoom](auto& b, auto& c) { return b.MakeReqMsgReqOpeCamEx(c, zoom); },
         {P "OperateCameraEx?" ID "&zoom=tele", P "OperateCameraEx?" ID "&zoom=tele", P "OperateCameraEx?" ID "&zoom=tele",
          P "OperateCameraEx?" ID "&zoom=tele", P "control.cgi?s=00A1&zoom=tele", "/command/ptzf.cgi?Move=tele,3", E, E}},
        {"relative wb 3", [wb3](auto& b, auto& c) { return b.MakeReqMsgReqOpeCamEx(c, wb3); },
         {P "OperateCameraEx?" ID "&white_balance=auto", P "OperateCameraEx?" ID "&white_balance=auto",
          P "OperateCameraEx?" ID "&white_balance=auto", P "OperateCameraEx?" ID "&white_balance=fluorescent_h",
          P "control.cgi?s=00A1&wb=fluorescent_l", "/command/ptzf.cgi?Move=", E, E}},
        {"relative index 12", [typebad](auto& b, auto& c) { return b.MakeReqMsgReqOpeCamEx(c, typebad); },
         {P "OperateCameraEx?" ID "&", P "OperateCameraEx?" ID "&", P "OperateCameraEx?" ID "&",
          P "OperateCameraEx?" ID "&", P "control.cgi?s=00A1&", "/command/ptzf.cgi?Move=", E, E}},
        {"position", [](auto& b, auto& c) { return b.MakeReqMsgGetPTZPos(c, 1); },
         {P "GetCameraInfo?camera_id=1", P "GetCameraInfo?camera_id=1", P "GetCameraInfo?camera_id=1",
          P "GetCameraInfo?camera_id=1", P "GetCameraInfo?camera_id=1", "/command/inquiry.cgi?inq=ptzf",
          "/command/inquiry.cgi?inq=ptzf", E}},
        {"position 0", [](auto& b, auto& c) { return b.MakeReqMsgGetPTZPos(c, 0); },
         {P "GetCameraInfo", P "GetCameraInfo", P "GetCameraInfo", P "GetCameraInfo", P "GetCameraInfo",
          "/command/inquiry.cgi?inq=ptzf", "/command/inquiry.cgi?inq=ptzf", E}},
        {"ptz speed", [](auto& b, auto& c) { return b.MakeReqMsgSetPTZSpeed(c, 0x11, 3000, 4000, 0, false); },
         {P "SetPTZSpeed?" ID "&mode=point&pan=3000&tilt=4000", P "SetPTZSpeed?" ID "&mode=point&pan=3000&tilt=4000",
          P "SetPTZSpeed?" ID "&mode=point&pan=3000&tilt=4000", P "SetPTZSpeed?" ID "&mode=point&pan=3000&tilt=4000",
          P "SetPTZSpeed?" ID "&mode=point&pan=2500&tilt=5000", E, E, E}},
        {"speed info", [](auto& b, auto& c) { return b.MakeReqMsgGetPTZSpeedInfo(c, 1); },
         {P "GetPTZSpeedInfo?" ID, P "GetPTZSpeedInfo?" ID, P "GetPTZSpeedInfo?" ID, P "GetPTZSpeedInfo?" ID,
          P "GetPTZSpeedInfo?" ID, E, E, E}},
        {"panorama list", [](auto& b, auto& c) { return b.MakeReqMsgGetPanoramaList(c); },
         {P "GetPanoramaList?" ID, P "GetPanoramaList?" ID, P "GetPanoramaList?" ID, P "GetPanoramaList?" ID,
          P "GetPanoramaList?" ID, E, E, E}},
        {"panorama", [](auto& b, auto& c) { return b.MakeReqMsgGetPanorama(c, 2); },
         {P "GetPanoramaImage?" ID "&camera_id=2", P "GetPanoramaImage?" ID "&camera_id=2",
          P "GetPanoramaImage?" ID "&camera_id=2", P "GetPanoramaImage?" ID "&camera_id=2",
          P "GetPanoramaImage?" ID "&camera_id=2", E, E, E}},
        {"size code 4 (stored 3, PAL)", [](auto& b, auto& c) { return b.MakeReqMsgSetReceiveImageSize(c, 4); },
         {P "ChangeImageSize?" ID "&image_size=768x576", P "ChangeImageSize?" ID "&image_size=768x576",
          P "ChangeImageSize?" ID "&image_size=768x576", P "ChangeImageSize?" ID "&image_size=768x576",
          P "ChangeImageSize?" ID "&image_size=768x576", E, E, E}},
        {"size code 5", [](auto& b, auto& c) { return b.MakeReqMsgSetReceiveImageSize(c, 5); },
         {E, E, E, E, E, E, E, E}},
        {"video mode", [](auto& b, auto& c) { return b.MakeReqMsgVideoMode(c, 2); },
         {P "VideoMode?" ID "&mux=2", P "VideoMode?" ID "&mux=2", P "VideoMode?" ID "&mux=2", P "VideoMode?" ID,
          P "VideoMode?" ID, E, E, E}},
        {"set codec", [](auto& b, auto& c) { return b.MakeReqMsgSetSNCImageCodec(c, 0); },
         {E, E, E, E, E, "/command/camera.cgi?ImageCodec=jpeg", "/command/camera.cgi?ImageCodec=jpeg", E}},
        {"get codec", [](auto& b, auto& c) { return b.MakeReqMsgGetSNCImageCodec(c); },
         {E, E, E, E, E, "/command/inquiry.cgi?inq=camera", "/command/inquiry.cgi?inq=camera", E}},
        {"mp4", [](auto& b, auto& c) { return b.MakeReqMsgGetMP4Stream(c); },
         {E, E, E, E, P "video.cgi?v=mp4", E, E, E}},
        {"server info", [](auto& b, auto& c) { return b.MakeReqMsgGetCameraServerInfo(c); },
         {P "GetCameraServerInfo", P "GetCameraServerInfo", P "GetCameraServerInfo", P "GetCameraServerInfo",
          P "GetCameraServerInfo", P "GetCameraServerInfo", P "GetCameraServerInfo",
          "/axis-cgi/admin/param.cgi?action=list&group=root.ImageSource.NbrOfSources"}},
        {"authenticate", [](auto& b, auto& c) { return b.MakeReqMsgAuthenticate(c); },
         {P "GetCameraInfo", P "GetCameraInfo", P "GetCameraInfo", P "GetCameraInfo", P "GetCameraInfo",
          "/command/inquiry.cgi?inq=alarmdata", "/command/inquiry.cgi?inq=alarmdata", E}},
        {"exposure iris 0", [](auto& b, auto& c) { return b.MakeReqMsgGetSetExposure(c, 1, 0, 5, 6, true); },
         {P "Exposure?" ID "&camera_id=1&iris=auto&shutter=auto&gain=auto",
          P "Exposure?" ID "&camera_id=1&iris=auto&shutter=auto&gain=auto",
          P "Exposure?" ID "&camera_id=1&iris=auto&shutter=auto&gain=auto",
          P "Exposure?" ID "&camera_id=1&iris=auto&shutter=auto&gain=auto",
          P "Exposure?" ID "&camera_id=1&iris=auto&shutter=auto&gain=auto",
          P "Exposure?" ID "&camera_id=1&iris=auto&shutter=auto&gain=auto",
          P "Exposure?" ID "&camera_id=1&iris=auto&shutter=auto&gain=auto",
          P "Exposure?" ID "&camera_id=1&iris=auto&shutter=auto&gain=auto"}},
        {"exposure set", [](auto& b, auto& c) { return b.MakeReqMsgGetSetExposure(c, 2, 4, 5, 6, true); },
         {P "Exposure?" ID "&camera_id=2&iris=4&shutter=5&gain=6", P "Exposure?" ID "&camera_id=2&iris=4&shutter=5&gain=6",
          P "Exposure?" ID "&camera_id=2&iris=4&shutter=5&gain=6", P "Exposure?" ID "&camera_id=2&iris=4&shutter=5&gain=6",
          P "Exposure?" ID "&camera_id=2&iris=4&shutter=5&gain=6", P "Exposure?" ID "&camera_id=2&iris=4&shutter=5&gain=6",
          P "Exposure?" ID "&camera_id=2&iris=4&shutter=5&gain=6", P "Exposure?" ID "&camera_id=2&iris=4&shutter=5&gain=6"}},
        {"camera info ex", [](auto& b, auto& c) { return b.MakeReqMsgGetCameraInfoEx(c, 4); },
         {P "GetCameraInfoEx?camera_id=4&" ID, P "GetCameraInfoEx?camera_id=4&" ID, P "GetCameraInfoEx?camera_id=4&" ID,
          P "GetCameraInfoEx?camera_id=4&" ID, P "GetCameraInfoEx?camera_id=4&" ID, E, E, E}},
        {"camera reset", [](auto& b, auto& c) { return b.MakeReqMsgCameraReset(c, 1); },
         {P "CameraReset?camera_id=1", P "CameraReset?camera_id=1", P "CameraReset?camera_id=1",
          P "CameraReset?camera_id=1", P "CameraReset?camera_id=1", P "CameraReset?camera_id=1",
          P "CameraReset?camera_id=1", P "CameraReset?camera_id=1"}},
        {"platform reset", [](auto& b, auto& c) { return b.MakeReqMsgPlatformReset(c, 1); },
         {P "PlatformReset?camera_id=1", P "PlatformReset?camera_id=1", P "PlatformReset?camera_id=1",
          P "PlatformReset?camera_id=1", P "PlatformReset?camera_id=1", P "PlatformReset?camera_id=1",
          P "PlatformReset?camera_id=1", P "PlatformReset?camera_id=1"}},
        {"night mode, setting protocol",
         [](auto& b, auto& c) {
             // This builder reports success as its return value and writes the URL to a parameter,
             // so the lambda adapts it to the shape of the other rows. The flag can be dropped
             // here because a class without the request must leave the text empty, which the table
             // compares.
             std::u16string out;
             (void)b.MakeReqMsgGetSetNightModeR61(c, 3, 1, out);
             return out;
         },
         {"/admin/-set-?em=1&lg=English&pt=4&db36-0=1", "/admin/-set-?em=1&lg=English&pt=4&db36-0=1",
          "/admin/-set-?em=1&lg=English&pt=4&db36-0=1", "/admin/-set-?em=1&lg=English&pt=4&db36-0=1",
          "/admin/-set-?em=1&lg=english&pt=4&db36-0=1", E, E, E}},
    };
}

// Image streams take the class from the camera record.
std::array<std::string, 8> stream_urls(kxc_RequestBuilder& b, float rate, int32_t size_code) {
    // Returns the stream URLs of classes 1 to 8 in order, always for camera number 2, so that one
    // call can be compared with a whole array.
    std::array<std::string, 8> out;
    const KXC_CameraServerInfo server = server_copy();
    for (int32_t cls = 1; cls <= 8; ++cls) {
        // A fresh copy for each class, so that changing its class leaves the shared server record
        // as it was.
        KXC_CameraInfo camera = server.cameras[0];
        camera.head_class = cls;
        // The context gets the same class as the camera record, so the two never disagree in this
        // helper.
        const kxc_BuildContext c{cls, cls, kId, &server};
        out[cls - 1] = narrow(b.MakeReqMsgGetImageStream(c, camera, 2, rate, size_code));
    }
    return out;
}

// Runs each row for each class with all four plug-ins loaded and then checks the image streams,
// which are kept out of the table because they need a camera record as well as the context.
TEST(RequestBuilder, EveryBuilderForEveryClass) {
    // LC_ALL outranks the other locale variables, so setting it alone settles the locale
    // environment whatever the machine uses.
    platform::testing::ScopedEnv all("LC_ALL", "C");
    // The builder is given the function, not its result, and asks it for the settings whenever it
    // needs them.
    kxc_RequestBuilder b(test_settings);
    // Stops the test at the first plug-in that did not load. Without this the table would report a
    // long list of empty strings for classes 4 to 8 and hide the real cause.
    for (auto m : {kxc_RequestBuilder::kSonyLink, kxc_RequestBuilder::kHalviR3, kxc_RequestBuilder::kAxisLink,
                   kxc_RequestBuilder::kHalvi2008})
        ASSERT_TRUE(b.HasModule(m)) << m;
    const KXC_CameraServerInfo server = server_copy();
    for (const Row& row : golden_rows()) {
        for (int32_t cls = 1; cls <= 8; ++cls) {
            const kxc_BuildContext c{cls, cls, kId, &server};
            EXPECT_EQ(narrow(row.build(b, c)), row.by_class[cls - 1]) << row.what << ", class " << cls;
        }
    }
    // The rate 7.5 takes three forms: thousandths for classes 1 to 5 (7500), the milliseconds
    // between images for Sony (1000 / 7.5 = 133.3, cut to 133), and whole frames for Axis (7).
    // Classes 1 to 3 name the camera as mux=c2 and class 8 as camera=2; class 4 carries neither
    // the camera nor a size.
    const std::array<std::string, 8> streams = {
        P "GetOneShot?frame_count=0&frame_rate=7500&mux=c2&v=640", P "GetOneShot?frame_count=0&frame_rate=7500&mux=c2&v=640",
        P "GetOneShot?frame_count=0&frame_rate=7500&mux=c2&v=640", P "GetOneShot?frame_count=0&frame_rate=7500",
        P "GetOneShot?frame_count=0&frame_rate=7500&v=640",        "/mjpeg?interval=133",
        "/mjpeg?interval=133",                                     "/axis-cgi/mjpg/video.cgi?camera=2&fps=7",
    };
    // Size code 0 names no size of its own; with the stored image size 3 the result is v=640.
    EXPECT_EQ(stream_urls(b, 7.5f, 0), streams);
    // A rate of 0 must not lead to a division by zero in the Sony interval or to fps=0 for Axis.
    // Both fall back to one image a second, interval=1000 and fps=1, while class 1 writes the rate
    // as "00". Size code 1 gives v=160.
    const std::array<std::string, 8> zero_rate = stream_urls(b, 0.0f, 1);
    EXPECT_EQ(zero_rate[0], P "GetOneShot?frame_count=0&frame_rate=00&mux=c2&v=160");
    EXPECT_EQ(zero_rate[5], "/mjpeg?interval=1000");
    EXPECT_EQ(zero_rate[7], "/axis-cgi/mjpg/video.cgi?camera=2&fps=1");
    // A negative rate is handled like 0 and must never produce a negative interval.
    EXPECT_EQ(stream_urls(b, -3.0f, 1)[6], "/mjpeg?interval=1000");
    // Cutting 0.5 to whole frames would give 0, so the lower limit of 1 applies after the cut.
    EXPECT_EQ(stream_urls(b, 0.5f, 1)[7], "/axis-cgi/mjpg/video.cgi?camera=2&fps=1");
}

// Keeps one builder alive while the settings change under it. A builder that stored the settings
// when it was constructed would pass the table test but fail here.
TEST(RequestBuilder, SettingsAreReadAtEachCall) {
    struct Row {
        int32_t notice_timeout;
        const char* older;
        const char* newer;
    };
    // Three cases of the timeout: a negative value leaves the parameter out, 0 is replaced by 20,
    // and a positive value such as 45 is sent as it is. Both URL forms must follow the same rule.
    const Row rows[] = {
        {-1, P "GetNotice?" ID, P "info.cgi?s=00A1&type=stream"},
        {0, P "GetNotice?" ID "&timeout=20", P "info.cgi?s=00A1&type=stream&timeout=20"},
        {45, P "GetNotice?" ID "&timeout=45", P "info.cgi?s=00A1&type=stream&timeout=45"},
    };
    // Declared before the builder because the builder's lambda refers to it; the reverse order of
    // destruction keeps the reference valid for the builder's whole life.
    kxc_BuilderSettings settings;
    kxc_RequestBuilder b([&] { return settings; });
    for (const Row& row : rows) {
        settings.notice_timeout = row.notice_timeout;
        // The server pointer is null on purpose: a notice needs only the class and the connection
        // id, so the builder must not touch the server record.
        EXPECT_EQ(narrow(b.MakeReqMsgGetNotice({1, 1, kId, nullptr})), row.older);
        EXPECT_EQ(narrow(b.MakeReqMsgGetNotice({5, 5, kId, nullptr})), row.newer);
    }
    // Sony speeds are clamped: straight 1..15, diagonal 1..7, zoom 1..7.
    const std::tuple<int32_t, int32_t, int32_t, int32_t, const char*> speeds[] = {
        {40, 2, 7, 4, "/command/ptzf.cgi?Move=right,15"}, {0, 2, 7, 4, "/command/ptzf.cgi?Move=right,1"},
        {4, 9, 7, 3, "/command/ptzf.cgi?Move=up-right,7"}, {4, 0, 7, 5, "/command/ptzf.cgi?Move=down-right,1"},
    };
    // Choice 4 is a straight move and reads only the first speed, so 40 gives 15 and 0 gives 1.
    // Choices 3 and 5 are diagonals and read only the second, so 9 gives 7 and 0 gives 1, with the
    // first speed at 4 in both cases.
    for (const auto& [pt1, pt2, z, value, expected] : speeds) {
        settings.snc_speed_pt1 = pt1;
        settings.snc_speed_pt2 = pt2;
        settings.snc_speed_zoom = z;
        // The text in the last field must not reach the URL of a plain move.
        const vh_OpeCamExRecord move{0, 0, value, u"ignored"};
        // Class 6 URLs hold no connection id, so an empty one and a null server are enough here.
        EXPECT_EQ(narrow(b.MakeReqMsgReqOpeCamEx({6, 6, u"", nullptr}, move)), expected) << pt1 << " " << pt2;
    }
}

// A folder holding only some of the plug-ins (links to the built ones).
std::string folder_with(const platform::testing::TempDir& tmp, std::initializer_list<const char*> names) {
    // The built plug-ins are expected beside the test program itself; the folder lookup must
    // succeed, since its result is used without a check.
    const std::string here = *platform::module::program_folder();
    for (const char* name : names) {
        // Turns a plug-in name such as "SonyLink.dll" into the file name that the platform uses
        // for it, so the tests can use the same names everywhere.
        const std::string file = platform::module::library_file_name(name);
        // Throws if the link cannot be made, for example because the name already exists. Each
        // name may therefore appear once, in a folder that has not been filled before.
        std::filesystem::create_symlink(here + "/" + file, tmp.path() / file);
    }
    // Only the path is returned. The caller keeps the folder object, and both callers declare it
    // before the builder so that it is destroyed after it.
    return tmp.path().string();
}

// Builds every row twice, with all plug-ins and with none, and compares the two. This shows which
// requests the viewer can make alone: all table rows of classes 1 to 3 except the plug-in-only
// ones, plus the few listed exceptions.
TEST(RequestBuilder, WithoutPlugInsTheOlderClassesStayComplete) {
    platform::testing::TempDir none;
    // An empty list of names makes an empty folder, so the builder finds no plug-in there.
    kxc_RequestBuilder bare(test_settings, folder_with(none, {}));
    kxc_RequestBuilder full(test_settings);
    const KXC_CameraServerInfo server = server_copy();
    // Requests the viewer builds itself beyond the older classes.
    const std::map<std::string, std::set<int32_t>> built_in_beyond = {
        {"ir light", {5}}, {"server info", {6, 7}}, {"exposure iris 0", {6, 7, 8}}, {"exposure set", {6, 7, 8}}};
    // Empty without plug-ins for all classes, the older ones included.
    const std::set<std::string> plug_in_only = {"camera reset", "platform reset", "night mode, setting protocol"};
    for (const Row& row : golden_rows()) {
        for (int32_t cls = 1; cls <= 8; ++cls) {
            const kxc_BuildContext c{cls, cls, kId, &server};
            const std::string with = narrow(row.build(full, c));
            const std::string without = narrow(row.build(bare, c));
            // Looks the row up by name. Server info, for example, lists classes 6 and 7, which use
            // the common form, but not 8, whose own Axis form comes from a plug-in and must be
            // empty here.
            const auto beyond = built_in_beyond.find(row.what);
            // Has to come first: these rows also cover classes 1 to 3, where the next branch would
            // demand the same text as with the plug-ins.
            if (plug_in_only.count(row.what) != 0) {
                EXPECT_EQ(without, "") << row.what << ", class " << cls;
            } else if (cls <= 3 || (beyond != built_in_beyond.end() && beyond->second.count(cls) != 0)) {
                EXPECT_EQ(without, with) << row.what << ", class " << cls;
            } else if (cls == 5 && std::string(row.what) == "open") {
                // Without its plug-in, class 5 still adds the priority but has no path to put
                // before it, so only the query part is left.
                EXPECT_EQ(without, "?priority=-1");
            } else if (cls >= 5) {
                // The remaining requests of classes 5 to 8 must be empty, not half built. Class 4
                // matches none of these branches apart from the plug-in-only rows; the next test
                // covers it.
                EXPECT_EQ(without, "") << row.what << ", class " << cls;
            }
        }
    }
    // Starts with text in it so that the check below proves that a failed call clears the output
    // and does not leave an old URL behind.
    std::u16string night = u"x";
    EXPECT_FALSE(bare.MakeReqMsgGetSetNightModeR61({1, 1, kId, &server}, 3, 1, night));
    EXPECT_TRUE(night.empty());
    KXC_CameraInfo camera;
    EXPECT_FALSE(bare.GetCameraInfoRecord(6, camera));
    std::u16string id;
    EXPECT_FALSE(bare.SetConnectionID(8, id));
    // A failed read must leave the caller's position alone. The reply holds zeros, so a reader
    // that stored them would bring the sum from 1 + 2 + 3 = 6 down to 0.
    int32_t pan = 1, tilt = 2, zoom = 3;
    EXPECT_FALSE(bare.ReadPTZPos(u"AbsolutePTZF=0000,0000,0000", pan, tilt, zoom));
    EXPECT_EQ(pan + tilt + zoom, 6);
}

// Takes away just the one plug-in that class 4 relies on. Opening, the camera list and the single
// live image still work, while moves, video mode, image size and the stream return an empty
// string.
TEST(RequestBuilder, WithoutHalviR3TheR61ClassKeepsItsBuiltInRequests) {
    platform::testing::TempDir some;
    // Links the other three plug-ins, so an empty result below comes from the missing one and not
    // from an empty folder.
    kxc_RequestBuilder b(test_settings, folder_with(some, {"SonyLink.dll", "AxisLink.dll", "Halvi2008.dll"}));
    EXPECT_FALSE(b.HasModule(kxc_RequestBuilder::kHalviR3));
    const KXC_CameraServerInfo server = server_copy();
    const kxc_BuildContext c{4, 4, kId, &server};
    EXPECT_EQ(narrow(b.MakeReqMsgOpenCServer(c, 0)), P "OpenCameraServer");
    EXPECT_EQ(narrow(b.MakeReqMsgGetCameraList(c, 1033)), P "GetCameraList?" ID "&language=English&character_set=unicode");
    EXPECT_EQ(narrow(b.MakeReqMsgGetImage(c)), P "GetLiveImage?" ID);
    // The fields not named in these records are zero. The same class does return a URL for moves
    // when its plug-in is loaded, as the table shows.
    EXPECT_EQ(narrow(b.MakeReqMsgReqOpeCam(c, vh_OpeCamRecord{0x2, 0, 5})), "");
    EXPECT_EQ(narrow(b.MakeReqMsgReqOpeCamEx(c, vh_OpeCamExRecord{1, 0, 1, {}})), "");
    EXPECT_EQ(narrow(b.MakeReqMsgVideoMode(c, 1)), "");
    EXPECT_EQ(narrow(b.MakeReqMsgGetImageSize(c)), "");
    KXC_CameraInfo camera;
    camera.head_class = 4;
    EXPECT_EQ(narrow(b.MakeReqMsgGetImageStream(c, camera, 0, 5.0f, 2)), "");
    // The plug-ins that are there still serve their classes.
    EXPECT_EQ(narrow(b.MakeReqMsgGetMP4Stream({5, 5, kId, &server})), P "video.cgi?v=mp4");
}

// Feeds reply lines to both readers and checks how the image width becomes a size code and a PAL
// flag. It also checks that classes without such a reply are turned away before anything is read.
TEST(RequestBuilder, ImageSizeReplyReader) {
    struct Row {
        std::vector<std::u16string> lines;
        int32_t code;
        uint8_t pal;
    };
    // The widths 192, 384 and 768 mean PAL with codes 1, 2 and 3; 160, 320 and 640 mean the same
    // codes without PAL. The name is matched in any case, lines before it are skipped, and the
    // first match wins, so 768 followed by 160 gives code 3. An unknown width, a name without a
    // value and an empty reply all fall back to code 2 without PAL, and the call still succeeds.
    const Row rows[] = {
        {{u"", u"IMAGE_WIDTH=384"}, 2, 1},
        {{u"x=1", u"image_width=768", u"image_width=160"}, 3, 1},
        {{u"Image_Width=160"}, 1, 0},
        {{u"image_width=192"}, 1, 1},
        {{u"image_width=640"}, 3, 0},
        {{u"image_width=320"}, 2, 0},
        {{u"image_width=999"}, 2, 0},
        {{u"image_width"}, 2, 0},
        {{}, 2, 0},
    };
    for (const Row& row : rows) {
        size_t next = 0;
        // Hands out one line per call and returns false at the end, which is how the readers learn
        // that the reply is over.
        auto reader = [&](std::u16string& line) {
            if (next >= row.lines.size()) return false;
            line = row.lines[next++];
            return true;
        };
        KXC_CameraInfo camera;
        // Starts with the opposite of the expected flag, so a reader that forgets to store it,
        // above all in the fallback cases, is caught.
        camera.pal = 1 - row.pal;
        int32_t code = -1;
        ASSERT_TRUE(vh_ReadImageSize(1, reader, camera, code));
        EXPECT_EQ(code, row.code) << (row.lines.empty() ? "" : narrow(row.lines.back()));
        EXPECT_EQ(camera.image_size, row.code);
        EXPECT_EQ(camera.pal, row.pal);
        // Rewinds the lines for the second reader, because the lambda refers to this counter. The
        // camera record keeps the first reader's results, so only the code is checked after the
        // second call.
        next = 0;
        code = -1;
        EXPECT_TRUE(vh_ReadImageSize2008(5, reader, camera, code));
        EXPECT_EQ(code, row.code);
    }
    // Fails the test as soon as it is called. The failure does not end the test, so it also
    // returns false to stop a reader that would otherwise keep asking for lines.
    auto never = [](std::u16string&) -> bool { ADD_FAILURE() << "read for a class that has no such reply"; return false; };
    KXC_CameraInfo camera;
    int32_t code = 0;
    EXPECT_FALSE(vh_ReadImageSize(6, never, camera, code));
    EXPECT_FALSE(vh_ReadImageSize(7, never, camera, code));
    // The two readers accept different classes: this one must refuse class 4.
    EXPECT_FALSE(vh_ReadImageSize2008(4, never, camera, code));
}

}  // namespace

// ---- the simulator answers what the builders make ----------------------------

namespace agreement {

using camsim::test::RawClient;

// The parts of a reply that the test judges. A server can refuse a request while still answering
// 200, so the HTTP status alone is not enough.
struct Answer {
    int status = 0;
    // Stays empty when the reply has no such header; the checks accept that or "0".
    std::string moonfield;
    std::string first_body_line;
};

// Sends one request and reads its head (and, with a Content-Length, its body);
// streams and long polls are left after their head.
Answer ask(const camsim::CameraServer& server, const std::string& target) {
    // Each request uses its own connection, so a stream left open after its head cannot disturb
    // the next request.
    RawClient c(server);
    EXPECT_TRUE(c.ok());
    c.send(camsim::test::engine_request(target, server.address(), camsim::test::basic()));
    // Reads only as far as the blank line after the head. Waiting for the end of the reply would
    // hang on a stream, which has none.
    std::string raw = c.readUntil("\n\n");
    camsim::test::Response head = camsim::test::split_response(raw, c.closed());
    const std::string length = head.header("Content-Length");
    // Part of the body may already have arrived with the head, so only the rest is read: with a
    // length of 120 and 20 bytes present, 100 more. Without a Content-Length nothing further is
    // read, which is what lets streams and long polls return.
    if (!length.empty() && head.body.size() < std::stoul(length)) raw += c.read(std::stoul(length) - head.body.size());
    // Split again because the text may have grown since the first split.
    const camsim::test::Response r = camsim::test::split_response(raw, c.closed());
    // If the body has no line break the search returns npos and the whole body is taken.
    return {r.status, r.header("Moonfield-Status"), r.body.substr(0, r.body.find('\n'))};
}

// Agrees with the "mp4" row, where class 5 alone has a URL; the simulated server has to offer the
// stream that this row asks for.
bool cls_has_mpeg4(int32_t cls) { return cls == 5; }

struct ClassProfile {
    int32_t server_class;
    camsim::Family family;
    const char* model;
};

// Requests a class never sends though a form exists: exposure and server
// information of Sony and Axis servers, resets outside the maker's cameras,
// and Sony moves of the types their callers never pass (an unfinished "Move=").
bool not_sent(const std::string& what, const std::string& url, int32_t cls) {
    // The prefix covers both exposure rows and the suffix both reset rows, so these tests depend
    // on the row names in the table.
    if (cls >= 6 && (what.starts_with("exposure") || what == "server info" || what.ends_with("reset"))) return true;
    // Applies to class 6 rows whose operation has no Sony word, such as "relative wb 3". A
    // complete move goes on after the equals sign and is still sent.
    return url.ends_with("Move=");
}

}  // namespace agreement

// Checks the builders against the simulated servers, so that an expected text in the table is not
// only stable but also understood at the other end. Each class gets its own server and goes
// through the order of a real session: open, claim, all other requests, the stream, release,
// close.
TEST(RequestBuilder, TheSimulatorAnswersEveryBuiltRequest) {
    using namespace agreement;
    platform::testing::ScopedEnv all("LC_ALL", "C");
    kxc_RequestBuilder b(test_settings);
    // Eight classes map to five server families: classes 1 to 3 share one and so do 6 and 7, told
    // apart only by the model.
    const ClassProfile profiles[] = {
        {1, camsim::Family::Classic, "KX-R5i"}, {2, camsim::Family::Classic, "KX-R5Fi"},
        {3, camsim::Family::Classic, "KXP1"},   {4, camsim::Family::KxR3, "KX-R3"},
        {5, camsim::Family::KxR6, "KX-R6"},     {6, camsim::Family::Sony, "SNC-P5"},
        {7, camsim::Family::Sony, "SNC-DF40N"}, {8, camsim::Family::Axis, "AXIS 241Q"},
    };
    for (const ClassProfile& p : profiles) {
        camsim::ServerProfile profile;
        profile.family = p.family;
        profile.model = p.model;
        profile.pal = true;
        profile.multiCamera = true;
        // Four cameras, because the rows address ids up to 4 ("camera info ex").
        profile.cameras.assign(4, camsim::CameraProfile{});
        // The PAL sizes, matching the stored record: the row for size code 4 asks for 768x576,
        // which the server must have in its list.
        profile.imageSizes = {{192, 144}, {384, 288}, {768, 576}};
        profile.mpeg4 = cls_has_mpeg4(p.server_class);
        camsim::CameraServer server(profile);
        std::string error;
        ASSERT_TRUE(server.start(error)) << error;
        const int32_t cls = p.server_class;
        KXC_CameraServerInfo copy = server_copy();
        std::u16string id;
        // Begins without a connection id, since opening needs none; the real one is filled in
        // below once the server has given it.
        kxc_BuildContext c{cls, cls, u"", &copy};
        // Classes 6 to 8 have no open request, so they keep the empty id and go straight to the
        // rows.
        if (cls <= 5) {
            const Answer opened = ask(server, narrow(b.MakeReqMsgOpenCServer(c, 20)));
            ASSERT_EQ(opened.status, 200) << cls;
            // The first line of the reply is already the full connection_id=... pair that the
            // builders expect, so it is stored without taking it apart. The variable lives beside
            // the context, outside this block.
            id = platform::text::utf8_to_utf16(opened.first_body_line);
            ASSERT_TRUE(id.starts_with(u"connection_id=")) << opened.first_body_line;
            c.connection_id = id;
            // The control right first, so that operations and the notice (31) are answered at once.
            const Answer claimed = ask(server, narrow(b.MakeReqMsgReqCamCtrlRight(c)));
            EXPECT_EQ(claimed.status, 200) << cls;
        }
        size_t sent = 0;
        for (const Row& row : golden_rows()) {
            const std::string what = row.what;
            // These would give up the control right or end the connection while later rows still
            // need both. They are sent after the loop instead.
            if (what == "release" || what == "close") continue;
            const std::string url = narrow(row.build(b, c));
            // An empty text means that the class has no such request, which the table test has
            // already checked.
            if (url.empty() || not_sent(what, url, cls)) continue;
            const Answer a = ask(server, url);
            ++sent;
            EXPECT_TRUE(a.status >= 200 && a.status < 300) << "class " << cls << " " << url << " -> " << a.status;
            EXPECT_TRUE(a.moonfield.empty() || a.moonfield == "0")
                << "class " << cls << " " << url << " -> Moonfield-Status " << a.moonfield;
            // Some refusals appear only in the body, with a good HTTP status, so its first line is
            // searched too.
            EXPECT_EQ(a.first_body_line.find("Status=1"), std::string::npos) << "class " << cls << " " << url;
        }
        // A second absolute move for class 4, with 0x0F in place of the table's 0x1F and without
        // the brightness value. It is stricter than the loop above: the header must be present and
        // "0", not merely absent.
        if (cls == 4) {
            const std::string url = narrow(b.MakeReqMsgReqOpeCam(c, vh_OpeCamRecord{0x0F, 2, 100, -562, 300}));
            EXPECT_EQ(ask(server, url).moonfield, "0") << url;
        }
        KXC_CameraInfo camera = copy.cameras[0];
        camera.head_class = cls;
        // Axis puts the number straight into camera=, so it gets 1, a camera the server has; the
        // others are sent 0.
        const std::string stream = narrow(b.MakeReqMsgGetImageStream(c, camera, cls == 8 ? 1 : 0, 5.0f, 0));
        const Answer s = ask(server, stream);
        EXPECT_EQ(s.status, 200) << stream;
        EXPECT_TRUE(s.moonfield.empty() || s.moonfield == "0") << stream;
        if (cls <= 5) {
            // Both URLs are built first and then sent in this order. The release has to precede
            // the close because it names the connection that the close ends.
            for (const std::string& url : {narrow(b.MakeReqMsgReleaseCamCtrlRight(c)), narrow(b.MakeReqMsgCloseCServer(c))}) {
                const Answer a = ask(server, url);
                EXPECT_EQ(a.status, 200) << url;
                EXPECT_TRUE(a.moonfield.empty() || a.moonfield == "0") << url << " -> " << a.moonfield;
            }
        }
        // Keeps the test from passing without checking anything, as it would if all builders
        // returned an empty text for a class.
        EXPECT_GT(sent, 0u) << "class " << cls;
        server.stop();
    }
}

#undef ID  // the files of a test program may compile as one unit
#undef P
