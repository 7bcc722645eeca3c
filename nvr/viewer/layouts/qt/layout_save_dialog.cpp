// The layout tree's name and save dialogs (see layout_save_dialog.h).
#include "nvr/viewer/layouts/qt/layout_save_dialog.h"

#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "nvr/viewer/layouts/layout_slate_core.h"
#include "nvr/viewer/layouts/qt/layout_tree_item.h"
#include "nvr/viewer/model/config/canvas_system.h"
#include "nvr/viewer/model/layouts/layout.h"
#include "nvr/viewer/model/layouts/layout_folder.h"
#include "nvr/viewer/model/layouts/layout_sequence.h"
#include "nvr/viewer/shell/viewer_strings.h"
#include "platform-qt/qt_ui_services.h"
#include "platform/ui/ui_services.h"

namespace {

// Two modal dialogs, one asking for a name and one choosing the folder in which an item is saved,
// moved or copied. The save dialog fills its tree from a root, and each change of name or
// selection runs UpdateButtons, which asks the shared rules what is allowed. Its accept hands the
// item, the target folder and the typed name to StoreLayoutItem and closes unless the outcome is
// to keep open. Creating a folder nests the name dialog and then rebuilds the tree. A counter
// silences the button updates while the widgets are built or refilled.
QString QText(uint32_t id) {
    const std::u16string text = CUI_Strings().get_wide(id);
    return QString::fromUtf16(text.data(), qsizetype(text.size()));
}

int RunModal(const LayoutDialogServices& services, QDialog& dialog) {
    return services.run_modal ? services.run_modal(dialog) : dialog.exec();
}

}  // namespace

// ---- MN_LayoutFolderName ----

