/*
 * Runs the camera list and the modal steps around an exchange on one UI thread, as the core's
 * host. Datagrams go from the notifier through OnReadable into waiting_, then by a queued Drain to
 * the core, which calls back to redraw rows, show progress or move its deadline.
 * StartInitialSetting takes the window, runs the setting dialog and hands its request to the core;
 * the window stays taken until GiveMainWindowBack or End. Boxes and dialogs run nested event
 * loops, so main_taken_, paused_ and ended_ can change during a call and are tested again
 * afterwards.
 */
#include "tools/netprimer/qt/npr_main_dialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cstdio>
#include <cstring>

#include "platform/text/utf.h"
#include "platform/ui/ui_services.h"
#include "tools/netprimer/core/npr_strings.h"
#include "tools/netprimer/qt/npr_box.h"
#include "tools/netprimer/qt/npr_setting_dialog.h"

namespace netprimer {
namespace {

constexpr const char* kVersion = "Ver. 1.0.0";

}  // namespace

// The progress window (dialog 111): one text, no buttons, not closable by the
// user. Its dynamic property "stringId" names the text shown.
class ProgressWindow final : public QDialog {
  public:
    explicit ProgressWindow(QWidget* parent) : QDialog(parent) {
        setObjectName("progress");
        setWindowTitle(QtText(Strings().get(kStrTitle)));
        // CustomizeWindowHint drops the default title bar buttons, so the title is shown without a
        // close button.
        setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
        text_ = new QLabel(this);
        text_->setObjectName("text");
        text_->setWordWrap(true);
        text_->setMinimumWidth(360);
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(text_);
    }
    // May be called while the window is already visible: the text is then replaced in place and
    // the window raised again.
    void Show(uint32_t id) {
        QString t = QtText(Strings().get(id));
        t.replace("\r\n", "\n");
        text_->setText(t);
        setProperty("stringId", id);
        show();
        raise();
    }
    QString text() const { return text_->text(); }

  protected:
    // QDialog sends Escape to reject() and the window manager's close to closeEvent(); both are
    // blocked, so the owner takes the window away with hide(), which passes through neither.
    void reject() override {}
    void closeEvent(QCloseEvent* e) override { e->ignore(); }

  private:
    QLabel* text_ = nullptr;
};

MainDialog::MainDialog(const Settings& settings, const ScaledClock& clock, PingMode ping_mode,
                       const std::string& host_name)
    : settings_(settings), clock_(clock), ping_mode_(ping_mode) {
    setObjectName("dialog101");
    setWindowTitle(QtText(Strings().get(kStrTitle)));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowFlag(Qt::WindowMinimizeButtonHint, true);
    core_ = std::make_unique<NetPrimerCore>(*this, clock_, host_name);

    // The list and the buttons share this one parent, so disabling it blocks them together while
    // the dialog itself and its progress window stay enabled.
    body_ = new QWidget(this);
    list_ = new QTreeWidget;
    list_->setObjectName("cameras");
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setHeaderLabels({QtText(Strings().get(kStrColumnMac)), QtText(Strings().get(kStrColumnAddress)),
                            QtText(Strings().get(kStrColumnModel))});
    // 18, 14 and 28 average characters, and never narrower than a full MAC or address.
    const QFontMetrics metrics(list_->font());
    const int average = metrics.averageCharWidth();
    // With an average width of 7 pixels the first column gets at least 126; if a full MAC measures
    // 120, the second term wins with 134.
    list_->setColumnWidth(0, std::max(18 * average, metrics.horizontalAdvance("00-00-00-00-00-00") + 2 * average));
    list_->setColumnWidth(1, std::max(14 * average, metrics.horizontalAdvance("000.000.000.000") + 2 * average));
    list_->setColumnWidth(2, 28 * average);
    list_->setMinimumWidth(list_->columnWidth(0) + list_->columnWidth(1) + list_->columnWidth(2) + 2 * average);
    auto* caption = new QLabel(tr("Detected cameras :"));
    caption->setBuddy(list_);

    initial_ = new QPushButton(tr("Initial setting..."));
    initial_->setObjectName("initialSetting");
    settings_button_ = new QPushButton(tr("Settings"));
    settings_button_->setObjectName("settings");
    exit_ = new QPushButton(tr("Exit"));
    exit_->setObjectName("exit");
    auto* version = new QLabel(kVersion);
    version->setObjectName("version");
    auto* separator = new QFrame;
    separator->setFrameShape(QFrame::HLine);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(initial_);
    buttons->addWidget(settings_button_);
    buttons->addStretch();
    buttons->addWidget(exit_);
    auto* inner = new QVBoxLayout(body_);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->addWidget(caption);
    inner->addWidget(list_, 1);
    inner->addLayout(buttons);
    inner->addWidget(separator);
    inner->addWidget(version);
    auto* outer = new QVBoxLayout(this);
    outer->addWidget(body_);
    resize(sizeHint().width(), 360);

    connect(list_, &QTreeWidget::itemSelectionChanged, this, &MainDialog::UpdateButtons);
    connect(list_, &QTreeWidget::currentItemChanged, this, &MainDialog::UpdateButtons);
    connect(list_, &QTreeWidget::itemDoubleClicked, this, &MainDialog::OnActivated);
    connect(initial_, &QPushButton::clicked, this, &MainDialog::StartInitialSetting);
    connect(settings_button_, &QPushButton::clicked, this, &MainDialog::OpenCameraPage);
    connect(exit_, &QPushButton::clicked, this, &MainDialog::reject);

    timer_ = new QTimer(this);
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, [this] { core_->OnTimer(); });
    progress_ = new ProgressWindow(this);
    // Nothing is selected yet, so this call leaves the default button alone and Exit can be made
    // the default below.
    UpdateButtons();
    exit_->setDefault(true);
    exit_->setFocus();
}

