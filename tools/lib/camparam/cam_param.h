// CamParam (libCamParam.so): the camera tools' setting-protocol client. The
// library exports this one class and nothing else (the tools share one
// compiler, so a C++ class is its interface).
//
// A tool makes one object, gives it the camera (SetServerInfo), opens the
// HTTP client (HttpOpen) and the setting session (Open), probes the camera's
// functions, reads and writes codes, saves and closes. Requests return the
// protocol's results: 1 save with restart, 0, 2 aborted, -1 transport or other
// failure, -2 HTTP 401, -3 HTTP 404 or not "text/plain", -5 no status, -6
// status 2, -7 status 1, -8 another client holds the session, -9 connection
// reset, -11 HTTP 403.
//
// The HTTP client and the reply held are one per process, shared by every
// object. Threads: the tool's UI thread only; while a request runs, the pump
// hook of ToolHttp runs on that thread, and from inside it only Abort and
// IsConnecting may be called.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#if defined(CAMPARAM_BUILD)
#define CAMPARAM_API __attribute__((visibility("default")))
#else
#define CAMPARAM_API
#endif

class CCoreCamParam;

class CAMPARAM_API CCamParam {
  public:
    // A node of a name/value list.
    struct SettingParamInfo {
        char name[257];
        char value[263];
        SettingParamInfo* next;
    };
    enum PORTENUM { VIDEO_PORT = 0, CAMERA_PORT = 1 };

    // The proxy log-in prompt of the launcher mode: asked after each 407
    // until it answers false (nothing done); true with the user name and
    // password entered sends the request again with them.
    class CAMPARAM_API ProxyAuthPrompt {
      public:
        virtual ~ProxyAuthPrompt();
        virtual bool Ask(std::string& user, std::string& password) = 0;
    };

    CCamParam();
    // Copies share the engine; the last one to go deletes it.
    CCamParam(const CCamParam& other);
    CCamParam& operator=(const CCamParam& other);
    virtual ~CCamParam();

    // A null or empty text is ignored.
    void SetLang(const char* lang);
    // Null texts keep the old ones. False, with nothing changed, when a text
    // is longer than its room (host, path 260 bytes; user, proxy user and
    // password 255; password 256; proxy host 261). The setting path begins
    // with "/".
    bool SetServerInfo(const char* host, const char* user, const char* password, uint16_t port, int use_proxy,
                       const char* proxy_host, uint16_t proxy_port, const char* setting_path);
    bool SetServerInfo(const char* host, const char* user, const char* password, uint16_t port, int use_proxy,
                       const char* proxy_host, uint16_t proxy_port, const char* setting_path,
                       const char* proxy_user, const char* proxy_password);
    // Time-outs of the HTTP client opened next (connect 60 s, no data 180 s by default).
    void SetTimeouts(int connect_ms, int receive_ms);

    int HttpOpen(bool reopen);
    void HttpClose();

    int Open();
    int Close();
    int Save();
    int SettingErrCheck();
    int Reboot();
    int Initialize();
    int CleanSettingBuf();

    void InitRequest();
    // 0, or -1 when the request is full (send it and start again) or the
    // item is longer than 1,023 bytes. A read item with the value "tl="
    // starts the type list.
    int AddRequest(const char* name, const char* value, bool read);
    int Read();
    int Send();

    // The value (or type) of name, or of name-index for an index of 0 or
    // more, from the reply held: copied into out (at most out_size - 1 bytes
    // and a terminator). -1 when there is no such line or no reply.
    int GetVal(const char* name, char* out, size_t out_size, int index);
    int GetParam(const char* name, char* out, size_t out_size, int index);
    int GetTyp(const char* name, char* out, size_t out_size, int index);
    // The next refusal of the reply held: 1 with its name and message (either
    // output may be null), 0 at the end (the reply is discarded then), -1
    // without a reply.
    int GetErrorMsg(char* name_out, size_t name_size, char* message_out, size_t message_size);
    int GetCamName(char* out, size_t out_size);

    void Abort();
    bool IsConnecting();
    void GetProxyUserName(char* out, size_t out_size);
    void GetProxyPassword(char* out, size_t out_size);
    // The launcher mode: a 407 asks the proxy prompt.
    void IsSuiteLauncher();
    void SetProxyAuthPrompt(ProxyAuthPrompt* prompt);
    // What runs on the caller's thread every 50 ms while a request is under
    // way (a Qt tool installs its event processing); process-wide.
    static void SetWaitHook(std::function<void()> hook);

    int SetParamList(const char* name, const char* value, int index);
    int SetParamList(const char* name, int value, int index);
    void DeleteParamList(SettingParamInfo* list);
    // Frees `list` and answers 1 (nothing is handed back).
    int GetParamList(SettingParamInfo* list);
    int GetFunctions(SettingParamInfo* list, int count);
    int SetFunction(SettingParamInfo* list, int count);

    // The capability probe: 0, or the request's result (flags unchanged).
    int GetBasicParameter();
    int GetExtraParameter();
    // -1 absent, 0 constant, 1 settable (2: db20, ea09 with a value but no type).
    int IsPanFunc();
    int IsTiltFunc();
    int IsZoomFunc();
    int IsBrightnessFunc();
    int IsAudioInputFunc();
    int IsAudioOutputFunc();
    int IsPlaybackNameFunc();
    int IsAudioTimerFunc();
    int IsAudioExInputFunc();
    int IsPPPFunc();
    int IsPPPoEFunc();
    int IsWirelessLANFunc();
    int IsScheduleKXP1Func();
    int IsScheduleKXR5iFunc();
    int IsMoveFunc();
    int IsExInputFunc();
    int IsPresetFocusModeFunc();
    int IsPresetNumFunc();
    int IsViewRestrictionFunc();
    int IsPresetTourKXR6Func();
    int IsIRFilterFunc();
    int IsIRLightingFunc();
    int IsVideoPortFunc();
    int IsCameraPortFunc();
    int IsControlPanTilt();
    int IsControlAudioPlayback(int kind);
    int IsControlAudioRecord(int kind);
    int GetPortNum(PORTENUM which);

  private:
    SettingParamInfo* m_head = nullptr;
    std::shared_ptr<CCoreCamParam> m_core;
};
