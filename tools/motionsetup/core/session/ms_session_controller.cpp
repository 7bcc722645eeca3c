// MS_SessionController (see ms_session_controller.h).
#include "tools/motionsetup/core/session/ms_session_controller.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "tools/lib/common/resource_message_box.h"
#include "tools/motionsetup/core/ms_strings.h"

namespace {

using platform::thread::make_payload;

// String ids of the session's texts.
enum : uint32_t {
    kStrSettingsLoaded = 61205,
    kStrSettingsSaved = 61207,
    kStrConnectFailed = 61215,
    kStrControlRightFailed = 61224,
    kStrNotSaved = 61225,
    kStrDisconnectQuestion = 61226,
    kStrExitQuestion = 61227,
    kStrMessagePane = 61255,
    kStrCameraOff = 61271,
    kStrAutoRunning = 61274,
    kStrAutoDone = 61275,
    kStrAutoFailed = 61276,
    kStrRecordFailed = 61286,
    kStrAreaNamesConflict = 61303,
};

// What the view does with a child notification before passing it on.
enum class NoteAction {
    kNone,
    kStatusDisplay,
    kConnectRequest,
    kResend,
    kResendCompare,
    kAutoSensitivity,
    kFrameRate,
    kFrameRateReset,
    kCompare,
    kMdEnabled,
    kClearReceivingSize
};

// One row of the routing table: `action` is carried out in the controller first, then the
// notification goes on to `targets`. kMsToNone ends it here, so the panel and the sheet don't see
// it.
struct NoteRoute {
    int code;
    NoteAction action;
    int targets;
};

// HandleChildNotify searches this from the top and takes the first row with the code, so each code
// may stand here once. A code without a row is dropped entirely: no action is run and nothing is
// passed on, so a new notification needs its row before it has any effect.
constexpr NoteRoute kNoteRoutes[] = {
    {2, NoteAction::kStatusDisplay, kMsToPanel},
    {3, NoteAction::kNone, kMsToPanel},
    {25, NoteAction::kNone, kMsToPanel},
    {27, NoteAction::kNone, kMsToPanel},
    {37, NoteAction::kNone, kMsToPanel},
    {38, NoteAction::kNone, kMsToPanel},
    {4, NoteAction::kNone, kMsToBoth},
    {30, NoteAction::kNone, kMsToBoth},
    {33, NoteAction::kNone, kMsToBoth},
    {7, NoteAction::kConnectRequest, kMsToPanel},
    {8, NoteAction::kResend, kMsToBoth},
    {10, NoteAction::kResend, kMsToBoth},
    {9, NoteAction::kResendCompare, kMsToSheet},
    {11, NoteAction::kResendCompare, kMsToSheet},
    {12, NoteAction::kResendCompare, kMsToSheet},
    {13, NoteAction::kResendCompare, kMsToSheet},
    {15, NoteAction::kResendCompare, kMsToSheet},
    {16, NoteAction::kResendCompare, kMsToSheet},
    {14, NoteAction::kResendCompare, kMsToBoth},
    {17, NoteAction::kResendCompare, kMsToBoth},
    {18, NoteAction::kResendCompare, kMsToBoth},
    {19, NoteAction::kAutoSensitivity, kMsToBoth},
    {20, NoteAction::kFrameRate, kMsToNone},
    {21, NoteAction::kResendCompare, kMsToPanel},
    {24, NoteAction::kFrameRateReset, kMsToPanel},
    {26, NoteAction::kNone, kMsToSheet},
    {31, NoteAction::kNone, kMsToSheet},
    {35, NoteAction::kCompare, kMsToNone},
    {39, NoteAction::kMdEnabled, kMsToBoth},
    {40, NoteAction::kClearReceivingSize, kMsToNone},
};

}  // namespace

// The window is where Post sends everything. document_ is not set here, and until there is one the
// forwarding methods below answer 0 and Connect does nothing.
MS_SessionController::MS_SessionController(CMotionSetupApp& app, MS_SessionHost& host,
                                           platform::ui::WindowHandle window, platform::clock::Clock& clock)
    : app_(app), host_(host), window_(window), clock_(clock), data_(clock) {}

// Runs f on the frame window, or does nothing while there is none. The lock is held for the whole
// of f, because CountFrame and the size hook come here from the decoding and player threads while
// another thread may be replacing the frame.
template <class F>
void MS_SessionController::Frame(F f) {
    std::lock_guard lock(view_lock_);
    if (frame_) f(*frame_);
}

// Waits for a call that another thread has running in Frame or ShowStatus. Once this has returned
// with null, no other thread is still inside the old frame window, so its owner can destroy it.
void MS_SessionController::SetFrameListener(CMotionSetupMainFrameEventLisner* frame) {
    std::lock_guard lock(view_lock_);
    frame_ = frame;
}

void MS_SessionController::Post(uint32_t message, uintptr_t wparam, uintptr_t lparam,
                                platform::thread::Payload payload) {
    // A view whose window is gone takes no more messages; the payload is freed with the post.
    (void)platform::ui::ui_services().post_message(window_, message, wparam, lparam, std::move(payload));
}

// Delivers at once, in contrast to PostNotify, which goes through the queue and the routing table.
// The pointer may belong to the message being handled, so it holds for the length of this call.
// Codes not named here go nowhere.
void MS_SessionController::Notify(int code, const void* pointer) {
    const int targets = code == kMsNotePictureSize                                 ? kMsToBoth
                        : code == kMsNoteBeforeSelect || code == kMsNoteBeforeSave ? kMsToPanel
                        : (code == kMsNoteDisplaySize || code == kMsNoteOperationMoved ||
                           code == kMsNoteOperation || code == kMsNoteEndEditing)
                            ? kMsToSheet
                            : kMsToNone;
    if (targets != kMsToNone) host_.SendToChildren(targets, code, pointer);
}