MN_LayoutFolderName::MN_LayoutFolderName(QWidget* parent, std::u16string name, bool folder,
                                         std::function<int(std::u16string_view, uint32_t)> message)
    : QDialog(parent), message_(std::move(message)), name_(std::move(name)) {
    setObjectName(QStringLiteral("MN_LayoutFolderName"));
    setFont(QFont(QStringLiteral("Tahoma"), 8));
    setWindowTitle(QText(folder ? IDS_FOLDER_NAME_TITLE : IDS_LAYOUT_NAME_TITLE));
    label_ = new QLabel(QText(folder ? IDS_FOLDER_NAME_LABEL : IDS_LAYOUT_NAME_LABEL), this);
    edit_ = new QLineEdit(platform::qt::to_qstring(name_), this);
    // Setting the limit also cuts a longer initial text in the box, while name_ keeps the full
    // name until OK.
    edit_->setMaxLength(kLayoutNameMaxLength);
    ok_ = new QPushButton(QStringLiteral("OK"), this);
    ok_->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    connect(ok_, &QPushButton::clicked, this, &MN_LayoutFolderName::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* grid = new QGridLayout(this);
    grid->addWidget(label_, 0, 0);
    grid->addWidget(edit_, 0, 1);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    buttons->addWidget(ok_);
    buttons->addWidget(cancel);
    grid->addLayout(buttons, 1, 0, 1, 2);
}

// Name() changes only when a non-empty name is accepted; after a refusal or Cancel it still
// returns the initial name.
void MN_LayoutFolderName::accept() {
    const std::u16string name = platform::qt::from_qstring(edit_->text());
    if (name.empty()) {
        if (message_) (void)message_(CUI_Strings().get_wide(IDS_NAME_EMPTY), platform::ui::MB_OK);
        return;
    }
    name_ = name;
    QDialog::accept();
}

// ---- CMN_SaveLayout ----

CMN_SaveLayout::CMN_SaveLayout(QWidget* parent, SaveLayoutMode mode, LayoutBase* item,
                               LayoutDialogServices services, LayoutFolder* root, LayoutBase* source)
    : QDialog(parent),
      mode_(mode),
      item_(item),
      root_(root),
      source_(source ? source : item),
      services_(std::move(services)) {
    setObjectName(QStringLiteral("CMN_SaveLayout"));
    // A root given by the caller wins. Without one and without a canvas system, root_ stays null.
    if (root_ == nullptr && theCanvasSystem)
        root_ = services_.administrator ? theCanvasSystem->GetLayoutsFolder()
                                        : theCanvasSystem->GetPersonalLayouts();
    if (mode_ == SaveLayoutMode::kMove || mode_ == SaveLayoutMode::kCopy) {
        LayoutFolder* whole = theCanvasSystem ? theCanvasSystem->GetLayoutsFolder() : nullptr;
        // The search starts from the whole tree because the source may lie outside the root shown,
        // as when a non-administrator, who sees the personal folder, copies a shared item. The
        // shown root is tried second, for a source the whole tree does not hold.
        source_folder_ = LayoutFolderHolding(whole ? whole : root_, source_);
        if (source_folder_ == nullptr) source_folder_ = LayoutFolderHolding(root_, source_);
    }
    const bool save_layout = mode_ == SaveLayoutMode::kSaveLayout;
    setWindowTitle(save_layout ? QStringLiteral("Save Layout") : QText(IDS_SELECT_DESTINATION));

    // UpdateButtons returns at once while this is above zero. It is a counter and not a flag so
    // that such spans can nest.
    ++refilling_;
    name_label_ = new QLabel(QStringLiteral("Name :"), this);
    edit_ = new QLineEdit(this);
    edit_->setObjectName(QStringLiteral("LayoutName"));
    edit_->setMaxLength(kLayoutNameMaxLength);
    if (item_) edit_->setText(platform::qt::to_qstring(item_->GetName()));
    QString tree_text = QStringLiteral("Save in :");
    if (mode_ == SaveLayoutMode::kMove) tree_text = QText(IDS_MOVE_TO);
    if (mode_ == SaveLayoutMode::kCopy) tree_text = QText(IDS_COPY_TO);
    tree_label_ = new QLabel(tree_text, this);
    tree_ = new QTreeWidget(this);
    tree_->setObjectName(QStringLiteral("LayoutTree"));
    tree_->setHeaderHidden(true);
    tree_->setIconSize(QSize(kLayoutItemPictureSide, kLayoutItemPictureSide));
    create_ = new QPushButton(QStringLiteral("Create Folder"), this);
    ok_ = new QPushButton(QStringLiteral("OK"), this);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    // Push buttons in a dialog are auto-default in Qt, so Enter would press whichever has the
    // focus. Turning that off leaves the choice to UpdateButtons.
    for (QPushButton* button : {create_, ok_, cancel_}) button->setAutoDefault(false);

    auto* grid = new QGridLayout(this);
    grid->addWidget(name_label_, 0, 0);
    grid->addWidget(edit_, 0, 1);
    grid->addWidget(tree_label_, 1, 0, Qt::AlignTop);
    grid->addWidget(tree_, 1, 1);
    auto* buttons = new QVBoxLayout();
    buttons->addWidget(ok_);
    buttons->addWidget(cancel_);
    buttons->addWidget(create_);
    buttons->addStretch();
    grid->addLayout(buttons, 0, 2, 2, 1);
    // The hidden name box still holds the item's name, and accept passes that text on in these
    // modes too.
    if (!save_layout) {
        name_label_->hide();
        edit_->hide();
        create_->hide();
    }

    connect(ok_, &QPushButton::clicked, this, &CMN_SaveLayout::accept);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(create_, &QPushButton::clicked, this, &CMN_SaveLayout::OnCreateFolder);
    connect(edit_, &QLineEdit::textChanged, this, [this] { UpdateButtons(); });
    connect(tree_, &QTreeWidget::currentItemChanged, this, [this] { UpdateButtons(); });
    // A double click on a layout, or on a folder for which OK is disabled, does nothing here.
    connect(tree_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* node) {
        if (node == tree_->currentItem() && dynamic_cast<LayoutFolder*>(LayoutItemOf(node)) &&
            ok_->isEnabled())
            accept();
    });
    --refilling_;

    // An administrator's default tree begins at the layouts root, which accept refuses as a
    // target, so the shared folder is preselected.
    LayoutFolder* first = nullptr;
    if (theCanvasSystem)
        first = services_.administrator ? theCanvasSystem->GetSharedLayouts()
                                        : theCanvasSystem->GetPersonalLayouts();
    Refill(first);
}

