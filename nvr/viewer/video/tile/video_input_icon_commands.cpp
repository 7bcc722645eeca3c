// The video tile's commands: the context menu (built as data by BuildTileMenu from what the tile
// and its camera session know when it opens) and the commands chosen from it.
//
// MenuFacts feed the menu shown through the window (SaMenu, TrackPopupMenu) from the status icon,
// and the slate's own right-button menu through the icon overrides BuildContextMenu(SaMenu*, flag)
// (the full menu when the press came with Shift) and OnMenuCommand(SaSlateCore*, SaMenu*) (answers
// -1 after "Close Window": the tile is gone). Commands needing the right do nothing without it; the
// image choices go through SwitchImageChoice, so MPEG-4 passes the tile limit's question, then
// FitToStream (the position takes the choice and the camera is asked; the operator's choice wins
// over one posted earlier); the administration program or web page by camera type.
// VideoTileWindows: the control and audio windows (the control window told of the exposure
// compensation, outputs and viewer shade the menu changes), set by the main view.
#include <array>
#include <chrono>
#include <vector>

#include "nvr/viewer/camera/kxc_camera_class.h"
#include "nvr/viewer/camera/kxc_camera_object.h"
#include "nvr/viewer/foundation/nvr_camera_model.h"
#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "nvr/viewer/foundation/nvr_tool_helper.h"
#include "nvr/viewer/foundation/slate/slate_menu.h"
#include "nvr/viewer/foundation/slate/slate_core.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/servers/camera_server.h"
#include "nvr/viewer/video/tile/tile_external.h"
#include "nvr/viewer/video/tile/tile_host.h"
#include "nvr/viewer/video/tile/tile_snapshot.h"
#include "nvr/viewer/video/tile/tile_trigger.h"
#include "nvr/viewer/model/admin/admin_client.h"
#include "nvr/viewer/model/servers/storage_server.h"
#include "nvr/viewer/foundation/slate/sa_jpeg.h"
#include "nvr/viewer/video/decode/nvr_jpeg_frame_buffer.h"
#include "nvr/viewer/video/tile/video_input_icon.h"

namespace {

VideoTileWindows g_windows;

}  // namespace

void VideoInputIcon::SetWindows(const VideoTileWindows& windows) {
    g_windows = windows;
}

TileMenuFacts VideoInputIcon::MenuFacts(bool full) {
    TileMenuFacts f;
    f.connected = IsLiveConnected();
    f.held = IsControlHeld();
    f.can_pan_tilt = CanPanTilt();
    f.full = full;
    f.can_reset = CanResetCamera();
    f.control_window_shown = g_windows.control_shown && g_windows.control_shown(this);
    f.audio_window_shown = g_windows.audio_shown && g_windows.audio_shown(this);
    f.state = GetState();
    f.server_type = int32_t(server_type_);
    f.maker_type = IsKxModel();
    f.sony_dome = IsSonyDomeModel();
    f.axis = IsAxisModel();
    CameraServer* server = camera_ ? camera_->GetCameraServer() : nullptr;
    // The server model's capabilities decide the image choice, night mode and the IR light.
    f.image_choice_offered = server && server->HasImageSelection();
    f.image_choice = GetVideoSize();
    f.mpeg4_capable = IsMpeg4Capable();
    f.mpeg4_module = mpeg4_.IsLoaded();
    f.picture_present = frames_.HasPicture() || mpeg4_.HasPicture();
    if (TileHost* host = Host()) {
        f.layout_kind = host->LayoutKind(f.cell_width);
        (void)GetPresetNames(f.presets, host->UiLanguage());
    }
    if (server) f.backlight_levels = server->GetBacklightLevelCount();
    f.shade_level = BlcApplies() ? GetBlcLevel() : 0;
    if (KXC_CameraObject* session = GetSession()) {
        f.camera_type = int32_t(KXC_CameraTypeOfServer(session->record(), session->IsConnected()));
        f.backlight_level = session->GetBacklightLevel(camera_number_);
        if (f.connected) {
            f.night_mode = session->GetNightMode(camera_number_);
            f.ir_light_on = session->GetIrLight(camera_number_) == 1;
            int32_t count = 0;
            std::array<uint8_t, 3> states{};
            session->GetOutputStates(count, states);
            std::vector<std::u16string> names, japanese;
            session->GetOutputNames(names);
            session->GetOutputNames2(japanese);
            const uint32_t language = Host() ? Host()->UiLanguage() : 1033;
            if (language == 1041 && !japanese.empty()) names = japanese;
            for (int32_t i = 0; i < count; ++i) {
                f.outputs.push_back(size_t(i) < names.size() ? names[size_t(i)] : std::u16string());
                f.output_on.push_back(i < 3 && states[size_t(i)] != 0);
            }
        }
    }
    f.night_mode_supported = server && server->SupportsNightMode();
    f.ir_control = server && server->HasIrLight();
    f.admin_viewer_found = NVR_AdminViewerHelper(2, 0).IsToolFound();
    f.watchdesk_folder_known = !WatchDeskFolder().empty();
    return f;
}

