// The setting client and its worker.
#include "tools/motionsetup/core/setting/ms_kxs_client.h"

#include "platform/text/utf.h"

// ---- worker ----

CQVKXSThread2::CQVKXSThread2(CQVKXSThreadEventLisner* listener, CQVKXSQueue& queue, const CKxsHost& host,
                             std::string language, platform::clock::Clock& clock)
    : MS_SessionWorker("msSetting", host, clock),
      listener_(listener),
      queue_(queue),
      path_(platform::text::utf16_to_utf8(host.setting_path())),
      language_(std::move(language)) {}

// Shutdown has to be called here: Run and Wake are overrides of this class and use its members,
// which are already gone when a base destructor runs.
CQVKXSThread2::~CQVKXSThread2() { Shutdown(); }

// The flag goes up before the abort, so when the interrupted command returns in Run, the test
// ahead of the closing request already sees it and "pt=5" is not sent.
void CQVKXSThread2::Wake() {
    stop_requested_ = true;
    AbortRequest();
}

// Reduces the command's error category and code to one worker result. kRefused never comes from
// here: a 401 or 404 after the opening counts as kFailed.
int CQVKXSThread2::Send(CQVKXSCommandBase& command) {
    if (session().SendCommand(command, true) == 1) return kOk;
    if (command.error_category() == CQVKXSCommandBase::kErrorSetting &&
        command.error_code() == CQVKXSCommandBase::kCodeOtherTool) {
        // Stays set until the next Run, so even if later commands succeed the session is not
        // closed with "pt=5".
        other_tool_ = true;
        return kOtherTool;
    }
    if (command.error_category() == CQVKXSCommandBase::kErrorHttp && command.error_code() == 403) return kForbidden;
    return kFailed;
}

int CQVKXSThread2::Run() {
    stop_requested_ = false;
    other_tool_ = false;
    if (!OpenSession(kConnectTimeoutMs, -1, kReceiveTimeoutMs)) {
        listener_->OnThreadEvent(kKxsKindOpen, kFailed, nullptr);
        return 0;
    }
    // A quit during the connect ends the run without an event, since the owner is already stopping
    // and expects no opening result.
    if (IsQuitRequested()) {
        CloseSession();
        return 0;
    }
    CQVKXSCmdOpenSession open(path_, language_);
    if (session().SendCommand(open, true) != 1) {
        int result = kFailed;
        const int code = open.error_code();
        // Sorted here rather than by Send, because only the opening tells 401 and 404 apart: a 404
        // becomes kRefused, which the client reports as error 1.
        if (open.error_category() == CQVKXSCommandBase::kErrorHttp && (code == 401 || code == 404)) result = kRefused;
        else if (open.error_category() == CQVKXSCommandBase::kErrorHttp && code == 403) result = kForbidden;
        else if (open.error_category() == CQVKXSCommandBase::kErrorSetting && code == CQVKXSCommandBase::kCodeOtherTool)
            result = kOtherTool;
        listener_->OnThreadEvent(kKxsKindOpen, result, nullptr);
        CloseSession();
        return 0;
    }
    listener_->OnThreadEvent(kKxsKindOpen, kOk, nullptr);

    // The order matters: the loop goes on only for the answer 1, the position of the queue's
    // event. The quit event stands at 0 and ends it.
    platform::thread::Event* events[] = {&QuitEvent(), &queue_.event()};
    while (platform::thread::Event::wait_any(events, platform::thread::kWaitForever, clock()) == 1) {
        int kind = 0;
        std::unique_ptr<CHttpCommand> taken;
        // Finding nothing is no error, because Cancel and Stop drain the queue from the owner's
        // thread. The worker then waits again.
        if (!queue_.Pop(&kind, &taken)) continue;
        auto* command = dynamic_cast<CQVKXSCommandBase*>(taken.get());
        if (!command) continue;
        const int result = Send(*command);
        // Once quitting, results are dropped, since a handler could put the state back to kReady
        // or queue more work. The listener may use the pointer only during the call: `taken`
        // destroys the command at the end of this pass.
        if (!IsQuitRequested()) listener_->OnThreadEvent(kind, result, command);
    }
    // The session on the camera stays when another tool holds it or the stop interrupted us.
    if (!stop_requested_ && !other_tool_) {
        CQVKXSCmdCloseSession close(path_, language_);
        (void)session().SendCommand(close, true);
    }
    CloseSession();
    return 1;
}

// ---- client ----

