// The Qt slate window and its window services.
#include "nvr/viewer/foundation/slate/qt/sa_mfc_slate.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QToolTip>
#include <algorithm>

#include "nvr/viewer/foundation/slate/icon.h"
#include "nvr/viewer/foundation/slate/qt/sa_qt_dc.h"
#include "nvr/viewer/foundation/slate/qt/sa_qt_image_list.h"
#include "nvr/viewer/foundation/slate/qt/sa_qt_support.h"
#include "platform-qt/posted_message.h"
#include "platform-qt/qt_ui_services.h"

using platform::qt::to_qstring;
using platform::ui::WindowHandle;

namespace {

// Each held button or modifier sets its own bit, so a left drag with Shift gives SA_MK_LBUTTON |
// SA_MK_SHIFT. Other buttons and modifiers are dropped.
uint32_t KeyFlags(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers) {
    uint32_t flags = 0;
    if (buttons & Qt::LeftButton) flags |= SA_MK_LBUTTON;
    if (buttons & Qt::RightButton) flags |= SA_MK_RBUTTON;
    if (buttons & Qt::MiddleButton) flags |= SA_MK_MBUTTON;
    if (modifiers & Qt::ShiftModifier) flags |= SA_MK_SHIFT;
    if (modifiers & Qt::ControlModifier) flags |= SA_MK_CONTROL;
    if (modifiers & Qt::AltModifier) flags |= SA_MK_ALT;
    return flags;
}

SaPoint DevicePoint(const QMouseEvent* event) {
    // The position is fractional and relative to the viewport. toPoint rounds to the nearest
    // pixel, so (10.6, 4.2) becomes (11, 4); the scroll offset is not added here.
    const QPoint p = event->position().toPoint();
    return {p.x(), p.y()};
}

// The key code of a key press, 0 for keys the slates do not take.
uint32_t KeyCode(int key) {
    switch (key) {
        case Qt::Key_Tab:
            return SA_VK_TAB;
        case Qt::Key_Left:
            return SA_VK_LEFT;
        case Qt::Key_Up:
            return SA_VK_UP;
        case Qt::Key_Right:
            return SA_VK_RIGHT;
        case Qt::Key_Down:
            return SA_VK_DOWN;
        case Qt::Key_Backspace:
            return 8;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return 13;
        case Qt::Key_Escape:
            return 27;
        case Qt::Key_Space:
            return 32;
        case Qt::Key_Delete:
            return 46;
        default:
            // Letters and digits share their codes with the key codes.
            if ((key >= Qt::Key_0 && key <= Qt::Key_9) || (key >= Qt::Key_A && key <= Qt::Key_Z)) return uint32_t(key);
            return 0;
    }
}

SaSlateCore* NewOwnCore() {
    return new SaSlateCore();
}

}  // namespace

// ---- SaMfcSlate ----

SaMfcSlate::SaMfcSlate(QWidget* parent) : QAbstractScrollArea(parent) {
    Construct(NewOwnCore(), true);
}

SaMfcSlate::SaMfcSlate(SaSlateCore* core, bool ownsCore, QWidget* parent) : QAbstractScrollArea(parent) {
    Construct(core, ownsCore);
}

// Shared by both constructors. The core may be null, which is why the handlers below test core_
// before using it.
void SaMfcSlate::Construct(SaSlateCore* core, bool ownsCore) {
    core_ = core;
    // A toggled rectangle goes through InvalidateView, so the core redraws what lies under it
    // before the frames are put on top again.
    overlay_ = SaOverlay([this](const SaRect& r) { InvalidateView(SaToQRect(r)); });
    // The services must exist before the core is given them, and they carry the ownership flag:
    // their destructor decides whether the core is deleted.
    services_ = std::make_unique<MfcWindowServices>(this, core, ownsCore);
    if (core_) core_->SetServices(services_.get());
    setFrameShape(QFrame::NoFrame);
    // The core paints every pixel it is asked for; nothing is erased first.
    viewport()->setAutoFillBackground(false);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    // Without tracking Qt reports moves only while a button is down, and the core would get no
    // plain hover moves.
    viewport()->setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // Right presses open the core's menus; Qt's own context-menu event is not wanted.
    setContextMenuPolicy(Qt::PreventContextMenu);
    viewport()->setContextMenuPolicy(Qt::PreventContextMenu);
    AddCommands();
}

SaMfcSlate::~SaMfcSlate() {
    timers_.reset();  // no timer calls into a window being taken apart
    // Destroying the services settles the core: an owned one is deleted, a borrowed one is told
    // that it has no services. Either way core_ is cleared, so the test below cannot reach a
    // deleted core.
    services_.reset();
    if (core_) core_->SetServices(nullptr);
    core_ = nullptr;
}