std::u16string VideoInputIcon::WatchDeskFolder() {
    NvrRegistryKey key;
    std::u16string folder;
    if (!OpenMachineRegistryKey(kWatchDeskUninstallKey, key) || !ReadRegistryString(key, u"InstallLocation", folder))
        folder.clear();
    CloseRegistryKey(key);
    return folder;
}

void VideoInputIcon::BuildContextMenu(SaMenu& menu, bool full) {
    TileMenuFacts facts = MenuFacts(full);
    // A stored MPEG-4 choice the camera or the decoder cannot serve goes back to the default.
    if (facts.image_choice == NVR_IMAGE_CHOICE_MPEG4 && !(facts.mpeg4_capable && facts.mpeg4_module)) {
        SetVideoSize(NVR_IMAGE_CHOICE_DEFAULT);
        facts.image_choice = NVR_IMAGE_CHOICE_DEFAULT;
    }
    AppendTileMenuItems(menu, BuildTileMenu(facts));
}

int32_t VideoInputIcon::BuildContextMenu(SaMenu* menu, int32_t flag) {
    if (!menu) return 0;
    if (SaMenuContextMgr* mgr = menu->GetContextManager()) mgr->SelectContext(SA_DEFAULT_MENU_CONTEXT);
    BuildContextMenu(*menu, flag != 0);
    return menu->GetPlatformMenu().Entries().empty() ? 0 : 1;
}

int32_t VideoInputIcon::OnMenuCommand(SaSlateCore* slate, SaMenu* menu) {
    (void)slate;
    SaMenuContextMgr* mgr = menu ? menu->GetContextManager() : nullptr;
    if (!mgr) return 0;
    const int32_t id = mgr->ChosenValue(SA_DEFAULT_MENU_CONTEXT);
    if (id <= 0) return 0;
    // Closing removes (deletes) the tile: nothing of it may be touched afterwards.
    const bool closes = id == kCmdCloseWindow && GetSlate() != nullptr;
    OnMenuCommand(id);
    return closes ? -1 : 1;
}

void VideoInputIcon::OpenContextMenu(SaPoint p) {
    SaSlateCore* slate = GetSlate();
    WindowServices* window = slate ? slate->Services() : nullptr;
    if (!window) return;
    SaMenu menu(u"", nullptr, -1);
    BuildContextMenu(menu, true);
    const int32_t chosen = window->TrackPopupMenu(menu, window->ClientToScreen(ToDevicePoint(p)), false);
    if (chosen == 0) return;
    const int32_t id = menu.GetContextManager()->ValueOf(SA_DEFAULT_MENU_CONTEXT, chosen);
    if (id > 0) OnMenuCommand(id);
}