CQVKXSClient::CQVKXSClient(const CKxsHost& host, CQVKXSCEventLisner* listener, Options options,
                           platform::clock::Clock& clock)
    : host_(MS_CopyHost(host)), listener_(listener), options_(std::move(options)), clock_(clock) {
    // Path() and each worker read the path from host_. The listener and the clock are kept as
    // pointer and reference, so both must outlive the client.
    host_->SetSettingPath(host.setting_path());
}

// Also runs after an explicit Stop; with no worker left it only drains the queue and sets kStopped
// again.
CQVKXSClient::~CQVKXSClient() { (void)Stop(); }

std::string CQVKXSClient::Path() const { return platform::text::utf16_to_utf8(host_->setting_path()); }

void CQVKXSClient::SetState(int state) {
    std::lock_guard g(state_lock_);
    state_ = state;
}

int CQVKXSClient::state() const {
    std::lock_guard g(state_lock_);
    return state_;
}

// A snapshot that the worker may outdate at once, which is why LoadSettings and SaveSettings test
// the state again under the lock.
bool CQVKXSClient::IsReady() const { return state() == kReady; }

// Returns a copy, so the caller can read it without the lock while the worker replaces current_.
CKxsData CQVKXSClient::CurrentSettings() const {
    std::lock_guard g(state_lock_);
    return current_;
}

// Only OnServerInfo writes the count, so after a quick start it is 0 unless an earlier full start
// of this client filled it.
int32_t CQVKXSClient::PresetCount() const {
    std::lock_guard g(state_lock_);
    return presets_;
}

// `quick` is stored before the worker exists, because the worker's thread reads it when the
// opening succeeds. It skips the first reads and makes the client ready at once.
MS_StartResult CQVKXSClient::Start(bool quick) {
    {
        std::lock_guard g(state_lock_);
        quick_ = quick;
    }
    queue_.Drain();
    if (worker_) return MS_StartResult::kFailed;
    // The cast is done here because the base is private: make_unique, being outside the class,
    // could not convert the pointer.
    worker_ = std::make_unique<CQVKXSThread2>(static_cast<CQVKXSThreadEventLisner*>(this), queue_, *host_, options_.language, clock_);
    // Set before the thread starts: the worker may report the opening at once, and a later write
    // would overwrite the kReady it sets.
    SetState(kStarting);
    if (!worker_->Start()) {
        SetState(kStopped);
        // Without this reset the leftover worker would make every later Start fail.
        worker_.reset();
        return MS_StartResult::kFailed;
    }
    return MS_StartResult::kStarted;
}

int CQVKXSClient::Cancel() {
    {
        // Ready before the abort: the worker's report of the aborted request finds the load or
        // save cancelled, not failed.
        std::lock_guard g(state_lock_);
        if (state_ != kBusy) return 1;
        state_ = kReady;
    }
    // A command the worker has not taken yet vanishes here without a listener call; error 7 or 9
    // comes only for one already taken.
    queue_.Drain();
    // Unlike Wake, Abort leaves stop_requested_ alone, so the session stays open for more work and
    // a later Stop can still close it with "pt=5".
    if (worker_) worker_->Abort();
    return 0;
}

int CQVKXSClient::Stop() {
    SetState(kStopping);
    queue_.Drain();
    if (worker_) {
        (void)worker_->Stop();
        worker_.reset();
    }
    // kStopped is written after the worker is gone, because a handler still running during the
    // stop may have set another state.
    std::lock_guard g(state_lock_);
    saving_.reset();
    state_ = kStopped;
    return 0;
}

// LoadSettings and SaveSettings call this with state_lock_ held, so nothing here may take that
// lock, which is not recursive. A command the full queue does not take is freed on return.
bool CQVKXSClient::Queue(int kind, std::unique_ptr<CQVKXSCommandBase> command) {
    std::unique_ptr<CHttpCommand> c = std::move(command);
    return queue_.Push(kind, c);
}

// kBusy is set and the command queued under one lock. Otherwise the worker could finish first,
// find the state not busy and report the load as cancelled. The fields are read directly, as
// PresetCount() would lock again.
int CQVKXSClient::LoadSettings() {
    bool queued = false;
    {
        std::lock_guard g(state_lock_);
        if (state_ == kReady) {
            state_ = kBusy;
            queued = Queue(kKxsKindAsked, std::make_unique<CQVKXSCmdGetPresetListAndMdParam>(
                                              Path(), options_.language, uint16_t(presets_), options_.second_language,
                                              audio_output_));
            if (!queued) state_ = kReady;
        }
    }
    // Called after the lock is released, so the listener may call back into the client. This error
    // arrives on the caller's thread, not the worker's.
    if (!queued && listener_) listener_->OnSettingError(kKxsErrorRead);
    return queued ? 1 : 0;
}

