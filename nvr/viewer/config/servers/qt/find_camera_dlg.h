// CCFG_PS_CS_FindCameraDlg: "Search Results". A LAN search runs while the dialog is open; each
// answering camera server is listed once, sorted by camera name and address, and marked
// "Registered" when a placed camera of the working copy is on it. "Add Camera Server..." hands the
// selected one to the document, which runs the add dialog preset with it. The search's name
// threads only post (1025) a copy of their packet; the list is the UI thread's. Close shows the
// "Please wait..." box (574) while a thread of its own ends the search (its threads are joined);
// the box goes and the dialog ends when that thread posts that the search has ended, so the
// window keeps painting meanwhile.
#pragma once

#include <QDialog>
#include <memory>
#include <thread>

#include "nvr/viewer/camera/kxc_search_camera.h"
#include "nvr/viewer/config/servers/found_camera_servers.h"
#include "platform/ui/ui_services.h"

class CFG_CameraServerDialogOwner;
class ConfigSystem;
class QPushButton;
class QTreeWidget;
class nvr_WaitConnectionCloseDlg;

inline constexpr uint32_t kCFG_SearchResultMessage = 1025;
// Posted by the thread that ended the search.
inline constexpr uint32_t kCFG_SearchEndedMessage = 1027;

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
    // The "Please wait..." box while the search ends after Close (null otherwise).
    nvr_WaitConnectionCloseDlg* WaitBox() const { return wait_.get(); }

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
    bool ending_ = false;  // Close was chosen
    std::thread stopper_;  // ends the search after Close
    std::unique_ptr<nvr_WaitConnectionCloseDlg> wait_;
    bool started_ = false;
    CFG_FoundCameraServers found_;
    QTreeWidget* list_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* close_ = nullptr;
};
