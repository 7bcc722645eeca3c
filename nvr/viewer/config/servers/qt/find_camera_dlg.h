// CCFG_PS_CS_FindCameraDlg: "Search Results". A LAN search runs while the dialog is open; each
// answering camera server is listed once, sorted by camera name and address, and marked
// "Registered" when a placed camera of the working copy is on it. "Add Camera Server..." hands the
// selected one to the document, which runs the add dialog preset with it. The search's name
// threads only post (1025) a copy of their packet; the list is the UI thread's. Close ends the
// search (its threads are joined) before the dialog ends.
#pragma once

#include <QDialog>
#include <memory>

#include "nvr/viewer/camera/kxc_search_camera.h"
#include "nvr/viewer/config/servers/found_camera_servers.h"
#include "platform/ui/ui_services.h"

class CFG_CameraServerDialogOwner;
class ConfigSystem;
class QPushButton;
class QTreeWidget;

inline constexpr uint32_t kCFG_SearchResultMessage = 1025;

class CCFG_PS_CS_FindCameraDlg : public QDialog {
  public:
    // The search goes where `network` says (the real LAN unless a test puts loopback in).
    CCFG_PS_CS_FindCameraDlg(QWidget* parent, ConfigSystem& config, uint32_t language,
                             CFG_CameraServerDialogOwner* owner, kxc_SearchNetwork network = {});
    ~CCFG_PS_CS_FindCameraDlg() override;

    // The search's result callback (a name thread): posts a copy to the dialog; 1.
    int OnSearchResult(ResponsePacket* packet);

    QTreeWidget* List() const { return list_; }
    QPushButton* AddButton() const { return add_; }
    QPushButton* CloseButton() const { return close_; }
    const CFG_FoundCameraServers& Found() const { return found_; }
    // True while the search runs.
    bool IsSearching() const { return search_ != nullptr; }

    void reject() override;

  protected:
    void showEvent(QShowEvent* event) override;
    void customEvent(QEvent* event) override;

  private:
    void OnResult(const ResponsePacket& packet);
    void OnAddCameraServer();
    void ShowRow(size_t row, bool inserted);

    ConfigSystem& config_;
    CFG_CameraServerDialogOwner* owner_;
    platform::ui::WindowHandle handle_ = nullptr;
    std::unique_ptr<CSearchCamera> search_;
    bool started_ = false;
    CFG_FoundCameraServers found_;
    QTreeWidget* list_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* close_ = nullptr;
};
