// MotionSetup's document: engines, relays and test videos.
#include "tools/motionsetup/core/document/ms_document.h"

#include <dirent.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <type_traits>

#include "platform/text/ascii.h"
#include "platform/text/utf.h"
#include "platform/ui/ui_services.h"
#include "tools/motionsetup/core/ms_strings.h"
#include "tools/motionsetup/core/session/ms_picture_check.h"

namespace fs = std::filesystem;

namespace {

constexpr char kVideoFolderName[] = "MotionSetupVideo";
// The number and ".qvf" follow this prefix, so number 7 gives "video-007.qvf". The video list
// filters on the extension alone, so a file with another prefix is listed too.
constexpr char kVideoPrefix[] = "video-";
// A test video's frame fits this buffer: a 24-bit picture of 768 x 576 and its header.
constexpr size_t kFrameBufferBytes = 768 * 576 * 3 + 40;
// Numbers tried for one new video name before giving up (other tools taking them meanwhile).
constexpr int kNameAttempts = 10000;

// The setting client's slots 2 to 7 as the view's camera value codes.
int view_code(MS_KxsValue which) {
    // Each listed value has its own code because the view's numbering follows another order than
    // these cases.
    switch (which) {
        case MS_KxsValue::kPictureFormat: return 0;
        case MS_KxsValue::kPanTilt: return 1;
        case MS_KxsValue::kZoom: return 5;
        case MS_KxsValue::kOe00: return 2;
        case MS_KxsValue::kAudioInput: return 4;
        case MS_KxsValue::kAudioOutput: return 3;
    }
    // Reached only by a value without a case above; OnCameraValue still passes the -1 on to the
    // view.
    return -1;
}

// The picture size of a JPEG from its frame header (SOF0 to SOF15 but DHT, JPG, DAC); false
// when none is found inside the bytes.
bool jpeg_picture_size(const uint8_t* p, size_t n, int* width, int* height) {
    // A JPEG must start with the bytes FF D8; the first segment is then looked for at offset 2.
    if (n < 4 || p[0] != 0xFF || p[1] != 0xD8) return false;
    size_t at = 2;
    while (at + 4 <= n) {
        if (p[at] != 0xFF) return false;
        const uint8_t marker = p[at + 1];
        // Extra FF bytes may pad the space before a marker. Moving on by one byte lets the second
        // FF be tested as the marker's start.
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        // The length is big-endian and counts its own two bytes but not the two marker bytes, so a
        // value below 2 is malformed.
        const size_t length = size_t(p[at + 2]) << 8 | p[at + 3];
        if (length < 2) return false;
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            // The size fields end at offset 8 from the marker: height at 5 and 6, width at 7 and
            // 8. Height bytes 00 F0 and width bytes 01 40 give 320 x 240.
            if (at + 9 > n || length < 7) return false;
            *height = p[at + 5] << 8 | p[at + 6];
            *width = p[at + 7] << 8 | p[at + 8];
            return true;
        }
        // After the start of scan come compressed data, which cannot be walked by segment lengths,
        // and after the end of image nothing follows. A frame header not met by now counts as
        // missing.
        if (marker == 0xDA || marker == 0xD9) return false;
        // Skips the marker and its segment: from offset 2 with a length of 16 the next marker is
        // expected at 20.
        at += 2 + length;
    }
    return false;
}

bool has_qvf_extension(std::string_view name) {
    // The name must be longer than the extension, so a file called just ".qvf" does not count.
    // Case is ignored.
    return name.size() > 4 && platform::text::ascii_iequal(name.substr(name.size() - 4), std::string_view(".qvf"));
}

}  // namespace

// Works on its own copy of the host. A null host is accepted, but every Connect then returns 0.
CMotionSetupDoc::CMotionSetupDoc(const CKxsHost* host, Options options, platform::clock::Clock& clock)
    : host_(host ? MS_CopyHost(*host) : nullptr), options_(std::move(options)), clock_(clock) {
    if (host_ && host) host_->SetSettingPath(host->setting_path());
    player_ = std::make_unique<CQVPlayer>(static_cast<IQVPlayerListener*>(this), clock_);
}

// The player goes first because its thread calls back into this object. The setting session closes
// before the images for the reason given in Disconnect.
CMotionSetupDoc::~CMotionSetupDoc() {
    player_.reset();
    CloseSettings();
    CloseImages();
}