MainDialog::~MainDialog() {
    // The notifier goes before the socket closes, so it does not watch a descriptor that is closed
    // or reused. It is null if Listen failed or was not called.
    delete notifier_;
    socket_.Close();
}

// On failure no notifier is created and the message number goes back to the caller, which shows
// it; this method opens no box itself.
uint32_t MainDialog::Listen(uint16_t port, int& error) {
    if (const uint32_t m = socket_.Open(port, error)) return m;
    notifier_ = new QSocketNotifier(socket_.fd(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &MainDialog::OnReadable);
    return 0;
}

// Reads one datagram per activation; the notifier fires again as long as more are pending. A
// negative result is a failure that ends the program, and zero means there is nothing to pass on.
void MainDialog::OnReadable() {
    if (ended_) return;
    Datagram d;
    int error = 0;
    const int r = socket_.Read(d, error);
    if (r < 0) {
        // Must come before the box: its event loop would otherwise let the same socket fire again
        // and stack up further error boxes.
        notifier_->setEnabled(false);
        std::fprintf(stderr, "NetPrimer: recvmsg: %s\n", std::strerror(error));
        Box(FormatMessage(kStrRecvError), Icon::kError);
        End(1);
        return;
    }
    if (r == 0) return;
    waiting_.push_back(d);
    Drain();
}

// Hands the waiting datagrams to the core from a queued call of its own: a
// box the core opens runs a loop in which the notifier fires again.
void MainDialog::Drain() {
    // One posted call is enough for the whole queue, so a second is not posted until the first has
    // started. While paused the datagrams stay in waiting_, and PauseReading(false) calls here
    // again.
    if (drain_posted_ || paused_ || waiting_.empty()) return;
    drain_posted_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the loop, not after it. If the first of three datagrams opens a box,
            // one that arrives meanwhile can post a new drain, which the box's event loop runs to
            // take the second, the third and the new one.
            drain_posted_ = false;
            while (!paused_ && !ended_ && !waiting_.empty()) {
                // Copied and removed before the core sees it, because a nested drain may change
                // the deque during the call. The loop conditions are read afresh each time, since
                // the core may pause reading or end the program while handling it.
                const Datagram d = waiting_.front();
                waiting_.pop_front();
                core_->OnPacketReceived(d);
            }
        },
        Qt::QueuedConnection);
}

void MainDialog::PauseReading(bool paused) {
    paused_ = paused;
    // The notifier is null until Listen succeeds, and after End it must stay off even when the
    // core resumes reading.
    if (notifier_) notifier_->setEnabled(!paused && !ended_);
    if (!paused) Drain();
}

