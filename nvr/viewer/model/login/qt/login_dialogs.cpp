// The login road's dialogs (see login_dialogs.h).
#include "nvr/viewer/model/login/qt/login_dialogs.h"

#include <QApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QVBoxLayout>

#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "platform-qt/posted_message.h"
#include "platform/ui/ui_services.h"

namespace {

// Puts the login road's dialogs on Qt widgets and leaves the decisions of the connect dialog to
// NVR_InitialConnectCore. Clicks, the timer and the posted verification result go from the connect
// dialog into the core, and the core answers through the view methods that fill the list, switch
// the buttons and end the loop. The dialog must hand itself to the core before it is shown, since
// the first show starts the core's work. The smaller dialogs run modally and hand back their
// fields or a yes or no, and NVR_QtLoginUi turns these outcomes into the results its caller
// expects.
QString q(const std::u16string& s) { return QString::fromStdU16String(s); }
std::u16string u(const QString& s) { return s.toStdU16String(); }

// Lays out a dialog of two labelled fields in a group box, a line above it
// and an accept/Cancel row below; the buttons accept and reject the dialog.
void lay_out_two_fields(QDialog* dialog, const QString& intro, const QString& group_title,
                        const QString& first_label, QLineEdit* first, const QString& second_label,
                        QLineEdit* second, const QString& accept_text) {
    auto* group = new QGroupBox(group_title, dialog);
    auto* fields = new QVBoxLayout(group);
    fields->addWidget(new QLabel(first_label, group));
    // The edits come in as children of the dialog; adding them to this layout makes the group box
    // their parent.
    fields->addWidget(first);
    fields->addWidget(new QLabel(second_label, group));
    fields->addWidget(second);
    auto* ok = new QPushButton(accept_text, dialog);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
    ok->setDefault(true);
    // QDialog::accept is virtual, so the click runs a subclass's override, such as the check in
    // NVR_MasterSSSettingsDlg::accept, before the dialog may close.
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* all = new QVBoxLayout(dialog);
    all->addWidget(new QLabel(intro, dialog));
    all->addWidget(group);
    all->addLayout(buttons);
}

}  // namespace

// ---- 503 -------------------------------------------------------------------------------

NVR_InitialConnectDlg::NVR_InitialConnectDlg(NVR_InitialConnectCore& core, QWidget* parent)
    : QDialog(parent, Qt::FramelessWindowHint | Qt::Dialog), core_(core) {
    setObjectName("NVR_InitialConnectDlg");
    label_ = new QLabel(QStringLiteral("Master Storage Server"), this);
    list_ = new QComboBox(this);
    list_->setObjectName("list1558");
    list_->setMinimumWidth(220);
    connect_ = new QPushButton(QStringLiteral("Connect"), this);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    auto* row = new QHBoxLayout;
    row->addWidget(label_);
    row->addWidget(list_, 1);
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(connect_);
    buttons->addWidget(cancel_);
    row->addLayout(buttons);
    setLayout(row);
    // Each StartTimer gives at most one OnTimer; the core must start the timer again for another.
    timer_.setSingleShot(true);
    // The splash's time is a minimum: a coarse timer may fire up to 5 % early.
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { core_.OnTimer(); });
    QObject::connect(connect_, &QPushButton::clicked, this, [this] { core_.OnConnect(); });
    QObject::connect(cancel_, &QPushButton::clicked, this, [this] { core_.OnCancel(); });
    handle_ = platform::qt::window_handle(this);
    // The core keeps this pointer while the dialog keeps a reference to the core, so the core must
    // outlive the dialog. A core that is shown again gets a new dialog, which registers itself
    // here.
    core_.SetView(this);
}

// Runs in the destructor's body, while timer_ and the other members still exist, because the core
// kills its timer through this view and stops a running verification thread that could still post
// to handle_.
NVR_InitialConnectDlg::~NVR_InitialConnectDlg() { core_.OnDestroy(); }

void NVR_InitialConnectDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A window can get more than one show event; the flag keeps the core from being initialised
    // again in the middle of an attempt.
    if (initialised_) return;
    initialised_ = true;
    // Comes after the base class's showEvent, which places the dialog itself and would otherwise
    // override this position.
    move(0, 0);
    core_.OnInitDialog();
}

