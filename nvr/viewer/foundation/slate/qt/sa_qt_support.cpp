// Cursors, clipboard and context menus of the Qt slate window.
#include "nvr/viewer/foundation/slate/qt/sa_qt_support.h"

#include <QAction>
#include <QActionGroup>
#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <cmath>
#include <functional>
#include <map>

#include "nvr/viewer/foundation/slate/qt/sa_qt_image_list.h"
#include "nvr/viewer/foundation/slate/window_services.h"
#include "platform-qt/qt_ui_services.h"

using platform::qt::to_qstring;

// ---- cursors ----

QCursor SaSystemCursor(int32_t id) {
    switch (id) {
        case SA_IDC_CROSS:
            return QCursor(Qt::CrossCursor);
        case SA_IDC_SIZENWSE:
            return QCursor(Qt::SizeFDiagCursor);
        case SA_IDC_SIZENESW:
            return QCursor(Qt::SizeBDiagCursor);
        case SA_IDC_SIZEWE:
            return QCursor(Qt::SizeHorCursor);
        case SA_IDC_SIZENS:
            return QCursor(Qt::SizeVerCursor);
        case SA_IDC_NO:
            return QCursor(Qt::ForbiddenCursor);
        default:
            return QCursor(Qt::ArrowCursor);
    }
}

