// CMN_OrganizeLayouts: "Organize Layouts & Layout Sequences", the modal dialog that lists the
// layout tree (the whole tree for an administrator, the personal folder for anyone else) and
// creates folders, renames, reorders, moves, copies and deletes its items. The rules come from
// layout_organize_rules.h and layout_save_rules.h; the model changes in memory only (the slate
// saves the layout caches afterwards). Nested dialogs and boxes go through the services. UI
// thread only.
#pragma once

#include <QDialog>
#include <functional>

#include "nvr/viewer/layouts/qt/layout_save_dialog.h"

class LayoutBase;
class LayoutFolder;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

struct OrganizeDialogServices : LayoutDialogServices {
    // The slate's model layout and its displayer's object (null: none).
    std::function<const LayoutBase*()> model_layout;
    std::function<const LayoutBase*()> displayed;
    // An item was renamed (the slate's header shows names).
    std::function<void()> renamed;
};

class CMN_OrganizeLayouts : public QDialog {
  public:
    CMN_OrganizeLayouts(QWidget* parent, OrganizeDialogServices services);

    QTreeWidget* Tree() const { return tree_; }
    // Buttons by their resource ids: 1355 create folder, 1350 move to folder, 1354 up, 1356 down,
    // 1352 delete, 1357 edit, 1358 copy to folder, 2 close.
    QPushButton* Button(int id) const;
    QTreeWidgetItem* FindTreeItem(const LayoutBase* item) const;
    bool SelectItem(const LayoutBase* item);
    LayoutBase* SelectedItem() const;

    void OnCreateFolder();
    void OnEdit();
    void OnMoveUp();
    void OnMoveDown();
    void OnMoveTo();
    void OnCopyTo();
    void OnDelete();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void Refill(const LayoutBase* select);
    void UpdateButtons();
    LayoutFolder* HolderOf(const LayoutBase* item) const;
    void Move(int delta);

    OrganizeDialogServices services_;
    LayoutFolder* root_ = nullptr;
    int refilling_ = 0;
    QTreeWidget* tree_ = nullptr;
    QPushButton* create_ = nullptr;
    QPushButton* move_ = nullptr;
    QPushButton* up_ = nullptr;
    QPushButton* down_ = nullptr;
    QPushButton* delete_ = nullptr;
    QPushButton* edit_ = nullptr;
    QPushButton* copy_ = nullptr;
    QPushButton* close_ = nullptr;
};
