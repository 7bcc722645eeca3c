// The layout sequence dialog (see layout_sequence_dialog.h).
#include "nvr/viewer/layouts/qt/layout_sequence_dialog.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "nvr/viewer/layouts/layout_slate_core.h"
#include "nvr/viewer/layouts/qt/layout_tree_item.h"
#include "nvr/viewer/model/layouts/layout.h"
#include "nvr/viewer/model/layouts/layout_folder.h"
#include "nvr/viewer/model/layouts/layout_sequence.h"
#include "nvr/viewer/shell/viewer_strings.h"
#include "platform-qt/qt_ui_services.h"

// Builds the sequence dialog around an editor object that holds the name, type, entries and
// duration, while the widgets only mirror it. Most handlers pass the operator's action to the
// editor and then call Sync, which writes the editor's state back into the widgets and enables the
// buttons. Sync blocks the signals of the widgets it rewrites, since their handlers would
// otherwise feed the values back into the editor. OK closes the dialog only when the editor
// agrees, and the editor may open the nested save dialog through a callback set here.
MN_LayoutSequence::MN_LayoutSequence(QWidget* parent, LayoutSequence* sequence, LayoutDialogServices services)
    : QDialog(parent), services_(std::move(services)) {
    LayoutSequenceEditor::Services es;
    es.message = services_.message;
    es.administrator = services_.administrator;
    // The nested dialog gets the same services, so its messages and modal runs take the same route
    // as this one's. Only an accepted dialog returns true to the editor.
    es.run_save_dialog = [this](LayoutSequence& item, LayoutFolder* root) {
        CMN_SaveLayout dialog(this, SaveLayoutMode::kSaveSequence, &item, services_, root);
        const int result = services_.run_modal ? services_.run_modal(dialog) : dialog.exec();
        return result == QDialog::Accepted;
    };
    // The editor must exist before the widgets are set up: the title, the type box and the default
    // button are read from it.
    editor_ = std::make_unique<LayoutSequenceEditor>(sequence, std::move(es));
    setWindowTitle(platform::qt::to_qstring(editor_->Title()));

    name_ = new QLineEdit(this);
    name_->setMaxLength(kLayoutNameMaxLength);
    type_ = new QComboBox(this);
    // The order matters, because the row index is itself the type value given to SetType and read
    // from GetType: shared is 0, personal is 1.
    type_->addItem(platform::qt::to_qstring(CUI_Strings().get_wide(IDS_SHARED_SEQUENCE)));
    type_->addItem(platform::qt::to_qstring(CUI_Strings().get_wide(IDS_PERSONAL_SEQUENCE)));
    type_->setEnabled(editor_->IsTypeChangeable());
    tree_ = new QTreeWidget(this);
    tree_->setHeaderHidden(true);
    tree_->setIconSize(QSize(kLayoutItemPictureSide, kLayoutItemPictureSide));
    list_ = new QListWidget(this);
    duration_ = new QComboBox(this);
    duration_->setEditable(true);
    duration_->setInsertPolicy(QComboBox::NoInsert);
    for (int32_t seconds : kSequenceDurations) duration_->addItem(QString::number(seconds));
    duration_->lineEdit()->setMaxLength(kSequenceDurationDigits);
    // The pattern lets "15" and an empty box through but stops "1.5" or "-3" as they are typed.
    // The box can thus be empty when the editor reads its text.
    duration_->lineEdit()->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), duration_));
    add_ = new QPushButton(QStringLiteral("Add Layout   >"), this);
    up_ = new QPushButton(QStringLiteral("Move Up"), this);
    down_ = new QPushButton(QStringLiteral("Move Down"), this);
    remove_ = new QPushButton(QStringLiteral("Remove Layout"), this);
    ok_ = new QPushButton(QStringLiteral("OK"), this);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    for (QPushButton* b : {add_, up_, down_, remove_, ok_, cancel_}) b->setAutoDefault(false);
    // Only an edited sequence has OK as its default button.
    ok_->setDefault(editor_->IsEditing());

    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(QStringLiteral("Sequence Name :"), this), 0, 0);
    grid->addWidget(name_, 0, 1, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("Type :"), this), 1, 0);
    grid->addWidget(type_, 1, 1, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("Available Layouts :"), this), 2, 0, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Sequence Layouts :"), this), 2, 3);
    grid->addWidget(tree_, 3, 0, 1, 2);
    auto* middle = new QVBoxLayout;
    for (QPushButton* b : {add_, up_, down_, remove_}) middle->addWidget(b);
    middle->addStretch();
    grid->addLayout(middle, 3, 2);
    grid->addWidget(list_, 3, 3);
    auto* duration = new QHBoxLayout;
    duration->addWidget(new QLabel(QStringLiteral("Duration :"), this));
    duration->addWidget(duration_);
    duration->addWidget(new QLabel(QStringLiteral("sec."), this));
    grid->addLayout(duration, 4, 3);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok_);
    buttons->addWidget(cancel_);
    grid->addLayout(buttons, 5, 0, 1, 4);

    // Sync does not rewrite the name box, so the caret stays in place while the operator types.
    connect(name_, &QLineEdit::textEdited, this, [this](const QString& text) {
        editor_->SetName(platform::qt::from_qstring(text));
        Sync();
    });
    // A new type can bring another tree root, in which case Sync refills the tree.
    connect(type_, &QComboBox::currentIndexChanged, this, [this](int index) {
        editor_->SetType(index);
        Sync();
    });
    connect(tree_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* node) {
        // A node that is not a layout, such as a folder, gives null and so clears the choice.
        editor_->ChooseLayout(dynamic_cast<Layout*>(LayoutItemOf(node)));
        Sync();
    });
    connect(tree_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* node) {
        // Nodes with children are left to the tree, which expands or collapses them on a double
        // click.
        if (node != nullptr && node->childCount() == 0) AddChosen();
    });
    connect(list_, &QListWidget::currentRowChanged, this, [this](int row) {
        editor_->Select(row);
        Sync();
    });
    // There is no Sync here, as it would set the box's text again while the operator is typing in
    // it.
    connect(duration_, &QComboBox::editTextChanged, this,
            [this](const QString& text) { editor_->SetDurationText(platform::qt::from_qstring(text)); });
    connect(add_, &QPushButton::clicked, this, &MN_LayoutSequence::AddChosen);
    connect(remove_, &QPushButton::clicked, this, [this] {
        editor_->Remove();
        Sync();
        // A button that has just become disabled cannot keep the keyboard focus, so it goes to
        // Add.
        if (!remove_->isEnabled()) add_->setFocus();
    });
    connect(up_, &QPushButton::clicked, this, [this] {
        editor_->MoveUp();
        Sync();
        // Once the entry can go no higher, the focus passes to the opposite button and the
        // keyboard stays usable.
        if (!up_->isEnabled()) down_->setFocus();
    });
    connect(down_, &QPushButton::clicked, this, [this] {
        editor_->MoveDown();
        Sync();
        if (!down_->isEnabled()) up_->setFocus();
    });
    connect(ok_, &QPushButton::clicked, this, &MN_LayoutSequence::accept);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    tree_->installEventFilter(this);
    list_->installEventFilter(this);

    {
        const QSignalBlocker block(name_);
        name_->setText(platform::qt::to_qstring(editor_->Name()));
    }
    // shown_root_ is still null here, so this first call also fills the tree when the editor has a
    // root.
    Sync();
}

