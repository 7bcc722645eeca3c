// MotionSetup's setting commands on the camera's "/<path>/-set-" form and the session that
// sends them. A request is "/" + path + "/-set-?em=1&lg=<language>&" + the command's items; a
// request over 2000 characters goes out in pieces cut at "&" (each later piece with the same
// prefix), so a save's "pt=4", which comes last, saves only with the last piece.
//
// Reply check: HTTP 200, a first line "Status=<n>" with n = 0. Otherwise the error category is
// kErrorHttp (code = HTTP status), kErrorSetting (code = n, or kCodeOtherTool when the second
// line is "ServerError=5...") or kErrorNoStatus. The reading of "Val" and "Typ" lines is the
// data sets' (ms_kxs_data_sets).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "tools/motionsetup/core/camera/ms_http_session.h"
#include "tools/motionsetup/core/setting/ms_kxs_data_sets.h"

enum class MS_KxsCommandId {
    kOpenSession,
    kCloseSession,
    kGetServerInfo,
    kCheck,
    kCheck2,
    kGetPresetListAndMdParam,
    kSetCdParamV2,
};

class CQVKXSCommandBase : public CHttpCommand {
  public:
    static constexpr int kErrorNone = 0, kErrorHttp = 0x10000, kErrorSetting = 0x20000, kErrorNoStatus = 0x40000;
    // The setting status's code when another setting tool holds the camera ("ServerError=5").
    static constexpr int kCodeOtherTool = 100;
    static constexpr size_t kMaxRequest = 2000;

    // `path`: the camera's settings path ("admin"); `language`: the "lg" value.
    CQVKXSCommandBase(std::string path, std::string language)
        : path_(std::move(path)), language_(std::move(language)) {}

    virtual MS_KxsCommandId id() const = 0;
    std::string BuildRequest() override { return MakeRequest(Items()); }
    int ParseReply(platform::http::Request* request) override;
    // The check and the reading of a reply of HTTP status `http_status` whose body `body`
    // gives; 1 when the check passed. For the session, tests and fuzzing.
    int ParseReplyBody(int http_status, MS_LineSource& body);
    // "/" + path + "/-set-?em=1&lg=" + language + "&" + items.
    std::string MakeRequest(std::string_view items) const;

    int error_category() const { return error_category_; }
    int error_code() const { return error_code_; }

  protected:
    virtual std::string Items() const = 0;
    // Whether the reply's status is checked (the audio check's is not).
    virtual bool ChecksStatus() const { return true; }
    // A body line after the check, with its "Val" or "Typ" removed (UTF-8).
    virtual void TakeValue(std::string_view) {}
    virtual void TakeType(std::string_view) {}

  private:
    // The check of steps 1 to 6; true when it passed.
    bool CheckReply(int http_status, MS_LineSource& body);

    std::string path_, language_;
    int error_category_ = kErrorNone;
    int error_code_ = 0;
};

// pt=1: the setting session opens.
class CQVKXSCmdOpenSession final : public CQVKXSCommandBase {
  public:
    using CQVKXSCommandBase::CQVKXSCommandBase;
    MS_KxsCommandId id() const override { return MS_KxsCommandId::kOpenSession; }

  protected:
    std::string Items() const override { return "pt=1"; }
};

// pt=5: the setting session closes, unsaved writes undone.
class CQVKXSCmdCloseSession final : public CQVKXSCommandBase {
  public:
    using CQVKXSCommandBase::CQVKXSCommandBase;
    MS_KxsCommandId id() const override { return MS_KxsCommandId::kCloseSession; }

  protected:
    std::string Items() const override { return "pt=5"; }
};

// el=ra00,ra01,ra03,ra04: the camera facts.
class CQVKXSCmdGetServerInfo final : public CQVKXSCommandBase {
  public:
    using CQVKXSCommandBase::CQVKXSCommandBase;
    MS_KxsCommandId id() const override { return MS_KxsCommandId::kGetServerInfo; }
    CQVKXSDataGetServerInfo data;

  protected:
    std::string Items() const override { return "el=" + data.NameList(); }
    void TakeValue(std::string_view line) override { (void)data.Parse(line); }
};

// tl=db11,db12,db13,oi10,oi11,oi12: which controls the camera allows.
class CQVKXSCmdCheck final : public CQVKXSCommandBase {
  public:
    using CQVKXSCommandBase::CQVKXSCommandBase;
    MS_KxsCommandId id() const override { return MS_KxsCommandId::kCheck; }
    CQVKXSDataCheck data;

  protected:
    std::string Items() const override { return "tl=" + data.NameList(); }
    void TakeType(std::string_view line) override { (void)data.Parse(line); }
};

// tl=hb10,hb00,oj11,oe00&el=hb10,hb00: audio and oe00; the status is not checked.
class CQVKXSCmdCheck2 final : public CQVKXSCommandBase {
  public:
    using CQVKXSCommandBase::CQVKXSCommandBase;
    MS_KxsCommandId id() const override { return MS_KxsCommandId::kCheck2; }
    CQVKXSDataCheck2 data;

  protected:
    std::string Items() const override { return "tl=" + data.TypeNameList() + "&el=" + data.ValueNameList(); }
    bool ChecksStatus() const override { return false; }
    void TakeValue(std::string_view line) override { (void)data.ParseValue(line); }
    void TakeType(std::string_view line) override { (void)data.ParseType(line); }
};

// el=<preset codes>,<parameter codes>[,hp10]: the presets and the motion detection parameters.
class CQVKXSCmdGetPresetListAndMdParam final : public CQVKXSCommandBase {
  public:
    CQVKXSCmdGetPresetListAndMdParam(std::string path, std::string language, uint16_t presets,
                                     bool second_language, bool audio_files);
    MS_KxsCommandId id() const override { return MS_KxsCommandId::kGetPresetListAndMdParam; }
    CQVKXSDataGetPresetLists presets;
    CQVKXSDataGetCdParamsV2 parameters;
    std::unique_ptr<CQVKXSDataGetAudioFileLists> audio_files;  // with audio output only

  protected:
    std::string Items() const override;
    void TakeValue(std::string_view line) override;
};

// <parameter writes>&pt=4: the parameters saved.
class CQVKXSCmdSetCdParamV2 final : public CQVKXSCommandBase {
  public:
    CQVKXSCmdSetCdParamV2(std::string path, std::string language, const CKxsData& data, bool second_language);
    MS_KxsCommandId id() const override { return MS_KxsCommandId::kSetCdParamV2; }
    CQVKXSDataSetCdParamsV2 parameters;

  protected:
    std::string Items() const override { return parameters.WriteText() + "&pt=4"; }
};

// The setting session: CHttpSession with the agent "SuiteLauncherMDSet/2.0" whose SendCommand
// sends a long request of a CQVKXSCommandBase in pieces. Every piece must pass the reply check.
class CQVKXSSession final : public CHttpSession {
  public:
    CQVKXSSession() : CHttpSession(kAgent) {}
    int SendCommand(CHttpCommand& command, bool keep_alive) override;

    // The request texts a command's full request goes out as (one when short enough); empty
    // when a piece too long holds no "&" to cut at.
    static std::vector<std::string> SplitRequest(const CQVKXSCommandBase& command, const std::string& request);
};