namespace {

// A 32 x 32 cursor picture: black strokes on a white outline, hot spot in
// the middle.
QCursor DrawCursor(const std::function<void(QPainter&)>& strokes) {
    // The strokes run twice over a transparent picture, first 4 wide in white, then 2 wide in
    // black. The black covers the middle of the white and leaves a rim of one pixel on either
    // side, so the cursor shows on dark and light ground. The other order would hide the black.
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    strokes(p);
    p.setPen(QPen(Qt::black, 2, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    strokes(p);
    // Painting has to end before the pixmap is handed on, as the painter is still active on it
    // until then.
    p.end();
    return QCursor(pixmap, 16, 16);
}

// An arrow along the x axis from `from` to `to` at height y.
void Arrow(QPainter& p, int from, int to, int y) {
    // The head's strokes run back from the tip, against the arrow's direction. From 15 to 5 head
    // is 5, so they go from (5, y) to (10, y - 5) and (10, y + 5).
    const int head = to > from ? -5 : 5;
    p.drawLine(from, y, to, y);
    p.drawLine(to, y, to + head, y - 5);
    p.drawLine(to, y, to + head, y + 5);
}

// An arrow from the middle towards (dx, dy), each -1, 0 or 1.
void DirectionArrow(QPainter& p, int dx, int dy) {
    const QPointF tip(16 + dx * 12, 16 + dy * 12);
    p.drawLine(QPointF(16, 16), tip);
    // The head: two strokes back from the tip, turned 45 degrees either way.
    const double bx = -dx, by = -dy, n = std::hypot(bx, by);
    // The way back from the tip is brought to length 6: n is 1 for a straight arrow and about 1.41
    // for a diagonal one. A direction of (0, 0) would divide by zero, so the table below must not
    // hold one.
    const double ux = bx / n * 6, uy = by / n * 6;
    // 0.7071 is the sine and cosine of 45 degrees. For (1, 0) the tip is (28, 16), and the two
    // strokes end near (23.8, 11.8) and (23.8, 20.2).
    p.drawLine(tip, tip + QPointF(ux * 0.7071 - uy * 0.7071, ux * 0.7071 + uy * 0.7071));
    p.drawLine(tip, tip + QPointF(ux * 0.7071 + uy * 0.7071, -ux * 0.7071 + uy * 0.7071));
}

// A magnifier with a plus (zoom in) or a minus (zoom out).
void Magnifier(QPainter& p, bool plus) {
    // The lens spans 5 to 21 both ways. Its rim crosses the diagonal near 18.7, so the handle
    // starts at (19, 19), right at the rim.
    p.drawEllipse(QPoint(13, 13), 8, 8);
    p.drawLine(19, 19, 27, 27);
    p.drawLine(9, 13, 17, 13);
    if (plus) p.drawLine(13, 9, 13, 17);
}

// The pan/tilt/zoom overlay's cursors 184..191: the direction of each.
struct DirectionCursor {
    int32_t id, dx, dy;
};
// y grows downwards on the screen, so {184, -1, -1} points up and to the left and {188, 0, 1}
// points down.
constexpr DirectionCursor kDirectionCursors[] = {
    {184, -1, -1}, {185, 1, -1}, {186, 1, 1}, {187, -1, 1}, {188, 0, 1}, {189, 0, -1}, {190, 1, 0}, {191, -1, 0},
};

QCursor MakeResourceCursor(int32_t id) {
    for (const DirectionCursor& c : kDirectionCursors)
        if (c.id == id) return DrawCursor([c](QPainter& p) { DirectionArrow(p, c.dx, c.dy); });
    switch (id) {
        case 183:  // the overlay's centre: a ring
            return DrawCursor([](QPainter& p) { p.drawEllipse(QPoint(16, 16), 5, 5); });
        case 192:
            return DrawCursor([](QPainter& p) { Magnifier(p, true); });
        case 193:
            return DrawCursor([](QPainter& p) { Magnifier(p, false); });
        case SA_CURSOR_LEFT_EDGE:  // an edge with an arrow out to the left
            return DrawCursor([](QPainter& p) {
                p.drawLine(18, 6, 18, 26);
                Arrow(p, 15, 5, 16);
                Arrow(p, 21, 27, 16);
            });
        case SA_CURSOR_RIGHT_EDGE:  // the same, its edge to the right
            return DrawCursor([](QPainter& p) {
                p.drawLine(14, 6, 14, 26);
                Arrow(p, 11, 5, 16);
                Arrow(p, 17, 27, 16);
            });
        case SA_CURSOR_MOVE:  // four arrows from the middle
            return DrawCursor([](QPainter& p) {
                Arrow(p, 16, 4, 16);
                Arrow(p, 16, 28, 16);
                // Arrow draws along the x axis alone, so the vertical shaft and its two heads are
                // drawn stroke by stroke here.
                p.drawLine(16, 4, 16, 28);
                p.drawLine(16, 4, 11, 9);
                p.drawLine(16, 4, 21, 9);
                p.drawLine(16, 28, 11, 23);
                p.drawLine(16, 28, 21, 23);
            });
        default:
            return QCursor(Qt::ArrowCursor);
    }
}

}  // namespace

QCursor SaResourceCursor(int32_t id) {
    static std::map<int32_t, QCursor> made;  // UI thread only
    auto it = made.find(id);
    // An id without a picture is stored too, as the arrow, so a second request for it does not go
    // through MakeResourceCursor again.
    if (it == made.end()) it = made.emplace(id, MakeResourceCursor(id)).first;
    return it->second;
}

// ---- clipboard ----

SaQtClipboard& SaQtClipboard::Instance() {
    static SaQtClipboard clipboard;
    return clipboard;
}

QString SaQtClipboard::MimeType(uint32_t format) {
    std::string name = SaClipboardFormatName(format);
    // A format without a name is told apart by its number: 49999 gives
    // "application/x-format-49999".
    if (name.empty()) name = "format-" + std::to_string(format);
    // The ranges are compared as plain ASCII, so the result does not depend on the locale. Names
    // that differ just in case or punctuation give the same type.
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z') {
            c = char(c - 'A' + 'a');
        } else if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) {
            c = '-';
        }
    }
    return QString::fromStdString("application/x-" + name);
}

bool SaQtClipboard::Open() {
    if (open_) return false;
    open_ = true;
    pending_.reset();
    return true;
}

void SaQtClipboard::Close() {
    if (!open_) return;
    open_ = false;
    // setMimeData takes ownership, hence the release. With nothing pending, a session that merely
    // read leaves the desktop clipboard as it was.
    if (pending_) QGuiApplication::clipboard()->setMimeData(pending_.release());
}

bool SaQtClipboard::Empty() {
    if (!open_) return false;
    // The empty set is pending like other data: the desktop keeps its old contents until Close
    // puts this in their place. Empty followed by Close therefore clears the clipboard.
    pending_ = std::make_unique<QMimeData>();
    return true;
}

bool SaQtClipboard::SetData(uint32_t format, std::string bytes) {
    if (!open_) return false;
    // Setting without Empty starts a new set as well. Close replaces the whole desktop contents
    // with it; the formats that were there are not merged in.
    if (!pending_) pending_ = std::make_unique<QMimeData>();
    // The length is passed along, so zero bytes inside the data are kept.
    pending_->setData(MimeType(format), QByteArray(bytes.data(), qsizetype(bytes.size())));
    return true;
}