void SaMfcSlate::AddCommands() {
    using platform::ui::CommandState;
    // Turns a member function without arguments into a router handler; the command id is dropped
    // because each of these handlers serves one command.
    auto run = [this](void (SaMfcSlate::*handler)()) {
        return [this, handler](int32_t) { (this->*handler)(); };
    };
    // Bridges the router's CommandState and the SaCmdUI that the core fills in. A fresh SaCmdUI is
    // used for each query, so nothing carries over from the last one, and without a core its
    // initial values are passed on.
    auto state = [this](void (SaMfcSlate::*updater)(SaCmdUI&)) {
        return [this, updater](int32_t, CommandState& s) {
            SaCmdUI cmd;
            if (core_) (this->*updater)(cmd);
            s.enabled = cmd.enabled;
            s.checked = cmd.checked;
        };
    };
    router_.add(SA_ID_EDIT_DELETE, run(&SaMfcSlate::OnEditDelete), state(&SaMfcSlate::OnUpdateEditDelete));
    router_.add(SA_ID_EDIT_COPY, run(&SaMfcSlate::OnEditCopy), state(&SaMfcSlate::OnUpdateEditCopy));
    router_.add(SA_ID_EDIT_CUT, run(&SaMfcSlate::OnEditCut), state(&SaMfcSlate::OnUpdateEditCut));
    router_.add(SA_ID_EDIT_PASTE, run(&SaMfcSlate::OnEditPaste), state(&SaMfcSlate::OnUpdateEditPaste));
    router_.add(SA_ID_EDIT_SELECT_ALL, run(&SaMfcSlate::OnEditSelectAll), state(&SaMfcSlate::OnUpdateEditSelectAll));
    router_.add(SA_ID_EDIT_UNDO, run(&SaMfcSlate::OnEditUndo), state(&SaMfcSlate::OnUpdateEditUndo));
    router_.add(SA_ID_EDIT_REDO, run(&SaMfcSlate::OnEditRedo), state(&SaMfcSlate::OnUpdateEditRedo));
    router_.add(SA_ID_SEND_TO_BACK, run(&SaMfcSlate::OnSendToBack));
    router_.add(SA_ID_BRING_TO_FRONT, run(&SaMfcSlate::OnBringToFront));
    router_.add(SA_ID_SLATE_DIALOG, run(&SaMfcSlate::OnSlateDialog));
    router_.add(SA_ID_ALIGN_LEFT, run(&SaMfcSlate::OnAlignTextLeft));
    router_.add(SA_ID_ALIGN_CENTRE, run(&SaMfcSlate::OnAlignTextCentre));
    router_.add(SA_ID_ALIGN_RIGHT, run(&SaMfcSlate::OnAlignTextRight));
    // One handler takes the whole range, so unlike the commands above it needs the id to tell the
    // core which entry was chosen.
    router_.add_range(SA_FIRST_MENU_COMMAND, SA_LAST_MENU_COMMAND, [this](int32_t id) { OnMenuCommand(id); });
}

SaPoint SaMfcSlate::ScrollPosition() const {
    return {horizontalScrollBar()->value(), verticalScrollBar()->value()};
}

bool SaMfcSlate::CreateSlate(QWidget* parent, std::u16string_view name, const SaRect* rect) {
    parentWindow_ = parent;
    setParent(parent);
    setWindowTitle(to_qstring(name));
    // Without a rectangle the window is 300 by 300 at the parent's origin.
    const SaRect r = rect ? *rect : SaRect{0, 0, 300, 300};
    setGeometry(r.left, r.top, r.Width(), r.Height());
    // Done before show(), so that showEvent finds initialised_ set and does not run the initial
    // update a second time.
    if (!initialised_) OnCreate();
    show();
    return true;
}

int SaMfcSlate::OnCreate() {
    OnInitialCreate();
    return 0;
}

void SaMfcSlate::OnInitialCreate() {
    // A small starting size gives the scroll bars a valid range before the core's initial update
    // runs.
    SetScrollSizes(SaSize{10, 10});
    if (core_) core_->OnInitialUpdate();
    initialised_ = true;
}

void SaMfcSlate::showEvent(QShowEvent* event) {
    // A window shown without CreateSlate gets its initial update here, once, before it first
    // appears.
    if (!initialised_) OnCreate();
    QAbstractScrollArea::showEvent(event);
}

bool SaMfcSlate::AddContextMenuItems(SaMenuHandle menu, int32_t x, int32_t y) {
    return core_ && core_->AddContextMenuItems(menu, x, y);
}

int SaMfcSlate::AddIcon(Icon* icon) {
    if (core_) core_->AddIcon(icon, true);
    return 1;
}

void SaMfcSlate::RemoveAllIcons() {
    if (core_) core_->RemoveAllIcons();
}

void SaMfcSlate::ResetBounds() {
    if (core_) core_->ResetBounds();
}

void SaMfcSlate::OnMenuCommand(int32_t commandId) {
    if (core_) core_->ChooseMenuCommand(commandId);
}

