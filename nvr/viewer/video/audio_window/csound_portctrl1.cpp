// CSoundPortctrl1: typed properties and methods over the control's dispatch ids.
#include "nvr/viewer/video/audio_window/csound_portctrl1.h"

#include "nvr/lib/support/log.h"
#include "nvr/soundport/control/soundport_module.h"

using platform::component::InvokeKind;
using platform::component::Result;
using namespace soundport;

// Forwards typed property and method calls to a control reached only by dispatch id, and passes
// its events to one replaceable handler. A control arrives either by creation, where instance_
// keeps it, or by attachment, where someone else owns it; object_ is the pointer used in both
// cases. Either route first releases the previous control, then registers a Sink with the new one.
// Typed calls go through GetText, Put or CallBool, or straight to InvokeHelper, where a missing
// object becomes a failure code. The property setters drop that code, while the getters turn it
// into a default value.
class CSoundPortctrl1::Sink final : public platform::component::EventSink {
  public:
    explicit Sink(CSoundPortctrl1& owner) : owner_(owner) {}
    void on_event(int32_t dispid, std::span<const Variant> args) override {
        // The handler is looked up at each event, so it can be set, replaced or cleared while the
        // sink stays registered; events that find none are dropped.
        if (owner_.handler_) owner_.handler_(dispid, args);
    }

  private:
    CSoundPortctrl1& owner_;
};

CSoundPortctrl1::~CSoundPortctrl1() {
    Release();
}

Result CSoundPortctrl1::Create(const platform::registry::Root& root, platform::thread::Dispatcher& dispatcher,
                               std::string* why) {
    // The old control goes first, so a failed creation leaves the wrapper empty rather than still
    // driving the earlier one.
    Release();
    const Result r =
        platform::component::create_instance(root, kSoundPortClassId, dispatcher, instance_, why);
    if (r != platform::component::kOk) return r;
    // This is a borrowed pointer into instance_, valid only while instance_ holds the control;
    // Release therefore clears the two together.
    object_ = instance_.get();
    Advise();
    return r;
}

void CSoundPortctrl1::Attach(platform::component::Object* object) {
    // Attaching null is allowed and amounts to a plain Release. For a real object instance_ stays
    // empty, so the wrapper never frees it.
    Release();
    object_ = object;
    if (object_) Advise();
}

void CSoundPortctrl1::AttachOrCreate(platform::component::Object* object, const platform::registry::Root& root,
                                     platform::thread::Dispatcher& dispatcher, std::string* why) {
    if (object) {
        Attach(object);
        return;
    }
    std::string reason;
    // The reason is collected locally so that it can be logged even when the caller passes no
    // `why`.
    if (Create(root, dispatcher, &reason) != platform::component::kOk) {
        log_error("The audio control could not be created: %s\n", reason.c_str());
        if (why) *why = reason;
    }
}

void CSoundPortctrl1::Advise() {
    sink_ = new Sink(*this);
    // A refused registration is not fatal: the sink is freed and sink_ returns to null, so calls
    // still work but no events arrive, and Release knows there is nothing to unadvise.
    if (object_->advise(sink_, &cookie_) != platform::component::kOk) {
        delete sink_;
        sink_ = nullptr;
    }
}

void CSoundPortctrl1::Release() {
    // The control must drop its pointer to the sink before the sink is deleted, and both must
    // happen before instance_ lets the control go. A second Release finds null pointers and does
    // nothing harmful, which is why Create, Attach and the destructor can all call it
    // unconditionally.
    if (object_ && sink_) (void)object_->unadvise(cookie_);
    delete sink_;
    sink_ = nullptr;
    object_ = nullptr;
    instance_ = platform::component::Instance();
}

Result CSoundPortctrl1::InvokeHelper(int32_t dispid, InvokeKind kind, std::span<const Variant> args,
                                     Variant* result) {
    if (!object_) return platform::component::kUnexpected;
    return object_->invoke(dispid, kind, args, result);
}

std::u16string CSoundPortctrl1::GetText(int32_t dispid) {
    Variant v;
    // A failed call and a value that holds no text both come back as an empty string, so callers
    // cannot tell them from a property that is really empty.
    if (InvokeHelper(dispid, InvokeKind::kGet, {}, &v) != platform::component::kOk) return {};
    return v.text.value_or(u"");
}

// The result is discarded, so a property set while no control is attached is lost without notice
// and is not replayed to a control attached later.
void CSoundPortctrl1::Put(int32_t dispid, Variant value) {
    (void)InvokeHelper(dispid, InvokeKind::kPut, std::span(&value, 1), nullptr);
}

// True needs both a successful dispatch and a nonzero integer result: a returned 1 gives true,
// while 0, a result without an integer or a failed call gives false.
bool CSoundPortctrl1::CallBool(int32_t dispid, std::span<const Variant> args) {
    Variant r;
    return InvokeHelper(dispid, InvokeKind::kMethod, args, &r) == platform::component::kOk &&
           r.integer().value_or(0) != 0;
}