void VideoInputIcon::OnMenuCommand(int32_t id) {
    if (TileCommandNeedsControl(id) && !IsControlHeld()) return;
    KXC_CameraObject* session = GetSession();
    TileHost* host = Host();
    if (id == kCmdGetControl) {
        AskForControl([this] { return RequestControl(); });
    } else if (id == kCmdReleaseControl) {
        (void)ReleaseControl(true);
    } else if (id == kCmdCameraControl) {
        if (g_windows.toggle_control) g_windows.toggle_control(this);
    } else if (id == kCmdAudioPanel) {
        if (g_windows.toggle_audio) g_windows.toggle_audio(this);
    } else if (id == kCmdBringToFront) {
        if (host) host->BringTileToFront(this);
    } else if (id == kCmdCloseWindow) {
        if (SaSlateCore* slate = GetSlate()) slate->RemoveIcon(this);
    } else if (id >= kCmdSizeSmall && id <= kCmdSizeLarge) {
        const int32_t width = 160 << (id - kCmdSizeSmall);
        Resize(width, width * 3 / 4);
    } else if (id == kCmdSizeRaw) {
        int32_t width = frames_.GetPictureWidth();
        if (width == 0) width = mpeg4_.GetPictureWidth();
        if (width != 0) Resize(width, width * 3 / 4);
    } else if (id >= kCmdExposureFirst && id <= kCmdExposureLast) {
        const int32_t level = id - kCmdExposureFirst + 1;
        // The tile's camera number, as for the other camera commands: the command camera id is
        // 0 on a single-camera server, a number the session refuses.
        (void)SetBacklightLevel(camera_number_, level);
        if (session) (void)session->RefreshCameraStatus();
        if (g_windows.backlight_changed) g_windows.backlight_changed(this, level);
    } else if (id == kCmdNightOff || id == kCmdNightIrOff || id == kCmdNightIrOn) {
        if (session) {
            (void)session->SetNightMode(camera_number_, id == kCmdNightOff ? 0 : 1);
            (void)session->SetIrLight(camera_number_, id == kCmdNightIrOn ? 1 : 0);
        }
    } else if (id >= kCmdOutputFirst && id <= kCmdOutputLast) {
        const int32_t output = (id - kCmdOutputFirst) / 2 + 1;
        const uint8_t on = (id - kCmdOutputFirst) % 2 == 0 ? 1 : 0;
        if (session) (void)session->SetExternalOutput(output, on);
        if (g_windows.output_changed) g_windows.output_changed(this, output, on != 0);
    } else if (id >= kCmdShadeFirst && id <= kCmdShadeLast) {
        SetBlcLevel(id - kCmdShadeFirst);
        if (g_windows.shade_changed) g_windows.shade_changed(this, id - kCmdShadeFirst);
    } else if (id >= kCmdPresetFirst && id <= kCmdPresetLast) {
        const int32_t n = id - kCmdPresetFirst;
        GoToPreset(n, true);
        int32_t pan = 0, tilt = 0, zoom = 0;
        uint8_t backlight = 0;
        if (GetPreset(n, pan, tilt, zoom, backlight) && g_windows.backlight_changed)
            g_windows.backlight_changed(this, backlight ? 6 : 4);
    } else if (id >= kCmdImageSmall && id <= kCmdImageDefault) {
        (void)SwitchImageChoice(id - kCmdImageSmall + 1);
    } else if (id == kCmdImageMpeg4) {
        // Without MPEG-4 from the camera or without the decoder: the camera's default image.
        // A session already streaming MPEG-4 needs nothing; otherwise the switch asks the
        // operator beyond the MPEG-4 tile limit.
        if (!IsMpeg4Capable() || !mpeg4_.IsLoaded())
            (void)SwitchImageChoice(NVR_IMAGE_CHOICE_DEFAULT);
        else if (!session || session->GetStreamCodec() != NVR_IMAGE_CHOICE_MPEG4)
            (void)SwitchImageChoice(NVR_IMAGE_CHOICE_MPEG4);
    } else if (id == kCmdCameraReset) {
        if (session) (void)session->ResetCamera(camera_number_);
    } else if (id == kCmdAdminViewer) {
        OpenCameraAdministration();
    }
}

bool VideoInputIcon::AskCameraForImageChoice(int32_t choice) {
    // A session that ended (a stream the camera refused, broke or ended takes a tile's session
    // with it: it does not try again) is connected anew; the connection asks the camera for the
    // position's choice.
    if (GetConnectionState() == kNotConnected) {
        ConnectCamera();
        return GetSession() != nullptr;
    }
    KXC_CameraObject* session = GetSession();
    if (session) (void)session->ChangeImageSize(choice);
    return session != nullptr;
}

void VideoInputIcon::Resize(int32_t width, int32_t height) {
    // The size change reports itself (OnPlacementChanged), which updates the placement.
    SetSize(width, height, true);
}

