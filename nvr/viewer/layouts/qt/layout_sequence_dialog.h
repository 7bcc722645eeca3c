// MN_LayoutSequence: the modal dialog in which an operator creates or edits a layout sequence:
// its name, its type (shared or personal), and its ordered entries, each a stored layout with a
// dwell time. The logic is LayoutSequenceEditor; the dialog shows its state and forwards the
// controls' events. The model changes only on OK (through the save dialog for a new or moved
// sequence). UI thread only.
#pragma once

#include <QDialog>
#include <memory>

#include "nvr/viewer/layouts/layout_sequence_editor.h"
#include "nvr/viewer/layouts/qt/layout_save_dialog.h"

class LayoutFolder;
class LayoutSequence;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

class MN_LayoutSequence : public QDialog {
  public:
    // `sequence`: the one edited (null: a new one). `services` as for the save dialog (its
    // messages, nested dialogs and the administrator flag).
    MN_LayoutSequence(QWidget* parent, LayoutSequence* sequence, LayoutDialogServices services);
    ~MN_LayoutSequence() override;

    // The sequence to show after OK (null otherwise).
    LayoutSequence* Result() const { return editor_->Result(); }
    LayoutSequenceEditor& Editor() const { return *editor_; }

    QLineEdit* NameEdit() const { return name_; }
    QComboBox* TypeBox() const { return type_; }
    QTreeWidget* Tree() const { return tree_; }
    QListWidget* List() const { return list_; }
    QComboBox* DurationBox() const { return duration_; }
    QPushButton* AddButton() const { return add_; }
    QPushButton* RemoveButton() const { return remove_; }
    QPushButton* UpButton() const { return up_; }
    QPushButton* DownButton() const { return down_; }
    QPushButton* OkButton() const { return ok_; }
    QTreeWidgetItem* FindTreeItem(const LayoutBase* item) const;

    // OK: stays open when the editor refuses (a name clash, the save dialog cancelled).
    void accept() override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void FillTree();
    // The widgets show the editor's state.
    void Sync();
    void AddChosen();

    LayoutDialogServices services_;
    std::unique_ptr<LayoutSequenceEditor> editor_;
    LayoutFolder* shown_root_ = nullptr;
    QLineEdit* name_ = nullptr;
    QComboBox* type_ = nullptr;
    QTreeWidget* tree_ = nullptr;
    QListWidget* list_ = nullptr;
    QComboBox* duration_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* remove_ = nullptr;
    QPushButton* up_ = nullptr;
    QPushButton* down_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
};