int32_t CSoundPortctrl1::GetSessionStatus() {
    Variant v;
    // The same 13 stands in for a failed call and for a result without an integer, so a missing
    // control reads as status 13.
    if (InvokeHelper(kDispSessionStatus, InvokeKind::kGet, {}, &v) != platform::component::kOk) return 13;
    return int32_t(v.integer().value_or(13));
}

std::u16string CSoundPortctrl1::GetHost() {
    return GetText(kDispHost);
}
void CSoundPortctrl1::SetHost(std::u16string_view host) {
    Put(kDispHost, Variant::of_text(host));
}
int32_t CSoundPortctrl1::GetPort() {
    Variant v;
    if (InvokeHelper(kDispPort, InvokeKind::kGet, {}, &v) != platform::component::kOk) return 0;
    return int32_t(v.integer().value_or(0));
}
void CSoundPortctrl1::SetPort(int32_t port) {
    Put(kDispPort, Variant::of_i32(port));
}
void CSoundPortctrl1::SetUser(std::u16string_view user) {
    Put(kDispUser, Variant::of_text(user));
}
void CSoundPortctrl1::SetPasswd(std::u16string_view passwd) {
    Put(kDispPasswd, Variant::of_text(passwd));
}
void CSoundPortctrl1::SetPriority(int16_t priority) {
    Put(kDispPriority, Variant::of_i16(priority));
}
void CSoundPortctrl1::SetConnectTimeout(int16_t seconds) {
    Put(kDispConnectTimeout, Variant::of_i16(seconds));
}
void CSoundPortctrl1::SetProxyHost(std::u16string_view host) {
    Put(kDispProxyHost, Variant::of_text(host));
}
void CSoundPortctrl1::SetProxyPort(int32_t port) {
    Put(kDispProxyPort, Variant::of_i32(port));
}
void CSoundPortctrl1::SetCameraId(std::u16string_view id) {
    Put(kDispCameraId, Variant::of_text(id));
}
void CSoundPortctrl1::SetStreamId(std::u16string_view id) {
    Put(kDispStreamId, Variant::of_text(id));
}
void CSoundPortctrl1::SetTimeRange(std::u16string_view range) {
    Put(kDispTimeRange, Variant::of_text(range));
}
std::u16string CSoundPortctrl1::GetTimeRange() {
    return GetText(kDispTimeRange);
}

bool CSoundPortctrl1::StartReceivingSound() {
    return CallBool(kDispStartReceivingSound);
}
bool CSoundPortctrl1::StopReceivingSound() {
    return CallBool(kDispStopReceivingSound);
}
bool CSoundPortctrl1::StartPlayingSound() {
    return CallBool(kDispStartPlayingSound);
}
bool CSoundPortctrl1::StopPlayingSound() {
    return CallBool(kDispStopPlayingSound);
}
bool CSoundPortctrl1::StartSendingSound() {
    return CallBool(kDispStartSendingSound);
}
bool CSoundPortctrl1::StopSendingSound() {
    return CallBool(kDispStopSendingSound);
}
bool CSoundPortctrl1::StartCapturingSound() {
    return CallBool(kDispStartCapturingSound);
}
bool CSoundPortctrl1::StopCapturingSound() {
    return CallBool(kDispStopCapturingSound);
}

bool CSoundPortctrl1::SetVADLevel(int32_t level) {
    const Variant a = Variant::of_i32(level);
    return CallBool(kDispSetVADLevel, std::span(&a, 1));
}

bool CSoundPortctrl1::GetBitRate(int32_t& recv_rate, int32_t& send_rate) {
    // Both outputs are zeroed first, so they hold 0 if the call fails before writing. The control
    // fills them through the references in `a`, in that order.
    recv_rate = send_rate = 0;
    const Variant a[] = {Variant::of_ref(&recv_rate), Variant::of_ref(&send_rate)};
    return CallBool(kDispGetBitRate, a);
}

bool CSoundPortctrl1::CamServ_GetSoundInOutSettings(int32_t& cameraSends, int32_t& cameraAccepts) {
    cameraSends = cameraAccepts = 0;
    const Variant a[] = {Variant::of_ref(&cameraSends), Variant::of_ref(&cameraAccepts)};
    return CallBool(kDispCamServGetSoundInOutSettings, a);
}

bool CSoundPortctrl1::StartExtractSound(std::u16string_view path, int64_t from_ms, int64_t to_ms) {
    // The argument order is part of the dispatch contract: path, then start, then end, with both
    // times passed as 64-bit values.
    const Variant a[] = {Variant::of_text(path), Variant::of_i64(from_ms), Variant::of_i64(to_ms)};
    return CallBool(kDispStartExtractSound, a);
}