// Without a document the answer is 0, the same as a failed call, so callers such as
// IsPresetCameraAvailable need one test for both. The other forwarding methods follow the same
// rule.
int MS_SessionController::GetCameraInfo(int32_t camera, CQVCameraInfo* out) {
    return document_ ? document_->GetCameraInfo(camera, out) : 0;
}

int MS_SessionController::GetCameraInfoEx(int32_t camera, CQVDataCamDataEx* out) {
    return document_ ? document_->GetCameraInfoEx(camera, out) : 0;
}

int MS_SessionController::GetCameraName(int index, CQVHttpNameData* out) {
    return document_ ? document_->GetCameraName(index, out) : 0;
}

// A null document counts as a failed operation too, so the user gets the status text in both
// cases.
int MS_SessionController::OperateCamera(const CQVDataCamOpe& operation) {
    const int done = document_ ? document_->OperateCamera(operation) : 0;
    if (!done) ShowStatus(kMsStrOperateFailed, nullptr, kMsStatusTemporary);
    return done;
}

int MS_SessionController::RequestCameraControl(bool get) {
    const int done = document_ ? document_->RequestCameraControl(get) : 0;
    if (!done)
        ShowStatus(get ? kMsStrGetControlFailed : kMsStrReleaseControlFailed, nullptr, kMsStatusTemporary);
    return done;
}

// Needs a camera number and then that camera's record; failing to get either one means not
// available. Beyond being enabled, the camera must have a type other than the three bracketed
// placeholders.
bool MS_SessionController::IsPresetCameraAvailable() {
    int32_t camera = 0;
    CQVCameraInfo info;
    if (!data_.GetCameraNumber(&camera) || !GetCameraInfo(camera, &info)) return false;
    return info.status == u"enabled" && info.type != u"(none)" && info.type != u"(unknown)" &&
           info.type != u"(n/a)";
}

bool MS_SessionController::IsAtPresetPosition() {
    const int32_t number = data_.GetMdPreset();
    CPresetData preset;
    // No preset selected, or none of that number known: no position to be away from.
    if (number == 0 || !data_.GetPreset(number, &preset)) return true;
    int32_t camera = 0;
    // A preset made for another camera is away whatever the pan, tilt and zoom are. If the preset
    // names no camera, or the current number is unknown, only the position decides.
    if (preset.camera.present && data_.GetCameraNumber(&camera) && preset.camera.value != camera)
        return false;
    // An axis can be away only if the preset stores it, the camera can move it and its present
    // value is known. The tolerance is 50 inclusive: for a preset pan of 1000, a present 1050
    // still counts as there and 1051 does not. The subtraction is done in 64 bits because two
    // 32-bit values far apart would overflow.
    auto away = [](const CPresetData::Field& field, bool controllable, bool known, int32_t now) {
        return field.present && controllable && known && std::abs(int64_t(field.value) - int64_t(now)) > 50;
    };
    // The zeros are placeholders: the has_ flags keep an unknown axis from being compared as if it
    // stood at 0.
    int32_t pan = 0, tilt = 0, zoom = 0;
    const bool pan_tilt = !data_.IsPanTiltFixed();
    const bool has_pan = data_.GetPan(&pan), has_tilt = data_.GetTilt(&tilt), has_zoom = data_.GetZoom(&zoom);
    return !away(preset.pan, pan_tilt, has_pan, pan) && !away(preset.tilt, pan_tilt, has_tilt, tilt) &&
           !away(preset.zoom, data_.CanZoom(), has_zoom, zoom);
}

int MS_SessionController::StartRecording() {
    return document_ ? document_->StartRecording() : 0;
}

int MS_SessionController::StopRecording(bool discard) {
    return document_ ? document_->StopRecording(discard) : 0;
}

int MS_SessionController::GetVideoText(int index, std::u16string* out) {
    return document_ ? document_->GetVideoText(index, out) : 0;
}

// The 1 or 0 is the same choice OnLiveFrame hands the picture check as its size row; OpenVideo
// passes it as well.
int MS_SessionController::RefreshVideoList(const std::filesystem::path& folder) {
    return document_ ? document_->RefreshVideoList(folder, data_.IsLargePicture() ? 1 : 0) : 0;
}

int MS_SessionController::OpenVideo(int index) {
    return document_ ? document_->OpenVideo(index, data_.IsLargePicture() ? 1 : 0) : 0;
}

int MS_SessionController::IsVideoSelected() {
    return document_ ? document_->IsVideoSelected() : 0;
}

int MS_SessionController::DeleteVideo(int index) {
    return document_ ? document_->DeleteVideo(index) : 0;
}

int MS_SessionController::GetPlayerState() {
    return document_ ? document_->GetPlayerState() : 0;
}

int MS_SessionController::GetPlayerStep() {
    return document_ ? document_->GetPlayerStep() : 0;
}

int MS_SessionController::GetVideoFrameCount() {
    return document_ ? document_->GetVideoFrameCount() : 0;
}

int MS_SessionController::PlayVideo(int step) {
    return document_ ? document_->PlayVideo(step) : 0;
}

int MS_SessionController::ShowVideoFrame(int index) {
    return document_ ? document_->ShowVideoFrame(index) : 0;
}

