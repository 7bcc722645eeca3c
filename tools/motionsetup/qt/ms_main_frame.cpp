// CMainFrame (see ms_main_frame.h).
#include "tools/motionsetup/qt/ms_main_frame.h"

#include <QAction>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QStatusBar>
#include <QToolBar>
#include <QVBoxLayout>
#include <utility>

#include "platform-qt/qt_ui_services.h"
#include "tools/motionsetup/core/ms_strings.h"
#include "tools/motionsetup/qt/ms_frame_texts.h"

namespace {

using platform::qt::to_qstring;

// The dialog bar's texts.
enum : int { kTextFrameRate = 1013, kTextDisplaySize = 1014, kTextReceivingSize = 1015 };
// The view area until the view exists: the size of a 640 x 480 picture and its sheets.
constexpr int kViewAreaWidth = 660;
// Holds the space until there is a view; OnFitToView then clears this minimum and sizes the window
// from the view.
constexpr int kViewAreaHeight = 520;

// Undoes the cast made when posting. Going through intptr_t keeps the sign, so a posted -1 arrives
// as -1.
int32_t as_int(platform::thread::Param p) {
    return int32_t(intptr_t(p));
}

// The object name matters: DialogBarText finds the dialog bar's labels by it. The parent owns the
// label.
QLabel* plain_label(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    // Camera and status texts are shown as they are, never as markup.
    label->setTextFormat(Qt::PlainText);
    return label;
}

}  // namespace

