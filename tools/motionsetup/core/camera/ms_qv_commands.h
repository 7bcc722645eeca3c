// The camera commands of MotionSetup's md session under "/-qvhttp-01-/": each builds its request
// (S, the session query text, copied into the query as the camera gave it) and reads its reply.
#pragma once

#include <cstdint>
#include <string>

#include "tools/motionsetup/core/camera/ms_http_session.h"

inline constexpr char kQvHttpPrefix[] = "/-qvhttp-01-/";

// Whether a session query text can go into a request line: non-empty printable ASCII
// (0x21 to 0x7E), nothing that could end or split the line.
bool MS_IsValidSessionText(std::string_view s);

// "OpenCameraServer?client_version=md": the first body line becomes S.
class CQVHttpOpenCameraServer : public CQVHttpCommandBase {
  public:
    std::string BuildRequest() override;
    int ParseReply(platform::http::Request* request) override;
    std::string session;  // S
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

    int32_t number_of_cameras = -1;
    CQVHttpNameData names[4];

  private:
    std::string s_, language_;
};
