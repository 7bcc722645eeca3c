// The add camera server dialog's decisions (see add_camera_server_model.h).
#include "nvr/viewer/config/servers/add_camera_server_model.h"

#include <algorithm>
#include <mutex>

#include "nvr/viewer/camera/kxc_camera_class.h"
#include "nvr/viewer/camera/kxc_camera_object.h"
#include "nvr/viewer/config/view/config_strings.h"
#include "nvr/viewer/model/areas/area.h"
#include "nvr/viewer/model/config/config_system.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/servers/server_stats.h"
#include "nvr/viewer/model/servers/storage_server.h"
#include "nvr/viewer/shell/master_server_list.h"
#include "platform/text/ascii.h"

namespace {

// Keeps a working copy of one camera server while a dialog adds or edits it, and answers the
// dialog's questions without touching any control. Begin, or BeginAdd and BeginEdit directly, fill
// the copy; the checks return 0 or a message id and change nothing. A connected session is first
// read into plain facts, which are then applied to the copy. CheckDuplicate and RemovedCameras
// judge the copy as it stands, so typed values must be stored before them, and TakeResult comes
// last because it moves the copy out. The configuration, storage server and edited original are
// referenced, not owned, and must outlive the model.
constexpr uint32_t kJapanese = 1041;

bool EqualNoCase(const std::u16string& a, const std::u16string& b) {
    return platform::text::ascii_iequal(std::u16string_view(a), std::u16string_view(b));
}

// Sony types 7..10 report no camera name: the head model stands in.
bool IsSonyType(int32_t type) {
    return type >= 7 && type <= 10;
}

// The limit counts UTF-16 units; shorter names pass through unchanged.
std::u16string CutName(std::u16string name) {
    if (name.size() > kCFG_CameraNameLimit) name.resize(kCFG_CameraNameLimit);
    return name;
}

}  // namespace

CFG_SessionFacts CFG_ReadSessionFacts(KXC_CameraObject& session) {
    CFG_SessionFacts f;
    f.multiplexed = session.IsMultiplexed();
    f.mask = session.GetCameraMask();
    f.serverName = session.GetDisplayName();
    {
        KXC_CameraServerInfo& r = session.record();
        // The lock covers the type lookup alone and is released at the end of this block, before
        // the per-camera getters run.
        std::lock_guard lock(r.lock);
        f.type = int32_t(KXC_CameraTypeOfServer(r, r.connection_state == 1));
    }
    // All four numbers are read whatever the mask says; ApplySessionToServer picks the present
    // ones by mask.
    for (int32_t n = 1; n <= kCFG_MaxCameraPages; ++n) {
        const size_t i = size_t(n - 1);
        f.names[i] = session.GetCameraDisplayName(n);
        f.japaneseNames[i] = session.GetCameraDisplayName2(n);
        // Each language falls back to its own record name, so a missing Japanese name is not
        // replaced by the default one here.
        if (f.names[i].empty()) f.names[i] = session.GetCameraRecordName(n);
        if (f.japaneseNames[i].empty()) f.japaneseNames[i] = session.GetCameraRecordName2(n);
        f.headModels[i] = session.GetHeadModelName(n);
    }
    return f;
}

// The working server exists from the start, with an unknown type, so the other methods use server_
// without a null test.
AddCameraServerModel::AddCameraServerModel(ConfigSystem& config, uint32_t language)
    : config_(config),
      language_(language),
      server_(std::make_unique<CameraServer>(NVR_CAMSVR_TYPE_UNKNOWN)) {}

// Leaves edited_ and initialCameras_ alone: on a fresh model the dialog is then in add mode and
// RemovedCameras has nothing to report.
void AddCameraServerModel::BeginAdd(const std::u16string& host, const std::u16string& port,
                                    const std::u16string& name, StorageServer* storage) {
    server_->SetHost(host);
    server_->SetPort(port.empty() ? u"80" : port);
    server_->SetName(name);
    storage_ = storage;
    initialStorageHost_ = storage != nullptr ? storage->GetHost() : std::u16string();
}