int CQVKXSClient::SaveSettings(const CKxsData& data) {
    bool queued = false;
    {
        std::lock_guard g(state_lock_);
        if (state_ == kReady) {
            state_ = kBusy;
            // Kept apart until the camera confirms the save; only then does OnSaved make it the
            // current settings.
            saving_ = std::make_unique<CKxsData>(data);
            queued = Queue(kKxsKindAsked, std::make_unique<CQVKXSCmdSetCdParamV2>(Path(), options_.language, data,
                                                                                  options_.second_language));
            if (!queued) saving_.reset(), state_ = kReady;
        }
    }
    // A second save during a running one also ends here: it gets error 8 and 0, while the first
    // goes on undisturbed.
    if (!queued && listener_) listener_->OnSettingError(kKxsErrorSave);
    return queued ? 1 : 0;
}

// First reads always pass this test, since they run in kStarting and carry kind 2.
bool CQVKXSClient::AskedOutsideBusy(int kind) const {
    std::lock_guard g(state_lock_);
    return kind == kKxsKindAsked && state_ != kBusy;
}

// Drives the first reads as a chain on the worker's thread: the opening queues GetServerInfo,
// whose handler queues Check, then Check2, then the presets and parameters. Each step passes its
// kind on, and an error ends the chain.
void CQVKXSClient::OnThreadEvent(int kind, int result, CQVKXSCommandBase* command) {
    // The handlers below use listener_ without a test and rely on this one.
    if (kind < kKxsKindOpen || kind > kKxsKindPlain || !listener_) return;
    int error = 0;
    if (kind == kKxsKindOpen) {
        switch (result) {
            case CQVKXSThread2::kOk: {
                bool quick = false;
                {
                    std::lock_guard g(state_lock_);
                    quick = quick_;
                    if (quick) state_ = kReady;
                }
                if (quick) listener_->OnSessionOpened();
                else if (!Queue(kKxsKindFirstReads, std::make_unique<CQVKXSCmdGetServerInfo>(Path(), options_.language)))
                    error = kKxsErrorRead;
                break;
            }
            case CQVKXSThread2::kRefused: error = kKxsErrorRefused; break;
            case CQVKXSThread2::kOtherTool: error = kKxsErrorOtherTool; break;
            case CQVKXSThread2::kForbidden: error = kKxsErrorForbidden; break;
            default: error = kKxsErrorNoSession; break;
        }
    } else if (kind != kKxsKindPlain && command) {
        // The static casts rest on id(): each value belongs to exactly one final command class.
        switch (command->id()) {
            case MS_KxsCommandId::kGetServerInfo:
                error = OnServerInfo(kind, result, static_cast<CQVKXSCmdGetServerInfo&>(*command));
                break;
            case MS_KxsCommandId::kCheck: error = OnCheck(kind, result, static_cast<CQVKXSCmdCheck&>(*command)); break;
            case MS_KxsCommandId::kCheck2: error = OnCheck2(kind, static_cast<CQVKXSCmdCheck2&>(*command)); break;
            case MS_KxsCommandId::kGetPresetListAndMdParam:
                error = OnPresetsAndParameters(kind, result, static_cast<CQVKXSCmdGetPresetListAndMdParam&>(*command));
                break;
            case MS_KxsCommandId::kSetCdParamV2: error = OnSaved(result); break;
            default: break;
        }
    }
    if (error) listener_->OnSettingError(error);
}

int CQVKXSClient::OnServerInfo(int kind, int result, CQVKXSCmdGetServerInfo& command) {
    if (AskedOutsideBusy(kind)) return kKxsErrorSaveCancelled;
    if (result != CQVKXSThread2::kOk) return result == CQVKXSThread2::kForbidden ? kKxsErrorForbidden : kKxsErrorRead;
    {
        std::lock_guard g(state_lock_);
        presets_ = command.data.PresetCount();
    }
    // Queued before the listener hears the value, so a full queue gives only the error.
    if (!Queue(kind, std::make_unique<CQVKXSCmdCheck>(Path(), options_.language))) return kKxsErrorRead;
    listener_->OnCameraValue(MS_KxsValue::kPictureFormat, 0);
    return 0;
}

