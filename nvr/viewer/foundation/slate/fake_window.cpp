// Fake slate windows.
#include "nvr/viewer/foundation/slate/fake_window.h"

#include <algorithm>
#include <utility>

#include "nvr/viewer/foundation/slate/slate_core.h"

// ---- FakeDesktop ----

void FakeDesktop::Remove(FakeWindow* window) {
    // Erases by pointer value and does nothing when the window was not added. The desktop does not
    // own its windows, so none is deleted here.
    std::erase(windows_, window);
}

FakeWindow* FakeDesktop::WindowAt(SaPoint screen) const {
    // Walks from the last added window back, so that where rectangles overlap the topmost one
    // answers.
    for (auto it = windows_.rbegin(); it != windows_.rend(); ++it) {
        // Each window converts the point itself, because its client rectangle starts at 0, 0:
        // screen point 120, 60 over a window placed at 100, 50 is tested as 20, 10.
        const SaPoint client = (*it)->FromScreen(screen);
        if ((*it)->GetClientRect().Contains(client)) return *it;
    }
    return nullptr;
}

FakeWindow* FakeDesktop::Find(platform::ui::WindowHandle handle) const {
    for (FakeWindow* w : windows_)
        if (w->GetWindowHandle() == handle) return w;
    return nullptr;
}

// ---- FakeWindow ----

FakeWindow::FakeWindow(FakeDesktop* desktop, const SaRect& screenRect, SaSlateCore* core, bool ownsCore)
    : desktop_(desktop),
      screenRect_(screenRect),
      core_(core),
      ownsCore_(ownsCore),
      overlay_([this](const SaRect& r) { InvalidateDeviceRect(r, false); }),
      dc_(SaRect{0, 0, screenRect.Width(), screenRect.Height()}, &overlay_) {
    // The core gets the services only once overlay_ and dc_ are built, as it can ask for the dc
    // through them. dc_ keeps a pointer to overlay_, so overlay_ must stay declared before it.
    if (core_) core_->SetServices(this);
    if (desktop_) desktop_->Add(this);
}

FakeWindow::~FakeWindow() {
    if (desktop_) desktop_->Remove(this);
    // core_ is cleared before the core is deleted or unlinked, so any call that comes back to this
    // window meanwhile finds no core.
    if (SaSlateCore* core = std::exchange(core_, nullptr)) {
        if (ownsCore_) {
            delete core;
        } else {
            // A borrowed core outlives the window and must not keep a pointer to it.
            core->SetServices(nullptr);
        }
    }
}

void FakeWindow::Press(SaPoint p, uint32_t flags) {
    if (core_) core_->OnLButtonDown(flags | SA_MK_LBUTTON, p);
}

void FakeWindow::Move(SaPoint p, uint32_t flags) {
    if (core_) core_->OnMouseMove(flags, p);
}

void FakeWindow::Release(SaPoint p, uint32_t flags) {
    // Unlike Press, no button flag is added: by the time of a release the button is already up.
    if (core_) core_->OnLButtonUp(flags, p);
}

void FakeWindow::DoubleClick(SaPoint p, uint32_t flags) {
    if (core_) core_->OnLButtonDblClk(flags | SA_MK_LBUTTON, p);
}

void FakeWindow::RightPress(SaPoint p, uint32_t flags) {
    if (core_) core_->OnRButtonDown(flags | SA_MK_RBUTTON, p);
}

void FakeWindow::KeyPress(uint32_t keyCode, uint32_t flags) {
    if (core_) core_->OnKey(keyCode, 1, flags);
}

void FakeWindow::TypeChar(char16_t ch) {
    if (core_) core_->OnChar(ch, 1, 0);
}

void FakeWindow::Paint(RecordingDc& dc) {
    if (!core_) return;
    // The origins are set first, so that the clip box handed to Draw is read with the scroll
    // position applied.
    PrepareDC(dc);
    core_->Draw(dc, 0, dc.GetClipBox());
    for (const SaRect& r : overlay_.Rects()) dc.Note("overlay " + SaRectText(r));
}

