// The layout tree's modal dialogs on Qt Widgets: MN_LayoutFolderName asks for one name (of a
// folder or a layout); CMN_SaveLayout picks the folder (and for a layout the name) under which an
// item is stored, moved or copied. The rules come from layout_save_rules.h; the dialogs change
// the model in memory only (the caller saves the layout caches). Nested dialogs and message
// boxes go through the services, so the main view tracks them. UI thread only.
//
// CMN_SaveLayout's modes: save layout, save sequence, move, copy. The tree starts at the given
// root, else the whole tree for administrators and the personal folder for others; the buttons
// follow the rules; a double click on the selected folder is OK; "Create Folder" asks through
// MN_LayoutFolderName, which refuses an empty name with 612. The main view runs it through
// MainView::RunSaveLayoutDialog.
#pragma once

#include <QDialog>
#include <functional>
#include <string>
#include <string_view>

#include "nvr/viewer/layouts/layout_save_rules.h"

class Layout;
class LayoutBase;
class LayoutFolder;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

struct LayoutDialogServices : LayoutStoreServices {
    // Runs a nested dialog modally; its result (null: the dialog's own exec).
    std::function<int(QDialog& dialog)> run_modal;
    // The operator is an administrator (the whole tree, the shared folder first).
    bool administrator = false;
};

class MN_LayoutFolderName : public QDialog {
  public:
    // `name`: the name shown first; `folder`: the titles of a folder's name, else a layout's.
    MN_LayoutFolderName(QWidget* parent, std::u16string name, bool folder,
                        std::function<int(std::u16string_view, uint32_t)> message);
    std::u16string Name() const { return name_; }
    QLineEdit* NameEdit() const { return edit_; }
    QPushButton* OkButton() const { return ok_; }
    // An empty name is refused (string 612) and the dialog stays open.
    void accept() override;

  private:
    std::function<int(std::u16string_view, uint32_t)> message_;
    std::u16string name_;
    QLineEdit* edit_ = nullptr;
    QLabel* label_ = nullptr;
    QPushButton* ok_ = nullptr;
};

class CMN_SaveLayout : public QDialog {
  public:
    // `item`: what is stored (a fresh copy in the copy mode); `root`: the tree shown (null: the
    // whole tree for an administrator, else the personal folder); `source`: the item copied
    // (null: the item itself).
    CMN_SaveLayout(QWidget* parent, SaveLayoutMode mode, LayoutBase* item, LayoutDialogServices services,
                   LayoutFolder* root = nullptr, LayoutBase* source = nullptr);
    ~CMN_SaveLayout() override;

    // The stored item when it is a layout (after OK); null otherwise.
    Layout* ResultLayout() const { return result_; }
    QLineEdit* NameEdit() const { return edit_; }
    QTreeWidget* Tree() const { return tree_; }
    QPushButton* OkButton() const { return ok_; }
    QPushButton* CancelButton() const { return cancel_; }
    QPushButton* CreateFolderButton() const { return create_; }
    QLabel* TreeLabel() const { return tree_label_; }
    // The tree item showing `item`; null when the tree does not show it.
    QTreeWidgetItem* FindTreeItem(const LayoutBase* item) const;
    // Selects `item` in the tree (false when it is not shown).
    bool SelectItem(const LayoutBase* item);
    // "Create Folder": a name (starting "Untitled") for a new sub-folder of the selected one.
    void OnCreateFolder();
    // OK: stores the item; a refusal or a No keeps the dialog open.
    void accept() override;

  private:
    void Refill(const LayoutBase* select);
    void UpdateButtons();
    LayoutBase* SelectedItem() const;
    LayoutFolder* SelectedFolder() const;

    SaveLayoutMode mode_;
    int refilling_ = 0;
    LayoutBase* item_;
    Layout* result_ = nullptr;
    LayoutFolder* root_;
    LayoutBase* source_;
    LayoutFolder* source_folder_ = nullptr;
    LayoutDialogServices services_;
    QLabel* name_label_ = nullptr;
    QLineEdit* edit_ = nullptr;
    QLabel* tree_label_ = nullptr;
    QTreeWidget* tree_ = nullptr;
    QPushButton* create_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
};
