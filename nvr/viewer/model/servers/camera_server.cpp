// Camera servers: capability table, cameras and stream form.
#include "nvr/viewer/model/servers/camera_server.h"

#include "nvr/viewer/foundation/objectstore/object_stream.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/servers/storage_server.h"

namespace {

constexpr bool N = false;
constexpr bool Y = true;
constexpr auto ONE = CameraServerCaps::kOneCamera;
constexpr auto SEVERAL = CameraServerCaps::kSeveralCameras;
// Supplies two initializers at once, the kind count and the array, and so fills the last two
// fields of a row. The array's fourth slot stays zero, but StreamKinds() spans only the counted 3.
#define JPEG_KINDS 3, {kStreamJpegLow, kStreamJpegMedium, kStreamJpegHigh}

// kind, image selection, backlight levels, night mode, IR light, camera-side
// motion, five-level sensitivity, sensor inputs, motion areas, external outputs, stream kinds
constexpr CameraServerCaps kCaps[kNvrCamsvrTypes] = {
    /* unknown    */ {ONE, N, 4, Y, N, Y, N, 2, 3, 3, JPEG_KINDS},
    /* KX-R1      */ {ONE, N, 2, N, N, N, N, 1, 1, 3, JPEG_KINDS},
    /* KXP2       */ {SEVERAL, N, 2, N, N, N, N, 2, 2, 3, JPEG_KINDS},
    /* KXP5       */ {SEVERAL, N, 2, Y, Y, Y, N, 2, 2, 3, JPEG_KINDS},
    /* KX-R5      */ {ONE, Y, 4, Y, Y, Y, N, 2, 3, 3, JPEG_KINDS},
    /* KX-R5F     */ {ONE, Y, 4, Y, N, Y, N, 2, 3, 3, JPEG_KINDS},
    /* KX-R5FSi   */ {ONE, Y, 4, Y, N, Y, N, 2, 3, 3, JPEG_KINDS},
    /* SNC-DF40N  */ {ONE, N, 2, N, N, N, N, 1, 1, 1, JPEG_KINDS},
    /* SNC-DF70N  */ {ONE, N, 2, N, N, N, N, 1, 1, 1, JPEG_KINDS},
    /* SNC-P5     */ {ONE, N, 2, N, N, N, N, 2, 1, 1, JPEG_KINDS},
    /* SNC-DF40P  */ {ONE, N, 2, N, N, N, N, 1, 1, 1, JPEG_KINDS},
    /* KX-R3      */ {ONE, N, 4, Y, N, N, Y, 2, 1, 3, JPEG_KINDS},
    /* KXP1       */ {SEVERAL, N, 2, N, N, N, N, 2, 2, 3, JPEG_KINDS},
    /* AXIS 241Q  */ {SEVERAL, N, 2, N, N, N, N, 2, 1, 1, JPEG_KINDS},
    /* AXIS 241QA */ {SEVERAL, N, 2, N, N, N, N, 2, 1, 1, JPEG_KINDS},
    /* KX-R6      */
    {ONE, Y, 7, Y, N, Y, Y, 2, 2, 3, 4, {kStreamJpegLow, kStreamJpegMedium, kStreamJpegHigh, kStreamMpeg4}},
};
#undef JPEG_KINDS

}  // namespace

// The type code is the row index, so the rows of kCaps must stay in the order of the codes. The
// range check comes before the table access: -1 or 16 gets row 0.
const CameraServerCaps& GetCameraServerCaps(int32_t type) {
    const bool known = type >= 0 && type < static_cast<int32_t>(kNvrCamsvrTypes);
    return kCaps[known ? type : int32_t{NVR_CAMSVR_TYPE_UNKNOWN}];
}

CameraServer::CameraServer(int32_t type) : type_(type) {}

CameraServer::CameraServer(ObjInputStream& in) : HttpServer(in) {}

CameraServer::CameraServer(std::u16string name, std::u16string host, int32_t type)
    : HttpServer(std::move(name), std::move(host)), type_(type) {
    // Read through the getters because the host parameter has already been moved from. The port
    // copied is the default "80". A later SetHost or SetPort does not reach the recording address.
    recordingHost_ = GetHost();
    recordingPort_ = GetPort();
}

// The camera list owns its elements, so the cameras are cloned through Assign instead of copying
// the pointers.
CameraServer::CameraServer(const CameraServer& other) : HttpServer(other) { Assign(other); }

// The owner is told while the cameras still exist. A server without an owner skips that step.
CameraServer::~CameraServer() {
    if (owner_) owner_->RemoveCameraServer(this);
    cameras_.Clear();
}

// read() must take the fields in exactly this order. The type goes before the cameras and the
// extra flag because its value decides whether the flag is in the stream at all.
void CameraServer::write(ObjOutputStream& out) {
    HttpServer::write(out);
    out << static_cast<Pobject*>(owner_);
    out.writeWideString(user_);
    out.writeWideString(password_);
    out.writeWideString(recordingHost_);
    out.writeWideString(recordingPort_);
    // The type shares its word with the numbering flag in bit 31: type 15 with numbered cameras is
    // written as 0x8000000F.
    out << (uint32_t(type_) | (cameraNumbered_ ? kCameraNumberedBit : 0u));
    out << (uint32_t(sensorInverted_[0]) | uint32_t(sensorInverted_[1]) << 1);
    WritePobjectVector(out, cameras_);
    if (type_ == NVR_CAMSVR_TYPE_KX_R6) out << extraFlag_;
}

