// The rules of the save, move and copy dialogs (see layout_save_rules.h).
#include "nvr/viewer/layouts/layout_save_rules.h"

#include <vector>

#include "nvr/viewer/model/layouts/layout_folder.h"
#include "nvr/viewer/shell/viewer_strings.h"
#include "platform/text/format.h"
#include "platform/ui/ui_services.h"

namespace {

// Decides which folder of the layout tree may take an item, and puts it there. GetSaveDialogState
// sets the buttons while the user chooses; StoreLayoutItem does the OK step, where
// ClearNameInTarget must first free the name in the target folder. A refusal or a No there ends
// the step before either folder has changed. FindItemNamed and IsLayoutsRoot also serve the
// organize rules.
bool IsFolder(const LayoutBase* item) {
    return dynamic_cast<const LayoutFolder*>(item) != nullptr;
}

// Without a callback the answer is IDOK, not IDYES, so a replacement question then counts as
// refused.
int Ask(const LayoutStoreServices& services, const std::u16string& text, uint32_t type) {
    return services.message ? services.message(text, type) : platform::ui::IDOK;
}

// Clears the target of every item named like the one stored, asking first. False keeps the dialog
// open. `replace_current` picks the question a move puts when the current item is meant.
bool ClearNameInTarget(LayoutFolder& target, const LayoutBase& item, const std::u16string& name,
                       bool replace_current, const LayoutStoreServices& services) {
    std::vector<LayoutBase*> same;
    // The item being stored is skipped, so it never clashes with itself when the target already
    // holds it.
    for (LayoutBase* other : target.GetItems())
        if (other != &item && other->GetName() == name) same.push_back(other);
    // Nothing is removed while questions are still open: with two clashes, a Yes and then a No
    // leave both items in place.
    std::vector<LayoutBase*> confirmed;
    for (LayoutBase* other : same) {
        if (services.sequence_uses && services.sequence_uses(other->GetId())) {
            (void)Ask(services, CUI_TextWithName(IDS_OVERWRITE_IN_SEQUENCE, other->GetName()),
                      platform::ui::MB_OK);
            return false;
        }
        // A folder neither replaces an item nor is replaced by one, so its content cannot vanish
        // through a name clash.
        if (IsFolder(other) || IsFolder(&item)) {
            (void)Ask(services, CUI_Text(IDS_NAME_REGISTERED), platform::ui::MB_OK);
            return false;
        }
        const uint32_t question = replace_current ? IDS_REPLACE_CURRENT : IDS_REPLACE_EXISTING;
        if (Ask(services, CUI_Text(question), platform::ui::MB_YESNO) != platform::ui::IDYES) return false;
        confirmed.push_back(other);
    }
    for (LayoutBase* other : confirmed) {
        // RemoveItem only unlinks the object. It is then either handed to the callback, which
        // becomes its owner, or deleted here.
        target.RemoveItem(other);
        if (services.release_replaced)
            services.release_replaced(other);
        else
            delete other;
    }
    return true;
}

}  // namespace

bool IsSameOrInside(const LayoutBase* target, const LayoutBase* item) {
    // Null never matches, not even another null.
    if (target == nullptr || item == nullptr) return false;
    if (target == item) return true;
    const auto* folder = dynamic_cast<const LayoutFolder*>(item);
    return folder != nullptr && folder->ContainsItem(target);
}

LayoutBase* FindItemNamed(const LayoutFolder& folder, std::u16string_view name) {
    for (LayoutBase* item : folder.GetItems())
        if (item->GetName() == name) return item;
    return nullptr;
}

bool IsLayoutsRoot(const LayoutBase* item) {
    const auto* folder = dynamic_cast<const LayoutFolder*>(item);
    return folder != nullptr && (folder->GetFolderKind() == LayoutFolder::kRoot || folder->IsLayoutsFolder());
}

SaveDialogState GetSaveDialogState(SaveLayoutMode mode, const LayoutBase* selected, std::u16string_view name,
                                   const LayoutBase* source, const LayoutFolder* source_folder) {
    SaveDialogState state;
    const bool folder = IsFolder(selected) && !IsLayoutsRoot(selected);
    state.create_folder = folder;
    // A move keeps the item's own name, so an empty name field blocks OK only in the other modes.
    state.ok = folder && (mode == SaveLayoutMode::kMove || !name.empty());
    if (state.ok && (mode == SaveLayoutMode::kMove || mode == SaveLayoutMode::kCopy)) {
        // A folder must not land in itself or in one of its sub-folders, as the tree would then
        // contain a loop.
        if (IsFolder(source) && IsSameOrInside(selected, source)) state.ok = false;
        if (source_folder != nullptr && selected == source_folder) state.ok = false;
    }
    return state;
}

StoreOutcome StoreLayoutItem(SaveLayoutMode mode, LayoutBase& item, LayoutFolder* item_folder,
                             LayoutFolder& target, std::u16string_view name,
                             const LayoutStoreServices& services) {
    if (mode == SaveLayoutMode::kMove) {
        if (IsSameOrInside(&target, &item) || item_folder == nullptr || item_folder == &target)
            return StoreOutcome::kUnchanged;
        const std::u16string moved = item.GetName();
        // The current item is recognised by its name, and the result only picks which question is
        // asked.
        const bool current = services.current_name && services.current_name() == moved;
        // Cleared before the item leaves its old folder, so after kKeepOpen it is still where it
        // was.
        if (!ClearNameInTarget(target, item, moved, current, services)) return StoreOutcome::kKeepOpen;
        item_folder->RemoveItem(&item);
        target.AddItem(&item);
        return StoreOutcome::kStored;
    }
    const std::u16string new_name(name);
    // The name is set before the clash check, so after kKeepOpen the item already bears it, and
    // the next OK sets it anew.
    item.SetName(new_name);
    if (!ClearNameInTarget(target, item, new_name, false, services)) return StoreOutcome::kKeepOpen;
    // The target takes the item only here; kKeepOpen returns before this hand-over.
    target.AddItem(&item);
    return StoreOutcome::kStored;
}

LayoutFolder* CreateLayoutSubFolder(LayoutFolder& parent, std::u16string_view name,
                                    const std::function<int(std::u16string_view, uint32_t)>& message) {
    if (FindItemNamed(parent, name) != nullptr) {
        if (message)
            (void)message(CUI_TextWithInsert(IDS_FOLDER_EXISTS, std::u16string(name)), platform::ui::MB_OK);
        return nullptr;
    }
    // Created only after the name check, so a refusal leaves no folder without a parent. The
    // parent holds the new folder; the returned pointer is not for the caller to delete.
    auto* folder = new LayoutFolder();
    folder->SetName(std::u16string(name));
    parent.AddItem(folder);
    return folder;
}
