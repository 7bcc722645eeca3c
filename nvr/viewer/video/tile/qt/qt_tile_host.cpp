// The Qt layout slate of the video tiles.
#include "nvr/viewer/video/tile/qt/qt_tile_host.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>
#include <QGuiApplication>
#include <QImage>
#include <QLocale>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <climits>
#include <utility>
#include <vector>

#include "nvr/viewer/events/event_priority_colors.h"
#include "nvr/viewer/foundation/slate/icon.h"
#include "nvr/viewer/foundation/slate/qt/sa_qt_dc.h"
#include "nvr/viewer/foundation/toolkit/qt/nvr_file_dialog.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/video/tile/io_point_icon.h"
#include "platform-qt/posted_message.h"
#include "platform-qt/window_timers.h"
#include "platform/ui/ui_services.h"

// Follows the application's modal dialogs: a window blocked or unblocked by one is told so on the
// UI thread, and then the application's modal window answers.
class QtTileWindowSide::ModalWatch : public QObject {
  public:
    // A filter on the application object sees events before the objects they are meant for, so no
    // window has to be registered here. The flag is held by reference and must outlive this
    // object.
    explicit ModalWatch(std::atomic<bool>& modal) : modal_(modal) {
        if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
    }
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::WindowBlocked || event->type() == QEvent::WindowUnblocked)
            modal_ = QGuiApplication::modalWindow() != nullptr;
        // The event is only observed: the base answer lets it go on to its receiver.
        return QObject::eventFilter(object, event);
    }

  private:
    std::atomic<bool>& modal_;
};

QtTileWindowSide::QtTileWindowSide()
    : flush_poster_(std::make_unique<QObject>()), modal_watch_(std::make_unique<ModalWatch>(modal_)) {
    // A dialog that was already open sent its blocking events before the filter existed, so the
    // starting state is asked for once here.
    modal_ = QGuiApplication::instance() && QGuiApplication::modalWindow() != nullptr;
}

QtTileWindowSide::~QtTileWindowSide() {
    // Detaching takes this object off the window as its picture sharer, so the window keeps no
    // pointer to it.
    SetWindow(nullptr);
}

// Moves the sharing of live pictures from one window to another. The old window loses its sharer
// first, then the surfaces are closed and marked as not offered, and only then does window_
// change. LiveVideoSurface answers null until a BeforeDraw for the new window offers surfaces
// again.
void QtTileWindowSide::SetWindow(SaMfcSlate* window) {
    if (window_ == window) return;
    if (window_) window_->SetPictureSharer(nullptr);
    PictureChanging();  // no surface writes into another window's picture
    {
        std::lock_guard hold(surfaces_lock_);
        for (auto& [tile, s] : surfaces_) s->offered = false;
    }
    window_ = window;
    if (window) window->SetPictureSharer(this);
}

// ---- live pictures ----

TileVideoSurface* QtTileWindowSide::LiveVideoSurface(IoPointIcon* tile) {
    std::lock_guard hold(surfaces_lock_);
    const auto found = surfaces_.find(tile);
    // Having an entry is not enough: a surface that BeforeDraw has withdrawn stays in the map but
    // is not handed out.
    return found != surfaces_.end() && found->second->offered ? &found->second->surface : nullptr;
}

void QtTileWindowSide::ReleaseLiveVideoSurface(IoPointIcon* tile) {
    // Declared before the lock guard, so it is destroyed after it: the surface is freed once
    // surfaces_lock_ has been released.
    std::unique_ptr<Surface> gone;
    std::lock_guard hold(surfaces_lock_);
    const auto found = surfaces_.find(tile);
    if (found == surfaces_.end()) return;
    gone = std::move(found->second);
    surfaces_.erase(found);
}