void CMotionSetupDoc::SetViewListener(CMotionSetupViewEventLisner* view) {
    // Taking the relay lock makes this wait for a callback running on another thread, so after it
    // returns no such call is still using the former view. Null detaches the view.
    std::lock_guard g(relay_lock_);
    view_ = view;
}

// Passes one event to the view. The lock is held during the whole call, so events from the
// different worker threads reach the view one at a time and the view cannot be exchanged in the
// middle. Without a view the result is the type's zero value: 0, false or nothing.
template <class F>
auto CMotionSetupDoc::Relay(F f) {
    using Result = decltype(f(std::declval<CMotionSetupViewEventLisner&>()));
    std::lock_guard g(relay_lock_);
    if (!view_) return Result();
    return f(*view_);
}

bool CMotionSetupDoc::HasSettingClient() { return Client() != nullptr; }
bool CMotionSetupDoc::HasViewer() { return Viewer() != nullptr; }

std::shared_ptr<CQVKXSClient> CMotionSetupDoc::Client() {
    // The lock covers only the copying of the shared pointer. The caller's copy keeps the client
    // alive even if another thread closes the session meanwhile, and the client is then called
    // without the lock.
    std::lock_guard g(engines_lock_);
    return client_;
}

std::shared_ptr<CMotionSetupViewer> CMotionSetupDoc::Viewer() {
    std::lock_guard g(engines_lock_);
    return viewer_;
}

// Gives the viewer only while it is connected, otherwise null, which the camera commands below
// turn into a result of 0. The state is that of the moment of asking and can change before the
// caller uses the viewer.
std::shared_ptr<CMotionSetupViewer> CMotionSetupDoc::OpenViewer() {
    auto v = Viewer();
    return v && v->GetState() == CQVHViewer::kConnected ? v : nullptr;
}

// ---- sessions ----

fs::path CMotionSetupDoc::DefaultVideoFolder() {
    // An empty variable counts as unset. With only HOME set to /home/user the result is
    // /home/user/.local/share/MotionSetupVideo; without HOME the path starts at the current
    // directory.
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && *data) return fs::path(data) / kVideoFolderName;
    const char* home = std::getenv("HOME");
    return fs::path(home && *home ? home : ".") / ".local" / "share" / kVideoFolderName;
}

int CMotionSetupDoc::Connect(int type) {
    if (!host_) return 0;
    // Stored before a session starts, because OnSessionOpened reads it on the setting client's
    // thread to decide whether the images follow.
    connection_type_ = type;
    switch (type) {
        case 1: {
            // The warning is shown at most once in the life of the document, and the connection
            // goes on after it.
            if (!unavailable_shown_ && !options_.recording_available) {
                unavailable_shown_ = true;
                (void)platform::ui::ui_services().message_box(MS_Strings().get_wide(kMsStrRecordingUnavailable),
                                                              MS_Strings().get_wide(kMsStrAppTitle),
                                                              platform::ui::MB_ICONWARNING);
            }
            video_folder_ = DefaultVideoFolder();
            std::error_code ec;
            fs::create_directories(video_folder_, ec);  // an existing folder is no error
            // Counting restarts at 0 for each such connection; StartRecording passes over the
            // numbers whose files already exist.
            next_video_ = 0;
            return OpenSettings();
        }
        // Both start only the setting session here. They part in OnSessionOpened, where type 4
        // stops and type 3 goes on to open the images.
        case 3:
        case 4: return OpenSettings();
        case 2: return OpenImages();
        default: return 0;
    }
}

int CMotionSetupDoc::OpenSettings() {
    CloseSettings();
    CQVKXSClient::Options o;
    o.second_language = options_.second_language;
    o.language = options_.language;
    auto c = std::make_shared<CQVKXSClient>(*host_, static_cast<CQVKXSCEventLisner*>(this), o, clock_);
    {
        // The client is published before Start, since its worker can call back at once and the
        // handlers look the client up through Client().
        std::lock_guard g(engines_lock_);
        client_ = c;
    }
    if (c->Start(false) == MS_StartResult::kStarted) return 1;
    // Any result but kStarted removes the client again, so HasSettingClient does not report a
    // session that never began.
    CloseSettings();
    return 0;
}

