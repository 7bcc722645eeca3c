// The md session's camera commands: request texts and reply readers.
#include "tools/motionsetup/core/camera/ms_qv_commands.h"

#include <algorithm>
#include <cstdio>

#include "platform/text/ascii.h"
#include "platform/text/utf.h"

namespace http = platform::http;

// Accepts visible ASCII without the blank, 0x21 to 0x7E. An empty text fails, and so does a byte
// from 0x80 up, whether char is signed or not.
bool MS_IsValidSessionText(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x21 && c <= 0x7E; });
}

std::string CQVHttpOpenCServer::BuildRequest() {
    return std::string(kQvHttpPrefix) + "OpenCameraServer?client_version=md";
}

// The session text is the first line of the body. `failure_code` is the camera status of a refused
// request, -10 for HTTP 403, or -1 for another error; it stays 0 when the status was good but the
// line is missing or invalid. `session` is filled only on success.
int CQVHttpOpenCServer::ParseReply(http::Request* request) {
    session.clear();
    failure_code = 0;
    if (!CheckStatus(request, &error_)) {
        failure_code = GetStatusFromText(error_);
        if (failure_code == -1 && error_ == "HTTP-Status: 403") failure_code = -10;
        return 0;
    }
    std::u16string line;
    // An overlong or badly encoded line reads as empty, which the validity check below turns down.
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

// Stops at the first "version=" line and leaves the rest of the body unread. A good status without
// such a line is still a failure, which ends Connect.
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
    // A 401 counts as success but leaves number_of_cameras at -1 and the names reset, so a caller
    // must not take 1 to mean that there are entries.
    if (!CheckStatus(request, &error_)) return GetStatusFromText(error_) == 401 ? 1 : 0;
    MS_RequestLines body(request);
    return ParseList(body);
}

// Skips lines up to the count, then needs exactly that many entry lines directly after it. Resets
// the members itself because it can be called without ParseReply. When an entry fails, the count
// and the earlier names stay set, so the result has to be checked first.
int CQVHttpGetCameraList::ParseList(MS_LineSource& body) {
    number_of_cameras = -1;
    for (CQVHttpNameData& n : names) n = CQVHttpNameData{};
    std::u16string line;
    bool counted = false;
    while (!counted && MS_ReadReplyLine(body, &line)) {
        if (line.starts_with(u"number_of_cameras=")) counted = true;
    }
    if (!counted) return 0;
    const int32_t count = platform::text::ascii_atoi32(std::u16string_view(line).substr(18));
    // More than four cameras is an error, not cut to four; 0 is a valid empty list.
    if (count < 0 || count > 4) return 0;
    number_of_cameras = count;
    constexpr std::u16string_view kPrefix = u"camera_";
    for (int32_t i = 0; i < count; ++i) {
        if (!MS_ReadReplyLine(body, &line)) return 0;
        while (!line.empty() && (line.back() == u'\n' || line.back() == u'\r')) line.pop_back();
        if (!line.starts_with(kPrefix)) return 0;
        // Entry numbers start above 128: "camera_129=Door" gives camera 1 with the name "Door".
        // The first equals sign splits the line, so a name may contain others.
        const int32_t n = platform::text::ascii_atoi32(std::u16string_view(line).substr(kPrefix.size()));
        const size_t eq = line.find(u'=', 1);
        if (n <= 128 || eq == std::u16string::npos) return 0;
        names[i].camera = n - 128;
        names[i].name = line.substr(eq + 1);
    }
    return 1;
}

// Resets the data before sending, so that a request that gets no reply does not leave the previous
// answer behind. A camera number outside 1 to 4 is left out of the query.
template <class Data>
std::string CQVHttpCameraQuery<Data>::BuildRequest() {
    data.Reset();
    std::string out = std::string(kQvHttpPrefix) + name_ + "?";
    if (camera_ >= 1 && camera_ <= 4) out += "camera_id=" + std::to_string(camera_) + "&";
    return out + s_;
}

