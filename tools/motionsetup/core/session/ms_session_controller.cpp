// MS_SessionController (see ms_session_controller.h).
#include "tools/motionsetup/core/session/ms_session_controller.h"

#include <algorithm>
#include <chrono>

#include "tools/lib/common/resource_message_box.h"
#include "tools/motionsetup/core/ms_strings.h"

namespace {

using platform::thread::make_payload;

// String ids of the session's texts.
enum : uint32_t {
    kStrSettingsLoaded = 61205,
    kStrSettingsSaved = 61207,
    kStrPresetsFailed = 61211,
    kStrLoadFailed = 61208,
    kStrSaveFailed = 61210,
    kStrTimedOut = 61214,
    kStrConnectFailed = 61215,
    kStrImageFailed = 61216,
    kStrControlRightFailed = 61224,
    kStrNotSaved = 61225,
    kStrDisconnectQuestion = 61226,
    kStrExitQuestion = 61227,
    kStrAccessDenied = 61240,
    kStrStatusStartFailed = 61248,
    kStrStatusUpdateFailed = 61249,
    kStrStatusStopFailed = 61250,
    kStrMessagePane = 61255,
    kStrCameraOff = 61271,
    kStrAutoRunning = 61274,
    kStrAutoDone = 61275,
    kStrAutoFailed = 61276,
    kStrWrongDestination = 61282,
    kStrRecordFailed = 61286,
    kStrInvalidImages = 61288,
    kStrOtherTool = 61297,
    kStrOtherToolSolo = 61298,
    kStrAreaNamesConflict = 61303,
};

constexpr MS_ErrorRow kViewerErrors[] = {
    {-7, kStrAccessDenied, kStrAccessDenied, kStrConnectFailed},
    {-6, kMsStrCommunicationError, kMsStrCommunicationError, kStrImageFailed},
    {-5, 0, 0, kStrImageFailed},
    {-3, kMsStrCommunicationError, kMsStrCommunicationError, kStrTimedOut},
    {-2, kStrOtherTool, kStrOtherToolSolo, 0},
    {-1, kMsStrCommunicationError, kMsStrCommunicationError, kStrConnectFailed},
};

constexpr MS_ErrorRow kSettingErrors[] = {
    {1, kStrWrongDestination, kStrWrongDestination, kStrConnectFailed},
    {2, kStrOtherTool, kStrOtherToolSolo, 0},
    {3, kMsStrCommunicationError, kMsStrCommunicationError, kStrConnectFailed},
    {4, kMsStrCommunicationError, kMsStrCommunicationError, kStrPresetsFailed},
    {5, 0, 0, kStrPresetsFailed},
    {6, kMsStrCommunicationError, kMsStrCommunicationError, kStrLoadFailed},
    {7, 0, 0, kStrLoadFailed},
    {8, kMsStrCommunicationError, kMsStrCommunicationError, kStrSaveFailed},
    {9, 0, 0, kStrSaveFailed},
    {10, kStrAccessDenied, kStrAccessDenied, kStrConnectFailed},
};

template <size_t N>
const MS_ErrorRow* find_row(const MS_ErrorRow (&table)[N], int code) {
    const auto* it = std::find_if(std::begin(table), std::end(table),
                                  [code](const MS_ErrorRow& r) { return r.code == code; });
    return it == std::end(table) ? nullptr : it;
}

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

struct NoteRoute {
    int code;
    NoteAction action;
    int targets;
};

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

uint64_t pack_size(int32_t width, int32_t height) {
    return (uint64_t(uint32_t(width)) << 32) | uint32_t(height);
}

}  // namespace

const MS_ErrorRow* MS_FindViewerError(int code) {
    return find_row(kViewerErrors, code);
}

const MS_ErrorRow* MS_FindSettingError(int type) {
    return find_row(kSettingErrors, type);
}

CMdTestParam MS_MakeStatusParameters(const CParameterData& set, bool stop_form) {
    CMdTestParam p;
    p.preset = set.preset;
    p.frame_rate = set.frame_rate_on ? set.frame_rate : 0;
    p.selected = (stop_form || set.selected < 0 || set.selected > 4) ? 0 : set.selected;
    std::copy(std::begin(set.areas), std::end(set.areas), std::begin(p.areas));
    return p;
}