int CMotionSetupDoc::OpenImages() {
    std::shared_ptr<CMotionSetupViewer> old, v;
    {
        std::lock_guard g(engines_lock_);
        // The state check and the replacement happen under one lock, so two threads cannot both
        // create a viewer. A viewer that is connecting or connected is kept and the call returns
        // 0.
        if (viewer_ && (viewer_->GetState() == CQVHViewer::kConnecting || viewer_->GetState() == CQVHViewer::kConnected))
            return 0;
        old = std::move(viewer_);
        viewer_ = v = std::make_shared<CMotionSetupViewer>(static_cast<CMotionSetupViewerEventLisner*>(this), clock_);
    }
    // Closed outside the engines lock, because closing has to stop the viewer's workers and a
    // callback of theirs, such as OnCameraInfoDone, may need that lock to finish.
    if (old) (void)old->Close();
    return v->Open(*host_);
}

void CMotionSetupDoc::CloseSettings() {
    std::shared_ptr<CQVKXSClient> client;
    {
        // Moving the pointer out under the lock means that only one caller gets to stop the
        // client. Stop runs after the lock is released, as the worker may be inside
        // OnSessionOpened, which takes the same lock in OpenImages.
        std::lock_guard g(engines_lock_);
        client = std::move(client_);
    }
    if (client) (void)client->Stop();
}

void CMotionSetupDoc::CloseImages() {
    auto v = Viewer();
    if (!v || !v->Close()) return;  // a viewer whose workers did not stop is kept, to close again
    std::lock_guard g(engines_lock_);
    // The lock was free during Close, so OpenImages may have put in a new viewer; only the one
    // closed here is removed.
    if (viewer_ == v) viewer_.reset();
}

int CMotionSetupDoc::Disconnect(int type) {
    // The setting session first: its worker opens the images once the settings are read, so a
    // stopped one cannot open them again behind this close.
    if (type != 2) CloseSettings();
    CloseImages();
    // Drops the notices held back for a live frame, which would otherwise be delivered with the
    // first frame of the next connection.
    pending_event8_ = false;
    pending_move_end_ = false;
    return 1;
}

int CMotionSetupDoc::EqualsCameraSettings(const CKxsData& data) {
    auto c = Client();
    // A result of 0 therefore means either different settings or no client to compare with.
    if (!c) return 0;
    const CKxsData camera = c->CurrentSettings();
    return camera.md_enabled == data.md_enabled && camera.Set(0) == data.Set(0);
}

int CMotionSetupDoc::IsSettingSessionReady() {
    auto c = Client();
    // A load still waiting for the camera information counts as not ready, even though the client
    // itself may be idle.
    return c && c->IsReady() && !load_pending_;
}

int CMotionSetupDoc::SaveSettings(const CKxsData& data) {
    auto c = Client();
    return c ? c->SaveSettings(data) : 0;
}

// With a viewer the load takes two steps: the viewer refreshes the camera information, then
// OnCameraInfoDone asks the client for the settings. A result of 1 means only that the first step
// has begun. Without a viewer the client is asked directly.
int CMotionSetupDoc::LoadSettings() {
    if (auto v = Viewer()) {
        // Set before the request, because the answer may come on a worker's thread before
        // RefreshCameraInfo returns; OnCameraInfoDone would then take the load for a cancelled
        // one.
        load_pending_ = true;
        if (v->RefreshCameraInfo()) return 1;
        load_pending_ = false;
        Relay([](CMotionSetupViewEventLisner& view) { view.OnSettingError(kKxsErrorRead); });
        return 0;
    }
    auto c = Client();
    return c ? c->LoadSettings() : 0;
}

int CMotionSetupDoc::StopCommunication() {
    // Cleared first, so that a refresh finishing from now on is reported as cancelled by
    // OnCameraInfoDone and does not start reading the settings.
    load_pending_ = false;
    if (auto v = Viewer()) v->ResetRefreshResult();
    if (auto c = Client()) (void)c->Cancel();
    return 1;
}

// ---- camera ----

int CMotionSetupDoc::GetCameraInfo(int32_t camera, CQVCameraInfo* out) {
    auto v = OpenViewer();
    return v ? v->GetCameraInfo(camera, out) : 0;
}

int CMotionSetupDoc::GetCameraInfoEx(int32_t camera, CQVDataCamDataEx* out) {
    auto v = OpenViewer();
    return v ? v->GetCameraDataEx(camera, out) : 0;
}

int CMotionSetupDoc::GetCameraName(int index, CQVHttpNameData* out) {
    auto v = OpenViewer();
    return v ? v->GetCameraName(index, out) : 0;
}

int CMotionSetupDoc::SetTargetFrameRate(int32_t tenths) {
    // Takes the viewer in whatever state it is, unlike the commands above and below, so the rate
    // can be set before the connection stands. A value of 75 means 7.5 frames a second.
    auto v = Viewer();
    if (!v) return 0;
    v->SetFrameRate(tenths);
    return 1;
}