// `host` is kept as a pointer and read again at each title change, so the string must outlive the
// frame; null means no host. The widgets are made before the receiver, the timers and the closing
// OnFitToView, because those write to them.
CMainFrame::CMainFrame(platform::clock::Clock& clock, const std::u16string* host, bool toolbar_shown)
    : clock_(clock), host_(host) {
    setWindowFlag(Qt::WindowMaximizeButtonHint, false);

    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    // The command's number in decimal becomes the action's object name. CommandAction and
    // UpdateCommandStates rely on it, so an action added without it gets no state updates.
    auto add = [](QMenu* menu, uint32_t id, const QString& text) {
        QAction* action = menu->addAction(text);
        action->setObjectName(QString::number(id));
        return action;
    };
    // The session's commands go to the view's handler; until there is one they stay disabled.
    const std::pair<uint32_t, const char*> session_commands[] = {
        {kMsCmdLoad, "&Load Settings"}, {kMsCmdSave, "&Save Settings"},    {0, nullptr},
        {kMsCmdConnect, "Co&nnect..."}, {kMsCmdDisconnect, "&Disconnect"},
    };
    for (const auto& command : session_commands) {
        const uint32_t id = command.first;
        const char* text = command.second;
        if (!text) {
            file->addSeparator();
            continue;
        }
        QAction* action = add(file, id, QString::fromUtf8(text));
        action->setEnabled(false);
        // `id` is captured by value because the table is local to the constructor. The handler is
        // looked up at the click, so one set later through SetCommandHandler still works.
        connect(action, &QAction::triggered, this, [this, id] {
            if (run_command_) run_command_(id);
        });
    }
    file->addSeparator();
    connect(add(file, kMsCmdExit, QStringLiteral("E&xit")), &QAction::triggered, this, [this] { close(); });
    // States are asked for again each time the menu is about to open, so the view need not report
    // its changes.
    connect(file, &QMenu::aboutToShow, this, [this] { UpdateCommandStates(); });
    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    connect(add(help, kMsCmdAbout, QStringLiteral("&About Motion Detection Setting Tool")),
            &QAction::triggered, this, [this] {
                if (about_) about_();
            });

    // Toolbar 128; its buttons come with the view's commands.
    toolbar_ = addToolBar(QStringLiteral("Toolbar"));
    toolbar_->setObjectName("128");
    toolbar_->setMovable(false);
    toolbar_->setVisible(toolbar_shown);

    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    view_area_ = new QWidget(central);
    view_area_->setObjectName("MotionSetupViewArea");
    view_area_->setMinimumSize(kViewAreaWidth, kViewAreaHeight);
    column->addWidget(view_area_, 1);
    // Dialog bar 133 at the bottom: frame rate, receiving size, display size.
    dialog_bar_ = new QWidget(central);
    dialog_bar_->setObjectName("133");
    auto* row = new QHBoxLayout(dialog_bar_);
    // The order here is the order on screen, which differs from the numbers: 1013, 1015, 1014.
    for (int id : {kTextFrameRate, kTextReceivingSize, kTextDisplaySize})
        row->addWidget(plain_label(dialog_bar_, QByteArray::number(id).constData()), 1);
    column->addWidget(dialog_bar_);
    setCentralWidget(central);

    message_pane_ = plain_label(this, "MessagePane");
    hold_pane_ = plain_label(this, "HoldPane");
    clock_pane_ = plain_label(this, "ClockPane");
    statusBar()->addWidget(message_pane_, 1);
    statusBar()->addPermanentWidget(hold_pane_);
    statusBar()->addPermanentWidget(clock_pane_);
    hold_pane_->setFixedWidth(0);
    hold_pane_->setVisible(false);
    clock_pane_->setFixedWidth(kClockPaneWidth);
    message_pane_->setText(to_qstring(MS_IdleText()));
    DialogBarText(kTextFrameRate)->setText(to_qstring(MS_FrameRateText(-1)));
    DialogBarText(kTextReceivingSize)->setText(to_qstring(MS_ReceivingSizeText(false, 0, 0)));
    DialogBarText(kTextDisplaySize)->setText(to_qstring(MS_DisplaySizeText(false, 0, 0)));

    // The setters post to this receiver and its handlers change the widgets, which lets the
    // session's workers call the setters. Qt deletes the receiver with the frame.
    receiver_ = new platform::qt::MessageReceiver(this);
    handle_ = receiver_->handle();
    using platform::thread::Message;
    receiver_->on(kMsMsgElapsedClock, [this](Message& m) { OnClock(as_int(m.wparam)); });
    receiver_->on(kMsMsgHoldState, [this](Message& m) { OnHoldState(uint32_t(m.wparam)); });
    receiver_->on(kMsMsgStatusText,
                  [this](Message& m) { OnStatusText(uint32_t(m.wparam), as_int(m.lparam)); });
    receiver_->on(kMsMsgFrameRate, [this](Message& m) {
        DialogBarText(kTextFrameRate)->setText(to_qstring(MS_FrameRateText(as_int(m.wparam))));
    });
    receiver_->on(kMsMsgReceivingSize, [this](Message& m) {
        // The mode is read when the message is handled, not when the size was posted.
        const bool video = view_ && view_->IsVideoMode();
        DialogBarText(kTextReceivingSize)
            ->setText(to_qstring(MS_ReceivingSizeText(video, as_int(m.wparam), as_int(m.lparam))));
    });
    receiver_->on(kMsMsgFitToView, [this](Message&) { OnFitToView(); });
    receiver_->on(kMsMsgShowToolbar, [this](Message& m) { OnShowToolbar(m.wparam != 0); });
    receiver_->on(kMsMsgSetTitle,
                  [this](Message& m) { setWindowTitle(to_qstring(MS_FrameTitle(m.wparam != 0, host_))); });

    timers_ = std::make_unique<platform::qt::WindowTimers>(this, [this](uintptr_t id) { OnTimer(id); });
    power_ = std::make_unique<platform::qt::PowerEventSource>(
        [this](platform::qt::PowerEvent e) { OnPowerEvent(uint32_t(e)); });
    setWindowTitle(to_qstring(MS_FrameTitle(false, host_)));
    OnFitToView();
}

CMainFrame::~CMainFrame() {
    timers_->KillAll();
}

// Deleting an action also takes it out of the menu. CommandAction returns null for one already
// gone, so a second call does nothing.
void CMainFrame::RemoveSoloCommands() {
    for (uint32_t id : {kMsCmdConnect, kMsCmdDisconnect})
        delete CommandAction(id);  // leaves the menu with it
}

// Applies the states at once, so the commands disabled in the constructor become usable without
// waiting for the menu to open.
void CMainFrame::SetCommandHandler(std::function<void(uint32_t)> run,
                                   std::function<MS_CommandState(uint32_t)> state) {
    run_command_ = std::move(run);
    command_state_ = std::move(state);
    UpdateCommandStates();
}