// Lines that the data does not recognise are passed over, and the result is 1 even if none was
// recognised. A 401 also gives 1, with the data just reset.
template <class Data>
int CQVHttpCameraQuery<Data>::ParseReply(http::Request* request) {
    data.Reset();
    if (!CheckStatus(request, &error_)) return GetStatusFromText(error_) == 401 ? 1 : 0;
    std::u16string line;
    while (MS_ReadReplyLine(request, &line)) (void)data.ParseLine(line);
    return 1;
}

// The template bodies are in this source file, so other files can link only the types instantiated
// here; a new data type needs its own line.
template class CQVHttpCameraQuery<CQVHttpCameraData>;
template class CQVHttpCameraQuery<CQVHttpCameraDataEx>;

// Writes only the fields that are set, each with a leading "&", so the text must follow an
// existing query. Pan 100 with focus mode 2 and focus value 5 gives
// "&pan=100&focus_mode=manual&focus_value=5".
std::string CQVHttpOperateCamera::Pairs(const CQVDataCamOpe& o) {
    std::string out;
    const auto add = [&out](const char* key, const std::string& value) {
        out += std::string("&") + key + "=" + value;
    };
    if (o.camera) add("camera_id", std::to_string(*o.camera));
    if (o.pan) add("pan", std::to_string(*o.pan));
    if (o.tilt) add("tilt", std::to_string(*o.tilt));
    if (o.zoom) add("zoom", std::to_string(*o.zoom));
    if (o.back_light) add("back_light", *o.back_light ? "ON" : "OFF");
    if (o.focus_mode) {
        const int32_t m = *o.focus_mode;
        add("focus_mode", m == 0 ? "auto" : m == 1 ? "far_fix" : "manual");
        // A focus value goes out only with "manual", the word for modes other than 0 and 1.
        if (m != 0 && m != 1 && o.focus_value) add("focus_value", std::to_string(*o.focus_value));
    }
    return out;
}

std::string CQVHttpMDParam::List(int32_t preset, int32_t frame_rate, int32_t selected,
                                 const CAreaData (&areas)[4]) {
    std::string out = "oc00=" + std::to_string(preset) + "+oc08=" + std::to_string(frame_rate) +
                      "+oi00=" + std::to_string(selected);
    for (int k = 0; k < 4; ++k) {
        const CAreaData& a = areas[k];
        // Large enough for the longest entry: 6 characters of key, 1 for the enabled flag and
        // seven numbers of up to 11 characters with their colons make 91, plus the terminator.
        char text[160];
        std::snprintf(text, sizeof text, "+oi%d0=%d:%d:%d:%d:%d:%d:%d:%d", k + 1, a.enabled ? 1 : 0, a.left,
                      a.top, a.right, a.bottom, a.level, a.size, a.duration);
        out += text;
    }
    for (const char* key : {"oi11", "oi21", "oi31", "oi41", "oi12", "oi22", "oi32", "oi42"})
        out += std::string("+") + key + "=";
    return out;
}

std::string CQVHttpExternalIOStatus::BuildRequest() {
    return std::string(kQvHttpPrefix) + "ExternalIOStatus?" + s_ + "&imask=11&omask=111&mmask=" + mmask_;
}

// Reads the body to its end, so the last "d1=" line wins; without one the reply is a failure and
// `input` keeps its earlier value.
int CQVHttpExternalIOStatus::ParseReply(http::Request* request) {
    if (!CheckStatus(request, &error_)) return 0;
    bool seen = false;
    std::u16string line;
    while (MS_ReadReplyLine(request, &line)) {
        if (line.starts_with(u"d1=")) {
            input = platform::text::ascii_atoi32(std::u16string_view(line).substr(3));
            seen = true;
        }
    }
    return seen ? 1 : 0;
}