// Decides, before the given area of the picture is redrawn, which tiles may have video written
// straight into it. It checks that the picture is one to one with slate units, withdraws the
// surfaces of tiles that left the layout, then refreshes or withdraws the surface of each
// remaining tile. Nothing is changed when the window has no TileLayoutCore.
void QtTileWindowSide::BeforeDraw(const QRegion& area) {
    SaMfcSlate* window = window_.data();
    auto* core = window ? dynamic_cast<TileLayoutCore*>(window->Core()) : nullptr;
    if (!core) return;
    const QImage& picture = window->Picture();
    // Surfaces need a picture whose pixels are slate units.
    const SaPoint origin = core->ToSlate(SaPoint{0, 0});
    // Two device points 100 apart must also be 100 apart on the slate. At two device pixels to a
    // slate unit the difference would be 50, and no surface is offered.
    const SaPoint far = core->ToSlate(SaPoint{100, 100});
    const bool oneToOne = !picture.isNull() && picture.devicePixelRatio() == 1.0 &&
                          far.x - origin.x == 100 && far.y - origin.y == 100;
    uint8_t* bits = window->PictureBits();
    const auto stride = int32_t(picture.bytesPerLine());
    const SaRect bounds{origin.x, origin.y, origin.x + picture.width(), origin.y + picture.height()};
    std::vector<IoPointIcon*> tiles = core->Tiles();
    // These tiles may no longer exist, so the pointer serves only as a key here. The entry itself
    // stays until ReleaseLiveVideoSurface removes it.
    for (auto& [tile, s] : surfaces_)
        if (std::find(tiles.begin(), tiles.end(), tile) == tiles.end()) {
            {
                // The surface's lock is let go before surfaces_lock_ is taken, here and in the
                // loop below. Keep the two from nesting.
                TileSurfaceUiLock hold(s->surface);
                s->surface.open = SaRect{};
            }
            std::lock_guard offer(surfaces_lock_);
            s->offered = false;
        }
    for (IoPointIcon* tile : tiles) {
        // A covered tile gets no surface, as its pixels would land on top of whatever covers it in
        // the shared picture.
        const bool offer = oneToOne && tile->IsVisible() && !core->IsTileCovered(tile);
        Surface* s = nullptr;
        {
            std::lock_guard hold(surfaces_lock_);
            // Indexing inserts an empty slot for an unknown tile. If nothing is offered, the slot
            // is erased again below, because the other loops over surfaces_ use each entry without
            // a null test.
            auto& slot = surfaces_[tile];
            if (!slot && offer) slot = std::make_unique<Surface>();
            s = slot.get();
            if (!s) surfaces_.erase(tile);
        }
        if (!s) continue;
        {
            TileVideoSurface& v = s->surface;
            TileSurfaceUiLock hold(v);
            // The open rectangle is in slate units and was set against the previous origin, so
            // that origin turns it into picture pixels: a left edge of 500 with origin 400 is
            // column 100.
            const SaRect open = v.open.Offset(-v.origin.x, -v.origin.y);
            const bool moved = v.bits != bits || v.stride != stride || v.origin.x != origin.x ||
                               v.origin.y != origin.y;
            // The open rectangle survives only if the tile is still offered, the buffer, stride
            // and origin are unchanged, and the redraw does not touch it.
            if (!offer || moved || area.intersects(QRect(open.left, open.top, open.Width(), open.Height())))
                v.open = SaRect{};
            v.bits = offer ? bits : nullptr;
            v.stride = stride;
            v.origin = origin;
            v.bounds = bounds;
        }
        std::lock_guard hold(surfaces_lock_);
        // Set last, so a surface offered for the first time is not handed out before its bits,
        // stride, origin and bounds are filled in.
        s->offered = offer;
    }
}

// Must run before the picture's memory is replaced or left. The surfaces keep null bits until the
// next BeforeDraw gives them the new buffer.
void QtTileWindowSide::PictureChanging() {
    for (auto& [tile, s] : surfaces_) {
        TileSurfaceUiLock hold(s->surface);
        s->surface.open = SaRect{};
        s->surface.bits = nullptr;
    }
}

// Copies the area piece by piece. The part under each open surface is copied while that surface's
// lock is held, so the copy does not mix with video being written there; what remains is copied
// last without a surface lock. An area of 100x100 with one open 40x40 corner gives two copies: the
// corner, then the L-shaped rest.
void QtTileWindowSide::CopyOut(const QRegion& area, const std::function<void(const QRegion&)>& copy) {
    QRegion rest = area;
    for (auto& [tile, s] : surfaces_) {
        TileVideoSurface& v = s->surface;
        TileSurfaceUiLock hold(v);
        if (v.open.IsEmpty()) continue;
        const SaRect d = v.open.Offset(-v.origin.x, -v.origin.y);
        const QRegion part = rest.intersected(QRect(d.left, d.top, d.Width(), d.Height()));
        if (part.isEmpty()) continue;
        copy(part);
        // Copied pixels are taken off, so overlapping surfaces do not cause a second copy.
        rest -= part;
    }
    if (!rest.isEmpty()) copy(rest);
}

