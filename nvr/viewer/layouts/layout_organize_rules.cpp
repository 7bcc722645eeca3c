// The organize dialog's rules (see layout_organize_rules.h).
#include "nvr/viewer/layouts/layout_organize_rules.h"

#include "nvr/viewer/layouts/layout_save_rules.h"
#include "nvr/viewer/model/config/canvas_system.h"
#include "nvr/viewer/model/layouts/layout_folder.h"
#include "nvr/viewer/model/layouts/layout_sequence.h"
#include "nvr/viewer/shell/viewer_strings.h"
#include "platform/text/format.h"
#include "platform/ui/ui_services.h"

namespace {

// Decides and carries out what the organize dialog may do to an item of the layout tree: the
// buttons it allows, deleting, renaming and moving by one place. Deleting runs through a chain of
// refusals, where the first match shows its message and ends the attempt; the folder changes only
// after a Yes. Without a message callback the answer is IDOK, which is not IDYES, so such a delete
// changes nothing.
int Say(const OrganizeContext& context, const std::u16string& text, uint32_t type) {
    return context.message ? context.message(text, type) : platform::ui::IDOK;
}

// `folder` holds the item or, when the item may be a private copy, an item of its id.
bool FolderHolds(const LayoutFolder& folder, const LayoutBase* item) {
    if (item == nullptr) return false;
    // Identity is tried first, then the id. The lookup takes a mutable folder pointer, hence the
    // const_cast.
    if (folder.ContainsItem(item)) return true;
    return theCanvasSystem != nullptr &&
           theCanvasSystem->FindLayoutById(item->GetId(), const_cast<LayoutFolder*>(&folder));
}

}  // namespace

bool IsBuiltInLayoutFolder(const LayoutBase* item) {
    // The null check also keeps a null item from matching a built-in folder that the model answers
    // as null.
    if (item == nullptr || theCanvasSystem == nullptr) return false;
    return item == theCanvasSystem->GetSharedLayouts() || item == theCanvasSystem->GetPersonalLayouts();
}

OrganizeButtons GetOrganizeButtons(const LayoutBase* selected, const LayoutFolder* holder) {
    OrganizeButtons b;
    if (selected == nullptr) return b;
    // A null holder counts as the root, so the holder is known to be there wherever `fixed` is
    // false.
    const bool root = IsLayoutsRoot(selected) || holder == nullptr;
    const bool fixed = root || IsBuiltInLayoutFolder(selected);
    // Tests `root` and not `fixed`: a built-in folder cannot be edited, but it can take
    // sub-folders.
    b.create_folder = dynamic_cast<const LayoutFolder*>(selected) != nullptr && !root;
    b.edit = !fixed;
    if (!fixed) {
        const std::ptrdiff_t at = holder->GetItems().IndexOf(selected);
        b.up = at > 0;
        // Of three items, index 0 allows only down, 1 both and 2 only up. An item not found gives
        // -1, which must be ruled out before the conversion to size_t.
        b.down = at >= 0 && size_t(at) + 1 < holder->GetItems().size();
    }
    return b;
}

bool OrganizeDeleteItem(LayoutBase& item, LayoutFolder* holder, const OrganizeContext& context) {
    const auto* folder = dynamic_cast<const LayoutFolder*>(&item);
    // The model layout and the displayed object can be two different objects, so a folder is
    // searched for both.
    const bool holdsCurrent = folder != nullptr && (FolderHolds(*folder, context.model_layout) ||
                                                    FolderHolds(*folder, context.displayed));
    if (&item == context.model_layout || holdsCurrent) {
        (void)Say(context, CUI_TextWithName(IDS_DELETE_CURRENT, item.GetName()), platform::ui::MB_OK);
        return false;
    }
    // The whole tree holds both built-in folders: it goes no more than they do.
    if (IsBuiltInLayoutFolder(&item) || IsLayoutsRoot(&item) || holder == nullptr) {
        (void)Say(context, CUI_Strings().get_wide(IDS_DELETE_BUILT_IN_FOLDER), platform::ui::MB_OK);
        return false;
    }
    if (context.sequence_uses && context.sequence_uses(item.GetId())) {
        (void)Say(context, CUI_TextWithName(IDS_DELETE_IN_SEQUENCE, item.GetName()), platform::ui::MB_OK);
        return false;
    }
    // Compared by id, so a displayed private copy is recognised although its address differs from
    // the item's.
    if (context.displayed != nullptr && context.displayed->GetId() == item.GetId()) {
        (void)Say(context, CUI_TextWithName(IDS_DELETE_CURRENT_SEQUENCE, item.GetName()),
                  platform::ui::MB_OK);
        return false;
    }
    const uint32_t question = folder != nullptr                                 ? IDS_DELETE_FOLDER_QUESTION
                              : dynamic_cast<LayoutSequence*>(&item) != nullptr ? IDS_DELETE_SEQUENCE_QUESTION
                                                                                : IDS_DELETE_LAYOUT_QUESTION;
    if (Say(context, CUI_TextWithName(question, item.GetName()), platform::ui::MB_YESNO) !=
        platform::ui::IDYES)
        return false;
    // The item is destroyed here; the caller's reference must not be used after a true.
    holder->DeleteItem(&item);
    return true;
}

bool OrganizeRenameItem(LayoutBase& item, const LayoutFolder& holder, std::u16string_view name,
                        const std::function<int(std::u16string_view, uint32_t)>& message) {
    // The item's own name counts as taken as well.
    if (FindItemNamed(holder, name) != nullptr) {
        const bool folder = dynamic_cast<const LayoutFolder*>(&item) != nullptr;
        // The message is optional, the refusal is not.
        if (message)
            (void)message(CUI_TextWithInsert(folder ? IDS_RENAME_FOLDER_EXISTS : IDS_RENAME_LAYOUT_EXISTS,
                                             std::u16string(name)),
                          platform::ui::MB_OK);
        return false;
    }
    item.SetName(std::u16string(name));
    return true;
}

bool OrganizeMoveItem(LayoutFolder& holder, LayoutBase& item, int delta) {
    const std::ptrdiff_t at = holder.GetItems().IndexOf(&item);
    if (at < 0 || (delta < 0 && at == 0) || delta == 0) return false;
    // Only the sign of `delta` counts: -5 moves one place, just as -1 does.
    const std::ptrdiff_t to = at + (delta < 0 ? -1 : 1);
    if (size_t(at) + 1 >= holder.GetItems().size() && delta > 0) return false;
    holder.RemoveItem(&item);
    // The index taken before the removal still fits. Moving B later in A B C gives `to` 2; the
    // removal leaves A C, and inserting at 2 gives A C B.
    holder.InsertItem(size_t(to), &item);
    return true;
}
