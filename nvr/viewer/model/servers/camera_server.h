// CameraServer: one camera server or network camera: its model type, live
// address (the HttpServer part: the viewer's own camera sessions), recording
// address (used by the storage server), login and cameras (owned, ordered
// by camera id). Each model type has a fixed capability record that the
// pages, the tiles' menus and the motion settings consult; capabilities are
// read through the current type at call time.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "nvr/lib/recording/document/document.h"  // NvrCamsvrType: the model type codes
#include "nvr/viewer/foundation/toolkit/owned_ptr_vector.h"
#include "nvr/viewer/model/iopoints/io_pointer.h"
#include "nvr/viewer/model/servers/http_server.h"

class Camera;
class StorageServer;

// Recording stream kinds ("JPEG Low", "JPEG Medium", "JPEG High", "MPEG-4").
enum StreamKind : int32_t { kStreamJpegLow = 1, kStreamJpegMedium = 2, kStreamJpegHigh = 3, kStreamMpeg4 = 16 };

struct CameraServerCaps {
    enum Kind : int32_t { kOneCamera = 1, kSeveralCameras = 2 };
    Kind kind;
    bool imageSelection;         // "Selection of receiving image" in the tile menu
    int32_t backlightLevels;     // 2, 4 or 7
    bool nightMode;              // "Night mode" in the tile menu
    bool irLight;                // "Enabled, IR light on"
    bool cameraMotion;           // detection may run on the camera server
    bool fiveLevelSensitivity;   // motion sensitivity as a level 0..4
    int32_t sensorInputs;
    int32_t motionAreas;
    int32_t outputs;             // external outputs: 3 on the maker's models, 1 on Sony and Axis
    int32_t streamKindCount;
    StreamKind streamKinds[4];

    std::span<const StreamKind> StreamKinds() const { return {streamKinds, size_t(streamKindCount)}; }
};

// The record of a type code; codes outside 0..15 answer the record of 0.
const CameraServerCaps& GetCameraServerCaps(int32_t type);

class CameraServer : public HttpServer {
  public:
    static constexpr uint16_t kClassId = 2172;
    static constexpr uint32_t kTypeMask = 0x3fffffff;
    static constexpr uint32_t kCameraNumberedBit = 0x80000000u;

    explicit CameraServer(int32_t type = NVR_CAMSVR_TYPE_UNKNOWN);
    // The recording address starts as the live one.
    CameraServer(std::u16string name, std::u16string host, int32_t type);
    // The HttpServer strings, then Assign.
    CameraServer(const CameraServer& other);
    explicit CameraServer(ObjInputStream& in);
    // Leaves its storage server first (so the owner's list and special
    // schedules forget it), then releases its cameras, last first.
    ~CameraServer() override;

    uint16_t classId() const override { return kClassId; }
    void write(ObjOutputStream& out) override;
    Pobject* read(ObjInputStream& in) override;

    using HttpServer::Assign;
    int32_t GetCameraCount() const { return int32_t(cameras_.size()); }
    virtual void ConnectEvents();
    virtual void DisconnectEvents();
    // Strings, type, flags and copies of the cameras; the owner becomes null.
    virtual void Assign(const CameraServer& other);
    void SetStorageServer(StorageServer* owner) { owner_ = owner; }
    StorageServer* GetStorageServer() const { return owner_; }
    // Nothing when listed; else inserted after every camera whose id is not
    // greater, and this server becomes its owner. Takes the camera over.
    virtual void AddCamera(Camera* camera);
    // Appends each (no ordering) and becomes its owner.
    virtual void AddCameras(std::span<Camera* const> cameras);
    const OwnedPtrVector<Camera>& GetCameras() const { return cameras_; }
    Camera* FindCameraById(int32_t cameraId) const;
    Camera* FindCameraByPointer(const IoPointer& pointer) const;
    // Takes the camera out and releases it (destroySelf); false when absent.
    virtual bool DeleteCamera(Camera* camera);
    virtual void DeleteAllCameras();
    void SetUser(std::u16string user) { user_ = std::move(user); }
    std::u16string GetUser() const { return user_; }
    void SetPassword(std::u16string password) { password_ = std::move(password); }
    std::u16string GetPassword() const { return password_; }
    void SetRecordingHost(std::u16string host) { recordingHost_ = std::move(host); }
    std::u16string GetRecordingHost() const { return recordingHost_; }
    void SetRecordingPort(std::u16string port) { recordingPort_ = std::move(port); }
    std::u16string GetRecordingPort() const { return recordingPort_; }
    void SetCameraNumbered(bool on) { cameraNumbered_ = on; }
    bool IsCameraNumbered() const { return cameraNumbered_; }
    // Inputs 0 and 1; others answer false and are not stored.
    bool IsSensorInverted(int32_t input) const;
    void SetSensorInverted(int32_t input, bool on);
    void SetExtraFlag(bool on) { extraFlag_ = on; }
    bool GetExtraFlag() const { return extraFlag_; }

    int32_t GetType() const { return type_; }
    void SetType(int32_t type) { type_ = type; }
    const CameraServerCaps& GetCaps() const { return GetCameraServerCaps(type_); }
    bool IsSingleCameraServer() const { return GetCaps().kind == CameraServerCaps::kOneCamera; }
    bool HasImageSelection() const { return GetCaps().imageSelection; }
    int32_t GetBacklightLevelCount() const { return GetCaps().backlightLevels; }
    bool SupportsNightMode() const { return GetCaps().nightMode; }
    bool HasIrLight() const { return GetCaps().irLight; }
    bool SupportsCameraMotionDetection() const { return GetCaps().cameraMotion; }
    bool HasFiveLevelSensitivity() const { return GetCaps().fiveLevelSensitivity; }
    int32_t GetSensorInputCount() const { return GetCaps().sensorInputs; }
    int32_t GetMotionAreaCount() const { return GetCaps().motionAreas; }
    int32_t GetOutputCount() const { return GetCaps().outputs; }
    // The motion detector's frame-quality flag for this model's pictures: the recording
    // engine's own test (nvrxml_camsvr_is_kx_r3_or_r6), so that a preview and the recording
    // count the same blocks.
    bool UsesFrameQualityClass() const { return nvrxml_camsvr_is_kx_r3_or_r6(uint32_t(type_)); }
    static int32_t GetSensitivityLevelCount() { return 5; }
    // -1: 0; below -1: 10; levels 0..4: 10, 30, 50, 70, 90; above 4: 90.
    static int32_t GetSensitivityPercent(int32_t level);
    int32_t GetStreamKindCount() const { return GetCaps().streamKindCount; }
    // -1: 0; below -1: the first kind; 16: 16; past the end: the last kind.
    int32_t GetStreamKind(int32_t index) const;
    // The index of the kind in the model's list, or -1.
    int32_t FindStreamKind(int32_t kind) const;

  private:
    int32_t type_ = NVR_CAMSVR_TYPE_UNKNOWN;
    StorageServer* owner_ = nullptr;  // not owned
    std::u16string user_;
    OwnedPtrVector<Camera> cameras_;
    std::u16string password_;
    std::u16string recordingHost_;
    std::u16string recordingPort_;
    bool extraFlag_ = false;  // streamed for type 15 only
    bool cameraNumbered_ = false;
    bool sensorInverted_[2] = {false, false};
};