MN_LayoutSequence::~MN_LayoutSequence() = default;

void MN_LayoutSequence::FillTree() {
    const QSignalBlocker block(tree_);
    shown_root_ = editor_->TreeRoot();
    FillLayoutTree(tree_, shown_root_);
    // The blocked signals keep the selection handler from running, so the choice is cleared by
    // hand; otherwise the editor would keep a layout picked in the previous tree.
    editor_->ChooseLayout(nullptr);
}

QTreeWidgetItem* MN_LayoutSequence::FindTreeItem(const LayoutBase* item) const {
    return FindLayoutTreeNode(tree_, item);
}

void MN_LayoutSequence::Sync() {
    // The tree is refilled only for a different root, so ordinary edits keep its selection and its
    // expanded folders.
    if (editor_->TreeRoot() != shown_root_) FillTree();
    {
        const QSignalBlocker block(type_);
        type_->setCurrentIndex(editor_->GetType());
    }
    {
        // Without the blocker, clear() would report row -1 to the editor's Select before
        // CurrentIndex() is read below, and the current entry could be lost.
        const QSignalBlocker block(list_);
        list_->clear();
        int widest = 0;
        const QFontMetrics metrics(list_->font());
        for (const std::u16string& name : editor_->EntryNames()) {
            list_->addItem(platform::qt::to_qstring(name));
            widest = std::max(widest, metrics.horizontalAdvance(platform::qt::to_qstring(name)));
        }
        list_->setCurrentRow(editor_->CurrentIndex());
        // The list scrolls sideways to the widest name, plus 3 pixels.
        list_->setMinimumWidth(std::min(widest + 3 + 2 * list_->frameWidth(), 400));
    }
    {
        const QSignalBlocker block(duration_);
        duration_->setEditText(platform::qt::to_qstring(editor_->DurationText()));
    }
    // The buttons are read last because refilling the tree above may have cleared the chosen
    // layout.
    const LayoutSequenceEditor::Buttons b = editor_->GetButtons();
    add_->setEnabled(b.add);
    remove_->setEnabled(b.remove);
    up_->setEnabled(b.up);
    down_->setEnabled(b.down);
    duration_->setEnabled(b.duration);
    ok_->setEnabled(b.ok);
}

void MN_LayoutSequence::AddChosen() {
    // Add() takes no argument: the tree's selection handler has already given the editor its
    // layout through ChooseLayout.
    editor_->Add();
    Sync();
}

void MN_LayoutSequence::accept() {
    if (editor_->Ok()) QDialog::accept();
}

// Insert in the tree and Delete in the list act as the Add and Remove buttons. Returning true
// consumes the key; when the button is disabled, the key goes on to the widget as usual.
bool MN_LayoutSequence::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (watched == tree_ && key == Qt::Key_Insert && add_->isEnabled()) {
            AddChosen();
            return true;
        }
        if (watched == list_ && key == Qt::Key_Delete && remove_->isEnabled()) {
            // Going through click() runs the button's own handler, including its move of the
            // focus.
            remove_->click();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}
