// CCFG_PS_CS_SC_ZoneServerView: the Camera Summary page's left pane: a tab sheet with the
// storage-server page (only with storage servers: the list and its two buttons, which stay
// disabled) and the location and zone page (the tree with "Add Location" and "Add Zone").
// Selecting tells the document; Delete deletes through it; a double click on a location or
// zone without children edits it. The tree follows the working configuration item by item, so
// a renamed location keeps its item, expansion and selection. UI thread only.
#pragma once

#include <QWidget>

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
    // Told when the selection changed the document's selection (the detail view follows).
    std::function<void()> on_selection;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void OnServerSelected();
    void OnTreeSelected();
    void OnTreeDoubleClicked(QTreeWidgetItem* item);

    CCFG_PS_CS_SC_ZoneServerDoc& doc_;
    QTabWidget* tabs_;
    QWidget* server_page_ = nullptr;
    QListWidget* servers_ = nullptr;
    QTreeWidget* tree_;
};