void VideoInputIcon::OpenCameraAdministration() {
    KXC_CameraObject* session = GetSession();
    CameraServer* server = camera_ ? camera_->GetCameraServer() : nullptr;
    if (!session || !server) return;
    const int32_t type = int32_t(KXC_CameraTypeOfServer(session->record(), session->IsConnected()));
    const std::u16string host = session->GetHostName(), port = server->GetPort();
    TileLaunchers& launch = TileLaunch();
    if (type >= 7 && type <= 10) {
        // That server takes no priorities: the session's priority goes to 0 while the page
        // opens, then 25. The page is in the desktop user's language.
        session->SetPriority(0);
        if (launch.open_url) (void)launch.open_url(SonyWebPageUrl(host, port, WebPageUiLanguage()));
        session->SetPriority(25);
    } else if (type == 13 || type == 14) {
        if (launch.open_url) (void)launch.open_url(AxisWebPageUrl(host, port));
    } else if (type == 15) {
        if (launch.open_url) (void)launch.open_url(CameraRootPageUrl(host, port));
    } else if (type == 11) {
        const std::u16string folder = WatchDeskFolder();
        if (!folder.empty() && launch.start_program)
            (void)launch.start_program(WatchDeskCommand(folder, host, port, server->GetUser(), server->GetPassword(),
                                                        IsAudioCameraType(uint32_t(server->GetType()))));
    } else {
        const NVR_AdminViewerHelper viewer(2, 0);
        if (!viewer.IsToolFound() || !launch.start_program) return;
        std::u16string video, control;
        session->GetServerPorts(video, control);
        (void)launch.start_program(AdminViewerCommand(viewer.GetToolPath(), host, video, control, port,
                                                      server->GetUser(), server->GetPassword()));
    }
}

std::vector<uint8_t> VideoInputIcon::CaptureSnapshot() {
    bool mpeg4Picture = false, live = true;
    {
        std::lock_guard lock(lock_);
        live = playMode_.load() == kPmLive;
        mpeg4Picture = live ? live_mpeg4_ : recorded_mpeg4_;
    }
    std::vector<uint8_t> bgr;
    int32_t width = 0, height = 0, stride = 0;
    int64_t pictureMs = 0;  // a recorded picture's own time
    if (mpeg4Picture) {
        // A recorded picture is taken with its time: the decode thread replaces both under the
        // tile lock.
        std::unique_lock lock(lock_, std::defer_lock);
        if (!live) lock.lock();
        if (!mpeg4_.CopyPicture(bgr, width, height)) return {};
        if (!live) pictureMs = picture_time_ * 1000 + picture_ms_;
        stride = width * 3;
    } else {
        // The recorded road stores a picture (as pending until it is drawn) and sets the picture
        // time under the tile lock: the newest picture and that time are read together under it.
        std::shared_ptr<SaJpeg> shown;
        if (live) {
            shown = frames_.LatestPicture();
        } else {
            std::lock_guard lock(lock_);
            shown = frames_.LatestPicture();
            pictureMs = picture_time_ * 1000 + picture_ms_;
        }
        if (!shown) return {};
        // A copy of the bytes decoded on its own: the shown picture keeps its reduced decode.
        SaJpeg full(*shown);
        if (!full.ReadHeader() || full.JpegWidth() <= 0 || !full.Decode(full.JpegWidth(), 0, false)) return {};
        const uint8_t* bits = nullptr;
        if (!full.GetDecodedImage(&bits, &width, &height) || width <= 0 || height <= 0) return {};
        stride = int32_t(BmpRowBytes(width, 24));
        bgr.assign(bits, bits + size_t(stride) * size_t(height));
    }
    const nvr_ClientSettings* settings = GetClientSettings();
    TileHost* host = Host();
    if (host && settings && settings->SuperimposeTime.load() != 0) {
        // A recorded picture carries its own time; a live one the time of the command.
        const int64_t timeMs = live ? std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count()
                                    : pictureMs;
        if (timeMs > 0)
            (void)StampSnapshot(*host, host->SnapshotTimeText(timeMs), host->UiLanguage(), bgr.data(), stride,
                                width, height);
    }
    return RenderBmp(bgr.data(), stride, width, height);
}

int32_t VideoInputIcon::SaveSnapshotTo(const std::string& path) {
    const std::vector<uint8_t> file = CaptureSnapshot();
    if (file.empty()) return 0;
    return WriteWholeFile(path, file) ? 1 : 0;
}