void AddCameraServerModel::Begin(const CFG_CameraServerDialogState& state) {
    if (state.edited != nullptr) {
        // A selected camera of 0 or less becomes -1, meaning that no tab is opened by preference.
        BeginEdit(*state.edited, state.storage, state.selected_camera > 0 ? state.selected_camera : -1);
        // Comes after BeginEdit on purpose: the initial camera ids stay those of the edited
        // server. If that one had cameras 1 and 2 and the copy has just 1, RemovedCameras reports
        // 2.
        if (state.copy) server_->Assign(*state.copy);
    } else if (state.copy) {
        BeginAdd(state.copy->GetHost(), state.copy->GetPort(), state.copy->GetName(), state.storage);
    } else {
        BeginAdd(u"", u"80", u"", state.storage);
    }
}

void AddCameraServerModel::BeginEdit(const CameraServer& edited, StorageServer* storage,
                                     int32_t firstCameraId) {
    server_->Assign(edited);
    // Kept as a pointer for two later uses: CheckDuplicate skips this very object, and
    // SecondInputShown reads its input count before a connection.
    edited_ = &edited;
    storage_ = storage;
    firstCameraId_ = firstCameraId;
    initialStorageHost_ = storage != nullptr ? storage->GetHost() : std::u16string();
    // Without a storage server nothing was recorded, so no ids are noted and none can be reported
    // as removed. The ids are added to the set without clearing it, so set up a model once.
    if (storage != nullptr)
        for (const Camera* c : server_->GetCameras()) initialCameras_.insert(c->GetCameraId());
}

void AddCameraServerModel::SelectStorageServer(int32_t listIndex) {
    const auto& list = config_.GetStorageServers();
    // The list is offset by one for the "Do not record" entry: index 1 is list[0], while 0,
    // negative and too large values select none.
    storage_ = listIndex >= 1 && size_t(listIndex) <= list.size() ? list[size_t(listIndex - 1)] : nullptr;
}

// Inverse of SelectStorageServer, by pointer; a storage server that is not in the working copy's
// list also gives 0.
int32_t AddCameraServerModel::StorageServerListIndex() const {
    const auto& list = config_.GetStorageServers();
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i] == storage_) return int32_t(i + 1);
    return 0;
}

bool AddCameraServerModel::RecordingStreamEnabled() const {
    return server_->GetType() > 14 && storage_ != nullptr;
}

bool AddCameraServerModel::SecondInputShown(bool connected) const {
    const CameraServer* model = connected ? server_.get() : edited_;
    return model != nullptr && model->GetSensorInputCount() > 1;
}

// The host is tested first, so when both are bad the host message is the one returned.
uint32_t AddCameraServerModel::CheckLiveAddress(const std::u16string& host, const std::u16string& port) {
    if (!nvr_IsValidHostName(host)) return IDS_CFG_LIVE_HOST_INVALID;
    if (!nvr_IsValidPort(port)) return IDS_CFG_LIVE_PORT_INVALID;
    return 0;
}

uint32_t AddCameraServerModel::CheckRecordingAddress(const std::u16string& host, const std::u16string& port) {
    if (!nvr_IsValidHostName(host)) return IDS_CFG_RECORDING_HOST_INVALID;
    if (!nvr_IsValidPort(port)) return IDS_CFG_RECORDING_PORT_INVALID;
    return 0;
}

uint32_t AddCameraServerModel::CheckCredentials(const std::u16string& user, const std::u16string& password) {
    return user.empty() || password.empty() ? IDS_CFG_CANNOT_CONNECT : 0;
}

// Each type has a minimum storage server version: 130 for type 11, 140 for 13 and 14, 200 for 15.
// Version 135 thus accepts type 11 but refuses 13. Other types pass, as does having no storage
// server.
uint32_t AddCameraServerModel::VersionGateAtConnect(const StorageServer* storage, int32_t type) {
    if (storage == nullptr) return 0;
    const int32_t v = storage->GetVersion();
    if ((v < 130 && type == 11) || (v < 140 && (type == 13 || type == 14)) || (v < 200 && type == 15))
        return IDS_CFG_VERSION_UNSUPPORTED;
    return 0;
}

// Takes the storage server as a parameter because SelectStorageServer can change the choice after
// a connection was made; a pass at Connect says nothing about the new one.
uint32_t AddCameraServerModel::VersionGateAtOk(const StorageServer* storage, int32_t type) {
    if (storage == nullptr) return 0;
    const int32_t v = storage->GetVersion();
    if ((v < 130 && (type == 11 || type == 15)) || (v < 140 && (type == 13 || type == 14)) ||
        (v < 200 && type == 15))
        return IDS_CFG_VERSION_UNSUPPORTED;
    return 0;
}

