// IconManager: a slate's selection, the selected icons in selection order
// (not owned), with update brackets that tell the slate when the selection
// changed (SaSlateCore::OnSelectionChanged) or was confirmed
// (OnSelectionConfirmed), a freeze that keeps DeselectAll from acting while
// a paste selects what it adds, and the slates' clipboard format. Embedded
// in SaSlateCore; UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class Icon;
class SaSlateCore;

class IconManager {
  public:
    using const_iterator = std::vector<Icon*>::const_iterator;

    // Registers the clipboard format "MarlinLib Object".
    IconManager();
    virtual ~IconManager() = default;
    IconManager(const IconManager&) = delete;
    IconManager& operator=(const IconManager&) = delete;

    virtual void BeginUpdate() { ++depth_; }
    // Closing the outermost bracket tells the owner OnSelectionChanged.
    virtual void EndUpdate();
    virtual uint32_t GetClipboardFormat() const { return format_; }
    // In one bracket, selects every active icon of the list.
    virtual void SelectAllOf(const std::vector<Icon*>& icons);
    // Deselects every icon not in `keep` (all without it); nothing while frozen.
    virtual void DeselectAll(const std::vector<Icon*>* keep = nullptr);
    // Only icons with the selectable style; selecting a hidden or inactive
    // icon is refused; deselecting a group deselects its children.
    // Re-selecting a selected icon with notify confirms the selection
    // instead of changing it. Answers the icon's previous flag.
    virtual bool SetSelected(Icon* icon, bool state, bool notify);
    // Deselects all (unless frozen already), then freezes.
    virtual void Freeze();
    virtual void Unfreeze();
    virtual bool IsFrozen() const { return frozen_ != 0; }
    // Hides the icon, deselecting all first unless `keepSelection`.
    virtual void HideIcon(Icon* icon, bool keepSelection);
    // Answers the new flag.
    virtual bool ToggleSelection(Icon* icon);
    virtual bool AnySelectedAllowsA();

    Icon* FirstSelectedIcon() const { return icons_.empty() ? nullptr : icons_.front(); }
    // The icon when exactly one is selected, else null.
    Icon* SingleSelectedIcon() const { return icons_.size() == 1 ? icons_.front() : nullptr; }
    bool Contains(const Icon* icon) const;
    size_t size() const { return icons_.size(); }
    bool empty() const { return icons_.empty(); }
    Icon* operator[](size_t i) const { return icons_[i]; }
    const_iterator begin() const { return icons_.begin(); }
    const_iterator end() const { return icons_.end(); }
    // A copy of the list, for walks that change the selection.
    std::vector<Icon*> Icons() const { return icons_; }
    int Depth() const { return depth_; }

    void SetOwner(SaSlateCore* owner) { owner_ = owner; }
    SaSlateCore* Owner() const { return owner_; }
    // An icon being destroyed leaves the list, in a bracket of its own,
    // without being called.
    void Forget(Icon* icon);

  private:
    void Remove(const Icon* icon);

    std::vector<Icon*> icons_;
    uint32_t format_;
    int depth_ = 0;
    int frozen_ = 0;
    SaSlateCore* owner_ = nullptr;
};