std::optional<std::string> SaQtClipboard::GetData(uint32_t format) {
    if (!open_) return std::nullopt;
    // Reading goes to the desktop clipboard and not to pending_, so what this session has set is
    // not found here before Close.
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    const QString mime = MimeType(format);
    if (!data || !data->hasFormat(mime)) return std::nullopt;
    const QByteArray bytes = data->data(mime);
    return std::string(bytes.constData(), size_t(bytes.size()));
}

// This works without Open, unlike GetData.
bool SaQtClipboard::IsFormatAvailable(uint32_t format) {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    return data && data->hasFormat(MimeType(format));
}

// ---- menus ----

namespace {

// The icon of an entry's image in its menu's image list; null without one.
QIcon EntryIcon(const PlatformMenuEntry& e) {
    if (e.item == nullptr || e.item->Image() < 0) return QIcon();
    SaMenuContextMgr* mgr = e.item->GetContextManager();
    // A list of another type has no QIcon to give, so the cast fails and the entry goes without
    // one.
    const auto* images = mgr ? dynamic_cast<const SaQtImageList*>(mgr->ImageList()) : nullptr;
    return images ? images->Icon(e.item->Image()) : QIcon();
}

void AppendEntries(QMenu* target, const PlatformMenu& menu) {
    // Radio entries next to each other form one exclusive group: the style draws their mark as
    // a radio bullet.
    QActionGroup* radios = nullptr;
    for (const PlatformMenuEntry& e : menu.Entries()) {
        // A plain command, a separator or a pop-up ends the run. Two radio entries, a separator
        // and two more radio entries make two groups, each with its own mark.
        if (!(e.flags & SA_MF_RADIOCHECK) || (e.flags & (SA_MF_SEPARATOR | SA_MF_POPUP))) radios = nullptr;
        if (e.flags & SA_MF_SEPARATOR) {
            target->addSeparator();
            continue;
        }
        // An item that draws itself is shown by the style with its text.
        const QString text = to_qstring(e.text.empty() && e.item ? e.item->GetText() : e.text);
        const bool enabled = !(e.flags & (SA_MF_GRAYED | SA_MF_DISABLED));
        // An entry flagged as a pop-up but without a menu falls through and becomes a plain
        // action.
        if ((e.flags & SA_MF_POPUP) && e.popup) {
            // The sub-menu belongs to target and goes with it, as do the actions and groups made
            // below.
            QMenu* sub = target->addMenu(EntryIcon(e), text);
            sub->setEnabled(enabled);
            AppendEntries(sub, *e.popup);
            continue;
        }
        QAction* action = target->addAction(EntryIcon(e), text);
        // SaTrackQMenu reads the chosen command's id back from here.
        action->setData(e.id);
        action->setEnabled(enabled);
        if (e.flags & SA_MF_RADIOCHECK) {
            if (!radios) {
                radios = new QActionGroup(target);
                radios->setExclusionPolicy(QActionGroup::ExclusionPolicy::Exclusive);
            }
            action->setCheckable(true);
            action->setActionGroup(radios);
            // The mark is set after the action has joined the group, so the group sees the change.
            // When several neighbours carry SA_MF_CHECKED, the last one keeps the mark.
            action->setChecked((e.flags & SA_MF_CHECKED) != 0);
        } else if (e.flags & SA_MF_CHECKED) {
            action->setCheckable(true);
            action->setChecked(true);
        }
    }
}

}  // namespace

std::unique_ptr<QMenu> SaBuildQMenu(const PlatformMenu& menu, QWidget* parent) {
    // The menu has both a parent and a unique_ptr. It must be destroyed before the parent, which
    // would otherwise delete it as its child.
    auto q = std::make_unique<QMenu>(parent);
    AppendEntries(q.get(), menu);
    return q;
}

int32_t SaTrackQMenu(const PlatformMenu& menu, QPoint screen, QWidget* parent) {
    std::unique_ptr<QMenu> q = SaBuildQMenu(menu, parent);
    // exec runs its own event loop until the menu closes and gives null when it is dismissed. The
    // action belongs to q, so its id is read before q goes at the return.
    QAction* chosen = q->exec(screen);
    return chosen ? chosen->data().toInt() : 0;
}