int CQVKXSClient::OnCheck(int kind, int result, CQVKXSCmdCheck& command) {
    if (AskedOutsideBusy(kind)) return kKxsErrorSaveCancelled;
    if (result != CQVKXSThread2::kOk) return result == CQVKXSThread2::kForbidden ? kKxsErrorForbidden : kKxsErrorRead;
    const bool pan_tilt = command.data.PanTiltControllable(), zoom = command.data.ZoomControllable();
    {
        std::lock_guard g(state_lock_);
        pan_tilt_ = pan_tilt;
        zoom_ = zoom;
    }
    if (!Queue(kind, std::make_unique<CQVKXSCmdCheck2>(Path(), options_.language))) return kKxsErrorRead;
    listener_->OnCameraValue(MS_KxsValue::kPanTilt, pan_tilt ? 1 : 0);
    listener_->OnCameraValue(MS_KxsValue::kZoom, zoom ? 1 : 0);
    return 0;
}

// Takes no result: a failed check does not end the first reads, which go on with whatever the data
// set holds.
int CQVKXSClient::OnCheck2(int kind, CQVKXSCmdCheck2& command) {
    if (AskedOutsideBusy(kind)) return kKxsErrorSaveCancelled;
    const bool oe00 = command.data.Oe00Settable(), input = command.data.AudioInputUsable(),
               output = command.data.AudioOutputUsable();
    int32_t presets = 0;
    {
        std::lock_guard g(state_lock_);
        oe00_ = oe00, audio_input_ = input, audio_output_ = output;
        presets = presets_;
    }
    // `output` decides whether the audio file list is requested along with the presets.
    if (!Queue(kind, std::make_unique<CQVKXSCmdGetPresetListAndMdParam>(Path(), options_.language, uint16_t(presets),
                                                                         options_.second_language, output)))
        return kKxsErrorRead;
    listener_->OnCameraValue(MS_KxsValue::kOe00, oe00 ? 1 : 0);
    listener_->OnCameraValue(MS_KxsValue::kAudioInput, input ? 1 : 0);
    listener_->OnCameraValue(MS_KxsValue::kAudioOutput, output ? 1 : 0);
    return 0;
}

int CQVKXSClient::OnPresetsAndParameters(int kind, int result, CQVKXSCmdGetPresetListAndMdParam& command) {
    {
        std::lock_guard g(state_lock_);
        // Tested before the result, because an aborted request also comes back as failed and would
        // be reported as error 6 instead of 7.
        if (kind == kKxsKindAsked && state_ != kBusy) {
            state_ = kReady;
            return kKxsErrorLoadCancelled;
        }
        // A load the document asked for has ended either way: the client can load or save again.
        if (result != CQVKXSThread2::kOk && kind == kKxsKindAsked) state_ = kReady;
    }
    if (result != CQVKXSThread2::kOk) return result == CQVKXSThread2::kForbidden ? kKxsErrorForbidden : kKxsErrorRead;
    const uint16_t n = command.presets.count();
    if (n > 0) {
        std::vector<CPresetData> presets;
        presets.reserve(n);
        for (int i = 0; i < n; ++i) presets.push_back(command.presets.Preset(i));
        (void)listener_->OnPresetList(presets);
    }
    const CKxsData read = command.parameters.ToKxsData();
    {
        std::lock_guard g(state_lock_);
        current_ = read;
        state_ = kReady;  // before the listener hears of it: its owner may load or save at once
    }
    listener_->OnSettingsLoaded(read, kind == kKxsKindFirstReads);
    // Comes last, so an owner told that the client is ready already has the presets and
    // parameters. A reload does not repeat it.
    if (kind == kKxsKindFirstReads) listener_->OnSessionOpened();
    return 0;
}

int CQVKXSClient::OnSaved(int result) {
    int error = 0;
    {
        std::lock_guard g(state_lock_);
        if (state_ != kBusy) {
            state_ = kReady;
            saving_.reset();
            return kKxsErrorSaveCancelled;
        }
        if (result == CQVKXSThread2::kOk) {
            // A failed save leaves current_ as it was, still matching the last confirmed read or
            // save.
            if (saving_) current_ = *saving_;
        } else {
            // For example, a reply naming another tool gives kOtherTool and so error 2. The state
            // still returns to kReady below, so the owner can try again.
            error = result == CQVKXSThread2::kOtherTool   ? kKxsErrorOtherTool
                    : result == CQVKXSThread2::kForbidden ? kKxsErrorForbidden
                                                          : kKxsErrorSave;
        }
        saving_.reset();
        state_ = kReady;
    }
    if (!error) listener_->OnSettingsSaved();
    return error;
}
