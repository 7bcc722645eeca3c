// The Qt layout slate of the video tiles.
#include "nvr/viewer/video/qt/qt_tile_host.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>
#include <QGuiApplication>
#include <QImage>
#include <QLocale>
#include <QPainter>
#include <algorithm>
#include <climits>

#include "nvr/viewer/events/event_priority_colors.h"
#include "nvr/viewer/foundation/qt/sa_qt_dc.h"
#include "nvr/viewer/foundation/qt/toolkit/nvr_file_dialog.h"
#include "nvr/viewer/foundation/slate/icon.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/video/tile/io_point_icon.h"
#include "platform-qt/posted_message.h"
#include "platform-qt/window_timers.h"
#include "platform/ui/ui_services.h"

// Follows the application's modal dialogs: a window blocked or unblocked by one is told so on the
// UI thread, and then the application's modal window answers.
class QtTileWindowSide::ModalWatch : public QObject {
  public:
    explicit ModalWatch(std::atomic<bool>& modal) : modal_(modal) {
        // Filtering the application object shows the events of other objects too, so no window has
        // to be registered; without an application nothing is watched.
        if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
    }
    bool eventFilter(QObject* object, QEvent* event) override {
        // Both events look up the modal window afresh instead of setting true or false: when one
        // dialog closes above another, the flag stays set.
        if (event->type() == QEvent::WindowBlocked || event->type() == QEvent::WindowUnblocked)
            modal_ = QGuiApplication::modalWindow() != nullptr;
        return QObject::eventFilter(object, event);
    }

  private:
    std::atomic<bool>& modal_;
};

// The filter hears only changes from now on, so the body also looks for a dialog that is already
// open.
QtTileWindowSide::QtTileWindowSide() : modal_watch_(std::make_unique<ModalWatch>(modal_)) {
    modal_ = QGuiApplication::instance() && QGuiApplication::modalWindow() != nullptr;
}

// Defined here, where ModalWatch is a complete type, as the unique_ptr must be able to delete it.
QtTileWindowSide::~QtTileWindowSide() = default;

QtTileHost::QtTileHost() : TileLayoutCore(SaRect{0, 0, 4000, 4000}), poster_(std::make_unique<QObject>()) {
    SetWindowSide(&side_);
}

QtTileHost::~QtTileHost() {
    // The tiles go first: they detach from their sessions while the host still answers them.
    DeleteTiles();
    // side_ is a member and is destroyed before the base class, so the base's pointer to it is
    // cleared first.
    SetWindowSide(nullptr);
}

void QtTileHost::SetWindow(TileSlateWindow* window) {
    side_.SetWindow(window);
}

void QtTileWindowSide::InvalidateTile(IoPointIcon* tile) {
    (void)tile;
    // The lambda's copy of this QPointer turns null when the window is destroyed before the queued
    // call runs, hence the second test inside it.
    QPointer<SaMfcSlate> window = window_;
    if (!window) return;
    // Any thread: the repaint request runs on the window's thread.
    (void)platform::qt::invoke_queued(window.data(), [window] {
        if (window) window->viewport()->update();
    });
}

void QtTileWindowSide::RepaintTileRect(const SaRect& rect) {
    QPointer<SaMfcSlate> window = window_;
    if (!window) return;
    // Any thread: the repaint runs on the window's thread, in the view's device units then.
    (void)platform::qt::invoke_queued(window.data(), [window, rect] {
        if (!window) return;
        const SaPoint scroll = window->ScrollPosition();
        const SaPoint a = rect.TopLeft() - scroll, b = rect.BottomRight() - scroll;
        // QRect's corner points are inclusive while right and bottom here are exclusive, hence the
        // - 1: x from 10 to 20 with the view scrolled by 5 gives 5 to 14, ten points.
        window->viewport()->update(QRect(QPoint(a.x, a.y), QPoint(b.x - 1, b.y - 1)));
    });
}

// Updates the widget directly, without queueing, so it must be called on the UI thread.
void QtTileWindowSide::RepaintAll() {
    if (window_) window_->viewport()->update();
}

void QtTileHost::BringTileToFront(IoPointIcon* tile) {
    (void)tile;
    side_.RepaintAll();
}

SaPoint QtTileWindowSide::SlateToDevice(SaPoint p) {
    // With the view scrolled by 100, slate x 250 becomes 150; without a window the point comes
    // back unchanged.
    return window_ ? p - window_->ScrollPosition() : p;
}

bool QtTileWindowSide::SetTileTimer(uintptr_t id, uint32_t milliseconds) {
    if (!window_) return false;
    // Clamped because a value above INT32_MAX would turn negative in the cast.
    window_->Timers().Set(id, int32_t(std::min<uint32_t>(milliseconds, INT32_MAX)));
    return true;
}

