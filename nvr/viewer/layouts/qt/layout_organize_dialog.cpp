// The organize dialog (see layout_organize_dialog.h).
#include "nvr/viewer/layouts/qt/layout_organize_dialog.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "nvr/viewer/layouts/layout_organize_rules.h"
#include "nvr/viewer/layouts/layout_slate_core.h"
#include "nvr/viewer/layouts/qt/layout_tree_item.h"
#include "nvr/viewer/model/config/canvas_system.h"
#include "nvr/viewer/model/layouts/layout.h"
#include "nvr/viewer/model/layouts/layout_folder.h"
#include "platform-qt/qt_ui_services.h"

// Shows the layout tree with a column of buttons and turns each button into a change of the model.
// The handlers follow one path: take the selected item and, where needed, its holding folder, run
// a nested dialog or a rule function, and on success call Refill. Refill rebuilds the tree from
// root_, selects an item and sets the buttons' states again. The tree is thus a copy of the model
// and is not edited directly.
CMN_OrganizeLayouts::CMN_OrganizeLayouts(QWidget* parent, OrganizeDialogServices services)
    : QDialog(parent), services_(std::move(services)) {
    setWindowTitle(QStringLiteral("Organize Layouts & Layout Sequences"));
    // Without a canvas system root_ stays null.
    if (theCanvasSystem != nullptr)
        root_ = services_.administrator ? theCanvasSystem->GetLayoutsFolder()
                                        : theCanvasSystem->GetPersonalLayouts();
    tree_ = new QTreeWidget(this);
    tree_->setHeaderHidden(true);
    tree_->setIconSize(QSize(kLayoutItemPictureSide, kLayoutItemPictureSide));
    tree_->setMinimumSize(260, 260);
    auto button = [this](const char* text, int id) {
        auto* b = new QPushButton(QString::fromUtf8(text), this);
        b->setProperty("resourceId", id);
        // With autoDefault on, a focused button would take over Enter; this way Enter stays with
        // Close, the default button set below.
        b->setAutoDefault(false);
        return b;
    };
    create_ = button("&Create Folder...", 1355);
    move_ = button("&Move to Folder...", 1350);
    up_ = button("Move &Up", 1354);
    down_ = button("Move Do&wn", 1356);
    delete_ = button("&Delete", 1352);
    edit_ = button("&Edit...", 1357);
    copy_ = button("Cop&y To Folder...", 1358);
    close_ = button("Close", 2);
    close_->setDefault(true);
    auto* column = new QVBoxLayout;
    for (QPushButton* b : {create_, move_, copy_, up_, down_, edit_, delete_}) column->addWidget(b);
    column->addStretch();
    column->addWidget(close_);
    auto* top = new QHBoxLayout(this);
    top->addWidget(tree_);
    top->addLayout(column);

    connect(create_, &QPushButton::clicked, this, &CMN_OrganizeLayouts::OnCreateFolder);
    connect(move_, &QPushButton::clicked, this, &CMN_OrganizeLayouts::OnMoveTo);
    connect(copy_, &QPushButton::clicked, this, &CMN_OrganizeLayouts::OnCopyTo);
    connect(up_, &QPushButton::clicked, this, &CMN_OrganizeLayouts::OnMoveUp);
    connect(down_, &QPushButton::clicked, this, &CMN_OrganizeLayouts::OnMoveDown);
    connect(edit_, &QPushButton::clicked, this, &CMN_OrganizeLayouts::OnEdit);
    connect(delete_, &QPushButton::clicked, this, &CMN_OrganizeLayouts::OnDelete);
    connect(close_, &QPushButton::clicked, this, &QDialog::accept);
    // Rebuilding the tree also changes the current item. Those signals are ignored while
    // refilling_ is above zero, and Refill updates the buttons once at its end.
    connect(tree_, &QTreeWidget::currentItemChanged, this, [this] {
        if (refilling_ == 0) UpdateButtons();
    });
    connect(tree_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* node) {
        // A layout or sequence is renamed; a folder opens or closes as usual.
        if (node != nullptr && node->childCount() == 0 &&
            dynamic_cast<LayoutFolder*>(LayoutItemOf(node)) == nullptr)
            OnEdit();
    });
    tree_->installEventFilter(this);
    Refill(nullptr);
}

// Looks the button up by the resourceId property set at creation; an unknown id gives null.
QPushButton* CMN_OrganizeLayouts::Button(int id) const {
    for (QPushButton* b : {create_, move_, up_, down_, delete_, edit_, copy_, close_})
        if (b->property("resourceId").toInt() == id) return b;
    return nullptr;
}

// The pointer passed in must still be valid, so after a deletion the holder is passed instead of
// the item.
void CMN_OrganizeLayouts::Refill(const LayoutBase* select) {
    ++refilling_;
    FillLayoutTree(tree_, root_, select);
    --refilling_;
    UpdateButtons();
}

QTreeWidgetItem* CMN_OrganizeLayouts::FindTreeItem(const LayoutBase* item) const {
    return FindLayoutTreeNode(tree_, item);
}

bool CMN_OrganizeLayouts::SelectItem(const LayoutBase* item) {
    return SelectLayoutTreeNode(tree_, item);
}

LayoutBase* CMN_OrganizeLayouts::SelectedItem() const {
    return LayoutItemOf(tree_->currentItem());
}

// The root has no holder within this dialog, even if the model keeps it inside another folder.
// OnEdit and Move do nothing without a holder, so the root can be neither renamed nor reordered.
LayoutFolder* CMN_OrganizeLayouts::HolderOf(const LayoutBase* item) const {
    return item == root_ ? nullptr : LayoutFolderHolding(root_, item);
}