// Menu titles and separators have no numeric object name and are skipped. About and Exit belong to
// the frame and stay enabled; without a state function the other commands are disabled.
void CMainFrame::UpdateCommandStates() {
    for (QAction* action : menuBar()->findChildren<QAction*>()) {
        bool numbered = false;
        const uint32_t id = action->objectName().toUInt(&numbered);
        if (!numbered || id == kMsCmdAbout || id == kMsCmdExit) continue;
        const MS_CommandState state = command_state_ ? command_state_(id) : MS_CommandState{false, false};
        action->setEnabled(state.enabled);
        if (action->isCheckable()) action->setChecked(state.checked);
    }
}

QAction* CMainFrame::CommandAction(uint32_t id) const {
    return findChild<QAction*>(QString::number(id));
}

QLabel* CMainFrame::DialogBarText(int id) const {
    return dialog_bar_->findChild<QLabel*>(QString::number(id));
}

// isVisibleTo asks whether the toolbar would show if the frame did. isVisible would answer false
// while the frame itself is hidden, as it is during construction, and the toolbar's height would
// be missing.
int CMainFrame::BarsHeight() const {
    int height = statusBar()->sizeHint().height() + dialog_bar_->sizeHint().height();
    if (toolbar_->isVisibleTo(this)) height += toolbar_->sizeHint().height();
    return height;
}

// The setters below come through here and return before the widget changes. The change happens
// when the frame's event loop reaches the message.
void CMainFrame::Post(uint32_t message, platform::thread::Param wparam, platform::thread::Param lparam) {
    // A frame that is gone takes nothing: the post answers false.
    (void)platform::qt::post_message(handle_, message, wparam, lparam);
}

void CMainFrame::SetElapsedTimeClock(int action) {
    Post(kMsMsgElapsedClock, platform::thread::Param(action));
}
void CMainFrame::SetFrameRate(int32_t tenths) {
    Post(kMsMsgFrameRate, platform::thread::Param(intptr_t(tenths)));
}
void CMainFrame::SetReceivingSize(int32_t width, int32_t height) {
    Post(kMsMsgReceivingSize, platform::thread::Param(intptr_t(width)),
         platform::thread::Param(intptr_t(height)));
}
void CMainFrame::FitToView() {
    Post(kMsMsgFitToView);
}
void CMainFrame::ShowToolbar(bool show) {
    Post(kMsMsgShowToolbar, show ? 1 : 0);
}
void CMainFrame::ShowStatusText(uint32_t string_id, int mode) {
    Post(kMsMsgStatusText, string_id, platform::thread::Param(intptr_t(mode)));
}
void CMainFrame::SetHoldState(uint32_t flags) {
    Post(kMsMsgHoldState, flags);
}
void CMainFrame::SetTitle(bool connected) {
    Post(kMsMsgSetTitle, connected ? 1 : 0);
}

// A null `text` brings back the idle text. The string is copied into the queued call, since the
// caller's may be gone by the time it runs.
void CMainFrame::SetStatusPaneText(const std::u16string* text) {
    // Widgets belong to the user-interface thread: the text goes there, in order with the posts.
    std::u16string shown = text ? *text : MS_IdleText();
    (void)platform::qt::invoke_queued(receiver_, [this, shown = std::move(shown)] {
        // Otherwise the timer of an earlier temporary text would replace this one with the idle
        // text.
        timers_->Kill(kMessageTimer);
        message_pane_->setText(to_qstring(shown));
    });
}

// Example: a text 60 pixels wide in a label with margin 0 gives a pane of 68. The width is fixed,
// so it must be set again with each new text.
void CMainFrame::SetPaneText(QLabel* pane, const std::u16string& text) {
    const QString shown = to_qstring(text);
    pane->setText(shown);
    // The pane is as wide as its text in the status bar's font, plus the label's margins.
    pane->setFixedWidth(pane->fontMetrics().horizontalAdvance(shown) + 2 * pane->margin() + 8);
}

void CMainFrame::ShowClock(int64_t elapsed_ms) {
    SetPaneText(clock_pane_, MS_ElapsedTimeText(elapsed_ms));
}