bool MS_SameStatusParameters(const CMdTestParam& a, const CMdTestParam& b) {
    return a.preset == b.preset && a.frame_rate == b.frame_rate && a.selected == b.selected &&
           std::equal(std::begin(a.areas), std::end(a.areas), std::begin(b.areas));
}

MS_SessionController::MS_SessionController(CMotionSetupApp& app, MS_SessionHost& host,
                                           platform::ui::WindowHandle window, platform::clock::Clock& clock)
    : app_(app), host_(host), window_(window), clock_(clock), data_(clock) {}

template <class F>
void MS_SessionController::Frame(F f) {
    std::lock_guard lock(view_lock_);
    if (frame_) f(*frame_);
}

void MS_SessionController::SetFrameListener(CMotionSetupMainFrameEventLisner* frame) {
    std::lock_guard lock(view_lock_);
    frame_ = frame;
}

void MS_SessionController::Post(uint32_t message, uintptr_t wparam, uintptr_t lparam,
                                platform::thread::Payload payload) {
    // A view whose window is gone takes no more messages; the payload is freed with the post.
    (void)platform::ui::ui_services().post_message(window_, message, wparam, lparam, std::move(payload));
}

void MS_SessionController::PostNotify(int code, intptr_t value) {
    Post(kMsMsgChildNotify, uintptr_t(code), uintptr_t(value));
}