// Call whenever the core's next deadline moves: starting the timer again replaces the earlier
// wait, and no deadline stops it.
void MainDialog::DeadlineChanged() {
    const auto deadline = core_->NextDeadline();
    if (!deadline) {
        timer_->stop();
        return;
    }
    // The cap is applied before the narrowing to int, so a very distant deadline cannot overflow
    // into a negative interval; 1 << 30 milliseconds is about 12.4 days.
    timer_->start(int(std::min<long long>(clock_.RealWait(*deadline).count(), 1 << 30)));
    // A timer that was just started is active unless the start failed. Without it the exchange
    // would wait forever, so the program ends.
    if (!timer_->isActive()) {
        Box(kSetTimerFailed, Icon::kNone);
        End(1);
    }
}

SendOutcome MainDialog::SendReply(std::span<const uint8_t> bytes, const ReplyRoute& route) {
    return SendBroadcastReply(bytes, route);
}

// Finds the row through the MAC text in column 0, which serves as the key. The result points into
// the core's camera table, so copy what you need before anything that may change the table or run
// an event loop.
const CameraRow* MainDialog::SelectedRow() const {
    const QList<QTreeWidgetItem*> items = list_->selectedItems();
    if (items.isEmpty()) return nullptr;
    return core_->cameras().Find(items.front()->text(0).toStdString());
}

void MainDialog::RowsChanged() {
    const CameraRow* selected = SelectedRow();
    // A copy of the text, not the pointer, is kept to find the selected camera again after the
    // items are rewritten.
    const std::string keep = selected ? selected->mac_text : std::string();
    const std::vector<CameraRow>& rows = core_->cameras().rows();
    // Keeps the selection signals from running UpdateButtons on half-filled items; the single call
    // at the end does it once.
    const QSignalBlocker block(list_);
    // Rows are only ever added at the top or updated in place.
    while (list_->topLevelItemCount() < int(rows.size())) list_->insertTopLevelItem(0, new QTreeWidgetItem);
    // With two items shown and three rows, one blank item was put on top and the old ones moved
    // down, so index i again matches row i and a selected camera at 0 is now at 1.
    for (size_t i = 0; i < rows.size(); ++i) {
        QTreeWidgetItem* item = list_->topLevelItem(int(i));
        item->setText(0, QtText(rows[i].mac_text));
        item->setText(1, QtText(rows[i].address_text));
        item->setText(2, QtText(rows[i].model));
        item->setSelected(!keep.empty() && rows[i].mac_text == keep);
        if (!keep.empty() && rows[i].mac_text == keep) list_->setCurrentItem(item);
    }
    UpdateButtons();
}

void MainDialog::UpdateButtons() {
    const MainButtons b = MainDialogButtons(SelectedRow());
    initial_->setEnabled(b.initial_enabled);
    settings_button_->setEnabled(b.settings_enabled);
    // Without a selection the default button stays as it was. With one, the default is either
    // Settings or Initial setting, and Exit gives it up.
    if (SelectedRow()) {
        settings_button_->setDefault(b.settings_default);
        initial_->setDefault(!b.settings_default);
        exit_->setDefault(false);
    }
}

void MainDialog::OnActivated(QTreeWidgetItem* item) {
    // A double-click does not go through the buttons, so the disabled state is checked here too.
    if (!item || !body_->isEnabled()) return;
    const CameraRow* row = core_->cameras().Find(item->text(0).toStdString());
    if (!row) return;
    if (row->configured())
        OpenCameraPage();
    else
        StartInitialSetting();
}

void MainDialog::Box(const std::string& text, Icon icon) {
    uint32_t style = platform::ui::MB_OK;
    switch (icon) {
        case Icon::kInformation: style |= platform::ui::MB_ICONINFORMATION; break;
        case Icon::kWarning: style |= platform::ui::MB_ICONWARNING; break;
        case Icon::kError: style |= platform::ui::MB_ICONERROR; break;
        case Icon::kNone: break;
    }
    ShowBox(text, style);
}

void MainDialog::ShowMessage(uint32_t string_id, Icon icon) { Box(FormatMessage(string_id), icon); }

void MainDialog::ProgressText(uint32_t string_id) { progress_->Show(string_id); }

