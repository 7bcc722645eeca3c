// The md session's camera commands: request texts and reply readers.
#include "tools/motionsetup/core/camera/ms_qv_commands.h"

#include <algorithm>

#include "platform/text/ascii.h"
#include "platform/text/utf.h"

namespace http = platform::http;

bool MS_IsValidSessionText(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x21 && c <= 0x7E; });
}

std::string CQVHttpOpenCameraServer::BuildRequest() {
    return std::string(kQvHttpPrefix) + "OpenCameraServer?client_version=md";
}

int CQVHttpOpenCameraServer::ParseReply(http::Request* request) {
    session.clear();
    if (!CheckStatus(request, &error_)) return 0;
    std::u16string line;
    if (!MS_ReadReplyLine(request, &line)) return 0;
    const std::string s = platform::text::utf16_to_utf8(line);
    // S goes verbatim into every later request line: a blank or control character would
    // change what those lines say.
    if (!MS_IsValidSessionText(s)) {
        error_ = "Invalid session text";
        return 0;
    }
    session = s;
    return 1;
}

std::string CQVHttpCloseCameraServer::BuildRequest() {
    return std::string(kQvHttpPrefix) + "CloseCameraServer?" + s_;
}

std::string CQVHttpGetSystemInfo::BuildRequest() {
    return std::string(kQvHttpPrefix) + (through_proxy_ ? "GetSystemInfo?seq=0" : "GetSystemInfo");
}

int CQVHttpGetSystemInfo::ParseReply(http::Request* request) {
    version.clear();
    if (!CheckStatus(request, &error_)) return 0;
    std::u16string line;
    while (MS_ReadReplyLine(request, &line)) {
        if (line.starts_with(u"version=")) {
            version = line.substr(8);
            while (!version.empty() && (version.back() == u'\n' || version.back() == u'\r'))
                version.pop_back();
            return 1;
        }
    }
    return 0;
}

std::string CQVHttpGetCameraList::BuildRequest() {
    return std::string(kQvHttpPrefix) + "GetCameraList?" + s_ + "&language=" + language_ +
           "&character_set=unicode";
}

int CQVHttpGetCameraList::ParseReply(http::Request* request) {
    number_of_cameras = -1;
    for (CQVHttpNameData& n : names) n = CQVHttpNameData{};
    if (!CheckStatus(request, &error_)) return GetStatusFromText(error_) == 401 ? 1 : 0;
    std::u16string line;
    bool counted = false;
    while (!counted && MS_ReadReplyLine(request, &line)) {
        if (line.starts_with(u"number_of_cameras=")) counted = true;
    }
    if (!counted) return 0;
    const int32_t count = platform::text::ascii_atoi32(std::u16string_view(line).substr(18));
    if (count < 0 || count > 4) return 0;
    number_of_cameras = count;
    constexpr std::u16string_view kPrefix = u"camera_";
    for (int32_t i = 0; i < count; ++i) {
        if (!MS_ReadReplyLine(request, &line)) return 0;
        while (!line.empty() && (line.back() == u'\n' || line.back() == u'\r')) line.pop_back();
        if (!line.starts_with(kPrefix)) return 0;
        const int32_t n = platform::text::ascii_atoi32(std::u16string_view(line).substr(kPrefix.size()));
        const size_t eq = line.find(u'=', 1);
        if (n <= 128 || eq == std::u16string::npos) return 0;
        names[i].camera = n - 128;
        names[i].name = line.substr(eq + 1);
    }
    return 1;
}