int CMotionSetupDoc::RequestCameraControl(bool get) {
    auto v = OpenViewer();
    return v ? v->CameraControl(get) : 0;
}

int CMotionSetupDoc::OperateCamera(const CQVDataCamOpe& operation) {
    auto v = OpenViewer();
    return v ? v->OperateCamera(operation) : 0;
}

int CMotionSetupDoc::OperateCameraOnScreen(int32_t x, int32_t y) {
    auto v = OpenViewer();
    return v ? v->OperateCameraOnScreen(x, y) : 0;
}

int CMotionSetupDoc::StartMdStatus() {
    auto v = OpenViewer();
    return v ? v->SendMDp1() : 0;
}

int CMotionSetupDoc::SetMdStatusParameters(const CMdTestParam& params, bool follow_up) {
    auto v = OpenViewer();
    return v ? v->SendMDParam(params, follow_up) : 0;
}

int CMotionSetupDoc::StopMdStatus() {
    auto v = OpenViewer();
    return v ? v->SendMDp5() : 0;
}

// ---- test videos ----

int CMotionSetupDoc::StartRecording() {
    auto v = Viewer();
    if (!v || video_folder_.empty()) return 0;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        // The number is used up at once, so a name found taken is not tried again by the next
        // start.
        const int number = next_video_++;
        char name[32];
        // The number is padded to three digits but not cut: 7 gives "video-007.qvf" and 1000 gives
        // "video-1000.qvf".
        std::snprintf(name, sizeof name, "%s%03d.qvf", kVideoPrefix, number);
        const fs::path path = video_folder_ / name;
        std::error_code ec;
        if (fs::exists(path, ec)) continue;
        if (v->StartRecording(path)) return 1;
        // Another tool made that file since: the next number. Anything else (a recording runs)
        // ends the start and leaves the number for the next one.
        if (!fs::exists(path, ec)) {
            next_video_ = number;
            return 0;
        }
    }
    return 0;
}

int CMotionSetupDoc::StopRecording(bool discard) {
    // RefreshVideoList holds the same lock while it reads the folder, so a recording is not
    // finished or discarded in the middle of a listing.
    std::lock_guard g(list_lock_);
    auto v = Viewer();
    return v ? v->StopRecording(discard) : 0;
}

int CMotionSetupDoc::SetRecordingStatusFlag(bool flag) {
    auto v = Viewer();
    return v ? v->SetRecordStatus(flag) : 0;
}

// Builds the list line from the first and last frames: the first gives the picture size and the
// start time, the last gives the length. False leaves the file out of the list.
bool CMotionSetupDoc::MakeListText(const fs::path& file, int size_row, std::u16string* text) {
    CMotionSetupAviReadFile reader(file);
    if (!reader.Open()) return false;
    const int frames = reader.GetFrameCount();
    if (frames <= 0) return false;
    std::vector<uint8_t> buffer(kFrameBufferBytes);
    size_t size = buffer.size();
    FrameHeaderInfo first, last;
    if (!reader.ReadFrame(0, buffer.data(), &size, &first)) return false;
    int width = 0, height = 0;
    if (!jpeg_picture_size(buffer.data(), size, &width, &height) || !MS_PictureCheck::InSizeRow(width, height, size_row)) return false;
    // ReadFrame replaced the size with the first frame's byte count, so the buffer's full room
    // must be given again or a larger last frame would not fit.
    size = buffer.size();
    if (!reader.ReadFrame(frames - 1, buffer.data(), &size, &last)) return false;
    const time_t t = time_t(first.capture_time);
    struct tm local {};
    if (!localtime_r(&t, &local)) return false;
    char out[80];
    // The line shows a two-digit year, month, day, local time and the length in whole seconds,
    // rounded to the nearest by way of tenths: 12500 ms is 125 tenths, plus 5 is 130, giving 13;
    // 12400 ms gives 12.
    std::snprintf(out, sizeof out, "%02d/%02d/%02d- %02d:%02d:%02d (%dsec)", (local.tm_year + 1900) % 100,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  int((last.time_ms / 100 + 5) / 10));
    *text = platform::text::utf8_to_utf16(out);
    return true;
}