void SaMfcSlate::OnSubjectUpdate(UpdateData* update) {
    if (core_) core_->OnSubjectUpdate(update);
}

void SaMfcSlate::ForwardToDelegate(int32_t value) {
    if (core_) core_->ForwardToDelegate(value);
}

void SaMfcSlate::OnViewRequest() {
    if (core_) core_->OnViewRequest();
}

void SaMfcSlate::EditSelection(int mode) {
    if (core_) core_->EditSelection(mode);
}

void SaMfcSlate::OnEditCut() {
    if (core_) core_->Cut();
}

void SaMfcSlate::OnEditCopy() {
    if (core_) core_->Copy();
}

void SaMfcSlate::OnUpdateEditCopy(SaCmdUI& cmd) {
    if (core_) core_->OnUpdateCopy(cmd);
}

void SaMfcSlate::OnEditPaste() {
    if (core_) core_->Paste();
}

void SaMfcSlate::OnUpdateEditPaste(SaCmdUI& cmd) {
    if (core_) core_->OnUpdatePaste(cmd);
}

void SaMfcSlate::OnUpdateEditCut(SaCmdUI& cmd) {
    if (core_) core_->OnUpdateHasSelection(cmd);
}

void SaMfcSlate::OnEditDelete() {
    if (core_) core_->Delete();
}

void SaMfcSlate::OnUpdateEditDelete(SaCmdUI& cmd) {
    if (core_) core_->OnUpdateDelete(cmd);
}

void SaMfcSlate::OnEditUndo() {
    if (core_) core_->Undo();
}

void SaMfcSlate::OnUpdateEditUndo(SaCmdUI& cmd) {
    if (core_) cmd.Enable(core_->CanUndo());
}

void SaMfcSlate::OnEditRedo() {
    if (core_) core_->Redo();
}

void SaMfcSlate::OnUpdateEditRedo(SaCmdUI& cmd) {
    if (core_) cmd.Enable(core_->CanRedo());
}

void SaMfcSlate::OnEditSelectAll() {
    if (core_) core_->SelectAll();
}

void SaMfcSlate::OnUpdateEditSelectAll(SaCmdUI& cmd) {
    if (core_) cmd.Enable(core_->HasIcons());
}

void SaMfcSlate::OnSlateDialog() {
    if (core_) core_->ShowSlateDialog();
}

void SaMfcSlate::OnAlignTextCentre() {
    if (core_) core_->AlignTextCentre();
}

void SaMfcSlate::OnAlignTextLeft() {
    if (core_) core_->AlignTextLeft();
}

void SaMfcSlate::OnAlignTextRight() {
    if (core_) core_->AlignTextRight();
}

void SaMfcSlate::OnBringToFront() {
    if (core_) core_->BringSelectionToFront();
}

void SaMfcSlate::OnSendToBack() {
    if (core_) core_->SendSelectionToBack();
}

void SaMfcSlate::SetSlateSize(int32_t width, int32_t height, bool fixed) {
    if (core_) core_->SetSlateSize(width, height, fixed);
}

void SaMfcSlate::RemoveIcon(Icon* icon) {
    if (core_) core_->RemoveIcon(icon);
}

void SaMfcSlate::OnDestroyClipboard() {
    if (core_) core_->OnDestroyClipboard();
}

void SaMfcSlate::OnMove(int32_t x, int32_t y) {
    if (core_) core_->OnMove(SaPoint{x, y});
}

void SaMfcSlate::OnMoving(int32_t side, SaRect& r) {
    (void)side;
    // The core is handed a copy, so the caller's rectangle stays as it was whatever the core does
    // with it.
    SaRect copy = r;
    if (core_) core_->OnMoving(copy);
}

void SaMfcSlate::OnKeyDown(uint32_t keyCode, uint32_t repeat, uint32_t flags) {
    if (core_) core_->OnKey(keyCode, repeat, flags);
}

void SaMfcSlate::OnChar(char16_t ch, uint32_t repeat, uint32_t flags) {
    if (core_) core_->OnChar(ch, repeat, flags);
}

void SaMfcSlate::OnMdiActivate(bool activate, WindowHandle activated, WindowHandle deactivated) {
    (void)activate;
    if (core_) core_->OnMdiActivate(activated, deactivated);
}

void SaMfcSlate::OnActivate(int32_t state, WindowHandle other, bool minimised) {
    if (core_) core_->OnActivate(state, minimised, other);
}

std::u16string SaMfcSlate::GetTypeName() {
    return core_ ? core_->GetTypeName() : std::u16string();
}

bool SaMfcSlate::IsSlate() {
    return core_ && core_->IsSlate();
}

void SaMfcSlate::OnEnterIdle(uint32_t reason, WindowHandle window) {
    (void)reason;
    (void)window;
    if (core_) core_->OnEnterIdle();
}

void SaMfcSlate::DrawBorder(Dc& dc) {
    if (core_) core_->DrawBorder(dc);
}

