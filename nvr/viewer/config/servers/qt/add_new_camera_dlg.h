// CCFG_PS_CS_AddNewCameraDlg: "Add Camera Server" / "Edit Camera Server". The administrator types
// the live address and login and presses Connect: a session to the camera server tells the
// model, the multiplexing, the cameras present and their names, the working server is filled
// from it and a page per camera shows (CCFG_PS_CS_ANC_CamDetailsPage in a child sheet). OK checks
// everything again and hands the document a filled camera server (TakeResult). The session's
// callbacks only post (5120, 5121); everything else runs on the UI thread.
#pragma once

#include <QDialog>
#include <array>
#include <memory>

#include "nvr/viewer/config/servers/add_camera_server_model.h"

class CCFG_PS_CS_ANC_CamDetailsPage;
class CFG_CameraServerConnection;
class CFG_CameraServerDialogOwner;
class KXC_CameraMgr;
class Location;
class NVR_PropertySheet;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class Zone;

class CCFG_PS_CS_AddNewCameraDlg : public QDialog {
  public:
    // `config`: the working copy; `language`: the user interface's; `manager`: the session
    // manager (null: the process-wide one).
    CCFG_PS_CS_AddNewCameraDlg(QWidget* parent, ConfigSystem& config, uint32_t language,
                               CFG_CameraServerDialogOwner* owner, KXC_CameraMgr* manager = nullptr);
    ~CCFG_PS_CS_AddNewCameraDlg() override;

    // Set up before the run: from the document's state (Begin), or through the model's
    // BeginAdd / BeginEdit and SetLocationAndZone.
    void Begin(const CFG_CameraServerDialogState& state);
    AddCameraServerModel& Model() { return model_; }
    // The location and zone every page starts with.
    void SetLocationAndZone(Location* location, Zone* zone);
    // After OK: the filled server, its storage server and the zones by camera, into `state`.
    void TakeResult(CFG_CameraServerDialogState& state);

    // Controls, by their ids.
    QLineEdit* HostEdit() const { return host_; }
    QLineEdit* PortEdit() const { return port_; }
    QLineEdit* NameEdit() const { return name_; }
    QLineEdit* UserEdit() const { return user_; }
    QLineEdit* PasswordEdit() const { return password_; }
    QPushButton* ConnectButton() const { return connect_; }
    QComboBox* StorageServerList() const { return storageList_; }
    QCheckBox* RecordingStreamCheck() const { return recordingStream_; }
    QCheckBox* SecondInputCheck() const { return input2_; }
    QPushButton* OkButton() const { return ok_; }
    NVR_PropertySheet* Sheet() const { return sheet_.get(); }
    CCFG_PS_CS_ANC_CamDetailsPage* Page(int32_t camera) const { return pages_[size_t(camera - 1)].get(); }
    QWidget* SheetFrame() const { return frame_; }

    void accept() override;

  protected:
    void showEvent(QShowEvent* event) override;
    void customEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void done(int result) override;

  private:
    void OnInitDialog();
    // The sheet over frame 1010 (CFG_PlaceCameraSheet).
    void PlaceSheet();
    void OnConnect();
    void OnConnectionState(int32_t status, int32_t reason);
    void OnStorageServerChanged(int index);
    void RebuildCameraPages();
    void RefreshPages();
    void RefuseAtConnect(uint32_t message);
    void StopSession();
    void ShowBox(uint32_t id, uint32_t type);
    std::array<CFG_CameraPageValues, kCFG_MaxCameraPages> PageValues();

    ConfigSystem& config_;
    uint32_t language_;
    CFG_CameraServerDialogOwner* owner_;
    KXC_CameraMgr* manager_;
    AddCameraServerModel model_;
    Location* location_ = nullptr;
    Zone* zone_ = nullptr;
    bool initialised_ = false;
    std::unique_ptr<CFG_CameraServerConnection> connection_;
    std::array<std::unique_ptr<CCFG_PS_CS_ANC_CamDetailsPage>, kCFG_MaxCameraPages> pages_;
    std::unique_ptr<NVR_PropertySheet> sheet_;

    QLineEdit* host_ = nullptr;
    QLineEdit* port_ = nullptr;
    QLineEdit* name_ = nullptr;
    QLineEdit* user_ = nullptr;
    QLineEdit* password_ = nullptr;
    QPushButton* connect_ = nullptr;
    QComboBox* storageList_ = nullptr;
    QLineEdit* recordingHost_ = nullptr;
    QLineEdit* recordingPort_ = nullptr;
    QCheckBox* recordingStream_ = nullptr;
    QCheckBox* input1_ = nullptr;
    QCheckBox* input2_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QWidget* frame_ = nullptr;
};