// Usable from any thread: the value comes back in OnMessage and goes through HandleChildNotify, so
// the controller's own action for the code runs before the children get it.
void MS_SessionController::PostNotify(int code, intptr_t value) {
    Post(kMsMsgChildNotify, uintptr_t(code), uintptr_t(value));
}

// With a complete record the tool connects by itself. The request is posted, so Connect runs from
// the message queue after this has returned.
void MS_SessionController::OnInitialUpdate() {
    SetMode(kMsModeUnconnected);
    if (RecordComplete())
        Post(kMsMsgConnect, 1);
    else
        Frame([](auto& f) { f.SetTitle(false); });
}

// All four strings are needed; a null host counts as incomplete. OnCommand applies the same test
// before it posts a connection.
bool MS_SessionController::RecordComplete() const {
    const CKxsHost* host = app_.host();
    return host && !host->host().empty() && !host->user().empty() && !host->password().empty() &&
           !host->setting_path().empty();
}

void MS_SessionController::ReadSettings(const MS_Settings& settings) {
    // The stored values are unsigned. Without the limit a large one would turn negative in the
    // cast: 4294967295 becomes 2147483647 here, not -1.
    data_.SetMaxRecordTime(int32_t(std::min<uint32_t>(settings.max_record_time, INT32_MAX)));
    data_.SetSelfTimer(int32_t(std::min<uint32_t>(settings.self_timer, INT32_MAX)));
    // Sizes 0, 1 and 2 are kept; anything larger falls back to 1, so a stored 7 gives 1.
    screen_size_ = settings.screen_size > 2 ? 1 : int32_t(settings.screen_size);
    toolbar_shown_ = settings.toolbar == 1;
}

// Collected afresh at each call, so the menu state follows the data without any update calls. A
// new condition for a menu item has to be filled in here.
MS_MenuInputs MS_SessionController::MenuInputs() const {
    MS_MenuInputs in;
    in.mode = data_.GetConnectionState();
    in.video_mode = IsVideoMode();
    in.auto_sensitivity = data_.IsAutoSensitivityRunning();
    in.md_enabled = data_.IsMotionDetectionEnabled();
    in.status_display_on = data_.IsStatusDisplayOn();
    in.selected_area = data_.GetSelectedArea();
    in.copied = copy_.copied;
    in.modified = data_.IsModified();
    in.can_load_or_save = CanLoadOrSave();
    in.can_stop_communication = CanStopCommunication();
    in.screen_size = screen_size_;
    in.toolbar_shown = toolbar_shown_;
    return in;
}

void MS_SessionController::OnCommand(uint32_t command) {
    // A command whose state went off after the menu was shown does nothing.
    if (!CommandState(command).enabled) return;
    switch (command) {
        case kMsCmdConnect:
            // exiting_ is set once CloseTool has been accepted; from then on the command starts no
            // new connection.
            if (RecordComplete() && !exiting_) Post(kMsMsgConnect, 1);
            break;
        case kMsCmdDisconnect:
            DisconnectCommand();
            break;
        case kMsCmdLoad:
            LoadSettings();
            break;
        case kMsCmdSave:
            SaveSettings();
            break;
        case kMsCmdStopCommunication:
            // The condition includes the test for a document, which is why document_ is used
            // directly after it.
            if (CanStopCommunication()) (void)document_->StopCommunication();
            break;
        default:
            break;
    }
}

// ---- the document's callbacks (workers' threads) ----

void MS_SessionController::OnControlRightChanged(int code, int) {
    Post(kMsMsgControlRight, uintptr_t(intptr_t(code)));
}

void MS_SessionController::OnCameraStatus(int value) {
    Post(kMsMsgCameraStatus, uintptr_t(intptr_t(value)));
}

void MS_SessionController::OnRecordingError(int code) {
    Post(kMsMsgRecordingError, uintptr_t(intptr_t(code)));
}

// The record is copied into the payload because the message is handled after this call has
// returned. A null record is allowed and travels as an empty payload; HandleCameraOperation then
// still processes the code.
void MS_SessionController::OnCameraOperation(int code, const CQVDataCamOpe* record) {
    Post(kMsMsgCameraOperation, uintptr_t(intptr_t(code)), 0,
         record ? make_payload(std::make_unique<CQVDataCamOpe>(*record)) : platform::thread::Payload{});
}

void MS_SessionController::OnExternalIo(int32_t value, int) {
    PostNotify(kMsNoteExternalIo, value);
}

void MS_SessionController::OnMdStatusResult(int code) {
    Post(kMsMsgMdStatusResult, uintptr_t(intptr_t(code)));
}

// The next mode is worked out now, on the caller's thread, but takes effect when the
// user-interface thread handles the message, which also notifies the children of the change.
void MS_SessionController::OnSessionOpened(int flag) {
    Post(kMsMsgSetMode, uintptr_t(MS_NextMode(mode(), MS_SessionEvent::kSettingsOpened, flag)));
}

// A pair of two zero ids means there is nothing to tell, and no message is posted. One id alone is
// enough for a post.
void MS_SessionController::PostError(MS_ErrorMessages messages) {
    if (messages.box || messages.status) Post(kMsMsgError, messages.box, messages.status);
}

void MS_SessionController::OnSettingError(int type) {
    PostError(MS_SettingErrorMessages(type, app_.solo()));
}

void MS_SessionController::OnViewerOpened(int failure) {
    if (failure == 0)
        Post(kMsMsgSetMode, uintptr_t(MS_NextMode(mode(), MS_SessionEvent::kViewerOpened, failure)));
}

void MS_SessionController::OnViewerError(int code) {
    PostError(MS_ViewerErrorMessages(code, app_.solo()));
}