// Must run before ApplySessionToServer, which overwrites the type and would make the two equal. A
// server without cameras accepts any type.
uint32_t AddCameraServerModel::CheckModelMatch(int32_t type) const {
    return server_->GetCameraCount() > 0 && server_->GetType() != type ? IDS_CFG_MODEL_DIFFERS : 0;
}

// The reason counts for status 2 alone. Any status not listed, 1 included, is reported as a failed
// connection, so do not call this for a session that is still in progress.
uint32_t AddCameraServerModel::ConnectionStatusMessage(int32_t status, int32_t reason) {
    switch (status) {
        case 0:
            return 0;
        case 2:
            return reason == 2 ? IDS_CFG_CANNOT_CONNECT_SETTINGS : IDS_CFG_CANNOT_CONNECT;
        case 3:
            return IDS_CFG_CONNECTION_LOST;
        default:
            return IDS_CFG_CONNECT_FAILED;
    }
}

// Host and port are filled separately, so a typed recording host with an empty port keeps the host
// and takes the live port. The live address must be set beforehand.
void AddCameraServerModel::FillRecordingAddress() {
    if (server_->GetRecordingHost().empty()) server_->SetRecordingHost(server_->GetHost());
    if (server_->GetRecordingPort().empty()) server_->SetRecordingPort(server_->GetPort());
}

void AddCameraServerModel::ApplySessionToServer(const CFG_SessionFacts& facts) {
    server_->SetCameraNumbered(facts.multiplexed);
    server_->SetType(facts.type);
    server_->SetName(facts.serverName);
    uint32_t mask = facts.mask;
    bool first = false;
    // The mask shifts along with n, so its lowest bit is the current camera. Multiplexed with mask
    // 0101 in binary, cameras 1 and 3 are kept or created and 2 and 4 deleted; not multiplexed
    // with 0110, camera 2 stays and 3 goes, because first is then set.
    for (int32_t n = 1; n <= kCFG_MaxCameraPages; ++n, mask >>= 1) {
        Camera* camera = server_->FindCameraById(n);
        if ((mask & 1u) != 0 && !first) {
            if (camera == nullptr) {
                camera = new Camera();
                camera->SetCameraId(n);
                server_->AddCamera(camera);
                // A new camera alone gets the primary drive; one that was already there keeps the
                // drive it was configured with.
                if (camera->GetDriveLetter() == 0 && storage_ != nullptr)
                    if (const SS_DriveStats* primary = storage_->GetPrimaryDrive())
                        camera->SetDriveLetter(primary->GetDriveLetter());
            }
            const size_t i = size_t(n - 1);
            camera->SetName(facts.names[i]);
            camera->SetJapaneseName(facts.japaneseNames[i]);
            camera->SetModelName(facts.headModels[i]);
            if (!facts.multiplexed) first = true;
        } else if (camera != nullptr) {
            // Reached both for cameras missing from the mask and for those after the first of a
            // non-multiplexed server. A mask of 0 therefore empties the server.
            server_->DeleteCamera(camera);
        }
    }
    // Cameras numbered outside 1..4 (a damaged record) name no page: they go too.
    std::vector<Camera*> stray;
    // Strays are collected first and deleted afterwards, so that the loop does not walk a list
    // while it is being changed.
    for (Camera* c : server_->GetCameras())
        if (c->GetCameraId() < 1 || c->GetCameraId() > kCFG_MaxCameraPages) stray.push_back(c);
    for (Camera* c : stray) server_->DeleteCamera(c);
}

std::u16string AddCameraServerModel::DisplayName() const {
    if (!server_->GetName().empty()) return server_->GetName();
    // A camera found here settles the result, without a further fallback to the host; the host is
    // used when firstCameraId_ matches no camera.
    if (server_->IsSingleCameraServer())
        if (const Camera* c = server_->FindCameraById(firstCameraId_)) {
            std::u16string name;
            GetCameraDisplayName(language_, *c, name);
            return name;
        }
    return server_->GetHost();
}