bool FakeWindow::InvalidateAll() {
    ++invalidateAll_;
    invalidArea_ = invalidArea_.Union(GetClientRect());
    return true;
}

int FakeWindow::MessageBox(std::u16string_view text, std::u16string_view caption, uint32_t type) {
    // Records the box and answers at once, so a test never waits for a user.
    boxes_.push_back(Box{std::u16string(text), std::u16string(caption), type});
    return platform::ui::IDOK;
}

platform::ui::WindowHandle FakeWindow::GetWindowHandle() {
    // An opaque token, never dereferenced.
    return reinterpret_cast<platform::ui::WindowHandle>(this);
}

void FakeWindow::UpdateScrollSizes() {
    scrollSize_ = core_ ? core_->GetContentSize() : SaSize{100, 100};
}

bool FakeWindow::IsScrollingEnabled() {
    return core_ && core_->IsScrollingEnabled();
}

// Scrolls by half the difference between content and client size. Content 300 x 200 in a client
// area of 100 x 80 gives scroll 100, 60; content smaller than the client area gives a negative
// scroll.
void FakeWindow::CentreOnContent() {
    if (!core_) return;
    const SaSize content = core_->GetContentSize();
    const SaRect client = GetClientRect();
    scroll_ = {(client.left + content.cx - client.right) / 2, (client.top + content.cy - client.bottom) / 2};
}

void FakeWindow::PrepareDC(Dc& dc) {
    dc.SetWindowOrg(SaPoint{});
    // Scrolling by 40 moves the viewport origin to -40, which brings logical 40 to device 0. The
    // core may then adjust the origins for centring.
    dc.SetViewportOrg(SaPoint{-scroll_.x, -scroll_.y});
    if (core_) core_->CentreViewport(dc);
}

bool FakeWindow::InvalidateDeviceRect(const SaRect& deviceRect, bool erase) {
    (void)erase;
    invalidArea_ = invalidArea_.Union(deviceRect);
    return true;
}

// Without a desktop only this window's own handle is known. An unknown handle leaves the point
// unchanged.
SaPoint FakeWindow::ScreenToClient(platform::ui::WindowHandle window, SaPoint screen) {
    FakeWindow* w = desktop_ ? desktop_->Find(window) : (window == GetWindowHandle() ? this : nullptr);
    return w ? w->FromScreen(screen) : screen;
}

platform::ui::WindowHandle FakeWindow::WindowFromPoint(SaPoint screen) {
    if (!desktop_) return GetClientRect().Contains(FromScreen(screen)) ? GetWindowHandle() : nullptr;
    FakeWindow* w = desktop_->WindowAt(screen);
    return w ? w->GetWindowHandle() : nullptr;
}

bool FakeWindow::IsClientAreaAt(SaPoint screen) {
    // Another window on top hides this one, whatever its children are.
    if (WindowFromPoint(screen) != GetWindowHandle()) return false;
    const SaPoint client = FromScreen(screen);
    for (const Child& child : children_)
        if (child.visible && child.client.Contains(client)) return false;
    return true;
}

bool FakeWindow::SendDragMessage(platform::ui::WindowHandle target, SaDragMessage message, DragData& record) {
    FakeWindow* w = desktop_ ? desktop_->Find(target) : (target == GetWindowHandle() ? this : nullptr);
    if (!w) return false;
    // A target window without a core still counts as reached: the result says that the window was
    // found, not that the message was handled.
    if (w->core_) w->core_->ReceiveDragMessage(message, record);
    return true;
}

int32_t FakeWindow::TrackPopupMenu(SaMenu& menu, SaPoint screen, bool rightButton) {
    (void)rightButton;
    ++menusTracked_;
    lastMenuPoint_ = screen;
    // Without a chooser the answer is 0, as if the menu were dismissed.
    return menuChooser_ ? menuChooser_(menu) : 0;
}