void MS_SessionController::OnInitialUpdate() {
    SetMode(kMsModeUnconnected);
    const CKxsHost* host = app_.host();
    if (host && !host->host().empty() && !host->user().empty() && !host->password().empty() &&
        !host->setting_path().empty())
        Post(kMsMsgConnect, 1);
    else
        Frame([](auto& f) { f.SetTitle(false); });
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

void MS_SessionController::OnSessionOpened(int flag) {
    Post(kMsMsgSetMode, flag ? kMsModeOpeningImages : kMsModeSettingsOnly);
}

void MS_SessionController::PostError(const MS_ErrorRow* row) {
    if (!row) return;
    Post(kMsMsgError, app_.solo() ? row->box_solo : row->box, row->status);
}

void MS_SessionController::OnSettingError(int type) {
    PostError(MS_FindSettingError(type));
}

void MS_SessionController::OnViewerOpened(int failure) {
    if (failure == 0) Post(kMsMsgSetMode, kMsModeWaitingImage);
}

void MS_SessionController::OnViewerError(int code) {
    PostError(MS_FindViewerError(code));
}

void MS_SessionController::OnCameraValue(int code, int32_t value) {
    Post(kMsMsgCameraValue, uintptr_t(intptr_t(code)), uintptr_t(intptr_t(value)));
}

int MS_SessionController::OnPresetList(std::vector<CPresetData>& presets) {
    Post(kMsMsgPresetList, 0, 0,
         make_payload(std::make_unique<std::vector<CPresetData>>(std::move(presets))));
    return 1;
}

void MS_SessionController::OnSettingsLoaded(const CKxsData& data, bool first) {
    if (first) SetMode(kMsModeSettingsOnly);
    Post(kMsMsgSettingsLoaded, first ? 1 : 0, 0, make_payload(std::make_unique<CKxsData>(data)));
}

void MS_SessionController::OnSettingsSaved() {
    Post(kMsMsgSettingsSaved);
}

int MS_SessionController::OnLiveFrame(std::unique_ptr<CImgBuffer>& image) {
    if (IsVideoMode()) return 0;
    // The first image: 4 becomes 5, unless a disconnection changed the mode meanwhile.
    if (!data_.ChangeConnectionState(kMsModeWaitingImage, kMsModeReceiving) &&
        data_.GetConnectionState() != kMsModeReceiving)
        return 0;
    if (image) {
        int32_t width = 0, height = 0;
        image->GetImageSize(&width, &height);
        if (!CheckPicture(width, height)) return 0;
    }
    if (!host_.GiveLiveFrame(image)) return 0;
    CountFrame();
    return 1;
}

bool MS_SessionController::OnPlayerFrame(int index, std::unique_ptr<QVPlayerFrame>& frame, uint32_t status) {
    if (!IsVideoMode()) return false;
    // The played frame's hold bit as the recording set it.
    const bool held = (status & kMsHoldSwitching) != 0;
    const bool holding = data_.GetImageHoldFlags() != 0;
    if (held && !holding) HoldEvent(4, false);
    if (!held && holding) HoldEvent(5, false);
    const bool taken = host_.GiveVideoFrame(index, frame, status);
    if (document_ && document_->GetPlayerState() == 2 && document_->GetPlayerStep() == 1) CountFrame();
    return taken;
}

bool MS_SessionController::CheckPicture(int32_t width, int32_t height) {
    if (!picture_checked_.load()) {
        const MS_PictureFamily family{data_.IsLargePicture()};
        bool in_row = false;
        for (int shift = 0; shift < 3; ++shift)
            in_row |=
                width == (family.ReferenceWidth() >> shift) && height == (family.ReferenceHeight() >> shift);
        if (!in_row) {
            Post(kMsMsgError, kStrInvalidImages, 0);
            return false;
        }
        picture_checked_ = true;
    }
    const uint64_t size = pack_size(width, height);
    if (last_picture_.exchange(size) != size) {
        Frame([&](auto& f) { f.SetReceivingSize(width, height); });
        // Posted ahead of the frame's own message: a send from here could wait on a
        // user-interface thread that waits for this worker.
        Post(kMsMsgChildSend, kMsNotePictureSize, 0,
             make_payload(std::make_unique<MS_Size>(MS_Size{width, height})));
    }
    return true;
}

void MS_SessionController::CountFrame() {
    const int64_t now =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock_.monotonic_now().time_since_epoch())
            .count();
    int32_t shown = -1;
    {
        std::lock_guard lock(rate_lock_);
        if (!rate_counting_) {
            rate_counting_ = true;
            rate_start_ms_ = now;
            rate_frames_ = 0;
            shown = 0;
        } else if (++rate_frames_, now - rate_start_ms_ >= 2000) {
            const int64_t hundredths = rate_frames_ * 100000 / (now - rate_start_ms_);
            shown = int32_t((hundredths + 5) / 10);
            rate_start_ms_ = now;
            rate_frames_ = 0;
        }
    }
    if (shown >= 0) Frame([shown](auto& f) { f.SetFrameRate(shown); });
}

void MS_SessionController::ResetFrameRate() {
    {
        std::lock_guard lock(rate_lock_);
        rate_counting_ = false;
    }
    Frame([](auto& f) { f.SetFrameRate(-1); });
}

// ---- the user-interface thread ----