std::vector<CFG_CameraPagePlan> AddCameraServerModel::PagePlan() const {
    std::vector<CFG_CameraPagePlan> plan;
    std::vector<const Camera*> cameras;
    for (const Camera* c : server_->GetCameras())
        if (c->GetCameraId() >= 1 && c->GetCameraId() <= kCFG_MaxCameraPages) cameras.push_back(c);
    // The dialog gets a page even before any camera is known; StoreDialogValues later creates the
    // matching camera 1.
    if (cameras.empty()) {
        plan.push_back({1, CFG_String(IDS_CFG_CAMERA_SETTINGS), u"", false});
        return plan;
    }
    for (const Camera* c : cameras) {
        CFG_CameraPagePlan page;
        page.camera = c->GetCameraId();
        page.caption = cameras.size() == 1 ? CFG_String(IDS_CFG_CAMERA_SETTINGS)
                                           : CFG_StringWithNumber(IDS_CFG_CAM_N, page.camera);
        PickNameByLanguage(language_, c->GetName(), c->GetJapaneseName(), page.name);
        if (page.name.empty() && IsSonyType(server_->GetType())) page.name = c->GetModelName();
        // Cut after the head model fallback, so the limit holds for model names as well.
        page.name = CutName(page.name);
        page.activate = firstCameraId_ >= 1 && page.camera == firstCameraId_;
        plan.push_back(std::move(page));
    }
    return plan;
}

Zone* AddCameraServerModel::ZoneOfCamera(int32_t camera) const {
    const Camera* c = server_->FindCameraById(camera);
    if (c == nullptr) return nullptr;
    Location* location = nullptr;
    Zone* zone = nullptr;
    // The search goes by c->GetPointer(), not by c, which is the working server's own camera
    // object.
    return config_.FindZoneOf(c->GetPointer(), location, zone) ? zone : nullptr;
}

uint32_t AddCameraServerModel::CheckDuplicate(
    const std::function<bool(const CameraServer*)>& isPendingDelete) const {
    std::vector<const CameraServer*> candidates;
    if (storage_ != nullptr) {
        for (const CameraServer* s : storage_->GetCameraServers()) candidates.push_back(s);
    } else {
        for (const CameraServer* s : config_.GetCameraServers()) candidates.push_back(s);
    }
    for (const CameraServer* s : candidates) {
        // An unchanged address would otherwise make the edited server a duplicate of itself.
        if (s == edited_) continue;
        // Ports are compared as text, so "80" and "080" count as different. Either address pair
        // matching is enough for a duplicate, and the first match decides the message.
        const bool live = EqualNoCase(s->GetHost(), server_->GetHost()) && s->GetPort() == server_->GetPort();
        const bool recording = EqualNoCase(s->GetRecordingHost(), server_->GetRecordingHost()) &&
                               s->GetRecordingPort() == server_->GetRecordingPort();
        if (!live && !recording) continue;
        if (storage_ == nullptr) return IDS_CFG_DUPLICATE_UNRECORDED;
        // The callback may be empty, and calling an empty std::function throws, hence the test
        // before the call.
        return isPendingDelete && isPendingDelete(s) ? IDS_CFG_DUPLICATE_PENDING_DELETE
                                                     : IDS_CFG_DUPLICATE_RECORDED;
    }
    return 0;
}

std::set<int32_t> AddCameraServerModel::RemovedCameras() const {
    std::set<int32_t> current;
    // With no storage server the current set stays empty, so every initial camera counts as
    // removed. Otherwise initial 1, 2, 3 against current 1, 3 gives 2.
    if (storage_ != nullptr)
        for (const Camera* c : server_->GetCameras()) current.insert(c->GetCameraId());
    std::set<int32_t> removed;
    for (int32_t id : initialCameras_)
        if (current.count(id) == 0) removed.insert(id);
    // Same cameras, but on a storage server with another host: the former one loses them all.
    // Hosts differing just in letter case count as the same.
    if (removed.empty() && !initialCameras_.empty() && storage_ != nullptr &&
        !EqualNoCase(storage_->GetHost(), initialStorageHost_))
        return initialCameras_;
    return removed;
}

void AddCameraServerModel::StoreDialogValues(const std::u16string& host, const std::u16string& port,
                                             const std::u16string& user, const std::u16string& password,
                                             const std::u16string& displayName,
                                             const std::u16string& recordingHost,
                                             const std::u16string& recordingPort, bool input1Inverted,
                                             bool input2Inverted, bool recordingStream) {
    server_->SetHost(host);
    server_->SetPort(port);
    server_->SetUser(user);
    server_->SetPassword(password);  // as typed: the document writer marks one it cannot encode
    server_->SetName(displayName.empty() ? host : displayName);
    server_->SetRecordingHost(recordingHost);
    server_->SetRecordingPort(recordingPort);
    server_->SetSensorInverted(0, input1Inverted);
    server_->SetSensorInverted(1, input2Inverted);
    server_->SetExtraFlag(recordingStream);
    // Follows SetName because the new camera takes over the server's name, which is the host when
    // no display name was typed.
    if (server_->GetCameraCount() == 0)
        server_->AddCamera(new Camera(server_->GetName(), u"", 1, server_.get()));
}