void QtTileWindowSide::KillTileTimer(uintptr_t id) {
    if (window_) window_->Timers().Kill(id);
}

// Queues a single OnWindowTimer call, so the tile's timer work runs later on the window's thread
// and not inside the caller.
bool QtTileWindowSide::PostTileTimer(uintptr_t id) {
    QPointer<SaMfcSlate> window = window_;
    if (!window) return false;
    return platform::qt::invoke_queued(window.data(), [window, id] {
        if (window) window->OnWindowTimer(id);
    });
}

void QtTileHost::ShowErrorText(const std::u16string& text) {
    // A box opened here would run its own event loop inside the tile's work: it waits its turn.
    (void)platform::qt::invoke_queued(poster_.get(), [this, text] {
        // The handler is looked up when the text's turn comes, so one set after the call still
        // gets it.
        if (error_handler_)
            error_handler_(text);
        else
            (void)platform::ui::ui_services().message_box(text, u"", platform::ui::MB_OK | platform::ui::MB_ICONERROR);
    });
}

std::u16string QtTileHost::CameraDisplayName(Camera* camera, bool& defaultLanguage) {
    // Set before the null test, so a null camera gives true and an empty name.
    defaultLanguage = true;
    return camera ? camera->GetName() : std::u16string();
}

SaColor QtTileHost::EventPriorityColor(int32_t priority, bool bright) {
    return GetEventPriorityColor(priority, bright);
}

bool QtTileWindowSide::AskSnapshotFileName(std::string& path) {
    CNVRFileDialog dialog(false, QStringLiteral("bmp"), QString(), NVR_OFN_HIDEREADONLY | NVR_OFN_OVERWRITEPROMPT,
                          QStringLiteral("Bitmap files (*.bmp)|*.bmp||"), window_.data());
    const int result = modal_runner_ ? modal_runner_(dialog) : dialog.exec();
    // path is written only after an accepted choice; on a cancel the caller's value stays.
    if (result != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
    path = dialog.selectedFiles().front().toStdString();
    return true;
}

void QtTileWindowSide::CaptionTimeTexts(int64_t seconds, std::u16string& time, std::u16string& date) {
    const QDateTime local = QDateTime::fromSecsSinceEpoch(seconds).toLocalTime();
    time = local.time().toString(QStringLiteral("HH:mm:ss")).toStdU16String();
    date = QLocale::system().toString(local.date(), QLocale::ShortFormat).toStdU16String();
}

std::u16string QtTileWindowSide::SnapshotTimeText(int64_t timeMs) {
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(timeMs).toLocalTime();
    const QLocale locale = QLocale::system();
    QString decimal = locale.decimalPoint();
    if (decimal.isEmpty()) decimal = QStringLiteral(".");
    // The milliseconds are padded to three digits: 7 ms after 09:05:03 gives 09:05:03.007 where
    // the decimal sign is a point.
    const QString text = locale.toString(local.date(), QLocale::LongFormat) + u' ' +
                         local.time().toString(QStringLiteral("HH:mm:ss")) + decimal +
                         QStringLiteral("%1").arg(local.time().msec(), 3, 10, QChar(u'0'));
    return text.toStdU16String();
}

bool QtTileWindowSide::DrawOnPicture(uint8_t* bgr, int32_t stride, int32_t width, int32_t height,
                               const std::function<void(Dc&)>& draw) {
    // Three bytes a pixel: a width of 100 needs a stride of at least 300.
    if (!bgr || width <= 0 || height <= 0 || stride < width * 3) return false;
    // The picture's own bytes: what is drawn lands in them.
    QImage image(bgr, width, height, stride, QImage::Format_BGR888);
    QPainter painter(&image);
    if (!painter.isActive()) return false;
    // Pixels of the text's own colours, as the picture's other drawing has.
    painter.setRenderHint(QPainter::TextAntialiasing, false);
    SaQtDc dc(&painter, SaRect{0, 0, width, height});
    draw(dc);
    painter.end();
    // constBits() never detaches, so the test itself cannot cause the copy it looks for.
    return image.constBits() == bgr;  // no copy was made (the drawing reached the picture)
}

TileSlateWindow::TileSlateWindow(QtTileHost* host, QWidget* parent)
    : SaMfcSlate(host, false, parent), host_(host) {
    host_->SetWindow(this);
}

TileSlateWindow::~TileSlateWindow() {
    // The QPointer in side_ clears itself only later, in the base destructors; clearing it here
    // keeps calls from reaching a half-destroyed window. The host must therefore outlive the
    // window.
    host_->SetWindow(nullptr);
}

void TileSlateWindow::OnWindowTimer(uintptr_t id) {
    host_->FireTileTimer(id);
}