void MS_SessionController::OnCameraValue(int code, int32_t value) {
    Post(kMsMsgCameraValue, uintptr_t(intptr_t(code)), uintptr_t(intptr_t(value)));
}

// The list is moved into the message, not copied, so the caller must not count on the contents of
// its vector afterwards.
int MS_SessionController::OnPresetList(std::vector<CPresetData>& presets) {
    Post(kMsMsgPresetList, 0, 0,
         make_payload(std::make_unique<std::vector<CPresetData>>(std::move(presets))));
    return 1;
}

void MS_SessionController::OnSettingsLoaded(const CKxsData& data, bool first) {
    // On the first load the mode changes right here on the caller's thread, so whatever tests the
    // mode before the message is handled already sees the new one. The data itself is copied and
    // follows by message.
    if (first) SetMode(MS_NextMode(mode(), MS_SessionEvent::kSettingsLoaded, 1));
    Post(kMsMsgSettingsLoaded, first ? 1 : 0, 0, make_payload(std::make_unique<CKxsData>(data)));
}

void MS_SessionController::OnSettingsSaved() {
    Post(kMsMsgSettingsSaved);
}

// Returns 1 for a picture the host took and 0 for a dropped one. Pictures are refused in video
// mode and in every mode but waiting and receiving, so a late one can't bring back a session that
// is being disconnected.
int MS_SessionController::OnLiveFrame(std::unique_ptr<CImgBuffer>& image) {
    if (IsVideoMode()) return 0;
    // The first image: 4 becomes 5, unless a disconnection changed the mode meanwhile.
    if (!data_.ChangeConnectionState(kMsModeWaitingImage, kMsModeReceiving) &&
        data_.GetConnectionState() != kMsModeReceiving)
        return 0;
    // A null image has no size to check and goes straight to the host.
    if (image) {
        int32_t width = 0, height = 0;
        image->GetImageSize(&width, &height);
        if (!picture_check_.Check(width, height, data_.IsLargePicture() ? 1 : 0)) return 0;
    }
    // A refused picture is not counted, so the shown frame rate covers only what the host
    // accepted.
    if (!host_.GiveLiveFrame(image)) return 0;
    CountFrame();
    return 1;
}

bool MS_SessionController::OnPlayerFrame(int index, std::unique_ptr<QVPlayerFrame>& frame, uint32_t status) {
    if (!IsVideoMode()) return false;
    // The played frame's hold bit as the recording set it.
    const bool held = (status & kMsHoldSwitching) != 0;
    const bool holding = data_.GetImageHoldFlags() != 0;
    // Only a difference between the frame's hold bit and the present flags raises an event. A run
    // of ten held frames after a free one gives one HoldEvent(4) at its start, and the first free
    // frame after it gives one HoldEvent(5).
    if (held && !holding) HoldEvent(4, false);
    if (!held && holding) HoldEvent(5, false);
    const bool taken = host_.GiveVideoFrame(index, frame, status);
    // Frames count towards the rate only in player state 2 with step 1. kFrameRateReset tests the
    // same pair, so the two conditions must be changed together.
    if (document_ && document_->GetPlayerState() == 2 && document_->GetPlayerStep() == 1) CountFrame();
    return taken;
}

// Count may give nothing, and the rate on show then stays as it is. This runs on the thread that
// brought the frame and reaches the frame window through Frame's lock.
void MS_SessionController::CountFrame() {
    if (const auto shown = frame_rate_.Count()) Frame([tenths = *shown](auto& f) { f.SetFrameRate(tenths); });
}

// Without the -1 the frame window would go on showing the last rate of the ended stream until
// CountFrame has a new one.
void MS_SessionController::ResetFrameRate() {
    frame_rate_.Reset();
    Frame([](auto& f) { f.SetFrameRate(-1); });
}

// ---- the session pieces' view side ----

void MS_SessionController::Hooks::ShowStatusText(uint32_t id) {
    c_.ShowStatus(id, nullptr, kMsStatusTemporary);
}

void MS_SessionController::Hooks::NotifyErrorBox() {
    c_.host_.SendToChildren(kMsToSheet, kMsNoteEndEditing, nullptr);
}

void MS_SessionController::Hooks::DisconnectAll() {
    c_.Disconnect(1);
}

// Only an accepted close sets exiting_. That blocks the connect command, spares the user the
// question in CanClose and makes DisconnectCommand give up after its own question.
void MS_SessionController::Hooks::CloseTool(bool set_exit_code) {
    if (c_.app_.CloseTool(set_exit_code)) c_.exiting_ = true;
}

void MS_SessionController::Hooks::PostNotifyDisplay(int value) {
    c_.PostNotify(kMsNoteStatusDisplay, value);
}

// The picture check's posts (decoding and player threads).
void MS_SessionController::Hooks::PostNotify(int code, int64_t value) {
    // Undoes MS_PictureCheck::SizeValue. 320 x 240 arrives as 240 * 65536 + 320 = 15728960; the
    // low 16 bits give 320 and the next 16 give 240.
    const MS_Size size{int32_t(value & 0xFFFF), int32_t((value >> 16) & 0xFFFF)};
    c_.Frame([&](auto& f) { f.SetReceivingSize(size.width, size.height); });
    // Posted ahead of the frame's own message: a send from here could wait on a user-interface
    // thread that waits for this worker.
    c_.Post(kMsMsgChildSend, uintptr_t(code), 0, make_payload(std::make_unique<MS_Size>(size)));
}

void MS_SessionController::Hooks::PostError(uint32_t box, uint32_t status) {
    c_.Post(kMsMsgError, box, status);
}

