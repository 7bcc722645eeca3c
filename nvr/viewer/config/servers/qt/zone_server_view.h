// CCFG_PS_CS_SC_ZoneServerView: the Camera Summary page's left pane: a tab sheet with the
// storage-server page (only with storage servers: the list and its two buttons, which stay
// disabled) and the location and zone page (the tree with "Add Location" and "Add Zone").
// Selecting tells the document; Delete deletes through it; a double click on a location or
// zone without children edits it. The tree follows the working configuration item by item, so
// a renamed location keeps its item, expansion and selection.
//
// Keys: Tab on the tab bar posts 1280 to the view, which gives the focus to the detail view's
// "Find Camera Servers" (the next pane of the splitter); Down on the tab bar moves the focus
// into the page as Tab would; Enter anywhere in the pane is first offered to the owner page
// (`page_keys`). Commands go to the active tab page first, then the view's own, then up to the
// owner (`route_up`); a counter keeps the routing from re-entering itself. UI thread only.
#pragma once

#include <QWidget>
#include <functional>

#include "platform/ui/command_router.h"

class CCFG_PS_CS_SC_ZoneServerDoc;
class QListWidget;
class QPushButton;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;
class StorageServer;

inline constexpr int IDC_CFG_SERVER_LIST = 1100;
inline constexpr int IDC_CFG_ADD_STORAGE_SERVER = 1095;
inline constexpr int IDC_CFG_EDIT_STORAGE_SERVER = 1098;
inline constexpr int IDC_CFG_LOCATION_TREE = 1340;
inline constexpr int IDC_CFG_ADD_LOCATION = 1343;
inline constexpr int IDC_CFG_ADD_ZONE = 1344;
// Posted within the Camera Summary page: the focus handed on (wparam: the sender's handle).
inline constexpr uint32_t CFGM_FOCUSNEXT = 1280;
// The Delete command (the Edit menu's Clear).
inline constexpr int32_t ID_CFG_EDIT_CLEAR = 57632;

class CCFG_PS_CS_SC_ZoneServerView : public QWidget {
  public:
    CCFG_PS_CS_SC_ZoneServerView(CCFG_PS_CS_SC_ZoneServerDoc& doc, bool uses_storage_server,
                                 QWidget* parent = nullptr);

    // 0 the storage-server page, 1 the location and zone page (0 is the location page when
    // there is no storage-server page).
    int GetActivePageIndex() const;
    void SetActivePage(int index);
    bool IsLocationPageActive() const;
    void SelectServerListItem(int index);
    void ClearServerListSelection();
    // One item's text, or (null) the whole list filled again.
    void UpdateServerListItem(StorageServer* server);
    void ClearServerList();
    void ClearLocationTree();
    // The tree synchronised with the working configuration (items kept where they match).
    void RefreshLocationTree();
    QListWidget* ServerList() const { return servers_; }
    QTreeWidget* LocationTree() const { return tree_; }
    QTabWidget* Tabs() const { return tabs_; }
    // The focus to the sheet's tab bar unless it has it.
    void FocusSheetTabs();
    // A command offered to the active tab page, then the view, then `route_up`; false when
    // none ran it (or the routing is already under way).
    bool RouteCommand(int32_t command);
    platform::ui::CommandState CommandState(int32_t command) const;
    // Told when the selection changed the document's selection (the detail view follows).
    std::function<void()> on_selection;
    // The owner page's key handling, offered Enter first: true when it took the key.
    std::function<bool(int key)> page_keys;
    // Where a command nobody in the pane ran goes on (the owner page).
    std::function<bool(int32_t command)> route_up;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void customEvent(QEvent* event) override;

  private:
    void OnServerSelected();
    void OnTreeSelected();
    void OnTreeDoubleClicked(QTreeWidgetItem* item);
    void SelectTreeItemOf(void* object);
    void DeleteSelectedStorageServer();
    // The storage-server page's buttons (never enabled: storage servers come from the master).
    void OnAddStorageServer();
    void OnEditStorageServer();
    void DeleteSelectedArea();
    void FocusIntoPage();
    const platform::ui::CommandRouter& ActivePageCommands() const;

    CCFG_PS_CS_SC_ZoneServerDoc& doc_;
    QTabWidget* tabs_;
    QWidget* server_page_ = nullptr;
    QListWidget* servers_ = nullptr;
    QTreeWidget* tree_;
    platform::ui::CommandRouter server_commands_;
    platform::ui::CommandRouter location_commands_;
    platform::ui::CommandRouter own_commands_;
    int routing_ = 0;
};