Pobject* CameraServer::read(ObjInputStream& in) {
    HttpServer::read(in);
    // The owner named in the stream is not trusted: the storage server
    // whose list holds this server sets itself as the owner.
    in.readObject();
    owner_ = nullptr;
    user_ = in.readWideString();
    password_ = in.readWideString();
    recordingHost_ = in.readWideString();
    recordingPort_ = in.readWideString();
    uint32_t typeWord = 0;
    in >> typeWord;
    type_ = int32_t(typeWord & kTypeMask);
    cameraNumbered_ = (typeWord & kCameraNumberedBit) != 0;
    // Streams below version 2 have no sensor word. Reading one anyway would shift everything after
    // it; without it the two flags keep their values. A word of 2 means that only input 1 is
    // inverted.
    if (in.version() >= 2) {
        uint32_t sensors = 0;
        in >> sensors;
        sensorInverted_[0] = (sensors & 1) != 0;
        sensorInverted_[1] = (sensors & 2) != 0;
    }
    ReadPobjectVector(in, cameras_);
    // The back pointers are set here because the list is filled directly, without AddCamera.
    for (Camera* camera : cameras_) camera->SetCameraServer(this);
    if (type_ == NVR_CAMSVR_TYPE_KX_R6) in >> extraFlag_;
    return this;
}

void CameraServer::ConnectEvents() {
    for (Camera* camera : cameras_) camera->ConnectEvents();
}

void CameraServer::DisconnectEvents() {
    for (Camera* camera : cameras_) camera->DisconnectEvents();
}

void CameraServer::Assign(const CameraServer& other) {
    // Without this test, DeleteAllCameras below would destroy the very cameras that are to be
    // copied.
    if (&other == this) return;
    HttpServer::Assign(other);
    owner_ = nullptr;
    DeleteAllCameras();
    user_ = other.user_;
    password_ = other.password_;
    recordingHost_ = other.recordingHost_;
    recordingPort_ = other.recordingPort_;
    extraFlag_ = other.extraFlag_;
    cameraNumbered_ = other.cameraNumbered_;
    sensorInverted_[0] = other.sensorInverted_[0];
    sensorInverted_[1] = other.sensorInverted_[1];
    type_ = other.type_;
    // Each copy is handed over to this server, and AddCamera sorts it in by id and sets its back
    // pointer.
    for (const Camera* camera : other.cameras_) AddCamera(new Camera(*camera));
}

void CameraServer::AddCamera(Camera* camera) {
    if (!camera || cameras_.IndexOf(camera) >= 0) return;
    size_t at = 0;
    while (at < cameras_.size() && cameras_[at]->GetCameraId() <= camera->GetCameraId()) ++at;
    // With ids 1, 3, 3 in the list, a new 2 goes to index 1 and a new 3 to index 3, so equal ids
    // keep their order of arrival. The search stops at the first greater id and thus relies on a
    // sorted list.
    cameras_.Insert(at, camera);
    camera->SetCameraServer(this);
}

// The order by id holds afterwards only if the caller passes the cameras sorted and they belong
// behind those already listed.
void CameraServer::AddCameras(std::span<Camera* const> cameras) {
    for (Camera* camera : cameras) {
        if (!camera) continue;
        cameras_.Add(camera);
        camera->SetCameraServer(this);
    }
}

Camera* CameraServer::FindCameraById(int32_t cameraId) const {
    for (Camera* camera : cameras_)
        if (camera->GetCameraId() == cameraId) return camera;
    return nullptr;
}

Camera* CameraServer::FindCameraByPointer(const IoPointer& pointer) const {
    for (Camera* camera : cameras_)
        if (camera->GetPointer().Equals(pointer)) return camera;
    return nullptr;
}

bool CameraServer::DeleteCamera(Camera* camera) {
    // A camera that is not in this list is left untouched, since only listed cameras are owned
    // here.
    if (!cameras_.Remove(camera)) return false;
    camera->destroySelf();
    return true;
}

void CameraServer::DeleteAllCameras() { cameras_.Clear(); }

bool CameraServer::IsSensorInverted(int32_t input) const {
    return (input == 0 || input == 1) && sensorInverted_[input];
}

void CameraServer::SetSensorInverted(int32_t input, bool on) {
    if (input == 0 || input == 1) sensorInverted_[input] = on;
}

// Five levels in steps of 20 from 10 percent: level 2 gives 10 + 20 * 2 = 50. The value -1 has to
// be tested before the clamp for lower levels, which would turn it into 10.
int32_t CameraServer::GetSensitivityPercent(int32_t level) {
    if (level == -1) return 0;
    if (level < -1) return 10;
    if (level > 4) return 90;
    return 10 + 20 * level;
}

int32_t CameraServer::GetStreamKind(int32_t index) const {
    const std::span<const StreamKind> kinds = GetCaps().StreamKinds();
    if (index == -1) return 0;
    // Here 16 is the kind itself, not a position, and is answered for every model. It must be
    // caught before the clamp below, which would give 3 on a model with three JPEG kinds. Index 3
    // gives 16 on the KX-R6 and 3 on the others.
    if (index == kStreamMpeg4) return kStreamMpeg4;
    if (index < -1) return kinds.front();
    if (size_t(index) >= kinds.size()) return kinds.back();
    return kinds[size_t(index)];
}

// The reverse of GetStreamKind for listed kinds: 16 is found at index 3 on the KX-R6 and gives -1
// on a model with JPEG kinds only.
int32_t CameraServer::FindStreamKind(int32_t kind) const {
    const std::span<const StreamKind> kinds = GetCaps().StreamKinds();
    for (size_t i = 0; i < kinds.size(); ++i)
        if (kinds[i] == kind) return int32_t(i);
    return -1;
}