bool AddCameraServerModel::ApplyPageValues(
    const std::array<CFG_CameraPageValues, kCFG_MaxCameraPages>& pages) {
    const SS_DriveStats* system = storage_ != nullptr ? storage_->GetSystemDrive() : nullptr;
    bool usesSystem = false;
    for (Camera* c : server_->GetCameras()) {
        const int32_t n = c->GetCameraId();
        // The number indexes the pages array, so one outside 1 to 4 would read past it.
        if (n < 1 || n > kCFG_MaxCameraPages) continue;
        const CFG_CameraPageValues& page = pages[size_t(n - 1)];
        if (!page.thumbnail.empty()) c->GetThumbnail().SetJpeg(page.thumbnail.data(), page.thumbnail.size());
        // Written even when 0, unlike an empty thumbnail or name, which leave the camera's own
        // value in place.
        c->SetDriveLetter(page.drive);
        if (system != nullptr && page.drive != 0 && page.drive == system->GetDriveLetter()) usesSystem = true;
        if (!page.name.empty()) {
            // Just the name in the user interface's language is replaced; the other language keeps
            // what the session or the edited server gave.
            if (language_ == kJapanese) {
                c->SetJapaneseName(page.name);
            } else {
                c->SetName(page.name);
            }
        }
    }
    return usesSystem;
}

void AddCameraServerModel::TakeResult(const std::array<CFG_CameraPageValues, kCFG_MaxCameraPages>& pages,
                                      CFG_CameraServerDialogState& state) {
    state.zones.clear();
    for (const Camera* c : server_->GetCameras()) {
        const int32_t n = c->GetCameraId();
        // An out-of-range number still adds a null entry, so zones stays parallel to the server's
        // camera list.
        state.zones.push_back(n >= 1 && n <= kCFG_MaxCameraPages ? pages[size_t(n - 1)].zone : nullptr);
    }
    state.storage = storage_;
    state.copy = std::move(server_);
    // The move leaves server_ null; a fresh server keeps Server() valid, but the filled one now
    // belongs to the state.
    server_ = std::make_unique<CameraServer>(NVR_CAMSVR_TYPE_UNKNOWN);
}

std::u16string CFG_JoinCameraNames(const std::vector<std::u16string>& names) {
    std::u16string joined;
    for (const std::u16string& n : names) {
        // Tests the text so far, not the position, so empty names at the front bring no separator.
        if (!joined.empty()) joined += CFG_String(IDS_CFG_NAME_SEPARATOR);
        joined += n;
    }
    return joined;
}

char CFG_ChooseDrive(char current, const StorageServer* storage) {
    if (storage == nullptr) return current;
    const auto& drives = storage->GetDriveStats();
    for (const SS_DriveStats* d : drives)
        if (current != 0 && d->GetDriveLetter() == current) return current;
    // Guards the drives[0] access at the end. A current letter of 0 means unset and matches no
    // drive above.
    if (drives.empty()) return 0;
    if (const SS_DriveStats* primary = storage->GetPrimaryDrive()) return primary->GetDriveLetter();
    return drives[0]->GetDriveLetter();
}

// A frame at 10, 20 of 300 by 200 puts the sheet at 3, 13 with 314 by 214, and a page is 300 - 2 *
// 3 = 294 wide. Negative sizes count as 0, which leaves a sheet of 14 by 14, just the margins.
CFG_CameraSheetPlace CFG_PlaceCameraSheet(int32_t frameX, int32_t frameY, int32_t frameWidth,
                                          int32_t frameHeight) {
    CFG_CameraSheetPlace p;
    frameWidth = std::max(frameWidth, 0);
    frameHeight = std::max(frameHeight, 0);
    p.margin = kCFG_SheetMargin;
    p.x = frameX - kCFG_SheetMargin;
    p.y = frameY - kCFG_SheetMargin;
    p.tabWidth = frameWidth;
    p.tabHeight = frameHeight;
    p.width = frameWidth + 2 * kCFG_SheetMargin;
    p.height = frameHeight + 2 * kCFG_SheetMargin;
    p.pageWidth = std::max(frameWidth - 2 * (kCFG_EdgeWidth + kCFG_BorderWidth), 0);
    return p;
}
