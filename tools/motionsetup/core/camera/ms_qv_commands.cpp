// The md session's camera commands: request texts and reply readers.
#include "tools/motionsetup/core/camera/ms_qv_commands.h"

#include <algorithm>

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