CMN_SaveLayout::~CMN_SaveLayout() = default;

// Rebuilding the tree can change the current item several times. Those signals are ignored and the
// buttons are worked out once, from the final selection.
void CMN_SaveLayout::Refill(const LayoutBase* select) {
    ++refilling_;
    FillLayoutTree(tree_, root_, select);
    --refilling_;
    UpdateButtons();
}

QTreeWidgetItem* CMN_SaveLayout::FindTreeItem(const LayoutBase* item) const {
    return FindLayoutTreeNode(tree_, item);
}

bool CMN_SaveLayout::SelectItem(const LayoutBase* item) {
    return SelectLayoutTreeNode(tree_, item);
}

LayoutBase* CMN_SaveLayout::SelectedItem() const {
    return LayoutItemOf(tree_->currentItem());
}

LayoutFolder* CMN_SaveLayout::SelectedFolder() const {
    // The cast gives null when the selected item is not a folder, so callers treat that like no
    // usable target.
    return dynamic_cast<LayoutFolder*>(SelectedItem());
}

void CMN_SaveLayout::UpdateButtons() {
    if (refilling_ != 0) return;
    const SaveDialogState state = GetSaveDialogState(
        mode_, SelectedItem(), platform::qt::from_qstring(edit_->text()), source_, source_folder_);
    create_->setEnabled(state.create_folder);
    ok_->setEnabled(state.ok);
    // Exactly one of the two is the default button, so Enter means Cancel while the rules do not
    // allow OK.
    ok_->setDefault(state.ok);
    cancel_->setDefault(!state.ok);
}

void CMN_SaveLayout::OnCreateFolder() {
    LayoutFolder* parent = SelectedFolder();
    // The root of all layouts takes no sub-folders from here; a folder below it must be selected.
    if (parent == nullptr || IsLayoutsRoot(parent)) return;
    MN_LayoutFolderName name(this, CUI_Strings().get_wide(582), true, services_.message);
    if (RunModal(services_, name) != QDialog::Accepted) return;
    // The new folder becomes the selection, so a following OK stores into it. When no folder was
    // made, the tree and selection stay as they were.
    if (LayoutFolder* made = CreateLayoutSubFolder(*parent, name.Name(), services_.message)) Refill(made);
}

void CMN_SaveLayout::accept() {
    if (item_ == nullptr) return;
    LayoutFolder* target = SelectedFolder();
    if (target == nullptr || IsLayoutsRoot(target)) return;
    // This slot can also be called without the button, so a move or copy checks the rules' last
    // verdict again. The save modes go on regardless and leave the typed name to StoreLayoutItem.
    if ((mode_ == SaveLayoutMode::kMove || mode_ == SaveLayoutMode::kCopy) && !ok_->isEnabled()) return;
    // Only a move hands over the folder the item comes from; for the other modes it is null.
    LayoutFolder* from = mode_ == SaveLayoutMode::kMove ? source_folder_ : nullptr;
    const StoreOutcome outcome =
        StoreLayoutItem(mode_, *item_, from, *target, platform::qt::from_qstring(edit_->text()), services_);
    if (outcome == StoreOutcome::kKeepOpen) return;
    // ResultLayout() therefore stays null after a move, for a stored sequence, and for an outcome
    // that closes the dialog without being kStored.
    if (outcome == StoreOutcome::kStored && mode_ != SaveLayoutMode::kMove)
        result_ = dynamic_cast<Layout*>(item_);
    QDialog::accept();
}