// ---- the user-interface thread ----

void MS_SessionController::OnMessage(const platform::thread::Message& m) {
    // Reverses the widening done by the callbacks: a code of -1 posted through intptr_t comes out
    // as -1 again. Messages that carry ids or a full-width value read wparam or lparam directly
    // instead.
    const int w = int(intptr_t(m.wparam));
    const int l = int(intptr_t(m.lparam));
    switch (m.message) {
        case kMsMsgConnect:
            Connect(w);
            break;
        case kMsMsgCameraOperation:
            HandleCameraOperation(w, m.payload_as<CQVDataCamOpe>());
            break;
        case kMsMsgChildSend:
            // The payload stays with the message, so the children must be finished with the
            // pointer when Notify returns.
            Notify(w, m.payload.get());
            break;
        case kMsMsgChildNotify:
            HandleChildNotify(w, intptr_t(m.lparam));
            break;
        case kMsMsgControlRight: {
            int32_t state = 0;
            // Codes 9, 10 and 11 become states 1, 2 and 3. A failure, -1, shows a warning and ends
            // in state 1 like code 9; any other code leaves state 0.
            if (w == 10)
                state = 2;
            else if (w == 11)
                state = 3;
            else if (w == 9)
                state = 1;
            else if (w == -1) {
                (void)ShowResourceMessageBox(nullptr, kStrControlRightFailed, kMsStrAppTitle,
                                             platform::ui::MB_OK | platform::ui::MB_ICONWARNING);
                state = 1;
            }
            data_.SetControlRightState(state);
            PostNotify(kMsNoteLiveState, state);
            break;
        }
        // The code picks the property and lparam carries its value. Of these, only the audio
        // output is followed by a notification; the others are just stored.
        case kMsMsgCameraValue:
            switch (w) {
                case 0:
                    (void)data_.SetLargePicture(l != 0);
                    break;
                case 1:
                    data_.SetPanTiltOperable(l != 0);
                    break;
                case 2:
                    data_.SetOe00Settable(l != 0);
                    break;
                case 3:
                    data_.SetAudioOutputUsable(l != 0);
                    PostNotify(kMsNoteAudioOutput, 0);
                    break;
                case 4:
                    data_.SetAudioInputUsable(l != 0);
                    break;
                case 5:
                    data_.SetZoomOperable(l != 0);
                    break;
                default:
                    break;
            }
            break;
        case kMsMsgPresetList:
            if (const auto* presets = m.payload_as<std::vector<CPresetData>>()) {
                // Entries beyond kMsMaxPresets are ignored.
                for (size_t i = 0; i < presets->size() && i < size_t(kMsMaxPresets); ++i)
                    (void)data_.StorePreset((*presets)[i]);
            }
            break;
        case kMsMsgSettingsLoaded:
            ShowStatus(kStrSettingsLoaded, nullptr, kMsStatusTemporary);
            // The parameters must be in data_ before RefreshPages, or the pages would show the
            // values from before the load.
            if (const auto* loaded = m.payload_as<CKxsData>()) data_.LoadParameters(*loaded);
            host_.RefreshPages();
            // w is 1 for the first load, where OnSettingsLoaded has already changed the mode; only
            // later loads post the mode notification from here.
            if (!w) PostNotify(kMsNoteModeChanged, 0);
            break;
        case kMsMsgSettingsSaved:
            // The flag comes from a new comparison and is not simply cleared, so an edit made
            // while the save was under way still counts as modified.
            UpdateModifiedFlag();
            ShowStatus(kStrSettingsSaved, nullptr, kMsStatusTemporary);
            PostNotify(kMsNoteSaved, 1);
            break;
        case kMsMsgRecordingError:
            if (w == -4) {
                PostNotify(kMsNoteRecordFailed, 0);
                ShowStatus(kStrRecordFailed, nullptr, kMsStatusTemporary);
            }
            break;
        case kMsMsgCameraStatus:
            PostNotify(kMsNoteCameraStatus, w);
            // The same text id serves both ways: status 0 puts the text up, any other status takes
            // it away.
            ShowStatus(kStrCameraOff, nullptr, w == 0 ? kMsStatusTemporary : kMsStatusRemove);
            break;
        case kMsMsgMdStatusResult:
            HandleMdStatusResult(w);
            break;
        case kMsMsgSetMode:
            SetMode(w);
            PostNotify(kMsNoteModeChanged, 0);
            // The elapsed time starts when the session begins to wait for its first picture, and
            // Disconnect stops it.
            if (w == kMsModeWaitingImage) Frame([](auto& f) { f.SetElapsedTimeClock(kMsClockStart); });
            break;
        case kMsMsgError:
            error_policy_.Handle(data_.GetConnectionState(), app_.launcher(),
                                 {uint32_t(m.wparam), uint32_t(m.lparam)});
            break;
        default:
            break;
    }
}

// The value is used for the message pane alone and the mode for all other texts, so callers with
// another id pass null. It takes the same lock as Frame, since the frame window may be withdrawn
// from another thread.
void MS_SessionController::ShowStatus(uint32_t text_id, const std::u16string* value, int mode) {
    std::lock_guard lock(view_lock_);
    if (!frame_) return;
    if (text_id == kStrMessagePane)
        frame_->SetStatusPaneText(value);
    else
        frame_->ShowStatusText(text_id, mode);
}

