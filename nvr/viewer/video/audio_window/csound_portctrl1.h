// CSoundPortctrl1: the typed wrapper through which the viewer drives the audio control. The
// control is a component created by class id from the component registry (libSoundPort.so) and
// reached only by dispatch id; the wrapper gives its properties and methods their types, offers
// the generic dispatch call (for members it has no typed form for, such as StartExtractSound)
// and hands the control's events to one handler on the control's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "nvr/soundport/control/soundport_members.h"
#include "platform/component/component.h"

class CSoundPortctrl1 {
  public:
    using Variant = platform::component::Variant;
    using EventHandler = std::function<void(int32_t dispid, std::span<const Variant> args)>;

    CSoundPortctrl1() = default;
    ~CSoundPortctrl1();
    CSoundPortctrl1(const CSoundPortctrl1&) = delete;
    CSoundPortctrl1& operator=(const CSoundPortctrl1&) = delete;

    // Creates the control by class id through the registry's classes root; its events run on
    // `dispatcher`'s thread. `why` receives a reason on failure.
    [[nodiscard]] platform::component::Result Create(const platform::registry::Root& root,
                                                     platform::thread::Dispatcher& dispatcher,
                                                     std::string* why = nullptr);
    // Wraps an object someone else owns (a test's fake control); it must outlive the wrapper.
    void Attach(platform::component::Object* object);
    // Attaches `object` when given, else creates the control as `Create` does and warns when it
    // cannot (`why`, when given, receives the reason).
    void AttachOrCreate(platform::component::Object* object, const platform::registry::Root& root,
                        platform::thread::Dispatcher& dispatcher, std::string* why = nullptr);
    // Unadvises the event handler and lets the control go.
    void Release();
    bool IsValid() const { return object_ != nullptr; }
    platform::component::Object* object() const { return object_; }

    // Events go to `handler` (nothing before it is set).
    void SetEventHandler(EventHandler handler) { handler_ = std::move(handler); }

    // The generic dispatch call: arguments in declared order; kOk or the control's failure.
    [[nodiscard]] platform::component::Result InvokeHelper(int32_t dispid,
                                                           platform::component::InvokeKind kind,
                                                           std::span<const Variant> args, Variant* result);

    // ---- properties ----
    int32_t GetSessionStatus();
    std::u16string GetHost();
    void SetHost(std::u16string_view host);
    int32_t GetPort();
    void SetPort(int32_t port);
    void SetUser(std::u16string_view user);
    void SetPasswd(std::u16string_view passwd);
    void SetPriority(int16_t priority);
    void SetConnectTimeout(int16_t seconds);
    void SetProxyHost(std::u16string_view host);
    void SetProxyPort(int32_t port);
    void SetCameraId(std::u16string_view id);
    void SetStreamId(std::u16string_view id);
    void SetTimeRange(std::u16string_view range);
    std::u16string GetTimeRange();

    // ---- methods (false also when the control is missing or the call fails) ----
    bool StartReceivingSound();
    bool StopReceivingSound();
    bool StartPlayingSound();
    bool StopPlayingSound();
    bool StartSendingSound();
    bool StopSendingSound();
    bool StartCapturingSound();
    bool StopCapturingSound();
    bool SetVADLevel(int32_t level);
    bool GetBitRate(int32_t& recv_rate, int32_t& send_rate);
    // Whether the camera sends sound (has an input) and accepts it (has an output).
    bool CamServ_GetSoundInOutSettings(int32_t& cameraSends, int32_t& cameraAccepts);
    bool StartExtractSound(std::u16string_view path, int64_t from_ms, int64_t to_ms);

  private:
    class Sink;
    std::u16string GetText(int32_t dispid);
    void Put(int32_t dispid, Variant value);
    bool CallBool(int32_t dispid, std::span<const Variant> args = {});
    void Advise();

    platform::component::Instance instance_;
    platform::component::Object* object_ = nullptr;
    Sink* sink_ = nullptr;
    uint32_t cookie_ = 0;
    EventHandler handler_;
};