void QtTileWindowSide::FlushTileRect(const SaRect& rect) {
    if (rect.IsEmpty()) return;
    const QRect flushed(rect.left, rect.top, rect.Width(), rect.Height());
    {
        std::lock_guard hold(flush_lock_);
        // A rectangle already waiting is not added twice, so a tile flushing faster than the
        // screen refreshes does not make the list grow.
        if (std::find(flushes_.begin(), flushes_.end(), flushed) == flushes_.end()) flushes_.push_back(flushed);
        // One delivery takes the whole list, so while one is on its way a new rectangle only has
        // to join it.
        if (flush_posted_) return;
        flush_posted_ = true;
    }
    (void)platform::qt::invoke_queued(flush_poster_.get(), [this] { DeliverFlushes(); });
}

void QtTileWindowSide::DeliverFlushes() {
    // One update a screen refresh: flushes coming sooner wait for the next.
    double rate = 60;
    // Without a window or screen, or with a reported rate below 1, the 60 stays and the division
    // below is never by zero.
    if (window_)
        if (const QScreen* screen = window_->screen(); screen && screen->refreshRate() >= 1) rate = screen->refreshRate();
    const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(1.0 / rate));
    const auto now = std::chrono::steady_clock::now();
    if (now - last_flush_ < period) {
        // At 60 Hz the period is about 16.67 ms, so a call 5 ms after the last update waits 12 ms.
        // Rounding down would wake it before the period is over. flush_posted_ stays set during
        // the wait, so no second delivery is posted.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(period - (now - last_flush_));
        QTimer::singleShot(int(wait.count()), Qt::PreciseTimer, flush_poster_.get(), [this] { DeliverFlushes(); });
        return;
    }
    last_flush_ = now;
    {
        // The two lists trade places, so the receiving threads' one keeps its room.
        std::lock_guard hold(flush_lock_);
        // delivering_ was emptied by the previous round, so the swap leaves flushes_ empty. As the
        // flag is cleared under the same lock, a new rectangle either belongs to this batch or
        // posts its own delivery.
        delivering_.swap(flushes_);
        flush_posted_ = false;
    }
    QRegion slate;
    for (const QRect& r : delivering_) slate += r;
    delivering_.clear();
    SaMfcSlate* window = window_.data();
    // With no window left the batch is simply dropped, since its rectangles have already been
    // cleared.
    if (!window || !window->Core() || slate.isEmpty()) return;
    const SaPoint origin = window->Core()->ToSlate(SaPoint{0, 0});
    // The rectangles are in slate units and the view starts at the origin: a left edge of 500 with
    // origin 400 is flushed at 100.
    window->FlushView(slate.translated(-origin.x, -origin.y));
    ++flush_updates_;
}

QtTileHost::QtTileHost() : TileLayoutCore(SaRect{0, 0, 4000, 4000}), poster_(std::make_unique<QObject>()) {
    // The base class is constructed before side_, so the window side is handed over here and not
    // through the base constructor.
    SetWindowSide(&side_);
}

QtTileHost::~QtTileHost() {
    // The tiles go first: they detach from their sessions while the host still answers them.
    DeleteTiles();
    // side_ is destroyed before the base class part, which must not keep a pointer to it.
    SetWindowSide(nullptr);
}

void QtTileHost::SetWindow(TileSlateWindow* window) {
    side_.SetWindow(window);
}

void QtTileWindowSide::InvalidateTile(IoPointIcon* tile) {
    (void)tile;
    QPointer<SaMfcSlate> window = window_;
    if (!window) return;
    // Any thread: the repaint request runs on the window's thread.
    (void)platform::qt::invoke_queued(window.data(), [window] {
        if (window) window->InvalidateView();
    });
}

void QtTileWindowSide::RepaintTileRect(const SaRect& rect) {
    QPointer<SaMfcSlate> window = window_;
    if (!window) return;
    // Any thread: the repaint runs on the window's thread, in the view's device units then.
    (void)platform::qt::invoke_queued(window.data(), [window, rect] {
        if (!window) return;
        // The scroll position is read when the repaint runs, so scrolling done in the meantime is
        // taken into account.
        const SaPoint scroll = window->ScrollPosition();
        const SaPoint a = rect.TopLeft() - scroll, b = rect.BottomRight() - scroll;
        // The rectangle's right and bottom lie outside it, while QRect built from two points
        // includes both. Columns 10 to 20 at scroll 4 become 6 to 15, still 10 wide.
        window->InvalidateView(QRect(QPoint(a.x, a.y), QPoint(b.x - 1, b.y - 1)));
    });
}