void MS_SessionController::Connect(int type) {
    if (!document_ || type < 1 || type > 4) return;
    // The mode moves on before document_->Connect is called: the document's callbacks come on
    // worker threads and work out their next mode from the current one, so they must not find the
    // old one.
    SetMode(MS_NextMode(data_.GetConnectionState(), MS_SessionEvent::kConnect, type));
    if (type == 1) Frame([](auto& f) { f.SetTitle(true); });
    PostNotify(kMsNoteModeChanged, 0);
    if (document_->Connect(type) == 0) Post(kMsMsgError, kMsStrCommunicationError, kStrConnectFailed);
}

// Type 1 ends the whole session and clears the data and the copied area; types 2 and 3 keep both.
// The sheet is redrawn even when the call then turns out to have nothing to disconnect.
void MS_SessionController::Disconnect(int type) {
    host_.RedrawSheet();
    const int32_t mode = data_.GetConnectionState();
    // Callers such as CanClose don't look at the mode first; this test makes a call without a
    // connection end here.
    if (type < 1 || type > 3 || !MS_CanDisconnect(mode)) return;
    // Set ahead of document_->Disconnect so that OnLiveFrame, which takes pictures only while
    // waiting or receiving, turns away those still arriving.
    SetMode(MS_DisconnectingMode(mode, type));
    // Stop is given the current parameter set, so it has to come before ResetAll.
    if (status_display_.on()) {
        StopStatusDisplay();
        // The value 0 returns through HandleChildNotify, where SetStatusDisplay finds the display
        // already off and does nothing; the notification then goes on to the panel.
        PostNotify(kMsNoteStatusDisplay, 0);
    }
    if (document_) (void)document_->Disconnect(type);
    if (type == 1) {
        data_.ResetAll();
        copy_ = CopyArea{};
        SetMode(MS_NextMode(data_.GetConnectionState(), MS_SessionEvent::kDisconnected, type));
        if (app_.solo()) {
            Frame([](auto& f) { f.SetTitle(false); });
            PostNotify(kMsNoteModeChanged, 0);
        }
    } else {
        SetMode(MS_NextMode(data_.GetConnectionState(), MS_SessionEvent::kDisconnected, type));
        PostNotify(kMsNoteModeChanged, 0);
    }
    ResetFrameRate();
    // The next connection counts as a new session, so its first picture reports its size even if
    // it equals the last one.
    picture_check_.Reset(true);
    Frame([](auto& f) {
        f.SetElapsedTimeClock(kMsClockStop);
        f.SetHoldState(0);
    });
}

// The action comes before the children are told, so they find data_ already up to date when the
// notification reaches them.
void MS_SessionController::HandleChildNotify(int code, intptr_t value) {
    const auto* route = std::find_if(std::begin(kNoteRoutes), std::end(kNoteRoutes),
                                     [code](const NoteRoute& r) { return r.code == code; });
    if (route == std::end(kNoteRoutes)) return;
    switch (route->action) {
        case NoteAction::kNone:
            break;
        case NoteAction::kStatusDisplay:
            SetStatusDisplay(value != 0);
            break;
        case NoteAction::kConnectRequest: {
            const int32_t mode = data_.GetConnectionState();
            // The value describes the side to leave, not the one to reach: nonzero asks for a
            // disconnection and 0 for a connection. While the settings are still being opened
            // everything is ended with type 1; from settings-only to receiving, type 2 is used. A
            // connection is posted only from the settings-only mode, but the frame rate is reset
            // in all cases.
            if (value) {
                if (mode == kMsModeOpeningSettings)
                    Disconnect(1);
                else if (mode >= kMsModeSettingsOnly && mode <= kMsModeReceiving)
                    Disconnect(2);
            } else if (mode == kMsModeSettingsOnly) {
                Post(kMsMsgConnect, 2);
            }
            ResetFrameRate();
            break;
        }
        case NoteAction::kResend:
            ResendStatusParameters();
            break;
        case NoteAction::kResendCompare:
            ResendStatusParameters();
            UpdateModifiedFlag();
            break;
        case NoteAction::kAutoSensitivity:
            // Value 0 is a start, 1 a success and 2 a failure. A start while the picture is held
            // is refused with the failure text and the running flag stays off.
            if (value == 0) {
                if (data_.GetImageHoldFlags() != 0) {
                    ShowStatus(kStrAutoFailed, nullptr, kMsStatusTemporary);
                } else {
                    ShowStatus(kStrAutoRunning, nullptr, kMsStatusTemporary);
                    data_.SetAutoSensitivityRunning(true);
                }
            } else if (value == 1 || value == 2) {
                ShowStatus(value == 1 ? kStrAutoDone : kStrAutoFailed, nullptr, kMsStatusTemporary);
                data_.SetAutoSensitivityRunning(false);
            }
            break;
        case NoteAction::kFrameRate:
            if (document_) (void)document_->SetTargetFrameRate(int32_t(value));
            ResendStatusParameters();
            UpdateModifiedFlag();
            break;
        case NoteAction::kFrameRateReset:
            // During playback at state 2 and step 1 the rate is still being counted by
            // OnPlayerFrame, so it is left alone.
            if (!document_ || document_->GetPlayerState() != 2 || document_->GetPlayerStep() != 1)
                ResetFrameRate();
            break;
        case NoteAction::kCompare:
            UpdateModifiedFlag();
            break;
        case NoteAction::kMdEnabled:
            data_.SetMotionDetectionEnabled(value != 0);
            break;
        case NoteAction::kClearReceivingSize:
            Frame([](auto& f) { f.SetReceivingSize(0, 0); });
            break;
    }
    // Posted, where Notify and HandleCameraOperation send: a child handles this after the present
    // message is done.
    if (route->targets != kMsToNone) host_.PostToChildren(route->targets, code, value);
}