// `refused` stays true until at least one byte of the picture is in the block. ImageLoop relies on
// this to tell a refusal from a request that got no reply.
int CQVHttpGetLiveImage::ParseReply(http::Request* request) {
    length = 0;
    refused = true;
    if (!CheckStatus(request, &error_)) return 0;
    uint8_t* p = platform::dib::global_lock(image_);
    if (!p) return 0;
    const size_t capacity = platform::dib::global_size(image_);
    size_t have = 0;
    // `got` starts at 1 only to enter the loop; a read of 0 bytes marks the end of the body.
    for (size_t got = 1; have < capacity && got != 0;) {
        if (!request->read(p + have, capacity - have, got)) break;
        have += got;
    }
    platform::dib::global_unlock(image_);
    if (have == 0) return 0;
    length = uint32_t(have);
    refused = false;
    return 1;
}

// A negative timeout and an empty filter are left out of the query. A timeout of 10 with the
// filter used by WaitForCamera adds "&timeout=10&notice=camera_server_event".
std::string CQVHttpGetNotice::BuildRequest() {
    std::string out = std::string(kQvHttpPrefix) + "GetNotice?" + s_;
    if (timeout_s_ >= 0) out += "&timeout=" + std::to_string(uint64_t(timeout_s_));
    if (!filter_.empty()) out += "&notice=" + filter_;
    return out;
}

// Some errors count as answers: 404 succeeds with notice 0, and 500 or 501 become notice 23. Other
// errors give 0, as does a good status without a "Moonfield-Notice" header.
int CQVHttpGetNotice::ParseReply(http::Request* request) {
    notice = 0;
    if (!CheckStatus(request, &error_)) {
        const int status = GetStatusFromText(error_);
        if (status == 404) return 1;
        if (status == 500 || status == 501) {
            notice = 23;
            return 1;
        }
        return 0;
    }
    const auto code = MS_HeaderNumber(request->raw_headers(), "Moonfield-Notice");
    if (!code) return 0;
    MS_RequestLines body(request);
    return ParseBody(*code, body);
}

// The notice number decides how the body is read. Numbers without a case, such as the 11 and 14
// WaitForCamera looks for, succeed with the body unread.
int CQVHttpGetNotice::ParseBody(int32_t code, MS_LineSource& body) {
    notice = code;
    std::u16string line;
    switch (notice) {
        case 41:
        case 42:
            operation.Clear();
            while (MS_ReadReplyLine(body, &line)) (void)MS_ParseOperationLine(line, &operation);
            return 1;
        case 43:
        case 44:
            camera.Reset();
            if (notice == 43) ex.Reset();
            while (MS_ReadReplyLine(body, &line)) (void)camera.ParseLine(line);
            return 1;
        case 52:
            while (MS_ReadReplyLine(body, &line)) {
                if (line.starts_with(u"d1=")) {
                    // Any nonzero value becomes 1 here, while CQVHttpExternalIOStatus keeps the
                    // number as sent.
                    input = platform::text::ascii_atoi32(std::u16string_view(line).substr(3)) != 0 ? 1 : 0;
                    return 1;
                }
            }
            return 0;
        default:
            return 1;
    }
}

// `out` is cleared even when the notice carries no operation and the result is false.
bool CQVHttpGetNotice::GetOperation(CQVDataCamOpe* out) const {
    out->Clear();
    if (notice == 41 || notice == 42) {
        *out = operation;
        return true;
    }
    if (notice == 43 || notice == 44) {
        *out = camera.operation;
        return true;
    }
    return false;
}

// Leaves `out` untouched for any notice but 43; a 44 also fills `camera`, but hands out only its
// operation, through GetOperation.
bool CQVHttpGetNotice::GetCameraInfo(CQVCameraInfo* out) const {
    if (notice != 43) return false;
    camera.ToCameraInfo(out);
    return true;
}

bool CQVHttpGetNotice::GetDataEx(CQVDataCamDataEx* out) const {
    if (notice != 43) return false;
    *out = ex.data;
    return true;
}
