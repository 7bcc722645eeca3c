// The users list, its check boxes and the add, edit and remove commands.
#include "nvr/depotsetup/qt/ssc_user_management_page.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

#include "nvr/depotsetup/logic/ssc_strings.h"
#include "nvr/depotsetup/qt/ssc_add_user_dialog.h"
#include "platform-qt/qt_ui_services.h"
#include "platform/text/utf.h"

// Shows the web users as table rows and turns the commands on them into changes of the
// controller's settings. OnInitDialog builds one row per stored user; Add, Edit and Remove then
// change the user vector and the table in step, because a row number is also used as an index into
// the vector. Administrator ticks take another path: they stay in the table until DoDataExchange
// copies them, by row, into the page data. SetPageModified reports a change, and filling_ keeps
// the page's own table writes from counting as one.
SSC_UserManagementPage::SSC_UserManagementPage(SSC_MainController& controller, std::function<void()> modified)
    : NVR_PropertyPage(107, kSscStrUserManagement), c_(controller), modified_(std::move(modified)) {
    auto* top = new QVBoxLayout(this);
    list_ = new QTableWidget(0, 2);
    list_->setHorizontalHeaderLabels({tr("User name"), tr("Administrator")});
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->verticalHeader()->hide();
    list_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    list_->installEventFilter(this);
    top->addWidget(list_);
    auto* row = new QHBoxLayout;
    add_ = new QPushButton(tr("A&dd..."));
    edit_ = new QPushButton(tr("&Edit"));
    remove_ = new QPushButton(tr("&Remove"));
    // A cleared mark does not turn these off again later, so Edit and Remove check for a selected
    // row themselves.
    edit_->setEnabled(false), remove_->setEnabled(false);
    row->addWidget(add_), row->addWidget(edit_), row->addWidget(remove_), row->addStretch();
    top->addLayout(row);
    require_ = new QCheckBox(tr("Require authentication when starting this tool"));
    top->addWidget(require_);
    top->addStretch();

    connect(add_, &QPushButton::clicked, this, [this] { OnAdd(); });
    connect(edit_, &QPushButton::clicked, this, [this] {
        EditSelectedUser();
        // The click took the focus to the button; handing it back lets the Delete key reach the
        // list's event filter.
        list_->setFocus();
    });
    connect(remove_, &QPushButton::clicked, this, [this] {
        RemoveSelectedUser();
        list_->setFocus();
    });
    connect(list_, &QTableWidget::itemDoubleClicked, this, [this] { EditSelectedUser(); });
    connect(list_, &QTableWidget::itemSelectionChanged, this, [this] {
        // Edit and Remove follow a new selection; a cleared mark leaves them as they are.
        if (list_->selectedItems().isEmpty()) return;
        edit_->setEnabled(true), remove_->setEnabled(true);
    });
    connect(list_, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        // itemChanged also fires for changes made in code, such as setCheckState, which filling_
        // masks. Column 1 holds the boxes.
        if (filling_ || item->column() != 1) return;
        // A click on a row's box clears the selection mark, as the list always did.
        list_->setCurrentItem(nullptr);
        list_->clearSelection();
        SetPageModified(true);
    });
    // Uses clicked because toggled would also fire for the setChecked in DoDataExchange and mark a
    // freshly loaded page as modified.
    connect(require_, &QCheckBox::clicked, this, [this] { SetPageModified(true); });
}

void SSC_UserManagementPage::SetPageModified(bool modified) {
    // The controller's flag and the property page's own mark are both set before the callback
    // runs, so whoever it tells finds them up to date.
    c_.users_page.modified = modified;
    SetModified(modified);
    if (modified_) modified_();
}

void SSC_UserManagementPage::AddUserRow(const SSC_User& user) {
    filling_ = true;
    const int row = list_->rowCount();
    list_->insertRow(row);
    list_->setItem(row, 0, new QTableWidgetItem(QString::fromStdString(user.name())));
    auto* box = new QTableWidgetItem;
    // Without ItemIsSelectable the box's cell stays out of a selection, so a selected row counts
    // one item, its name.
    box->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    box->setCheckState(user.administrator() ? Qt::Checked : Qt::Unchecked);
    list_->setItem(row, 1, box);
    filling_ = false;
}

bool SSC_UserManagementPage::OnInitDialog() {
    for (const SSC_User& u : c_.settings().users.users) AddUserRow(u);
    DoDataExchange(false);
    return true;
}

bool SSC_UserManagementPage::DoDataExchange(bool save) {
    if (save) {
        c_.users_page.require_authentication = require_->isChecked();
        // Rebuilt from row 0, so entry i is the tick of user i: two rows with the second one
        // ticked give {false, true}.
        c_.users_page.administrators.clear();
        for (int r = 0; r < list_->rowCount(); ++r)
            c_.users_page.administrators.push_back(list_->item(r, 1)->checkState() == Qt::Checked);
    } else {
        // The ticks are not loaded here; AddUserRow set them from the stored users.
        require_->setChecked(c_.users_page.require_authentication);
    }
    return true;
}

void SSC_UserManagementPage::OnAdd() {
    auto& users = c_.settings().users.users;
    SSC_AddUserDialog dialog(users, nullptr, this);
    if (dialog.exec() != QDialog::Accepted) return;
    SetPageModified(true);
    SSC_User user(dialog.UserName().toStdString(), dialog.Password().toStdString(), {}, false);
    user.SSC_MakeDigest(kSscRealm);
    users.push_back(std::move(user));
    // The local user was moved from, so the row is built from the stored one.
    AddUserRow(users.back());
}

void SSC_UserManagementPage::EditSelectedUser() {
    const int row = list_->currentRow();
    auto& users = c_.settings().users.users;
    // The row is -1 once a click on a box has cleared the current item.
    if (row < 0 || size_t(row) >= users.size() || list_->selectedItems().isEmpty()) return;
    SSC_User& user = users[size_t(row)];
    SSC_AddUserDialog dialog(users, &user, this);
    if (dialog.exec() != QDialog::Accepted) return;
    SetPageModified(true);
    if (dialog.PasswordChanged()) {
        user.set_password(dialog.Password().toStdString());
        user.SSC_MakeDigest(kSscRealm);
    }
    // The row's box shows the stored flag again (a click not yet saved is dropped).
    filling_ = true;
    list_->item(row, 0)->setText(QString::fromStdString(user.name()));
    list_->item(row, 1)->setCheckState(user.administrator() ? Qt::Checked : Qt::Unchecked);
    filling_ = false;
}

void SSC_UserManagementPage::RemoveSelectedUser() {
    auto& ui = platform::ui::ui_services();
    if (ui.message_box(ui.load_string(kSscStrRemoveUser), kSscAppName,
                       platform::ui::MB_YESNO | platform::ui::MB_ICONWARNING) != platform::ui::IDYES)
        return;
    const int row = list_->currentRow();
    auto& users = c_.settings().users.users;
    if (row < 0 || size_t(row) >= users.size() || list_->selectedItems().isEmpty()) return;
    SetPageModified(true);
    // The vector and the table lose the same index. Rows below move up with their unsaved ticks.
    users.erase(users.begin() + row);
    filling_ = true;
    list_->removeRow(row);
    filling_ = false;
}

bool SSC_UserManagementPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == list_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete && remove_->isEnabled()) {
        RemoveSelectedUser();
        return true;
    }
    return NVR_PropertyPage::eventFilter(watched, event);
}