void MS_SessionController::OnMessage(const platform::thread::Message& m) {
    const int w = int(intptr_t(m.wparam));
    const int l = int(intptr_t(m.lparam));
    switch (m.message) {
        case kMsMsgConnect:
            Connect(w);
            break;
        case kMsMsgCameraOperation:
            HandleCameraOperation(w, m.payload_as<CQVDataCamOpe>());
            break;
        case kMsMsgChildSend: {
            const int targets = w == kMsNotePictureSize                   ? kMsToBoth
                                : w == 34 || w == 36                      ? kMsToPanel
                                : (w == 1 || w == 5 || w == 6 || w == 32) ? kMsToSheet
                                                                          : kMsToNone;
            if (targets != kMsToNone) host_.SendToChildren(targets, w, m.payload.get());
            break;
        }
        case kMsMsgChildNotify:
            HandleChildNotify(w, intptr_t(m.lparam));
            break;
        case kMsMsgControlRight: {
            int32_t state = 0;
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
                for (size_t i = 0; i < presets->size() && i < size_t(kMsMaxPresets); ++i)
                    (void)data_.StorePreset((*presets)[i]);
            }
            break;
        case kMsMsgSettingsLoaded:
            ShowStatus(kStrSettingsLoaded, nullptr, kMsStatusTemporary);
            if (const auto* loaded = m.payload_as<CKxsData>()) data_.LoadParameters(*loaded);
            host_.RefreshPages();
            if (!w) PostNotify(kMsNoteModeChanged, 0);
            break;
        case kMsMsgSettingsSaved:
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
            ShowStatus(kStrCameraOff, nullptr, w == 0 ? kMsStatusTemporary : kMsStatusRemove);
            break;
        case kMsMsgMdStatusResult:
            HandleMdStatusResult(w);
            break;
        case kMsMsgSetMode:
            SetMode(w);
            PostNotify(kMsNoteModeChanged, 0);
            if (w == kMsModeWaitingImage) Frame([](auto& f) { f.SetElapsedTimeClock(kMsClockStart); });
            break;
        case kMsMsgError:
            HandleError(uint32_t(m.wparam), uint32_t(m.lparam));
            break;
        default:
            break;
    }
}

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
    SetMode(type == 2 ? kMsModeOpeningImages : kMsModeOpeningSettings);
    if (type == 1) Frame([](auto& f) { f.SetTitle(true); });
    PostNotify(kMsNoteModeChanged, 0);
    if (document_->Connect(type) == 0) Post(kMsMsgError, kMsStrCommunicationError, kStrConnectFailed);
}

void MS_SessionController::Disconnect(int type) {
    host_.RedrawSheet();
    const int32_t mode = data_.GetConnectionState();
    if (mode == kMsModeUnconnected || mode == kMsModeDisconnecting || mode == kMsModeSuspended) return;
    if (type != 2) SetMode(kMsModeDisconnecting);
    if (data_.IsStatusDisplayOn()) {
        StopStatusDisplay();
        PostNotify(kMsNoteStatusDisplay, 0);
    }
    if (document_) (void)document_->Disconnect(type);
    if (type == 1) {
        data_.ResetAll();
        copy_ = CopyArea{};
        SetMode(kMsModeUnconnected);
        if (app_.solo()) {
            Frame([](auto& f) { f.SetTitle(false); });
            PostNotify(kMsNoteModeChanged, 0);
        }
    } else {
        SetMode(type == 3 ? kMsModeSuspended : kMsModeSettingsOnly);
        PostNotify(kMsNoteModeChanged, 0);
    }
    ResetFrameRate();
    picture_checked_ = false;
    last_picture_ = 0;
    Frame([](auto& f) {
        f.SetElapsedTimeClock(kMsClockStop);
        f.SetHoldState(0);
    });
}

void MS_SessionController::HandleError(uint32_t box, uint32_t status) {
    if (status) ShowStatus(status, nullptr, kMsStatusTemporary);
    if (!box) return;
    const int32_t mode = data_.GetConnectionState();
    if (mode == kMsModeUnconnected || mode == kMsModeDisconnecting) return;
    // A box is modal: a second ending error that arrives while it shows is dropped.
    if (handling_error_) return;
    handling_error_ = true;
    const bool opening = mode == kMsModeOpeningSettings || mode == kMsModeOpeningImages;
    // Once open, a tool the launcher started shows only the access-privilege box.
    const bool show_box = opening || !app_.launcher() || box == kStrAccessDenied;
    host_.SendToChildren(kMsToSheet, kMsNoteEndEditing, nullptr);
    if (show_box)
        (void)ShowResourceMessageBox(nullptr, box, kMsStrAppTitle,
                                     platform::ui::MB_OK | platform::ui::MB_ICONWARNING);
    Disconnect(1);
    if (app_.CloseTool(box != kStrOtherTool)) exiting_ = true;
    handling_error_ = false;
}