void QtTileWindowSide::RepaintAll() {
    if (window_) window_->InvalidateView();
}

void QtTileHost::BringTileToFront(IoPointIcon* tile) {
    (void)tile;
    side_.RepaintAll();
}

SaPoint QtTileWindowSide::SlateToDevice(SaPoint p) {
    return window_ ? p - window_->ScrollPosition() : p;
}

bool QtTileWindowSide::SetTileTimer(uintptr_t id, uint32_t milliseconds) {
    if (!window_) return false;
    // The timer takes a signed value: 3000000000 would turn negative, so it is capped at
    // 2147483647.
    window_->Timers().Set(id, int32_t(std::min<uint32_t>(milliseconds, INT32_MAX)));
    return true;
}

void QtTileWindowSide::KillTileTimer(uintptr_t id) {
    if (window_) window_->Timers().Kill(id);
}

// Runs the timer's work once through the window's queue, by the same OnWindowTimer that passes ids
// to the tiles. False means there was no window or the call could not be queued.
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
        // The handler is looked up when the text's turn comes, so one set after the request still
        // receives it.
        if (error_handler_)
            error_handler_(text);
        else
            (void)platform::ui::ui_services().message_box(text, u"", platform::ui::MB_OK | platform::ui::MB_ICONERROR);
    });
}

std::u16string QtTileHost::CameraDisplayName(Camera* camera, bool& defaultLanguage) {
    // Set before the null test, so the caller gets a defined value for a missing camera too.
    defaultLanguage = true;
    return camera ? camera->GetName() : std::u16string();
}

SaColor QtTileHost::EventPriorityColor(int32_t priority, bool bright) {
    return GetEventPriorityColor(priority, bright);
}

bool QtTileWindowSide::AskSnapshotFileName(std::string& path) {
    CNVRFileDialog dialog(false, QStringLiteral("bmp"), QString(), NVR_OFN_HIDEREADONLY | NVR_OFN_OVERWRITEPROMPT,
                          QStringLiteral("Bitmap files (*.bmp)|*.bmp||"), window_.data(), NvrSaveFolder::Pictures);
    const int result = modal_runner_ ? modal_runner_(dialog) : dialog.exec();
    // path is written only after an accepted choice; on false it keeps what the caller had in it.
    if (result != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
    path = dialog.selectedFiles().front().toStdString();
    return true;
}

void QtTileWindowSide::CaptionTimeTexts(int64_t seconds, std::u16string& time, std::u16string& date) {
    const QDateTime local = QDateTime::fromSecsSinceEpoch(seconds).toLocalTime();
    // The time has a fixed 24-hour form, while the date follows the system locale's short format.
    time = local.time().toString(QStringLiteral("HH:mm:ss")).toStdU16String();
    date = QLocale::system().toString(local.date(), QLocale::ShortFormat).toStdU16String();
}

std::u16string QtTileWindowSide::SnapshotTimeText(int64_t timeMs) {
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(timeMs).toLocalTime();
    const QLocale locale = QLocale::system();
    QString decimal = locale.decimalPoint();
    if (decimal.isEmpty()) decimal = QStringLiteral(".");
    const QString text = locale.toString(local.date(), QLocale::LongFormat) + u' ' +
                         local.time().toString(QStringLiteral("HH:mm:ss")) + decimal +
                         QStringLiteral("%1").arg(local.time().msec(), 3, 10, QChar(u'0'));
    return text.toStdU16String();
}

bool QtTileWindowSide::DrawOnPicture(uint8_t* bgr, int32_t stride, int32_t width, int32_t height,
                               const std::function<void(Dc&)>& draw) {
    // A row needs three bytes a pixel: a width of 100 requires a stride of at least 300, or rows
    // would overlap.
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
    // constBits() does not detach the image, so asking for the address cannot itself cause the
    // copy being tested for.
    return image.constBits() == bgr;  // no copy was made (the drawing reached the picture)
}

TileSlateWindow::TileSlateWindow(QtTileHost* host, QWidget* parent)
    : SaMfcSlate(host, false, parent), host_(host) {
    host_->SetWindow(this);
}

TileSlateWindow::~TileSlateWindow() {
    // Runs while the SaMfcSlate part still exists, because SetWindow calls back into it to remove
    // the picture sharer. The host must therefore outlive its window.
    host_->SetWindow(nullptr);
}

void TileSlateWindow::OnWindowTimer(uintptr_t id) {
    host_->FireTileTimer(id);
}
