// The live events log's window (see live_events_log_window.h).
#include "nvr/viewer/events/live_log/qt/live_events_log_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

#include "nvr/lib/support/log.h"
#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "platform-qt/posted_message.h"

LiveEventsLogWindow::LiveEventsLogWindow(QWidget* parent, nvr_ClientSettings& settings,
                                         const Options& options)
    // A tool window of its owner's: it stays above the main window, so a click there never
    // buries it (a double-click meant for a row would land on a tile).
    : QDialog(parent, Qt::Tool | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      settings_(settings),
      usesStorageServer_(options.usesStorageServer),
      hidden_(options.hiddenByCommandLine) {
    setWindowTitle(QStringLiteral("Live Events Log"));
    setSizeGripEnabled(true);
    // The list comes before the logic because LiveEventsLog is built with a reference to this
    // control's model.
    list_ = new EventListControl(this, options.sound, options.listHost);
    list_->setObjectName(QString::number(kListId));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(list_);
    log_ = std::make_unique<LiveEventsLog>(*this, list_->Model(), settings_);

    // X2 and Y2 are stored one past the last pixel, while QRect's two-point constructor takes the
    // last pixel itself, hence the -1. Stored X1 = 100 and X2 = 500 give left 100, right 499 and
    // width 400.
    const QRect saved(QPoint(settings_.LogWindowX1.load(), settings_.LogWindowY1.load()),
                      QPoint(settings_.LogWindowX2.load() - 1, settings_.LogWindowY2.load() - 1));
    setGeometry(PlaceOnScreen(saved));
    log_->Initialise();
    connect(&timer_, &QTimer::timeout, this, [this] { log_->OnTimer(); });
    timer_.start(LiveEventsLog::kTimerMs);
    // IsClosed() has its starting value only after Initialise(), so this must stay below that
    // call.
    log_->Show(usesStorageServer_ && settings_.ShowLogWindow.load() && !log_->IsClosed());
}

// Stopping the timer first keeps a tick from reaching a log that is gone. The explicit reset
// destroys the log while the list, a child widget freed later by the base class, and the handlers
// this object holds still exist.
LiveEventsLogWindow::~LiveEventsLogWindow() {
    timer_.stop();
    StoreRectangle();
    log_.reset();
}

// Left plus width is one past the right edge, the form the constructor expects, so storing and
// restoring does not shrink the window by a pixel each run.
void LiveEventsLogWindow::StoreRectangle() {
    const QRect r = geometry();
    settings_.LogWindowX1 = r.left();
    settings_.LogWindowY1 = r.top();
    settings_.LogWindowX2 = r.left() + r.width();
    settings_.LogWindowY2 = r.top() + r.height();
}

// With one screen of 1920x1080 at the origin, a saved 400x300 rectangle at (3000, 100) meets no
// screen. Its left is clamped to 1919 - 400 + 1 = 1520 and its top stays 100.
QRect LiveEventsLogWindow::PlaceOnScreen(const QRect& saved) {
    QRect available;
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen->availableGeometry().intersects(saved)) return saved;
        if (available.isNull()) available = screen->availableGeometry();
    }
    if (QScreen* primary = QGuiApplication::primaryScreen()) available = primary->availableGeometry();
    // Without any screen there is nothing to fit into, so the saved rectangle is kept.
    if (available.isEmpty()) return saved;
    // Cutting the size first keeps the upper bounds below from falling under the lower ones, which
    // std::clamp requires.
    QRect placed(QPoint(0, 0), saved.size().boundedTo(available.size()));
    const int x = std::clamp(saved.left(), available.left(), available.right() - placed.width() + 1);
    const int y = std::clamp(saved.top(), available.top(), available.bottom() - placed.height() + 1);
    placed.moveTopLeft(QPoint(x, y));
    return placed;
}

void LiveEventsLogWindow::SetShowEventCallback(EventListCallback callback) {
    list_->Model().SetActivateCallback(std::move(callback));
}

void LiveEventsLogWindow::SetConnectionLostHandler(ConnectionLostHandler handler) {
    lostHandler_ = std::move(handler);
}

void LiveEventsLogWindow::SetLayoutHooks(std::function<void(const IoPointer&)> popUp,
                                         std::function<bool(const IoPointer&)> placed) {
    popUp_ = std::move(popUp);
    placed_ = std::move(placed);
}

// A request for the state the window is already in does nothing, so focus goes back to the owner
// only on a real hide.
void LiveEventsLogWindow::ShowWindow(bool show) {
    if (show) {
        if (!isVisible()) QDialog::show();
        return;
    }
    if (!isVisible()) return;
    QDialog::hide();
    if (parentWidget()) parentWidget()->setFocus();
}

// Any thread: queued to the window; a window gone by then drops it.
void LiveEventsLogWindow::PostConnectionLost(const std::u16string& text, const std::u16string& server) {
    (void)platform::qt::invoke_queued(this, [this, text, server] {
        // The handler is looked up when the queued call runs, so one set after the report was
        // posted still receives it.
        if (lostHandler_)
            lostHandler_(text, server);
        else
            log_warn("Live events log: storage server connection lost, nobody to tell\n");
    });
}

void LiveEventsLogWindow::PopUpIoPoint(const IoPointer& point) {
    if (popUp_) popUp_(point);
}

bool LiveEventsLogWindow::WorkingLayoutContains(const IoPointer& point) {
    return placed_ && placed_(point);
}

// QDialog turns Esc into reject(). The base version is not called, so the log's Close() handles it
// just as it does the close box.
void LiveEventsLogWindow::reject() {
    log_->Close();
}

void LiveEventsLogWindow::closeEvent(QCloseEvent* event) {
    if (program_closing_) {
        event->accept();
        return;
    }
    event->ignore();
    log_->Close();
}