void NVR_InitialConnectDlg::customEvent(QEvent* event) {
    platform::qt::PostedMessageEvent* posted = platform::qt::PostedMessageEvent::from(event);
    if (posted == nullptr || posted->message().message != NVR_WM_VERIFY_RESULT) return QDialog::customEvent(event);
    // Undoes the packing of PostVerifyResult: wparam 1 or 0 is the reached flag and lparam holds
    // the serial's 32 bits. A serial of -1 travels as 4294967295 and comes back as -1, so the core
    // can compare it with the current attempt.
    core_.OnVerifyResult(posted->message().wparam != 0, int32_t(uint32_t(posted->message().lparam)));
}

// Does not call QDialog::reject, so Escape alone never closes the dialog: the core decides and
// ends it through EndDialog. While Cancel is disabled the key does nothing.
void NVR_InitialConnectDlg::reject() {
    if (cancel_->isEnabled()) core_.OnCancel();
}

void NVR_InitialConnectDlg::SetLines(const std::vector<std::u16string>& lines, int selected) {
    list_->clear();
    for (const std::u16string& line : lines) list_->addItem(q(line));
    // Must follow the filling, because a combo box selects its first item by itself when items are
    // added to an empty list; -1 clears that selection.
    list_->setCurrentIndex(selected);
}

int NVR_InitialConnectDlg::SelectedLine() { return list_->currentIndex(); }

void NVR_InitialConnectDlg::EnableChoice(bool enable) {
    list_->setEnabled(enable);
    // The button is enabled before the focus moves below, since a disabled widget does not take
    // the focus. For the same reason Cancel takes it only while it is enabled.
    connect_->setEnabled(enable);
    label_->setEnabled(enable);
    (enable ? connect_ : cancel_)->setFocus();
}

void NVR_InitialConnectDlg::EnableCancel(bool enable) { cancel_->setEnabled(enable); }

// Starting a running timer restarts it with the new time, so there is never a second one pending.
void NVR_InitialConnectDlg::StartTimer(int ms) { timer_.start(ms); }

void NVR_InitialConnectDlg::KillTimer() { timer_.stop(); }

bool NVR_InitialConnectDlg::PostVerifyResult(bool reached, int32_t serial) {
    // From the verification thread: the handle was made on the UI thread.
    return platform::qt::post_message(handle_, NVR_WM_VERIFY_RESULT, reached ? 1 : 0,
                                      platform::thread::Param(uint32_t(serial)));
}

// Uses done and not reject, whose override would lead back into OnCancel. Any result but IDOK
// counts as Rejected, which RunConnectDialog turns into IDCANCEL.
void NVR_InitialConnectDlg::EndDialog(int result) { done(result == platform::ui::IDOK ? Accepted : Rejected); }

bool NVR_InitialConnectDlg::AskHostAndPort(NVR_ConnectInfo& record) {
    nvr_ClientSettings* s = GetClientSettings();
    // The settings' values fill the edits when there are settings, else the record's own. The
    // record is written only after OK, so a cancelled dialog leaves it as it was.
    NVR_MasterSSSettingsDlg dlg(s != nullptr ? s->Hostname.Get() : record.host,
                                s != nullptr ? s->Port.Get() : record.port, this);
    if (dlg.exec() != Accepted) return false;
    record.host = dlg.Host();
    record.port = dlg.Port();
    return true;
}

bool NVR_InitialConnectDlg::ShowConnectionError(const std::u16string& text, bool removable) {
    NVR_MasterSSConnectionErrorDlgEx dlg(text, removable, this);
    // A ticked box counts only with OK; closing the box with Escape returns false. With removable
    // false the box cannot be ticked, so the result is false too.
    return dlg.exec() == Accepted && dlg.RemoveChecked();
}

// ---- 162 -------------------------------------------------------------------------------

NVR_MasterSSSettingsDlg::NVR_MasterSSSettingsDlg(std::u16string host, std::u16string port, QWidget* parent)
    : QDialog(parent) {
    setObjectName("NVR_MasterSSSettingsDlg");
    setWindowTitle(QStringLiteral("Connect to Master Storage Server"));
    host_ = new QLineEdit(q(host), this);
    host_->setMaxLength(255);
    port_ = new QLineEdit(q(port), this);
    port_->setMaxLength(5);
    // Limits the characters, not the value: 99999 can be typed. The empty text must stay allowed
    // because accept turns it into "80".
    port_->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,5}")), port_));
    lay_out_two_fields(this, QStringLiteral("Please enter the Master Storage Server settings below."),
                       QStringLiteral("Master Storage Server"), QStringLiteral("Host Name or IP"), host_,
                       QStringLiteral("Port"), port_, QStringLiteral("Connect"));
}

std::u16string NVR_MasterSSSettingsDlg::Host() const { return u(host_->text()); }
std::u16string NVR_MasterSSSettingsDlg::Port() const { return u(port_->text()); }

