// The camera commands of MotionSetup's md session under "/-qvhttp-01-/": each builds its request
// (S, the session query text, copied into the query as the camera gave it) and reads its reply.
#pragma once

#include <cstdint>
#include <string>

#include "platform/dib/dib.h"
#include "tools/motionsetup/core/camera/ms_cam_ope.h"
#include "tools/motionsetup/core/camera/ms_camera_data.h"
#include "tools/motionsetup/core/camera/ms_http_session.h"
#include "tools/motionsetup/core/measure/ms_area_data.h"

inline constexpr char kQvHttpPrefix[] = "/-qvhttp-01-/";

// Whether a session query text can go into a request line: non-empty printable ASCII
// (0x21 to 0x7E), nothing that could end or split the line.
bool MS_IsValidSessionText(std::string_view s);

// "OpenCameraServer?client_version=md": the first body line becomes S.
class CQVHttpOpenCServer : public CQVHttpCommandBase {
  public:
    std::string BuildRequest() override;
    int ParseReply(platform::http::Request* request) override;
    std::string session;  // S
    // After a failure: the camera status (GetStatusFromText), -10 for HTTP 403, else -1.
    int failure_code = 0;
};

// "CloseCameraServer?S".
class CQVHttpCloseCameraServer : public CQVHttpCommandBase {
  public:
    explicit CQVHttpCloseCameraServer(std::string s) : s_(std::move(s)) {}
    std::string BuildRequest() override;

  private:
    std::string s_;
};

// "GetSystemInfo" (through a proxy "GetSystemInfo?seq=0", so that no cache answers): the
// "version=" line.
class CQVHttpGetSystemInfo : public CQVHttpCommandBase {
  public:
    explicit CQVHttpGetSystemInfo(bool through_proxy) : through_proxy_(through_proxy) {}
    std::string BuildRequest() override;
    int ParseReply(platform::http::Request* request) override;
    std::u16string version;

  private:
    bool through_proxy_;
};

// A camera of the list: its number (1 to 4 as the camera counts them) and name.
struct CQVHttpNameData {
    int32_t camera = 0;
    std::u16string name;
    bool operator==(const CQVHttpNameData&) const = default;
};

// "GetCameraList?S&language=<language>&character_set=unicode": "number_of_cameras=" (0 to 4),
// then one "camera_<128 + n>=<name>" line per camera. A camera status 401 means no list: the
// command succeeds with the count left at -1.
class CQVHttpGetCameraList : public CQVHttpCommandBase {
  public:
    CQVHttpGetCameraList(std::string s, std::string language = "en")
        : s_(std::move(s)), language_(std::move(language)) {}
    std::string BuildRequest() override;
    int ParseReply(platform::http::Request* request) override;
    // The body after a successful check.
    int ParseList(MS_LineSource& body);

    int32_t number_of_cameras = -1;
    CQVHttpNameData names[4];

  private:
    std::string s_, language_;
};

// "<name>?[camera_id=<n>&]S" (camera_id only for cameras 1 to 4): every body line into `data`.
// A camera status 401 succeeds with nothing read.
template <class Data>
class CQVHttpCameraQuery : public CQVHttpCommandBase {
  public:
    CQVHttpCameraQuery(const char* name, std::string s, int32_t camera)
        : name_(name), s_(std::move(s)), camera_(camera) {}
    std::string BuildRequest() override;
    int ParseReply(platform::http::Request* request) override;
    int32_t camera() const { return camera_; }
    Data data;

  private:
    const char* name_;
    std::string s_;
    int32_t camera_;
};

// "GetCameraInfo": the camera data.
class CQVHttpGetCameraInfo final : public CQVHttpCameraQuery<CQVHttpCameraData> {
  public:
    CQVHttpGetCameraInfo(std::string s, int32_t camera) : CQVHttpCameraQuery("GetCameraInfo", std::move(s), camera) {}
};

// "GetCameraInfoEx": the digital zoom boundary.
class CQVHttpGetCameraInfoEx final : public CQVHttpCameraQuery<CQVHttpCameraDataEx> {
  public:
    CQVHttpGetCameraInfoEx(std::string s, int32_t camera)
        : CQVHttpCameraQuery("GetCameraInfoEx", std::move(s), camera) {}
};

// A command whose reply is the camera status alone: "<name>?S<extra>".
class CQVHttpStatusCommand : public CQVHttpCommandBase {
  public:
    CQVHttpStatusCommand(std::string name, std::string s, std::string extra = {})
        : name_(std::move(name)), s_(std::move(s)), extra_(std::move(extra)) {}
    std::string BuildRequest() override { return std::string(kQvHttpPrefix) + name_ + "?" + s_ + extra_; }

  private:
    std::string name_, s_, extra_;
};

