// The selection of a slate.
#include "nvr/viewer/foundation/slate/icon_manager.h"

#include <algorithm>
#include <unordered_set>

#include "nvr/viewer/foundation/slate/clipboard.h"
#include "nvr/viewer/foundation/slate/icon.h"
#include "nvr/viewer/foundation/slate/slate_core.h"

// Keeps the list of selected icons in step with the flag each icon carries, since
// Icon::SetSelected changes the flag alone. Nested changes, such as deselecting a group with its
// children, share one depth counter and reach the owner as one report when it returns to zero. A
// separate freeze counter makes DeselectAll return at once, while SetSelected goes on working.
IconManager::IconManager() : format_(SaRegisterClipboardFormat(SA_CLIPBOARD_FORMAT_NAME)) {}

// Reports even when nothing in the bracket changed; without an owner the bracket closes silently.
void IconManager::EndUpdate() {
    if (--depth_ == 0 && owner_) owner_->OnSelectionChanged();
}

void IconManager::SelectAllOf(const std::vector<Icon*>& icons) {
    BeginUpdate();
    for (Icon* icon : icons)
        if (icon && icon->IsActive()) SetSelected(icon, true, true);
    EndUpdate();
}

void IconManager::DeselectAll(const std::vector<Icon*>* keep) {
    if (IsFrozen()) return;
    BeginUpdate();
    std::unordered_set<const Icon*> keepSet;
    if (keep) keepSet.insert(keep->begin(), keep->end());
    auto kept = [&](Icon* icon) { return keepSet.count(icon) != 0; };
    // Icons may leave the list while they repaint: walk a copy.
    for (Icon* icon : Icons()) {
        if (kept(icon)) continue;
        icon->Invalidate();
        icon->SetSelected(false);
    }
    if (keep) {
        // Kept icons stay in their selection order; one in `keep` that was not selected is not
        // added.
        std::erase_if(icons_, [&](Icon* icon) { return !kept(icon); });
    } else {
        std::vector<Icon*>().swap(icons_);
    }
    EndUpdate();
}

bool IconManager::SetSelected(Icon* icon, bool state, bool notify) {
    if (!icon) return false;
    BeginUpdate();
    const bool old = icon->IsSelected();
    if (icon->GetStyle() & SA_STYLE_SELECTABLE) {
        if (state != old && !(state && !(icon->IsVisible() && icon->IsActive()))) {
            icon->SetSelected(state);
            // The flag is read again because the virtual SetSelected decides whether it changes.
            if (icon->IsSelected()) {
                if (!Contains(icon)) icons_.push_back(icon);
            } else {
                Remove(icon);
            }
        }
        // Runs even when the group itself was not selected, since its children can be selected on
        // their own.
        if (!state) {
            if (auto* group = dynamic_cast<IconGroup*>(icon)) {
                if (const auto* children = group->Children()) {
                    std::vector<Icon*> copy(children->begin(), children->end());
                    for (Icon* child : copy) SetSelected(child, false, notify);
                }
            }
        }
    }
    // Alone, re-selecting takes the depth 0, 1, 0 and confirms; within SelectAllOf it goes 1, 2,
    // 1, and the outer EndUpdate reports a change instead.
    if (old && state) {
        if (--depth_ == 0 && notify && owner_) owner_->OnSelectionConfirmed();
    } else {
        EndUpdate();
    }
    return old;
}

void IconManager::Freeze() {
    // Must precede the increment, because DeselectAll does nothing once the count is above zero.
    if (!IsFrozen()) DeselectAll(nullptr);
    ++frozen_;
}

void IconManager::Unfreeze() {
    if (frozen_ > 0) --frozen_;
}

void IconManager::HideIcon(Icon* icon, bool keepSelection) {
    if (!keepSelection) DeselectAll(nullptr);
    if (icon) icon->SetVisible(false);
}

bool IconManager::ToggleSelection(Icon* icon) {
    if (!icon) return false;
    SetSelected(icon, !icon->IsSelected(), true);
    return icon->IsSelected();
}

bool IconManager::AnySelectedAllowsA() {
    for (Icon* icon : Icons())
        if (icon->AllowsA()) return true;
    return false;
}

bool IconManager::Contains(const Icon* icon) const {
    return std::find(icons_.begin(), icons_.end(), icon) != icons_.end();
}

// Compares pointers only, so it suits an icon already in its destructor.
void IconManager::Forget(Icon* icon) {
    if (!Contains(icon)) return;
    BeginUpdate();
    Remove(icon);
    EndUpdate();
}

void IconManager::Remove(const Icon* icon) {
    auto it = std::find(icons_.begin(), icons_.end(), icon);
    if (it != icons_.end()) icons_.erase(it);
}