void SaMfcSlate::DrawGrid(Dc& dc, uint32_t flags, SaSize size) {
    if (core_) core_->DrawGrid(dc, flags, size);
}

void SaMfcSlate::SetScrollSizes(SaSize size) {
    scrollTotal_ = size;
    UpdateScrollBars();
}

void SaMfcSlate::OnUpdate() {
    if (core_) core_->UpdateScrollSizes();
    InvalidateView();
}

void SaMfcSlate::SetPictureSharer(SaPictureSharer* sharer) {
    if (sharer_ == sharer) return;
    // Setting null asks for no repaint: the screen keeps its pixels, and the next paint without a
    // sharer drops the picture.
    sharer_ = sharer;
    // The picture is made (or drawn over whole) by the next paint.
    if (sharer_) InvalidateView();
}

void SaMfcSlate::InvalidateView() {
    InvalidateView(viewport()->rect());
}

// Marks an area for the core to draw. flushOnly_ and toDraw_ never overlap: taking r out of the
// first matters when the area was flushed and then changed before the paint came, since copying
// the old picture would show stale content.
void SaMfcSlate::InvalidateView(const QRect& r) {
    flushOnly_ -= r;
    toDraw_ += r;
    viewport()->update(r);
}

// Repaints an area from the kept picture without having the core draw it. If x 0 to 100 still
// waits to be drawn and 50 to 150 is flushed, only 100 to 150 becomes flush-only.
void SaMfcSlate::FlushView(const QRegion& area) {
    // An area still to be drawn stays so. Without a sharer no picture is kept: the area is drawn.
    if (sharer_) flushOnly_ += area.subtracted(toDraw_);
    viewport()->update(area);
}

void SaMfcSlate::UpdateScrollBars() {
    const QSize view = viewport()->size();
    QScrollBar* h = horizontalScrollBar();
    QScrollBar* v = verticalScrollBar();
    // The range is the part of the content that does not fit: 1000 wide in a view of 300 scrolls
    // from 0 to 700. Content smaller than the view would give a negative maximum, so it is held at
    // 0.
    h->setRange(0, std::max(0, scrollTotal_.cx - view.width()));
    v->setRange(0, std::max(0, scrollTotal_.cy - view.height()));
    h->setPageStep(std::max(1, view.width()));
    v->setPageStep(std::max(1, view.height()));
    // A line step is a hundredth of the content, 10 for a width of 1000. Integer division gives 0
    // below 100, and the minimum of 1 keeps the arrows working.
    h->setSingleStep(std::max(1, scrollTotal_.cx / 100));
    v->setSingleStep(std::max(1, scrollTotal_.cy / 100));
}

// Finds the icon under a viewport point and its tip. Null means no tip: no core, no DC, no icon
// there, or an icon without text. The caller may pass a null info to learn only the icon.
Icon* SaMfcSlate::OnToolHitTest(SaPoint device, ToolInfo* info) {
    if (!core_) return nullptr;
    Dc* dc = core_->PreparedDc();
    if (!dc) return nullptr;
    // Icons are kept in logical coordinates, so the point is converted for the hit test and the
    // icon's bounds are converted back to device pixels below.
    Icon* icon = core_->HitTest(dc->DPtoLP(device));
    if (!icon) return nullptr;
    std::u16string text = icon->GetToolTipText();
    if (text.empty()) return nullptr;
    SaRect r = dc->LPtoDP(icon->GetSlateBounds());
    // A tiny icon gets a larger tip area, grown to the right and downwards from its top left
    // corner, so that a slight move does not leave it.
    if (r.Width() <= SA_TOOL_MINIMUM) r.right = r.left + SA_TOOL_MINIMUM;
    if (r.Height() <= SA_TOOL_MINIMUM) r.bottom = r.top + SA_TOOL_MINIMUM;
    if (info) *info = ToolInfo{icon, std::move(text), r};
    return icon;
}

void SaMfcSlate::OnDragMessage(SaDragMessage message, DragData& record) {
    if (core_) core_->ReceiveDragMessage(message, record);
}

// ---- Qt events ----