void MainDialog::CloseProgress() { progress_->hide(); }

void MainDialog::TakeMainWindow() {
    // The flag makes reject() and closeEvent() refuse, while the disabled body stops the list and
    // buttons; both are needed to hold the window.
    main_taken_ = true;
    body_->setEnabled(false);
}

void MainDialog::GiveMainWindowBack() {
    main_taken_ = false;
    body_->setEnabled(true);
    raise();
    activateWindow();
    UpdateButtons();
}

void MainDialog::OpenCameraPage() {
    const CameraRow* row = SelectedRow();
    // A row can exist without an address, and then there is no page to build a URL for.
    if (!row || row->address_text.empty()) {
        ShowMessage(kStrPageFailed, Icon::kError);
        return;
    }
    const std::string url = "http://" + row->address_text + "/";
    if (!platform::ui::ui_services().open_url(platform::text::utf8_to_utf16(url)))
        ShowMessage(kStrBrowserFailed, Icon::kWarning);
}

void MainDialog::StartInitialSetting() {
    const CameraRow* selected = SelectedRow();
    // The exchange is checked besides the flag, because the method is public and can be called
    // without the button.
    if (!selected || main_taken_ || core_->exchange_running()) return;
    // Copied because the setting dialog's event loop goes on receiving datagrams, which may change
    // the row behind the pointer.
    const CameraRow camera = *selected;
    // The namespace is spelled out because this method hides the free function of the same name.
    switch (netprimer::StartInitialSetting(camera, core_->cameras())) {
        case StartAction::kNothing: return;
        case StartAction::kAlreadyChanged: ShowMessage(kStrAlreadyChanged, Icon::kWarning); return;
        case StartAction::kSimpleDialog:
        case StartAction::kExtendedDialog: break;
    }
    TakeMainWindow();
    SettingDialogContext context;
    context.settings = &settings_;
    context.core = core_.get();
    context.ping_mode = ping_mode_;
    // Divides real time by the clock factor: at factor 10, 1000 ms becomes 100 ms, while 5 ms
    // would truncate to 0 and is raised to 1.
    const auto scaled = [this](std::chrono::milliseconds real) {
        return std::chrono::milliseconds(std::max<long>(1, long(double(real.count()) / clock_.factor())));
    };
    context.ping_timing.reply_timeout = scaled(context.ping_timing.reply_timeout);
    context.ping_timing.pause = scaled(context.ping_timing.pause);
    context.show_progress = [this](uint32_t id) { progress_->Show(id); };
    context.close_progress = [this] { progress_->hide(); };
    SettingDialog dialog(camera, context, this);
    const int result = dialog.exec();
    // The program may have ended inside exec(), for instance on a receive error. End has then
    // closed this dialog, so the window must not be given back or an exchange started.
    if (ended_) return;
    // An address set by DHCP also closes the dialog as accepted, but leaves no request to send.
    if (result != QDialog::Accepted || dialog.set_by_dhcp()) {
        GiveMainWindowBack();
        return;
    }
    // Once this succeeds the window remains taken, and the core returns it through
    // GiveMainWindowBack.
    if (!core_->StartExchange(dialog.request())) {
        GiveMainWindowBack();
        return;
    }
    progress_->Show(kStrPreparing);
}

void MainDialog::EndProgram(const std::string& text) {
    Box(text, Icon::kNone);
    End(1);
}

// Safe to reach more than once: the first call fixes the exit code and later ones return. ended_
// is set before anything is torn down, so a queued drain or a late notifier signal stops at its
// own check. done() then makes exec() return; the caller takes the code from exit_code(), which
// stays 0 when the user simply exits.
void MainDialog::End(int code) {
    if (ended_) return;
    ended_ = true;
    exit_code_ = code;
    if (notifier_) notifier_->setEnabled(false);
    socket_.Close();
    timer_->stop();
    progress_->hide();
    done(code);
}

void MainDialog::reject() {
    // Exit and Escape do nothing while an exchange has the window.
    if (main_taken_ && !ended_) return;
    QDialog::reject();
}

void MainDialog::closeEvent(QCloseEvent* event) {
    // The base handler turns a close into reject(), so this test follows the same rule as there.
    if (main_taken_ && !ended_) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

}  // namespace netprimer