void NVR_MasterSSSettingsDlg::accept() {
    std::u16string port = Port();
    // The check may change its copy of the port, so the copy is written back before the result is
    // looked at. An empty port with a bad host thus shows "80" behind message 665, and with a good
    // host Port() returns "80" to AskHostAndPort.
    const uint32_t message = NVR_CheckHostAndPort(Host(), port);
    port_->setText(q(port));
    if (message != 0) {
        (void)platform::ui::ui_services().message_box(NVR_FormatLoginString(message, {}), {},
                                                      platform::ui::MB_OK | platform::ui::MB_ICONWARNING);
        // Leaving without QDialog::accept keeps the modal loop running and the entries in place
        // for correction.
        return;
    }
    QDialog::accept();
}

// ---- 163 -------------------------------------------------------------------------------

NVR_UserLoginDlg::NVR_UserLoginDlg(QWidget* parent) : QDialog(parent) {
    setObjectName("NVR_UserLoginDlg");
    setWindowTitle(QStringLiteral("Login"));
    user_ = new QLineEdit(this);
    user_->setMaxLength(20);
    password_ = new QLineEdit(this);
    password_->setMaxLength(20);
    // Masks the display only; text() still returns what was typed.
    password_->setEchoMode(QLineEdit::Password);
    lay_out_two_fields(this, QStringLiteral("Please enter your user name and password."),
                       QStringLiteral("User Login"), QStringLiteral("User Name"), user_, QStringLiteral("Password"),
                       password_, QStringLiteral("Login"));
    user_->setFocus();
}

// ---- 782 and 574 -------------------------------------------------------------------------

NVR_MasterSSConnectionErrorDlgEx::NVR_MasterSSConnectionErrorDlgEx(const std::u16string& text, bool removable,
                                                                   QWidget* parent)
    : QDialog(parent) {
    setObjectName("NVR_MasterSSConnectionErrorDlgEx");
    setWindowTitle(QStringLiteral("Connection Error"));
    auto* message = new QLabel(q(text), this);
    message->setObjectName("text1576");
    remove_ = new QCheckBox(QStringLiteral("Remove this Storage Server from the list"), this);
    remove_->setEnabled(removable);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setDefault(true);
    QObject::connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    auto* all = new QVBoxLayout(this);
    all->addWidget(message);
    all->addWidget(remove_);
    all->addWidget(ok, 0, Qt::AlignRight);
}

nvr_WaitConnectionCloseDlg::nvr_WaitConnectionCloseDlg(QWidget* parent)
    : QDialog(parent, Qt::FramelessWindowHint | Qt::Dialog) {
    auto* text = new QLabel(QStringLiteral("Please wait..."), this);
    text->setAlignment(Qt::AlignCenter);
    auto* all = new QVBoxLayout(this);
    all->addWidget(text);
}

void nvr_WaitConnectionCloseDlg::ShowNow() {
    // The size must be settled before centring, which uses rect(). On a 1920 by 1040 area at 0,0 a
    // 200 by 60 box goes to 959 - 99 = 860 and 519 - 29 = 490.
    adjustSize();
    if (const QScreen* screen = QApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    show();
    // show only queues the painting, and a caller that then blocks would leave the box blank, so
    // it is painted here and pending events are handled once. User input is held back so that no
    // click re-enters the program from here; it is delivered later.
    repaint();
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

// ---- the login UI ------------------------------------------------------------------------

int NVR_QtLoginUi::RunConnectDialog(NVR_InitialConnectCore& core) {
    // Lives for one run only, while state that must last stays in the core. Its destructor runs
    // before the caller gets the result, so no verification thread of this run is left by then.
    NVR_InitialConnectDlg dlg(core);
    return dlg.exec() == QDialog::Accepted ? platform::ui::IDOK : platform::ui::IDCANCEL;
}

bool NVR_QtLoginUi::AskCredentials(std::u16string& user, std::u16string& password) {
    if (!login_) login_ = std::make_unique<NVR_UserLoginDlg>();
    // The caller's strings replace whatever the kept dialog still held, so each pass shows what is
    // passed in. They are changed only on OK.
    login_->UserEdit()->setText(q(user));
    login_->PasswordEdit()->setText(q(password));
    // The kept dialog remembers the field that last had the focus, so it is set back to the user
    // name on each pass.
    login_->UserEdit()->setFocus();
    if (login_->exec() != QDialog::Accepted) return false;
    user = u(login_->UserEdit()->text());
    password = u(login_->PasswordEdit()->text());
    return true;
}
