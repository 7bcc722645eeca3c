// The layout displayers' shared behaviour and the one-layout displayer.
#include "nvr/viewer/layouts/layout_displayer.h"

#include "nvr/viewer/layouts/layout_slate_core.h"
#include "nvr/viewer/model/layouts/layout.h"

void LayoutBaseDisplayer::Release() {
    Stop();
    delete this;
}

// Equal 64-bit ids: both 32-bit halves agree.
bool LayoutBaseDisplayer::IsShowing(uint64_t id) const { return item_ != nullptr && item_->GetId() == id; }

void LayoutDisplayer::Start() {
    if (LayoutSlateCore* slate = GetSlate()) slate->ShowDisplayerLayout(CurrentLayout());
}

Layout* LayoutDisplayer::CurrentLayout() { return dynamic_cast<Layout*>(GetLayout()); }

std::u16string LayoutDisplayer::GetCaption() {
    const LayoutBase* item = GetLayout();
    return item != nullptr ? item->GetName() : std::u16string();
}