void SaMfcSlate::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    const QRegion area = event->region();
    if (!core_) {
        // The viewport is marked opaque and Qt erases nothing, so without a core the background
        // has to be filled here.
        painter.fillRect(event->rect(), viewport()->palette().color(QPalette::Base));
        return;
    }
    const QRect box = event->rect();
    // QRect's right and bottom are the last pixels inside, while SaRect's lie one past them: a box
    // 100 wide at 0 has right() 99 and becomes 0 to 100.
    const SaRect painted{box.left(), box.top(), box.right() + 1, box.bottom() + 1};
    if (!sharer_) {
        // Nothing else draws into the window: the core draws straight on the screen, and a
        // picture kept for a sharer before goes.
        picture_ = QImage();
        flushOnly_ = QRegion();
        toDraw_ = QRegion();
        SaQtDc dc(&painter, painted);
        // The scroll offset must be in the DC before GetClipBox is asked, because the core draws
        // by that box.
        services_->PrepareDC(dc);
        core_->Draw(dc, 0, dc.GetClipBox());
        // Drawn after the core, since an exclusive-or frame works on the pixels already there.
        // Inflating by one keeps a frame that only touches the edge of the painted area.
        for (const SaRect& r : overlay_.Rects())
            if (r.Inflated(1, 1).Intersects(painted)) dc.DrawXorFrame(r);
        return;
    }
    // The areas only flushed are in the picture already; the rest is drawn there first.
    QRegion draw = area.subtracted(flushOnly_);
    // Cleared whole, even where it lies outside this paint. A later paint there draws again
    // instead of copying, which costs time but shows the right pixels.
    flushOnly_ = QRegion();
    // Parts that this paint does not cover stay pending, so a FlushView on them cannot mark them
    // as already drawn.
    toDraw_ -= area;
    const qreal ratio = viewport()->devicePixelRatioF();
    // The picture is held in physical pixels: a view of 300 by 200 at a ratio of 1.5 needs 450 by
    // 300.
    const QSize pixels = (QSizeF(viewport()->size()) * ratio).toSize();
    if (picture_.size() != pixels || picture_.devicePixelRatio() != ratio) {
        // The sharer is told while the old picture still exists, before it is replaced.
        sharer_->PictureChanging();
        picture_ = QImage(pixels, QImage::Format_RGB32);
        picture_.setDevicePixelRatio(ratio);
        picture_.fill(viewport()->palette().color(QPalette::Base));
        // The new picture holds nothing but background, so the whole view is drawn and not just
        // the exposed area; later flushes may copy from any part of it.
        draw = QRegion(viewport()->rect());
    }
    if (!draw.isEmpty()) {
        sharer_->BeforeDraw(draw);
        // This painter ends with the block, so drawing on picture_ is finished before the copy
        // below reads from it.
        QPainter onPicture(&picture_);
        onPicture.setClipRegion(draw);
        const QRect drawBox = draw.boundingRect();
        SaQtDc dc(&onPicture, SaRect{drawBox.left(), drawBox.top(), drawBox.right() + 1, drawBox.bottom() + 1});
        services_->PrepareDC(dc);
        core_->Draw(dc, 0, dc.GetClipBox());
    }
    // The sharer decides which parts are copied and when, through the function it is handed.
    // Target rectangles are in logical pixels and source ones in physical pixels: at a ratio of
    // 1.5, a part at (10, 20) sized 30 by 40 reads from (15, 30), 45 by 60.
    sharer_->CopyOut(area, [&](const QRegion& part) {
        for (const QRect& r : part)
            painter.drawImage(QPointF(r.topLeft()), picture_,
                              QRectF(QPointF(r.topLeft()) * ratio, QSizeF(r.size()) * ratio));
    });
    // The exclusive-or feedback, last, on the screen only.
    SaQtDc screen(&painter, painted);
    for (const SaRect& r : overlay_.Rects())
        if (r.Inflated(1, 1).Intersects(painted)) screen.DrawXorFrame(r);
}

void SaMfcSlate::mousePressEvent(QMouseEvent* event) {
    if (!core_) return;
    // On a press buttons() already includes the button going down; on a release it no longer holds
    // the one let go. The flags passed to the core therefore show the state after the event.
    const uint32_t flags = KeyFlags(event->buttons(), event->modifiers());
    if (event->button() == Qt::LeftButton) {
        core_->OnLButtonDown(flags, DevicePoint(event));
    } else if (event->button() == Qt::RightButton) {
        core_->OnRButtonDown(flags, DevicePoint(event));
    }
}

void SaMfcSlate::mouseReleaseEvent(QMouseEvent* event) {
    if (!core_) return;
    const uint32_t flags = KeyFlags(event->buttons(), event->modifiers());
    if (event->button() == Qt::LeftButton) {
        core_->OnLButtonUp(flags, DevicePoint(event));
    } else if (event->button() == Qt::RightButton) {
        core_->OnRButtonUp(flags, DevicePoint(event));
    }
}

void SaMfcSlate::mouseDoubleClickEvent(QMouseEvent* event) {
    // A right double click does nothing, as the window class's own.
    if (!core_ || event->button() != Qt::LeftButton) return;
    core_->OnLButtonDblClk(KeyFlags(event->buttons(), event->modifiers()), DevicePoint(event));
}

