// The layout slate's window.
#include "nvr/viewer/layouts/qt/layout_mfc_slate.h"

#include <QApplication>

#include "nvr/viewer/layouts/layout_slate_core.h"
#include "nvr/viewer/model/config/canvas_system.h"
#include "nvr/viewer/model/layouts/layout.h"

// Binds the layout slate core to its Qt window. The constructor gives side_ its window before the
// core gets side_, and the destructor detaches them in the opposite order once the layout and
// tiles are gone. In between, window events go to the core or to SaMfcSlate.
LayoutMfcSlate::LayoutMfcSlate(LayoutSlateCore* core, QWidget* parent)
    : SaMfcSlate(core, false, parent), core_(core) {
    side_.SetWindow(this);
    core_->SetWindowSide(&side_);
}

LayoutMfcSlate::~LayoutMfcSlate() {
    bool asked = false;
    (void)core_->CloseLayout(asked, false);
    // The tiles go while the core still has its window side; only then is the link cut.
    core_->DeleteTiles();
    core_->SetWindowSide(nullptr);
    side_.SetWindow(nullptr);
}

void LayoutMfcSlate::OnPostedMessage(platform::thread::Message& message) {
    if (message.message != kShowLayoutMessage) return;
    if (theCanvasSystem == nullptr) return;
    // The message carries an id rather than a pointer, so a layout that has gone by delivery is
    // simply not found.
    auto* layout = dynamic_cast<Layout*>(theCanvasSystem->FindLayoutById(uint64_t(message.wparam)));
    if (layout != nullptr) core_->ShowDisplayerLayout(layout);
}

void LayoutMfcSlate::OnWindowTimer(uintptr_t id) {
    // A press cannot stay stuck when another window took the focus meanwhile.
    if (core_->IsMouseDown() && QApplication::activeWindow() != window()) core_->OnLButtonUp(0, SaPoint{0, 0});
    core_->OnSlateTimer(id);
}

void LayoutMfcSlate::OnMenuCommand(int32_t commandId) {
    if (!core_->OnPlainMenuCommand(commandId)) SaMfcSlate::OnMenuCommand(commandId);
}

void LayoutMfcSlate::OnDragMessage(SaDragMessage message, DragData& record) {
    const size_t before = core_->Tiles().size();
    SaMfcSlate::OnDragMessage(message, record);
    // Only a drop that changed the number of tiles takes the focus.
    if (message == SaDragMessage::kDrop && core_->Tiles().size() != before) setFocus(Qt::OtherFocusReason);
}
