// CCFG_PS_CS_SC_ZoneServerDetailView: the Camera Summary page's right pane: for the left
// pane's selection (storage server, location, zone, all) the camera servers and their placed
// cameras with their recording state (nine columns; the status of a recording camera in red,
// cameras outside the selected location or zone in grey), and the buttons to find, add, edit
// and remove camera servers. A camera row of a multi-camera server shows its five leading
// spaces under the camera server's type image.
//
// Keys: Tab in the list posts 1280 to `owner` (the page, which hands the focus on); "Add Camera
// Server" first posts it 1025 with 0 (the page's default button cleared);
// Enter in the list is first offered to the owner page (`page_keys`). Commands: Delete
// (57632) removes the selected camera server. UI thread only.
#pragma once

#include <QWidget>
#include <functional>

#include "platform/ui/command_router.h"
#include "platform/ui/ui_services.h"

class CFG_FlatIconButton;
class Camera;
class CameraServer;
class CCFG_PS_CS_SC_ZoneServerDoc;
class QLabel;
class QTreeWidget;
class QTreeWidgetItem;
class StorageServer;

inline constexpr int IDC_CFG_CS_LIST = 1087;
inline constexpr int IDC_CFG_CS_FIND = 1345;
inline constexpr int IDC_CFG_CS_ADD = 1346;
inline constexpr int IDC_CFG_CS_EDIT = 1341;
inline constexpr int IDC_CFG_CS_REMOVE = 1342;
// Posted to the owner page: its default button becomes the control id in wparam (0: none).
inline constexpr uint32_t CFGM_SETDEFAULTBUTTON = 1025;
inline const QColor kCFG_RecordingColour{255, 0, 0};
inline const QColor kCFG_OutsideColour{128, 128, 128};

class CCFG_PS_CS_SC_ZoneServerDetailView : public QWidget {
  public:
    CCFG_PS_CS_SC_ZoneServerDetailView(CCFG_PS_CS_SC_ZoneServerDoc& doc, QWidget* parent = nullptr);

    // `location_page`: the left pane shows its location/zone page (column 1 names the
    // storage server).
    void SetLocationPage(bool location_page) { location_page_ = location_page; }
    void UpdateHeader();
    void RebuildList();
    // Texts of the rows shown refreshed; camera servers new in the selection added.
    void UpdateRows(StorageServer* server);
    void RemoveServerRows(CameraServer* server);
    CameraServer* GetSelectedCameraServer() const;
    Camera* GetSelectedCamera() const;
    QTreeWidget* List() const { return list_; }
    // The camera server whose type image stands over the list row's leading spaces, else null.
    CameraServer* TypeImageServer(const QTreeWidgetItem* item) const;
    bool RouteCommand(int32_t command) { return commands_.execute(command); }
    platform::ui::CommandState CommandState(int32_t command) const { return commands_.state(command); }
    // The owner page's window: where 1280 and 1025 go.
    platform::ui::WindowHandle owner = nullptr;
    // The owner page's key handling, offered Enter first: true when it took the key.
    std::function<bool(int key)> page_keys;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void AddServerRows(CameraServer* server);
    void FillRow(QTreeWidgetItem* item, Camera* camera, CameraServer* server);
    bool InSelection(const Camera* camera) const;
    bool ServerListed(const CameraServer* server) const;
    std::vector<CameraServer*> ServersOfSelection() const;
    void OnSelectionChanged();
    void OnRemove();

    CCFG_PS_CS_SC_ZoneServerDoc& doc_;
    bool location_page_ = false;
    QLabel* labels_[4];
    QTreeWidget* list_;
    CFG_FlatIconButton* find_;
    CFG_FlatIconButton* add_;
    CFG_FlatIconButton* edit_;
    CFG_FlatIconButton* remove_;
    platform::ui::CommandRouter commands_;
};