void SaMfcSlate::mouseMoveEvent(QMouseEvent* event) {
    if (!core_) return;
    SaPoint p = DevicePoint(event);
    // While the pointer is confined, a position outside the rectangle is pulled back to its
    // nearest point before the core sees it. The test is made in screen coordinates, as the
    // confinement is.
    if (const std::optional<SaRect> confined = services_ ? services_->Confinement() : std::nullopt) {
        const QPoint global = event->globalPosition().toPoint();
        const SaPoint inside = SaConfinedPoint(*confined, {global.x(), global.y()});
        if (inside.x != global.x() || inside.y != global.y()) {
            // Only an X11 server lets a client put the pointer back.
            if (QGuiApplication::platformName() == QLatin1String("xcb")) QCursor::setPos(inside.x, inside.y);
            // Worked out from the clamped point whether or not the pointer could be moved, so the
            // core gets a confined position on every platform.
            const QPoint local = viewport()->mapFromGlobal(QPoint(inside.x, inside.y));
            p = {local.x(), local.y()};
        }
    }
    core_->OnMouseMove(KeyFlags(event->buttons(), event->modifiers()), p);
}

void SaMfcSlate::keyPressEvent(QKeyEvent* event) {
    if (!core_) return;
    // Qt says only whether the press is a repeat, so 2 stands for any repeat and is not a true
    // count.
    const uint32_t repeat = event->isAutoRepeat() ? 2 : 1;
    if (const uint32_t code = KeyCode(event->key()))
        OnKeyDown(code, repeat, KeyFlags(Qt::NoButton, event->modifiers()));
    // A letter arrives twice, first as a key code and then as text, one UTF-16 unit at a time. The
    // core is tested again for each unit because handling the key or an earlier character may have
    // ended it.
    for (QChar ch : event->text())
        if (core_) OnChar(ch.unicode(), repeat, 0);
}

void SaMfcSlate::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // The ranges are brought up to date first, so the core hears of the new size with the scroll
    // bars already matching it.
    UpdateScrollBars();
    if (core_) {
        const QSize view = viewport()->size();
        core_->OnSize(0, SaSize{view.width(), view.height()});
    }
}

void SaMfcSlate::moveEvent(QMoveEvent* event) {
    QAbstractScrollArea::moveEvent(event);
    OnMove(pos().x(), pos().y());
}

void SaMfcSlate::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::ActivationChange) OnActivate(isActiveWindow() ? 1 : 0, nullptr, isMinimized());
}

void SaMfcSlate::scrollContentsBy(int dx, int dy) {
    if (sharer_) sharer_->PictureChanging();
    // Qt gives the distance the content moves, the reverse of the scroll: going down by 20 arrives
    // as dy -20 and reaches the core as 20. The base class is not called and no pixels are
    // shifted, so the whole view is redrawn.
    if (core_) core_->OnScrollBy(-dx, -dy, true);
    InvalidateView();
}

bool SaMfcSlate::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        ToolInfo info;
        // Help positions inside the viewport are device points already. The icon's rectangle is
        // passed on so that Qt hides the tip when the pointer leaves it.
        if (OnToolHitTest(SaPoint{help->pos().x(), help->pos().y()}, &info)) {
            QToolTip::showText(help->globalPos(), to_qstring(info.text), viewport(), SaToQRect(info.rect));
        } else {
            QToolTip::hideText();
            event->ignore();
        }
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void SaMfcSlate::customEvent(QEvent* event) {
    // from() gives null for other custom events, which are ignored.
    if (auto* posted = platform::qt::PostedMessageEvent::from(event)) OnPostedMessage(posted->message());
}

platform::qt::WindowTimers& SaMfcSlate::Timers() {
    // Made on first use, so a window that never asks for timers has none, and the destructor has
    // nothing to stop.
    if (!timers_)
        timers_ = std::make_unique<platform::qt::WindowTimers>(this, [this](uintptr_t id) { OnWindowTimer(id); });
    return *timers_;
}

void SaMfcSlate::timerEvent(QTimerEvent* event) {
    OnTimer(event->timerId());
}

bool SaMfcSlate::focusNextPrevChild(bool next) {
    (void)next;
    // Answering false keeps Qt from moving the focus on Tab, so the key reaches keyPressEvent and
    // goes to the core as SA_VK_TAB.
    return false;
}

// ---- MfcWindowServices ----

MfcWindowServices::MfcWindowServices(SaMfcSlate* view, SaSlateCore* core, bool ownsCore)
    : view_(view), core_(core), ownsCore_(ownsCore), confine_(view, [this] { ApplyConfinementGrab(); }) {}

MfcWindowServices::~MfcWindowServices() {
    // core_ is emptied before the delete because the dying core calls ForgetCore on this object.
    // It is null already when the core went first, and then nothing is left to do.
    SaSlateCore* core = std::exchange(core_, nullptr);
    if (!core) return;
    if (ownsCore_) {
        delete core;  // it tells ForgetCore on its way out
    } else {
        core->SetServices(nullptr);
    }
    view_->core_ = nullptr;
}

// Called by a core being destroyed. Both pointers must go, since the window and the services each
// keep one; the repaint then shows the plain background.
void MfcWindowServices::ForgetCore() {
    core_ = nullptr;
    view_->core_ = nullptr;
    view_->InvalidateView();
}