void MS_SessionController::HandleCameraOperation(int code, const CQVDataCamOpe* record) {
    // Stores the record before sending it, so a page that reads data_ while handling the note gets
    // the same values. Without a record nothing is stored or sent, though the hold events below
    // still happen.
    auto take = [&](int note) {
        if (!record) return;
        data_.SetCameraOperation(*record);
        host_.SendToChildren(kMsToSheet, note, record);
    };
    switch (code) {
        case 3:
            HoldEvent(4, true);
            take(kMsNoteOperation);
            break;
        case 4:
            HoldEvent(4, false);
            take(kMsNoteOperation);
            break;
        case 5:
            HoldEvent(5, false);
            break;
        case 6:
            take(kMsNoteOperationMoved);
            break;
        case 7:
            HoldEvent(1, false);
            break;
        case 8:
            // The new camera may deliver another size, so its first picture is checked against the
            // size row again. The session goes on, hence no new-session argument as in Disconnect.
            picture_check_.Reset();
            HoldEvent(2, false);
            break;
        default:
            break;
    }
}

// Changes the hold flags and tells everyone who depends on them. It also runs on the player's
// thread, from OnPlayerFrame; in video mode the frame window and the recording are left out, since
// both follow the live picture.
void MS_SessionController::HoldEvent(int32_t type, bool flag) {
    data_.ChangeImageHoldFlags(type, flag);
    const int32_t flags = data_.GetImageHoldFlags();
    if (!IsVideoMode()) {
        Frame([flags](auto& f) { f.SetHoldState(uint32_t(flags)); });
        if (document_) (void)document_->SetRecordingStatusFlag(flags != 0);
    }
    // A held picture ends a running automatic sensitivity adjustment. The value 2 comes back
    // through HandleChildNotify, which shows the failure text and clears the running flag.
    if (flags != 0 && data_.IsAutoSensitivityRunning()) PostNotify(kMsNoteAutoSensitivity, 2);
    PostNotify(kMsNoteHold, 0);
}

// The code is used directly as the index into kTexts, so the order of the entries is the meaning
// of the codes. Entry 0 only fills the place below code 1.
void MS_SessionController::HandleMdStatusResult(int code) {
    static constexpr uint32_t kTexts[] = {0,
                                          kMsStrGetControlFailed,
                                          kMsStrReleaseControlFailed,
                                          kMsStrOperateFailed,
                                          kMsStrOperateFailed,
                                          MS_StatusDisplay::kStartFailed,
                                          MS_StatusDisplay::kSendFailed,
                                          MS_StatusDisplay::kSendFailed,
                                          MS_StatusDisplay::kStopFailed};
    // Must stay ahead of the table access: with nine entries, a code of 9 or -1 would read outside
    // it.
    if (code < 1 || code > 8) return;
    ShowStatus(kTexts[code], nullptr, kMsStatusTemporary);
    if (code <= 4) {
        // The camera's values as they stand, for the pages to show again.
        CQVDataCamOpe now;
        (void)data_.GetCameraOperation(&now);
        // `now` is a local variable; it can be passed because the note is sent, not posted, and is
        // handled before this function returns.
        host_.SendToChildren(kMsToSheet, kMsNoteOperation, &now);
    } else {
        // Codes 5 to 8 concern the status display. The 0 switches it off through SetStatusDisplay
        // if it is still on, and the panel is told as well.
        PostNotify(kMsNoteStatusDisplay, 0);
    }
}

// ---- the camera's status display ----

void MS_SessionController::SetStatusDisplay(bool on) {
    // Requests for the present state end here, so the notifications that report a display already
    // switched off don't stop it a second time.
    if (on == status_display_.on()) return;
    if (!on) {
        StopStatusDisplay();
        return;
    }
    (void)status_display_.Start(data_.GetParameterSet());
    // Taken from the display and not from `on`: if Start fails, data_ goes on saying off.
    data_.SetStatusDisplayOn(status_display_.on());
}

// Called for nearly every parameter change from the children, without testing here whether the
// display is on.
void MS_SessionController::ResendStatusParameters() {
    status_display_.Resend(data_.GetParameterSet());
}

void MS_SessionController::StopStatusDisplay() {
    status_display_.Stop(data_.GetParameterSet());
    data_.SetStatusDisplayOn(status_display_.on());
}

// Modified means that the parameters differ from the document's camera settings, so changing a
// value and changing it back clears the flag. Without a document there is nothing to compare with
// and the flag stays.
void MS_SessionController::UpdateModifiedFlag() {
    if (!document_) return;
    data_.SetModifiedFlag(!document_->EqualsCameraSettings(data_.GetParameterStore()));
}

// Only a Yes gives true. The second button, No, is the default, so pressing Enter by habit doesn't
// throw the changes away.
bool MS_SessionController::AskUnsaved(uint32_t question) {
    auto& ui = platform::ui::ui_services();
    const int answer = ui.message_box(
        ui.load_string(kStrNotSaved) + u"\r\n" + ui.load_string(question), ui.load_string(kMsStrAppTitle),
        platform::ui::MB_YESNO | platform::ui::MB_DEFBUTTON2 | platform::ui::MB_ICONINFORMATION);
    return answer == platform::ui::IDYES;
}

bool MS_SessionController::CanClose() {
    host_.SendToChildren(kMsToSheet, kMsNoteEndEditing, nullptr);
    // Posted before the question, so a running adjustment is ended even if the user then decides
    // to stay.
    if (data_.IsAutoSensitivityRunning()) PostNotify(kMsNoteAutoSensitivity, 2);
    // The question is left out once the tool is already exiting. A No keeps the session as it is
    // and refuses the close.
    if (!exiting_ && data_.IsConnected() && data_.IsModified() && !AskUnsaved(kStrExitQuestion)) return false;
    Disconnect(1);
    return true;
}

