// The Qt layout slate of the video tiles.
#include "nvr/viewer/video/qt/qt_tile_host.h"

#include <QMetaObject>
#include <algorithm>
#include <climits>

#include "nvr/viewer/foundation/slate/icon.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/video/tile/io_point_icon.h"
#include "platform-qt/window_timers.h"

QtTileHost::QtTileHost() {
    group_ = new IconGroup(this, SaRect{0, 0, 4000, 4000}, nullptr);
    AddIcon(group_, false);
}

QtTileHost::~QtTileHost() {
    // The tiles go first: they detach from their sessions while the host still answers them.
    group_->DeleteAllChildren();
}

std::vector<IoPointIcon*> QtTileHost::Tiles() const {
    std::vector<IoPointIcon*> tiles;
    if (const auto* children = group_->Children())
        for (Icon* icon : *children)
            if (auto* tile = dynamic_cast<IoPointIcon*>(icon)) tiles.push_back(tile);
    return tiles;
}

void QtTileHost::InvalidateTile(IoPointIcon* tile) {
    (void)tile;
    QPointer<TileSlateWindow> window = window_;
    if (!window) return;
    // Any thread: the repaint request runs on the window's thread.
    QMetaObject::invokeMethod(
        window.data(),
        [window] {
            if (window) window->viewport()->update();
        },
        Qt::QueuedConnection);
}

void QtTileHost::RepaintTileRect(const SaRect& rect) {
    (void)rect;
    if (window_) window_->viewport()->update();
}

void QtTileHost::BringTileToFront(IoPointIcon* tile) {
    (void)tile;
    if (window_) window_->viewport()->update();
}

SaPoint QtTileHost::SlateToDevice(SaPoint p) {
    return window_ ? p - window_->ScrollPosition() : p;
}

IoPointIcon* QtTileHost::FirstSelectedTile() {
    for (IoPointIcon* tile : Tiles())
        if (tile->IsSelected()) return tile;
    return nullptr;
}

int32_t QtTileHost::SelectedTileCount() {
    int32_t n = 0;
    for (IoPointIcon* tile : Tiles()) n += tile->IsSelected() ? 1 : 0;
    return n;
}

bool QtTileHost::SetTileTimer(uintptr_t id, uint32_t milliseconds) {
    if (!window_) return false;
    window_->Timers().Set(id, int32_t(std::min<uint32_t>(milliseconds, INT32_MAX)));
    return true;
}

void QtTileHost::KillTileTimer(uintptr_t id) {
    if (window_) window_->Timers().Kill(id);
}

bool QtTileHost::PostTileTimer(uintptr_t id) {
    QPointer<TileSlateWindow> window = window_;
    if (!window) return false;
    return QMetaObject::invokeMethod(
        window.data(),
        [window, id] {
            if (window) window->OnWindowTimer(id);
        },
        Qt::QueuedConnection);
}

std::u16string QtTileHost::CameraDisplayName(Camera* camera, bool& defaultLanguage) {
    defaultLanguage = true;
    return camera ? camera->GetName() : std::u16string();
}

SaColor QtTileHost::EventPriorityColor(int32_t priority, bool bright) {
    // Priority 1 (highest) red through 5 blue; the dim forms at half strength.
    static constexpr SaColor kBright[] = {SaRgb(255, 0, 0), SaRgb(255, 128, 0), SaRgb(255, 255, 0),
                                          SaRgb(0, 255, 0), SaRgb(0, 128, 255)};
    const SaColor c = kBright[std::clamp(priority, 1, 5) - 1];
    return bright ? c : SaRgb(SaRed(c) / 2, SaGreen(c) / 2, SaBlue(c) / 2);
}

TileSlateWindow::TileSlateWindow(QtTileHost* host, QWidget* parent)
    : SaMfcSlate(host, false, parent), host_(host) {
    host_->SetWindow(this);
}

TileSlateWindow::~TileSlateWindow() {
    host_->SetWindow(nullptr);
}

void TileSlateWindow::OnWindowTimer(uintptr_t id) {
    for (IoPointIcon* tile : host_->Tiles()) tile->OnTimer(id);
}