bool MfcWindowServices::InvalidateAll() {
    view_->InvalidateView();
    return true;
}

WindowHandle MfcWindowServices::GetWindowHandle() {
    return platform::qt::window_handle(view_);
}

Dc* MfcWindowServices::GetDC() {
    // One DC is made and reused, so callers must not delete it. It gets the window's overlay and a
    // way to invalidate, because drawing outside a paint event cannot go straight to the screen.
    if (!dc_) {
        dc_ = std::make_unique<SaQtDc>(view_->viewport(), &view_->overlay_,
                                       [this](const SaRect& r) { InvalidateDeviceRect(r, false); });
    }
    // Set on every call, as the viewport may have been resized since the last one.
    dc_->SetDeviceClip(GetClientRect());
    return dc_.get();
}

int MfcWindowServices::ShowTextAlignmentDialog() {
    MessageBox(u"Text alignment dialog box goes here", u"", platform::ui::MB_OK);
    return 2;
}

int MfcWindowServices::ShowFontDialog() {
    MessageBox(u"Font dialog box goes here", u"", platform::ui::MB_OK);
    return 2;
}

void MfcWindowServices::SetTitle(std::u16string_view text) {
    view_->setWindowTitle(to_qstring(text));
}

void MfcWindowServices::UpdateWindow() {
    // repaint() paints before it returns, whereas update() only queues a paint.
    view_->viewport()->repaint();
}

void MfcWindowServices::SetSystemCursor(int32_t id) {
    view_->viewport()->setCursor(SaSystemCursor(id));
}

void MfcWindowServices::SetResourceCursor(int32_t id) {
    view_->viewport()->setCursor(SaResourceCursor(id));
}

void MfcWindowServices::SetCapture() {
    // Qt holds the pointer for the window while a button is down; an explicit
    // grab also keeps it there while an icon is dragged out of the window.
    if (QWidget::mouseGrabber() != view_->viewport()) view_->viewport()->grabMouse();
}

void MfcWindowServices::ReleaseCapture() {
    // The test leaves a grab held by another widget alone.
    if (QWidget::mouseGrabber() == view_->viewport()) view_->viewport()->releaseMouse();
}

void MfcWindowServices::UpdateScrollSizes() {
    // Without a core the scroll area falls back to 100 by 100.
    view_->SetScrollSizes(view_->core_ ? view_->core_->GetContentSize() : SaSize{100, 100});
}

bool MfcWindowServices::IsScrollingEnabled() {
    return view_->core_ && view_->core_->IsScrollingEnabled();
}

void MfcWindowServices::ScrollTo(SaPoint p) {
    // A scroll bar limits the value to its range, so a point outside stops at the edge. A changed
    // value comes back through scrollContentsBy, which tells the core.
    view_->horizontalScrollBar()->setValue(p.x);
    view_->verticalScrollBar()->setValue(p.y);
}

void MfcWindowServices::CentreOnContent() {
    if (!view_->core_) return;
    const SaSize content = view_->core_->GetContentSize();
    const SaRect client = GetClientRect();
    // Half of what does not fit: content 1000 wide in a client area of 300 scrolls to 350. Content
    // that fits gives a negative value, which the scroll bar holds at 0.
    ScrollTo(SaPoint{(client.left + content.cx - client.right) / 2, (client.top + content.cy - client.bottom) / 2});
}

void MfcWindowServices::PrepareDC(Dc& dc) {
    const SaPoint scroll = view_->ScrollPosition();
    dc.SetWindowOrg(SaPoint{});
    // Scrolled by 40, logical 0 lands on device -40. The core's CentreViewport comes last so that
    // it can adjust the origin set here.
    dc.SetViewportOrg(SaPoint{-scroll.x, -scroll.y});
    if (view_->core_) view_->core_->CentreViewport(dc);
}

void MfcWindowServices::CloseWindow() {
    QWidget* target = view_->parentWindow_ ? view_->parentWindow_ : view_;
    // Minimises the top-level window and destroys nothing, as the Win32 call of this name does.
    target->window()->showMinimized();
}

void MfcWindowServices::BringToTop() {
    QWidget* target = view_->parentWindow_ ? view_->parentWindow_ : view_;
    // raise() orders the widget among its siblings only; activating the top-level window is what
    // brings the keyboard to it.
    target->raise();
    target->window()->activateWindow();
}

bool MfcWindowServices::InvalidateDeviceRect(const SaRect& deviceRect, bool erase) {
    (void)erase;
    // A rectangle dragged up or left may have its edges swapped; unless normalised it would count
    // as empty and nothing would repaint.
    view_->InvalidateView(SaToQRect(deviceRect.Normalized()));
    return true;
}

SaRect MfcWindowServices::GetClientRect() {
    const QSize size = view_->viewport()->size();
    return {0, 0, size.width(), size.height()};
}