void CMN_OrganizeLayouts::UpdateButtons() {
    const LayoutBase* selected = SelectedItem();
    const OrganizeButtons b = GetOrganizeButtons(selected, HolderOf(selected));
    create_->setEnabled(b.create_folder);
    // One flag governs edit, delete, move and copy together.
    for (QPushButton* button : {edit_, delete_, move_, copy_}) button->setEnabled(b.edit);
    up_->setEnabled(b.up);
    down_->setEnabled(b.down);
}

void CMN_OrganizeLayouts::OnCreateFolder() {
    auto* folder = dynamic_cast<LayoutFolder*>(SelectedItem());
    // The handlers are public and can be called without a click, so the button's state is checked
    // again here.
    if (folder == nullptr || !create_->isEnabled()) return;
    MN_LayoutFolderName name(this, std::u16string(), true, services_.message);
    const int result = services_.run_modal ? services_.run_modal(name) : name.exec();
    if (result != QDialog::Accepted) return;
    // A null result means no folder was made, and the tree stays as it is.
    if (LayoutFolder* made = CreateLayoutSubFolder(*folder, name.Name(), services_.message)) Refill(made);
}

// Reached from the Edit button and from a double click on a childless item that is not a folder.
// The name dialog starts with the current name and is told whether it names a folder.
void CMN_OrganizeLayouts::OnEdit() {
    LayoutBase* item = SelectedItem();
    LayoutFolder* holder = HolderOf(item);
    if (item == nullptr || holder == nullptr || !edit_->isEnabled()) return;
    const bool folder = dynamic_cast<LayoutFolder*>(item) != nullptr;
    MN_LayoutFolderName name(this, item->GetName(), folder, services_.message);
    const int result = services_.run_modal ? services_.run_modal(name) : name.exec();
    if (result != QDialog::Accepted) return;
    // The rename can still be refused after the dialog was accepted; then neither the renamed
    // callback nor the refill runs.
    if (!OrganizeRenameItem(*item, *holder, name.Name(), services_.message)) return;
    if (services_.renamed) services_.renamed();
    Refill(item);
}

// A delta of -1 moves the item up and +1 down within its holder. OrganizeMoveItem decides whether
// the move is possible, and on false nothing is refilled.
void CMN_OrganizeLayouts::Move(int delta) {
    LayoutBase* item = SelectedItem();
    LayoutFolder* holder = HolderOf(item);
    if (item == nullptr || holder == nullptr || !OrganizeMoveItem(*holder, *item, delta)) return;
    // Noted before the refill, which may disable it: an item moved up from second to first place
    // can go no higher, so the focus passes to Move Down.
    QPushButton* pressed = delta < 0 ? up_ : down_;
    Refill(item);
    // The button pressed may have become disabled: the focus goes to the other one.
    if (!pressed->isEnabled()) (delta < 0 ? down_ : up_)->setFocus();
}

void CMN_OrganizeLayouts::OnMoveUp() {
    Move(-1);
}

void CMN_OrganizeLayouts::OnMoveDown() {
    Move(+1);
}

void CMN_OrganizeLayouts::OnMoveTo() {
    LayoutBase* item = SelectedItem();
    if (item == nullptr || !move_->isEnabled()) return;
    CMN_SaveLayout dialog(this, SaveLayoutMode::kMove, item, services_);
    const int result = services_.run_modal ? services_.run_modal(dialog) : dialog.exec();
    // The item itself was moved and not replaced, so the same pointer selects it in its new place.
    if (result == QDialog::Accepted) Refill(item);
}

void CMN_OrganizeLayouts::OnCopyTo() {
    LayoutBase* item = SelectedItem();
    if (item == nullptr || !copy_->isEnabled()) return;
    // The clone is made before the dialog runs and belongs to this function until a folder holds
    // it.
    LayoutBase* copy = item->Clone();
    CMN_SaveLayout dialog(this, SaveLayoutMode::kCopy, copy, services_, nullptr, item);
    const int result = services_.run_modal ? services_.run_modal(dialog) : dialog.exec();
    // Acceptance alone does not prove that the copy was stored, so the tree is searched for it.
    // The search starts at the whole layouts folder, not at root_, which may be just the personal
    // folder. A copy found there belongs to the model; otherwise it is deleted here.
    if (result == QDialog::Accepted && theCanvasSystem &&
        theCanvasSystem->GetLayoutsFolder()->ContainsItem(copy)) {
        Refill(copy);
    } else {
        delete copy;
    }
}

void CMN_OrganizeLayouts::OnDelete() {
    LayoutBase* item = SelectedItem();
    // Looked up before the deletion, because afterwards the item can no longer be used to find its
    // folder.
    LayoutFolder* holder = HolderOf(item);
    // The Delete key reaches the tree's root and the shared and personal folders too (refused
    // with a message).
    if (item != nullptr) {
        OrganizeContext context;
        // Each of these services is optional; a missing one counts as no layout.
        context.model_layout = services_.model_layout ? services_.model_layout() : nullptr;
        context.displayed = services_.displayed ? services_.displayed() : nullptr;
        context.sequence_uses = services_.sequence_uses;
        context.message = services_.message;
        // On success the selection moves to the folder that held the item.
        if (OrganizeDeleteItem(*item, holder, context)) Refill(holder);
    }
    // The focus goes to Close whether or not something was deleted, so a further press of Delete
    // does not reach the tree.
    close_->setFocus();
}

bool CMN_OrganizeLayouts::eventFilter(QObject* watched, QEvent* event) {
    // The Delete key while the tree has the focus (its key events).
    if (watched == tree_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
        OnDelete();
        // Consumed, so the tree does not see the key after its items may have been rebuilt.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}
