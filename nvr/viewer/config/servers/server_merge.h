// The storage servers' replies taken into the configuration: a CAMSVR document (camera
// servers and cameras, from camsvrdetails or a save reply) merged into the working
// configuration and, where camera servers or cameras come or go, into the viewer's model
// (saved and uploaded when it changed); a GENERAL record (name, drives, version) and the
// camera states of a cameradetails reply applied to a storage server. UI thread only.
#pragma once

#include <string>

#include "nvr/lib/recording/document/document.h"

class Camera;
class CameraServer;
class ConfigSystem;
class StorageServer;
class CCFG_PS_CS_SC_ZoneServerDoc;

// What a merge needs beyond the two configurations and the document.
class CFG_MergeHost {
  public:
    virtual ~CFG_MergeHost() = default;
    // The viewer's model configuration (null without a model).
    virtual ConfigSystem* Model() = 0;
    virtual void RefreshCameraThumbnail(const StorageServer& server, Camera& camera) = 0;
    virtual bool IsModelChanged() const = 0;
    virtual void SetModelChanged(bool changed) = 0;
    // The model saved and uploaded; false with `refused` when the master's copy is newer.
    virtual bool SaveModel(bool& refused) = 0;
    // 3329 with 663 and lparam 1 to the view (shown once).
    virtual void ReportModelNewer() = 0;
    // The master storage server's name as the application holds it, and a new one (the main
    // frame's title follows).
    virtual std::u16string MasterName() const = 0;
    virtual void SetMasterName(const std::u16string& name) = 0;
    // The detail view: a camera server's rows out, the selected camera server, its list and
    // header reloaded, a storage server's rows and header refreshed, the server list's entry.
    virtual void RemoveServerRows(CameraServer* server) = 0;
    virtual CameraServer* SelectedCameraServer() const = 0;
    virtual void ReloadDetailView() = 0;
    virtual void CameraStatesChanged(StorageServer* server) = 0;
};

// 1 when applied; 0 (nothing changed) when the working configuration has no zone. `replace`:
// camera servers the storage server no longer reports leave (camsvrdetails).
int CFG_MergeCameraServers(ConfigSystem& working, CCFG_PS_CS_SC_ZoneServerDoc& doc, CFG_MergeHost& host,
                           StorageServer& server, const NvrDocument& reply, bool replace);
// Name (and the master's name for a loopback server), drives and version.
void CFG_ApplyGeneral(CFG_MergeHost& host, StorageServer& server, const NvrGeneral& general);
// Each CAMERA's type text and recording state to the camera with its storage id.
void CFG_ApplyCameraStates(CFG_MergeHost& host, StorageServer& server, const NvrDocument& reply);