// "GetCameraControl?S" (get) or "ReleaseCameraControl?S".
class CQVHttpCameraControlRight : public CQVHttpStatusCommand {
  public:
    CQVHttpCameraControlRight(std::string s, bool get)
        : CQVHttpStatusCommand(get ? "GetCameraControl" : "ReleaseCameraControl", std::move(s)), get_(get) {}
    bool get() const { return get_; }

  private:
    bool get_;
};

// "MD?S&p=1" (enter the test mode), "&p=2" (evaluate), "&p=5" (leave).
class CQVHttpMDp : public CQVHttpStatusCommand {
  public:
    CQVHttpMDp(std::string s, int p) : CQVHttpStatusCommand("MD", std::move(s), "&p=" + std::to_string(p)), p_(p) {}
    int p() const { return p_; }

  private:
    int p_;
};

// "OperateCameraOnScreen?S&pan=x&tilt=y".
class CQVHttpOperateCameraOnScreen : public CQVHttpStatusCommand {
  public:
    CQVHttpOperateCameraOnScreen(std::string s, int32_t x, int32_t y)
        : CQVHttpStatusCommand("OperateCameraOnScreen", std::move(s),
                               "&pan=" + std::to_string(x) + "&tilt=" + std::to_string(y)) {}
};

// "OperateCamera?S" and the record's present pairs.
class CQVHttpOperateCamera : public CQVHttpStatusCommand {
  public:
    CQVHttpOperateCamera(std::string s, const CQVDataCamOpe& o)
        : CQVHttpStatusCommand("OperateCamera", std::move(s), Pairs(o)) {}
    static std::string Pairs(const CQVDataCamOpe& o);
};

// The test mode's parameters: "MD?S&p=oc00=<preset>+oc08=<rate>+oi00=<selected>+oi10=<area 1>+
// ...+oi40=<area 4>+oi11=+...+oi42=", the areas' stored numbers sent as they are.
class CQVHttpMDParam : public CQVHttpStatusCommand {
  public:
    CQVHttpMDParam(std::string s, int32_t preset, int32_t frame_rate, int32_t selected,
                   const CAreaData (&areas)[4])
        : CQVHttpStatusCommand("MD", std::move(s), "&p=" + List(preset, frame_rate, selected, areas)) {}
    static std::string List(int32_t preset, int32_t frame_rate, int32_t selected,
                            const CAreaData (&areas)[4]);
};

// "ExternalIOStatus?S&imask=11&omask=111&mmask=<mmask>": the last "d1=" line's value.
class CQVHttpExternalIOStatus : public CQVHttpCommandBase {
  public:
    CQVHttpExternalIOStatus(std::string s, std::string mmask = "1")
        : s_(std::move(s)), mmask_(std::move(mmask)) {}
    std::string BuildRequest() override;
    int ParseReply(platform::http::Request* request) override;
    int32_t input = 0;

  private:
    std::string s_, mmask_;
};

// "GetLiveImage?S": the JPEG into the caller's image block, at most its size.
class CQVHttpGetLiveImage : public CQVHttpCommandBase {
  public:
    // The largest picture the tool takes.
    static constexpr size_t kImageBlockSize = 1327104;
    CQVHttpGetLiveImage(std::string s, DibGlobal image) : s_(std::move(s)), image_(image) {}
    std::string BuildRequest() override { return std::string(kQvHttpPrefix) + "GetLiveImage?" + s_; }
    int ParseReply(platform::http::Request* request) override;
    uint32_t length = 0;
    // A reply came and was refused (a failed check, or no picture in it); 0 when none came.
    bool refused = false;

  private:
    std::string s_;
    DibGlobal image_;
};

// "GetNotice?S[&timeout=<s>][&notice=<filter>]": the "Moonfield-Notice" code and its body. A
// camera status 404 is no notice (code 0), 500 and 501 the end of the service (code 23).
class CQVHttpGetNotice : public CQVHttpCommandBase {
  public:
    // timeout_s: -1 none.
    CQVHttpGetNotice(std::string s, std::string filter, int64_t timeout_s)
        : s_(std::move(s)), filter_(std::move(filter)), timeout_s_(timeout_s) {}
    std::string BuildRequest() override;
    int ParseReply(platform::http::Request* request) override;
    // The body of notice `code`.
    int ParseBody(int32_t code, MS_LineSource& body);

    int32_t notice = 0;
    int32_t input = 0;          // notice 52: d1 not 0
    CQVDataCamOpe operation;    // notices 41 and 42
    CQVHttpCameraData camera;   // notices 43 and 44
    CQVHttpCameraDataEx ex;     // cleared by notice 43

    // The operation record of notices 41 to 44; false for others.
    bool GetOperation(CQVDataCamOpe* out) const;
    // Notice 43's camera data and extended data; false for others.
    bool GetCameraInfo(CQVCameraInfo* out) const;
    bool GetDataEx(CQVDataCamDataEx* out) const;

  private:
    std::string s_, filter_;
    int64_t timeout_s_;
};