int CMotionSetupDoc::RefreshVideoList(const fs::path& folder, int size_row) {
    // The player is closed and the choice cleared before anything else, since the old indexes mean
    // nothing in the new list. This holds even when the call then returns 0 for want of a folder.
    player_->Close();
    video_paths_.clear();
    video_texts_.clear();
    current_video_ = -1;
    const fs::path dir = folder.empty() ? video_folder_ : folder;
    if (dir.empty()) return 0;
    std::lock_guard g(list_lock_);
    // readdir's order is the file system's, as the list shows it.
    std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), closedir);
    // A folder that cannot be opened gives an empty list, not a failure.
    if (!d) return 1;
    while (const dirent* e = readdir(d.get())) {
        if (!has_qvf_extension(e->d_name)) continue;
        const fs::path path = dir / e->d_name;
        std::u16string text;
        if (!MakeListText(path, size_row, &text)) continue;
        // Paths and texts are parallel lists: the same index must name the same video in both, so
        // they grow and shrink together.
        video_paths_.push_back(path);
        video_texts_.push_back(std::move(text));
    }
    return 1;
}

int CMotionSetupDoc::GetVideoText(int index, std::u16string* out) {
    if (index < 0 || index >= video_count()) return 0;
    *out = video_texts_[size_t(index)];
    return 1;
}

int CMotionSetupDoc::OpenVideo(int index, int size_row) {
    if (index < 0 || index >= video_count()) return 0;
    player_->Close();
    if (!player_->Open(video_paths_[size_t(index)], size_row)) return 0;
    // Set before Show, which delivers the frame through OnPlayerFrame on this thread; a view
    // asking for the player's state from there would otherwise be told that no video is open.
    current_video_ = index;
    (void)player_->Show(0);
    return 1;
}

int CMotionSetupDoc::DeleteVideo(int index) {
    // Closed before the index is checked, so playback ends even when nothing is deleted.
    player_->Close();
    if (index < 0 || index >= video_count()) return 0;
    std::error_code ec;
    fs::remove(video_paths_[size_t(index)], ec);
    // Deleted only when the file is gone: the entry of one that stays is kept.
    if (fs::exists(video_paths_[size_t(index)], ec) || (ec && ec != std::errc::no_such_file_or_directory)) return 0;
    video_paths_.erase(video_paths_.begin() + index);
    video_texts_.erase(video_texts_.begin() + index);
    // Keeps the index on the same video after the entries move up: with 5 current, deleting 2
    // makes it 4, while deleting 5 leaves none chosen.
    if (current_video_ == index) current_video_ = -1;
    else if (current_video_ > index) --current_video_;
    return 1;
}

// While no video is chosen these five do not ask the player: the step reads as 1, the others
// return 0.
int CMotionSetupDoc::GetPlayerState() { return current_video_ == -1 ? 0 : player_->GetState(); }
int CMotionSetupDoc::GetPlayerStep() { return current_video_ == -1 ? 1 : player_->GetStep(); }
int CMotionSetupDoc::GetVideoFrameCount() { return current_video_ == -1 ? 0 : player_->GetFrameCount(); }
int CMotionSetupDoc::PlayVideo(int step) { return current_video_ == -1 ? 0 : player_->Play(step); }
int CMotionSetupDoc::ShowVideoFrame(int index) { return current_video_ == -1 ? 0 : player_->Show(index); }

// ---- setting client's events (its worker's thread) ----

void CMotionSetupDoc::OnSessionOpened() {
    if (connection_type_ == 4) {
        Relay([](CMotionSetupViewEventLisner& v) { v.OnSessionOpened(0); });
        return;
    }
    // The view hears of the session before the images are opened, so this notice precedes the
    // events of the viewer started here. A refused opening is reported as code -1, in the same way
    // as a failure told by the viewer itself.
    Relay([](CMotionSetupViewEventLisner& v) { v.OnSessionOpened(1); });
    if (!OpenImages()) OnViewerEvent(0, -1);
}

void CMotionSetupDoc::OnSettingError(int code) {
    Relay([code](CMotionSetupViewEventLisner& v) { v.OnSettingError(code); });
}

void CMotionSetupDoc::OnCameraValue(MS_KxsValue which, int32_t value) {
    Relay([&](CMotionSetupViewEventLisner& v) { v.OnCameraValue(view_code(which), value); });
}

int CMotionSetupDoc::OnPresetList(std::vector<CPresetData>& presets) {
    // The view gets the list itself and may change it in place. Without a view the list stays as
    // it is and the result is 0.
    return Relay([&](CMotionSetupViewEventLisner& v) { return v.OnPresetList(presets); });
}

