// The rules of the organize dialog over the layout tree, free of any toolkit: which buttons an
// item allows, deleting with its refusals and questions, renaming (names compared exactly; the
// item's own unchanged name counts as taken) and moving an item within its folder.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class LayoutBase;
class LayoutFolder;

struct OrganizeButtons {
    bool create_folder = false;
    bool edit = false;  // also "&Delete", "&Move to Folder..." and "Cop&y To Folder..."
    bool up = false;
    bool down = false;
};
// `selected` (may be null) lies directly in `holder` (null for the tree's root).
OrganizeButtons GetOrganizeButtons(const LayoutBase* selected, const LayoutFolder* holder);

// The shared or the personal layouts folder of the model.
bool IsBuiltInLayoutFolder(const LayoutBase* item);

struct OrganizeContext {
    // The slate's model layout and the displayer's object (either may be null; the object may be
    // a private copy with the model item's id).
    const LayoutBase* model_layout = nullptr;
    const LayoutBase* displayed = nullptr;
    // The shown sequence has an entry for this id.
    std::function<bool(uint64_t id)> sequence_uses;
    // A message or question (MB_* type); the button pressed.
    std::function<int(std::u16string_view text, uint32_t type)> message;
};

// Deletes `item` from `holder` after the refusals (399, 504, 770, 768) and the question (400,
// 767 or 406); true when it was deleted (the object and, for a folder, its content). A tree's
// root (`holder` null: the whole tree, or a non-administrator's personal folder) is refused like
// the shared and personal folders, after 399 when it holds what is shown.
bool OrganizeDeleteItem(LayoutBase& item, LayoutFolder* holder, const OrganizeContext& context);
// `item` of `holder` takes `name` unless `holder` holds an item of that name, the item itself
// included (169 for a folder, 170 otherwise); true when renamed.
bool OrganizeRenameItem(LayoutBase& item, const LayoutFolder& holder, std::u16string_view name,
                        const std::function<int(std::u16string_view, uint32_t)>& message);
// One place earlier (-1) or later (+1) in `holder`; false when it cannot move that way.
bool OrganizeMoveItem(LayoutFolder& holder, LayoutBase& item, int delta);
