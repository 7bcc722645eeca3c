// The setting commands, their reply check and the splitting session.
#include "tools/motionsetup/core/setting/ms_kxs_commands.h"

#include "platform/text/ascii.h"
#include "platform/text/utf.h"

namespace {

constexpr std::u16string_view kStatus = u"Status=";
constexpr std::u16string_view kServerError = u"ServerError=";
constexpr int32_t kServerErrorOtherTool = 5;

bool starts_with(std::u16string_view line, std::u16string_view prefix) {
    return line.size() >= prefix.size() && line.substr(0, prefix.size()) == prefix;
}

}  // namespace

// With path "admin", language "en" and items "pt=1" this gives "/admin/-set-?em=1&lg=en&pt=1". The
// items must not begin with "&", which is added here.
std::string CQVKXSCommandBase::MakeRequest(std::string_view items) const {
    return "/" + path_ + "/-set-?em=1&lg=" + language_ + "&" + std::string(items);
}

bool CQVKXSCommandBase::CheckReply(int http_status, MS_LineSource& body) {
    // Cleared on each reply, because one command object receives the replies to all pieces of a
    // split request.
    error_category_ = kErrorNone;
    error_code_ = 0;
    if (http_status != 200) {
        error_category_ = kErrorHttp;
        error_code_ = http_status;
        return false;
    }
    // No line is consumed in this case, so a "Status=" line reaches the loop in ParseReplyBody,
    // which skips it as neither "Val" nor "Typ".
    if (!ChecksStatus()) return true;
    std::u16string line;
    if (!MS_ReadReplyLine(body, &line) || !starts_with(line, kStatus)) {
        error_category_ = kErrorNoStatus;
        return false;
    }
    const int32_t status = platform::text::ascii_atoi32(std::u16string_view(line).substr(kStatus.size()));
    if (status == 0) return true;
    error_category_ = kErrorSetting;
    // Kept unless the next line names another tool: "Status=2" followed by "ServerError=5" gives
    // 100, followed by "ServerError=7" it stays 2.
    error_code_ = status;
    // Only a line that is the server's error names another tool.
    if (MS_ReadReplyLine(body, &line) && starts_with(line, kServerError) &&
        platform::text::ascii_atoi32(std::u16string_view(line).substr(kServerError.size())) == kServerErrorOtherTool)
        error_code_ = kCodeOtherTool;
    return false;
}

// Reads on from where CheckReply stopped, so the data sets see only lines after the status. Lines
// with other prefixes are ignored.
int CQVKXSCommandBase::ParseReplyBody(int http_status, MS_LineSource& body) {
    if (!CheckReply(http_status, body)) return 0;
    std::u16string line;
    while (MS_ReadReplyLine(body, &line)) {
        const std::string text = platform::text::utf16_to_utf8(line);
        // The minimum covers lines shorter than three characters, for which substr(3) would throw.
        const std::string_view rest = std::string_view(text).substr(std::min<size_t>(3, text.size()));
        if (text.rfind("Val", 0) == 0) TakeValue(rest);
        else if (text.rfind("Typ", 0) == 0) TakeType(rest);
    }
    return 1;
}

int CQVKXSCommandBase::ParseReply(platform::http::Request* request) {
    // With no reply there is nothing to classify; the empty category makes CQVKXSThread2::Send
    // answer kFailed.
    if (!request) {
        error_category_ = kErrorNone;
        return 0;
    }
    MS_RequestLines body(request);
    return ParseReplyBody(request->status(), body);
}

CQVKXSCmdGetPresetListAndMdParam::CQVKXSCmdGetPresetListAndMdParam(std::string path, std::string language,
                                                                   uint16_t count, bool second_language,
                                                                   bool audio)
    : CQVKXSCommandBase(std::move(path), std::move(language)),
      presets(count, second_language),
      parameters(second_language),
      audio_files(audio ? std::make_unique<CQVKXSDataGetAudioFileLists>() : nullptr) {}

std::string CQVKXSCmdGetPresetListAndMdParam::Items() const {
    // Without presets the list begins "el=,": the camera's form takes it so.
    std::string items = "el=" + presets.NameList() + "," + parameters.NameList();
    if (audio_files) items += "," + audio_files->NameList();
    return items;
}

void CQVKXSCmdGetPresetListAndMdParam::TakeValue(std::string_view line) {
    // Each line is offered to the sets in turn and stops at the first whose Parse accepts it. The
    // audio set exists only when audio was asked for.
    if (presets.Parse(line) || parameters.Parse(line)) return;
    if (audio_files) (void)audio_files->Parse(line);
}

CQVKXSCmdSetCdParamV2::CQVKXSCmdSetCdParamV2(std::string path, std::string language, const CKxsData& data,
                                             bool second_language)
    : CQVKXSCommandBase(std::move(path), std::move(language)), parameters(second_language) {
    parameters.FromKxsData(data);
}

// Cuts at the last "&" that keeps a piece under the limit. With that "&" at 1990, the first piece
// is characters 0 to 1989 and the rest starts at 1991; MakeRequest puts the prefix and a new "&"
// before it.
std::vector<std::string> CQVKXSSession::SplitRequest(const CQVKXSCommandBase& command, const std::string& request) {
    constexpr size_t kMax = CQVKXSCommandBase::kMaxRequest;
    if (request.size() <= kMax) return {request};
    std::vector<std::string> pieces;
    // The last "&" at or before position kMax - 1, not at 0.
    auto cut = [](std::string_view text) {
        const size_t at = text.rfind('&', kMax - 1);
        // A cut at 0 would make an empty piece and counts as no cut.
        return at == std::string_view::npos || at == 0 ? std::string_view::npos : at;
    };
    size_t at = cut(request);
    if (at == std::string_view::npos) return {};
    pieces.push_back(request.substr(0, at));
    std::string_view rest = std::string_view(request).substr(at + 1);
    while (!rest.empty()) {
        if (rest.size() <= kMax) {
            pieces.push_back(command.MakeRequest(rest));
            break;
        }
        at = cut(rest);
        // Pieces already made are dropped too, so a request that cannot be cut throughout is not
        // sent in part.
        if (at == std::string_view::npos) return {};
        pieces.push_back(command.MakeRequest(rest.substr(0, at)));
        rest.remove_prefix(at + 1);
    }
    return pieces;
}

int CQVKXSSession::SendCommand(CHttpCommand& command, bool keep_alive) {
    auto* setting = dynamic_cast<CQVKXSCommandBase*>(&command);
    // Commands of other types have no items to split and go out the ordinary way.
    if (!setting) return CHttpSession::SendCommand(command, keep_alive);
    const std::string request = setting->BuildRequest();
    if (request.size() <= CQVKXSCommandBase::kMaxRequest) return SendCommandTo(command, &request, keep_alive);
    const std::vector<std::string> pieces = SplitRequest(*setting, request);
    // Nothing has been sent at this point, and the command's error category is untouched.
    if (pieces.empty()) return 0;
    // Pieces go out in order and the first failure stops the rest, so a save that fails midway
    // never reaches its "pt=4". The command then holds the failed piece's error.
    for (const std::string& piece : pieces)
        if (SendCommandTo(command, &piece, keep_alive) != 1) return 0;
    return 1;
}