void MS_SessionController::HandleChildNotify(int code, intptr_t value) {
    const auto* route = std::find_if(std::begin(kNoteRoutes), std::end(kNoteRoutes),
                                     [code](const NoteRoute& r) { return r.code == code; });
    if (route == std::end(kNoteRoutes)) return;
    const bool on = data_.IsStatusDisplayOn();
    switch (route->action) {
        case NoteAction::kNone:
            break;
        case NoteAction::kStatusDisplay:
            SetStatusDisplay(value != 0);
            break;
        case NoteAction::kConnectRequest: {
            const int32_t mode = data_.GetConnectionState();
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
            if (on) (void)SendStatusParameters(StatusSend::kUpdate);
            break;
        case NoteAction::kResendCompare:
            if (on) (void)SendStatusParameters(StatusSend::kUpdate);
            UpdateModifiedFlag();
            break;
        case NoteAction::kAutoSensitivity:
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
            if (on) (void)SendStatusParameters(StatusSend::kUpdate);
            UpdateModifiedFlag();
            break;
        case NoteAction::kFrameRateReset:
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
    if (route->targets != kMsToNone) host_.PostToChildren(route->targets, code, value);
}

void MS_SessionController::HandleCameraOperation(int code, const CQVDataCamOpe* record) {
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
            picture_checked_ = false;
            HoldEvent(2, false);
            break;
        default:
            break;
    }
}

void MS_SessionController::HoldEvent(int32_t type, bool flag) {
    data_.ChangeImageHoldFlags(type, flag);
    const int32_t flags = data_.GetImageHoldFlags();
    if (!IsVideoMode()) {
        Frame([flags](auto& f) { f.SetHoldState(uint32_t(flags)); });
        if (document_) (void)document_->SetRecordingStatusFlag(flags != 0);
    }
    if (flags != 0 && data_.IsAutoSensitivityRunning()) PostNotify(kMsNoteAutoSensitivity, 2);
    PostNotify(kMsNoteHold, 0);
}

void MS_SessionController::HandleMdStatusResult(int code) {
    static constexpr uint32_t kTexts[] = {0,
                                          kMsStrGetControlFailed,
                                          kMsStrReleaseControlFailed,
                                          kMsStrOperateFailed,
                                          kMsStrOperateFailed,
                                          kStrStatusStartFailed,
                                          kStrStatusUpdateFailed,
                                          kStrStatusUpdateFailed,
                                          kStrStatusStopFailed};
    if (code < 1 || code > 8) return;
    ShowStatus(kTexts[code], nullptr, kMsStatusTemporary);
    if (code <= 4) {
        // The camera's values as they stand, for the pages to show again.
        CQVDataCamOpe now;
        (void)data_.GetCameraOperation(&now);
        host_.SendToChildren(kMsToSheet, kMsNoteOperation, &now);
    } else {
        PostNotify(kMsNoteStatusDisplay, 0);
    }
}

// ---- the camera's status display ----

void MS_SessionController::SetStatusDisplay(bool on) {
    if (on == data_.IsStatusDisplayOn()) return;
    if (!on) {
        StopStatusDisplay();
        return;
    }
    data_.SetStatusDisplayOn(true);
    if (!document_ || !document_->StartMdStatus()) {
        data_.SetStatusDisplayOn(false);
        ShowStatus(kStrStatusStartFailed, nullptr, kMsStatusTemporary);
        PostNotify(kMsNoteStatusDisplay, 0);
        return;
    }
    (void)SendStatusParameters(StatusSend::kStart);
}

void MS_SessionController::StopStatusDisplay() {
    (void)SendStatusParameters(StatusSend::kStop);
    data_.SetStatusDisplayOn(false);
    if (!document_ || !document_->StopMdStatus())
        ShowStatus(kStrStatusStopFailed, nullptr, kMsStatusTemporary);
}

bool MS_SessionController::SendStatusParameters(StatusSend how) {
    const CMdTestParam params = MS_MakeStatusParameters(data_.GetParameterSet(), how == StatusSend::kStop);
    // The camera already shows an unchanged set: only a start sends it again.
    if (how != StatusSend::kStart && last_status_sent_ && MS_SameStatusParameters(*last_status_sent_, params))
        return true;
    if (!document_ || !document_->SetMdStatusParameters(params, how == StatusSend::kStart)) {
        ShowStatus(kStrStatusUpdateFailed, nullptr, kMsStatusTemporary);
        PostNotify(kMsNoteStatusDisplay, 0);
        return false;
    }
    last_status_sent_ = params;
    return true;
}

void MS_SessionController::UpdateModifiedFlag() {
    if (!document_) return;
    data_.SetModifiedFlag(!document_->EqualsCameraSettings(data_.GetParameterStore()));
}

bool MS_SessionController::AskUnsaved(uint32_t question) {
    auto& ui = platform::ui::ui_services();
    const int answer = ui.message_box(
        ui.load_string(kStrNotSaved) + u"\r\n" + ui.load_string(question), ui.load_string(kMsStrAppTitle),
        platform::ui::MB_YESNO | platform::ui::MB_DEFBUTTON2 | platform::ui::MB_ICONINFORMATION);
    return answer == platform::ui::IDYES;
}

bool MS_SessionController::CanClose() {
    host_.SendToChildren(kMsToSheet, kMsNoteEndEditing, nullptr);
    if (data_.IsAutoSensitivityRunning()) PostNotify(kMsNoteAutoSensitivity, 2);
    if (!exiting_ && data_.IsConnected() && data_.IsModified() && !AskUnsaved(kStrExitQuestion)) return false;
    Disconnect(1);
    return true;
}

void MS_SessionController::DisconnectCommand() {
    host_.SendToChildren(kMsToSheet, kMsNoteEndEditing, nullptr);
    if (data_.IsModified() && (!AskUnsaved(kStrDisconnectQuestion) || exiting_)) return;
    Disconnect(1);
}

bool MS_SessionController::CanLoadOrSave() const {
    return document_ && document_->IsSettingSessionReady() && !data_.IsStatusDisplayOn() &&
           !data_.IsAutoSensitivityRunning() &&
           (data_.IsSettingsLoaded() || (data_.GetConnectionState() == kMsModeSettingsOnly && IsVideoMode()));
}

bool MS_SessionController::CanStopCommunication() const {
    return document_ && !document_->IsSettingSessionReady() && !data_.IsStatusDisplayOn() &&
           !data_.IsAutoSensitivityRunning() &&
           (data_.IsSettingsLoaded() || (data_.GetConnectionState() == kMsModeSettingsOnly && IsVideoMode()));
}

void MS_SessionController::LoadSettings() {
    if (CanLoadOrSave()) (void)document_->LoadSettings();
}

void MS_SessionController::SaveSettings() {
    host_.SendToChildren(kMsToPanel, kMsNoteBeforeSave, nullptr);
    if (!CanLoadOrSave()) return;
    const CParameterData set = data_.GetParameterSet();
    auto conflict = [&](std::u16string CAreaData::*name) {
        for (int i = 0; i < 4; ++i)
            for (int j = i + 1; j < 4; ++j)
                if (!(set.areas[i].*name).empty() && set.areas[i].*name == set.areas[j].*name) return true;
        return false;
    };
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

bool MS_SessionController::HandleKey(uint32_t virtual_key) {
    constexpr uint32_t kVkEscape = 0x1B, kVkF1 = 0x70, kVkF4 = 0x73;
    int32_t area = -1;
    if (virtual_key == kVkEscape)
        area = 0;
    else if (virtual_key >= kVkF1 && virtual_key <= kVkF4)
        area = int32_t(virtual_key - kVkF1) + 1;
    if (area < 0) return false;
    if (area != data_.GetSelectedArea() && (area == 0 || data_.IsAreaEnabled(area)) && data_.IsConnected() &&
        !data_.IsAutoSensitivityRunning()) {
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
        const int32_t mode = data_.GetConnectionState();
        if (mode == kMsModeOpeningSettings)
            Disconnect(1);
        else if (mode >= kMsModeSettingsOnly && mode <= kMsModeReceiving)
            Disconnect(3);
        suspended_ = true;
        return;
    }
    if (event != kMsPowerResumeCritical && event != kMsPowerResumeSuspend && event != kMsPowerResumeAutomatic)
        return;
    if (!suspended_) return;
    suspended_ = false;
    if (data_.GetConnectionState() == kMsModeSuspended) Post(kMsMsgConnect, IsVideoMode() ? 4 : 3);
}