// Start and stop both show 00:00:00, and a start while running begins again from zero. Unknown
// actions leave the clock and its text alone.
void CMainFrame::OnClock(int action) {
    if (action == kMsClockStart) {
        clock_running_ = true;
        // Monotonic time, so a change of the system's clock does not disturb the elapsed time.
        clock_start_ = clock_.monotonic_now();
        timers_->Set(kClockTimer, kClockTickMs);
    } else if (action == kMsClockStop) {
        timers_->Kill(kClockTimer);
        clock_running_ = false;
    } else {
        return;
    }
    ShowClock(0);
}

// Without a text the pane is hidden and narrowed to nothing. Otherwise it is shown first and then
// sized to its text.
void CMainFrame::OnHoldState(uint32_t flags) {
    const std::u16string text = MS_HoldText(flags);
    if (text.empty()) {
        hold_pane_->clear();
        hold_pane_->setFixedWidth(0);
        hold_pane_->setVisible(false);
        return;
    }
    hold_pane_->setVisible(true);
    SetPaneText(hold_pane_, text);
}

void CMainFrame::OnStatusText(uint32_t string_id, int mode) {
    // Before the new text goes in, so that the timer of an earlier temporary one cannot wipe it.
    timers_->Kill(kMessageTimer);
    const std::u16string text = MS_Strings().get_wide(string_id);
    if (text.empty()) return;
    if (mode == kMsStatusRemove) {
        // Compares with what is on show: if another message has replaced the text to be removed,
        // that message stays.
        if (message_pane_->text() == to_qstring(text)) message_pane_->setText(to_qstring(MS_IdleText()));
        return;
    }
    message_pane_->setText(to_qstring(text));
    if (mode == kMsStatusTemporary) timers_->Set(kMessageTimer, kMessageTimeMs);
}

void CMainFrame::OnTimer(uintptr_t id) {
    if (id == kMessageTimer) {
        // Makes the timer fire once for each temporary text.
        timers_->Kill(kMessageTimer);
        message_pane_->setText(to_qstring(MS_IdleText()));
    } else if (id == kClockTimer && clock_running_) {
        // Measured from the start time rather than by counting ticks, so late or lost ticks add no
        // error.
        ShowClock(std::chrono::duration_cast<std::chrono::milliseconds>(clock_.monotonic_now() - clock_start_)
                      .count());
    }
}

// Until there is a view, just the display size label is written, without a size. With one, the
// window may shrink to the view's sheet and grow to its full size, and it is set to the full size.
void CMainFrame::OnFitToView() {
    MS_Size display{};
    const bool known = view_ && view_->GetDisplaySize(&display);
    if (view_) {
        const MS_Size full = view_->GetMinWindowSize();
        const MS_Size sheet = view_->GetSheetSize();
        // The menu and the bars add to the height only. Example: a full size of 640 by 480 and 100
        // pixels of bars give a window of 641 by 581.
        const int chrome = menuBar()->sizeHint().height() + BarsHeight();
        // The placeholder's minimum has to go first, or the layout would keep the window too large
        // for a smaller view.
        view_area_->setMinimumSize(0, 0);
        setMinimumSize(sheet.width + 1, chrome + sheet.height + 1);
        setMaximumSize(full.width + 1, chrome + full.height + 1);
        // After the limits, because Qt holds a resize within the minimum and maximum in force at
        // that moment.
        resize(full.width + 1, chrome + full.height + 1);
    }
    DialogBarText(kTextDisplaySize)
        ->setText(to_qstring(MS_DisplaySizeText(known, display.width, display.height)));
}

void CMainFrame::OnShowToolbar(bool show) {
    toolbar_->setVisible(show);
    // The toolbar's height is part of BarsHeight, so the window's limits and size must be worked
    // out again.
    OnFitToView();
}

void CMainFrame::OnPowerEvent(uint32_t event) {
    // Power events that come before there is a view are dropped.
    if (view_) view_->OnPowerEvent(event);
}

// The view can refuse the close and is asked each time until it agrees. After that `closing_`
// stays set and further close requests are ignored, so the shutdown steps run once.
void CMainFrame::closeEvent(QCloseEvent* event) {
    if (closing_ || (view_ && !view_->CanClose())) {
        event->ignore();
        return;
    }
    closing_ = true;
    // Stops the clock and message timers, so no tick writes to the panes once the close is
    // accepted.
    timers_->KillAll();
    event->accept();
}