void MS_SessionController::DisconnectCommand() {
    host_.SendToChildren(kMsToSheet, kMsNoteEndEditing, nullptr);
    // exiting_ is tested after the question on purpose: messages can be handled while the box is
    // open, and one of them may have closed the tool in the meantime. In that case the command
    // does nothing more.
    if (data_.IsModified() && (!AskUnsaved(kStrDisconnectQuestion) || exiting_)) return;
    Disconnect(1);
}

// The setting session must be idle, and neither the status display nor the automatic sensitivity
// may be running. Loaded settings are required, except in video mode with only the settings
// connection open.
bool MS_SessionController::CanLoadOrSave() const {
    return document_ && document_->IsSettingSessionReady() && !data_.IsStatusDisplayOn() &&
           !data_.IsAutoSensitivityRunning() &&
           (data_.IsSettingsLoaded() || (data_.GetConnectionState() == kMsModeSettingsOnly && IsVideoMode()));
}

// Differs from CanLoadOrSave only in the session's readiness: while it is busy, stopping is
// offered in place of loading and saving. The remaining conditions should be kept the same in
// both.
bool MS_SessionController::CanStopCommunication() const {
    return document_ && !document_->IsSettingSessionReady() && !data_.IsStatusDisplayOn() &&
           !data_.IsAutoSensitivityRunning() &&
           (data_.IsSettingsLoaded() || (data_.GetConnectionState() == kMsModeSettingsOnly && IsVideoMode()));
}

void MS_SessionController::LoadSettings() {
    if (CanLoadOrSave()) (void)document_->LoadSettings();
}

void MS_SessionController::SaveSettings() {
    // The panel is told first and may still hand over its last input, so both the condition and
    // the parameter set are read after it.
    host_.SendToChildren(kMsToPanel, kMsNoteBeforeSave, nullptr);
    if (!CanLoadOrSave()) return;
    const CParameterData set = data_.GetParameterSet();
    // Compares each pair of the four areas once. Empty names never conflict: with "A", "", "B",
    // "A" the pair of areas 0 and 3 is found, while four empty names pass.
    auto conflict = [&](std::u16string CAreaData::*name) {
        for (int i = 0; i < 4; ++i)
            for (int j = i + 1; j < 4; ++j)
                if (!(set.areas[i].*name).empty() && set.areas[i].*name == set.areas[j].*name) return true;
        return false;
    };
    // A conflict among the main names takes precedence. The second names matter only with a
    // localized resource loaded; otherwise duplicates among them don't stop the save.
    const uint32_t box = conflict(&CAreaData::name) ? kStrAreaNamesConflict
                         : (app_.IsLocalizedResourceLoaded() && conflict(&CAreaData::second_name))
                             ? kMsStrAreaNameConflict
                             : 0;
    if (box) {
        (void)ShowResourceMessageBox(nullptr, box, kMsStrAppTitle,
                                     platform::ui::MB_OK | platform::ui::MB_ICONWARNING);
        return;
    }
    (void)document_->SaveSettings(data_.GetParameterStore());
}

// Escape selects area 0 and F1 to F4 select areas 1 to 4; F3 gives 0x72 - 0x70 + 1 = 3. These keys
// return true even when the selection can't change, so they are used up here; every other key
// returns false.
bool MS_SessionController::HandleKey(uint32_t virtual_key) {
    constexpr uint32_t kVkEscape = 0x1B, kVkF1 = 0x70, kVkF4 = 0x73;
    int32_t area = -1;
    if (virtual_key == kVkEscape)
        area = 0;
    else if (virtual_key >= kVkF1 && virtual_key <= kVkF4)
        area = int32_t(virtual_key - kVkF1) + 1;
    if (area < 0) return false;
    // Area 0 needs no enabled test, so Escape works whichever areas are switched on.
    if (area != data_.GetSelectedArea() && (area == 0 || data_.IsAreaEnabled(area)) && data_.IsConnected() &&
        !data_.IsAutoSensitivityRunning()) {
        // Sent while the old area is still selected, so the panel can finish its work on that one.
        // The note about the new area follows after SelectArea.
        host_.SendToChildren(kMsToPanel, kMsNoteBeforeSelect, nullptr);
        (void)data_.SelectArea(area);
        PostNotify(kMsNoteAreaSelected, area);
    }
    return true;
}

// ---- power events ----

void MS_SessionController::OnPowerEvent(uint32_t event) {
    if (event == kMsPowerSuspend) {
        host_.SendToChildren(kMsToSheet, kMsNoteEndEditing, nullptr);
        if (const int type = MS_SuspendDisconnectType(data_.GetConnectionState())) Disconnect(type);
        // Set even if there was nothing to disconnect; whether to connect again is decided on
        // resuming, from the mode at that time.
        suspended_ = true;
        return;
    }
    // Only the first resume event after a suspend counts. Clearing the flag keeps a second one for
    // the same wake-up from posting another connection.
    if (!MS_IsResumeEvent(int(event)) || !suspended_) return;
    suspended_ = false;
    // Type 0 means there is nothing to restore. Otherwise the connection is posted and so begins
    // after the power event has been answered.
    if (const int type = MS_ResumeConnectType(data_.GetConnectionState(), int(event), IsVideoMode()))
        Post(kMsMsgConnect, uintptr_t(type));
}