SaPoint MfcWindowServices::ClientToScreen(SaPoint client) {
    const QPoint p = view_->viewport()->mapToGlobal(QPoint(client.x, client.y));
    return {p.x(), p.y()};
}

SaPoint MfcWindowServices::ScreenToClient(WindowHandle window, SaPoint screen) {
    auto* widget = qobject_cast<QWidget*>(platform::qt::object_for_handle(window));
    // A handle that names no widget leaves the point in screen coordinates.
    if (!widget) return screen;
    // Client coordinates of a slate are those of its viewport, not of the frame around it.
    if (auto* slate = dynamic_cast<SaMfcSlate*>(widget)) widget = slate->viewport();
    const QPoint p = widget->mapFromGlobal(QPoint(screen.x, screen.y));
    return {p.x(), p.y()};
}

WindowHandle MfcWindowServices::WindowFromPoint(SaPoint screen) {
    // The widget found over a slate is usually its viewport, so the parents are climbed to reach
    // the slate itself, whose handle SendDragMessage can deliver to. Other widgets give their own
    // handle, and no widget gives null.
    QWidget* under = QApplication::widgetAt(QPoint(screen.x, screen.y));
    for (QWidget* w = under; w; w = w->parentWidget())
        if (auto* slate = dynamic_cast<SaMfcSlate*>(w)) return platform::qt::window_handle(slate);
    return under ? platform::qt::window_handle(under) : nullptr;
}

bool MfcWindowServices::SendDragMessage(WindowHandle target, SaDragMessage message, DragData& record) {
    QObject* object = platform::qt::object_for_handle(target);
    if (!object) return false;
    // The record is handled before this returns, so the caller can read back what the target wrote
    // in it. A live object that is no slate gets nothing, yet the answer is still true.
    if (auto* slate = dynamic_cast<SaMfcSlate*>(object)) slate->OnDragMessage(message, record);
    return true;
}

SaPoint SaConfinedPoint(const SaRect& r, SaPoint p) {
    // Right and bottom are exclusive: in {100, 100, 200, 200} the point (250, 90) becomes (199,
    // 100). For an empty rectangle the inner max pins the point to the left or top edge, as
    // std::clamp needs a low bound no greater than the high one.
    return {std::clamp(p.x, r.left, std::max(r.left, r.right - 1)), std::clamp(p.y, r.top, std::max(r.top, r.bottom - 1))};
}

int32_t MfcWindowServices::ConfinePointer(const SaRect* screenRect) {
    confine_.Ask(screenRect);
    return 0;
}

std::optional<SaRect> MfcWindowServices::Confinement() const {
    return confine_.Current();
}

// Runs as the callback given to confine_ and brings the mouse grab in line with the current
// confinement.
void MfcWindowServices::ApplyConfinementGrab() {
    QWidget* viewport = view_->viewport();
    if (const std::optional<SaRect> confined = Confinement()) {
        if (QWidget::mouseGrabber() != viewport) {
            viewport->grabMouse();
            // Remembers that the grab was taken for the confinement. One already held through
            // SetCapture is not marked, so lifting the confinement leaves it in place.
            confine_grabbed_ = true;
        }
        // Under X11 the server itself keeps the pointer inside; where it refuses, the moves are
        // still clamped.
        if (X11PointerConfinement::Available()) (void)x11_confine_.Confine(viewport, *confined);
    } else {
        x11_confine_.Release();
        if (confine_grabbed_) {
            confine_grabbed_ = false;
            // The grab may have been released or taken over meanwhile, so it is let go only if the
            // viewport still has it.
            if (QWidget::mouseGrabber() == viewport) viewport->releaseMouse();
        }
    }
}

bool MfcWindowServices::GetCursorPos(SaPoint& screen) {
    const QPoint p = QCursor::pos();
    screen = {p.x(), p.y()};
    return true;
}

bool MfcWindowServices::SetCursorPos(SaPoint screen) {
    QCursor::setPos(QPoint(screen.x, screen.y));
    return true;
}

bool MfcWindowServices::IsClientAreaAt(SaPoint screen) {
    // True only when the viewport itself is topmost at the point; a child widget or another of the
    // application's windows covering it gives false.
    return QApplication::widgetAt(QPoint(screen.x, screen.y)) == view_->viewport();
}

int32_t MfcWindowServices::TrackPopupMenu(SaMenu& menu, SaPoint screen, bool rightButton) {
    (void)rightButton;
    return SaTrackQMenu(menu.GetPlatformMenu(), QPoint(screen.x, screen.y), view_);
}

std::unique_ptr<SaImageList> MfcWindowServices::MakeImageList(std::span<const uint32_t> pictures, int side) {
    return SaQtImageList::FromPictures(pictures, side);
}

ClipboardService* MfcWindowServices::Clipboard() {
    // A single shared clipboard serves every window, so the caller does not own the pointer.
    return &SaQtClipboard::Instance();
}