void CMotionSetupDoc::OnSettingsLoaded(const CKxsData& data, bool first) {
    Relay([&](CMotionSetupViewEventLisner& v) { v.OnSettingsLoaded(data, first); });
}

void CMotionSetupDoc::OnSettingsSaved() {
    Relay([](CMotionSetupViewEventLisner& v) { v.OnSettingsSaved(); });
}

// ---- viewer's events (its workers' threads) ----

void CMotionSetupDoc::OnViewerEvent(int type, int code) {
    // Translates the viewer's event types into calls of the view; a type or code without a branch
    // here is dropped silently.
    switch (type) {
        case 0:
            if (code == 0) Relay([](CMotionSetupViewEventLisner& v) { v.OnViewerOpened(0); });
            else if (code == -1 || code == -2 || code == -3 || code == -7)
                Relay([code](CMotionSetupViewEventLisner& v) { v.OnViewerError(code); });
            break;
        case 2:
            if (code == 7) {
                // A new code 7 cancels a held code 8, so the view does not get the end of an
                // earlier switch after the start of this one.
                pending_event8_ = false;
                Relay([](CMotionSetupViewEventLisner& v) { v.OnCameraOperation(7, nullptr); });
            } else if (code == 8) {
                pending_event8_ = true;
            } else if (code == 14 || code == 15) {
                Relay([code](CMotionSetupViewEventLisner& v) { v.OnCameraStatus(code == 14 ? 1 : 0); });
            }
            break;
        case 3: Relay([code](CMotionSetupViewEventLisner& v) { v.OnControlRightChanged(code, 0); }); break;
        case 4:
            if (code == -4) Relay([](CMotionSetupViewEventLisner& v) { v.OnRecordingError(-4); });
            break;
        case 7: Relay([code](CMotionSetupViewEventLisner& v) { v.OnViewerError(code); }); break;
        default: break;
    }
}

void CMotionSetupDoc::OnIoStatus(int32_t value, int initial) {
    Relay([=](CMotionSetupViewEventLisner& v) { v.OnExternalIo(value, initial); });
}

int CMotionSetupDoc::OnLiveFrame(std::unique_ptr<CImgBuffer>& image) {
    // The view gets the image by reference and may take it over. The frame goes first, so the
    // notices below reach the view only after a picture has been offered to it.
    const int taken = Relay([&](CMotionSetupViewEventLisner& v) { return v.OnLiveFrame(image); });
    // Held back until a live frame: the switch's end, then the movement's end.
    if (pending_event8_.exchange(false)) Relay([](CMotionSetupViewEventLisner& v) { v.OnCameraOperation(8, nullptr); });
    // The exchange clears the flag as it reads it, so one held notice is delivered once. The
    // operation that came with code 5 was not kept, hence the null.
    if (pending_move_end_.exchange(false))
        Relay([](CMotionSetupViewEventLisner& v) { v.OnCameraOperation(5, nullptr); });
    return taken;
}

int CMotionSetupDoc::OnCameraOperation(int code, const CQVDataCamOpe* operation) {
    if (code == 5) {
        pending_move_end_ = true;
        return 0;
    }
    // Any other code cancels a held movement end, so that an old end does not arrive behind a
    // newer operation.
    pending_move_end_ = false;
    Relay([&](CMotionSetupViewEventLisner& v) { v.OnCameraOperation(code, operation); });
    return 0;
}

void CMotionSetupDoc::OnCommandFailed(int code) {
    Relay([code](CMotionSetupViewEventLisner& v) { v.OnMdStatusResult(code); });
}

void CMotionSetupDoc::OnCameraInfoDone(int result) {
    // The flag is taken and cleared in one step. Finding it already clear means that the load was
    // given up, for example by StopCommunication, and the view is told so whatever the result was.
    if (!load_pending_.exchange(false)) {
        OnSettingError(kKxsErrorLoadCancelled);
        return;
    }
    if (result != 0) {
        OnSettingError(kKxsErrorRead);
        return;
    }
    // The second step of LoadSettings. If the setting session has been closed meanwhile, nothing
    // more happens.
    if (auto c = Client()) (void)c->LoadSettings();
}

// ---- player (its thread, or the caller's for Show) ----

bool CMotionSetupDoc::OnPlayerFrame(int index, std::unique_ptr<QVPlayerFrame>& frame, uint32_t status) {
    // The frame is passed by reference, so the view may keep it; without a view the answer is
    // false.
    return Relay([&](CMotionSetupViewEventLisner& v) { return v.OnPlayerFrame(index, frame, status); });
}