int32_t VideoInputIcon::SaveSnapshot() {
    // The picture of the moment of the command, whatever arrives while the dialog is open.
    const std::vector<uint8_t> file = CaptureSnapshot();
    if (file.empty()) return 0;
    TileHost* host = Host();
    std::string path;
    if (!host || !host->AskSnapshotFileName(path) || path.empty()) return 1;
    return WriteWholeFile(path, file) ? 1 : 0;
}

struct VideoInputIcon::TriggerContext {
    std::shared_ptr<TriggerLink> link;
    Admin_Request* request = nullptr;
    std::u16string camera;  // the names of the failure text, read on the UI thread
    std::u16string server;
};

bool VideoInputIcon::CanRecordAudio() {
    CameraServer* cameraServer = camera_ ? camera_->GetCameraServer() : nullptr;
    StorageServer* storage = cameraServer ? cameraServer->GetStorageServer() : nullptr;
    if (!storage || storage->GetVersion() < 200 || !IsAudioCameraType(uint32_t(cameraServer->GetType()))) return false;
    KXC_CameraObject* session = GetSession();
    if (!session || !IsLiveConnected()) return false;
    int32_t audio = 0, unused = 0;
    session->GetAudioInfo(audio, unused);
    return audio != 0;
}

void VideoInputIcon::TriggerRecording(bool withAudio) {
    CameraServer* cameraServer = camera_ ? camera_->GetCameraServer() : nullptr;
    StorageServer* storage = cameraServer ? cameraServer->GetStorageServer() : nullptr;
    if (!storage) return;
    Admin_Connect* connection = Admin_Mgr::am_GetInstance()->am_GetConnection(storage);
    if (!connection) return;
    // The tile keeps one reference to the connection it last used, so that its queue lives on.
    if (trigger_connection_) Admin_Mgr::am_GetInstance()->am_Release(trigger_connection_);
    trigger_connection_ = connection;
    if (!trigger_link_) {
        trigger_link_ = std::make_shared<TriggerLink>();
        trigger_link_->tile = this;
    }
    NvrDocumentPtr doc = MakeTriggerDocument(camera_->GetStorageId(), withAudio && CanRecordAudio());
    if (!doc) return;
    auto context = std::make_unique<TriggerContext>();
    context->link = trigger_link_;
    bool defaultLanguage = true;
    if (TileHost* host = Host()) context->camera = host->CameraDisplayName(camera_, defaultLanguage);
    if (context->camera.empty()) context->camera = camera_->GetName();
    context->server = storage->GetName();
    auto request = std::make_unique<Admin_Request>("RE_Trigger.fcgi", "", connection, doc.release());
    context->request = request.get();
    request->SetCallback(&VideoInputIcon::TriggerDone, context.get(), nullptr);
    if (!connection->ac_Queue(request.get())) return;
    // The completion frees both.
    request.release();
    context.release();
}

int VideoInputIcon::TriggerDone(Admin_Connect*, void* context1, void*, int32_t kind, int32_t detail, NvrDocument*) {
    std::unique_ptr<TriggerContext> context(static_cast<TriggerContext*>(context1));
    std::unique_ptr<Admin_Request> request(context->request);
    const int32_t flags = TriggerFlagsOfKind(kind);
    std::lock_guard hold(context->link->lock);
    if (VideoInputIcon* tile = context->link->tile) tile->OnTriggerDone(flags, detail, context->camera, context->server);
    return 0;
}

void VideoInputIcon::OnTriggerDone(int32_t flags, int32_t code, const std::u16string& camera,
                                   const std::u16string& server) {
    if (flags & kTriggerRunning) return;
    TileHost* host = Host();
    if (flags == 0) {
        // The session's mark is armed before the tile shows the trigger as sent: whoever sees the
        // tile's mark finds the session armed. Off the UI thread: the session is pinned for the call.
        {
            Pin session(*this, true);
            if (session) session->ArmEventMark(camera_number_ > 0 ? camera_number_ : 1);
        }
        {
            std::lock_guard lock(lock_);
            trigger_mark_ = kMarkTriggerSent;
        }
        if (host) host->InvalidateTile(this);
        return;
    }
    {
        std::lock_guard lock(lock_);
        trigger_error_texts_.push_back(TriggerFailureText(camera, server, flags, code));
    }
    if (host) host->PostTileTimer(TriggerErrorMessageId());
}
