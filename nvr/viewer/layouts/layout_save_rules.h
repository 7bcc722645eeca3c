// The rules of the save, move and copy dialogs over the layout tree, free of any toolkit: which
// folders are valid targets, names that clash (compared exactly, case-sensitive), the question
// before an item of the same name is replaced, and new sub-folders. The dialogs only show what
// these functions decide.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class LayoutBase;
class LayoutFolder;

// What the dialog stores: a layout (Save As), a sequence, an item moved, or a fresh copy.
enum class SaveLayoutMode : int32_t { kSaveLayout = 0, kSaveSequence = 1, kMove = 2, kCopy = 3 };

// String ids of the dialogs' texts.
inline constexpr uint32_t IDS_COPY_TO = 165;
inline constexpr uint32_t IDS_FOLDER_EXISTS = 167;
inline constexpr uint32_t IDS_RENAME_FOLDER_EXISTS = 169;
inline constexpr uint32_t IDS_RENAME_LAYOUT_EXISTS = 170;
inline constexpr uint32_t IDS_DELETE_CURRENT = 399;
inline constexpr uint32_t IDS_DELETE_LAYOUT_QUESTION = 400;
inline constexpr uint32_t IDS_SELECT_DESTINATION = 404;
inline constexpr uint32_t IDS_MOVE_TO = 405;
inline constexpr uint32_t IDS_DELETE_FOLDER_QUESTION = 406;
inline constexpr uint32_t IDS_REPLACE_CURRENT = 475;
inline constexpr uint32_t IDS_REPLACE_EXISTING = 476;
inline constexpr uint32_t IDS_NAME_REGISTERED = 496;
inline constexpr uint32_t IDS_DELETE_BUILT_IN_FOLDER = 504;
inline constexpr uint32_t IDS_NAME_EMPTY = 612;
inline constexpr uint32_t IDS_LAYOUT_NAME_TITLE = 613;
inline constexpr uint32_t IDS_LAYOUT_NAME_LABEL = 615;
inline constexpr uint32_t IDS_FOLDER_NAME_TITLE = 616;
inline constexpr uint32_t IDS_FOLDER_NAME_LABEL = 617;
inline constexpr uint32_t IDS_DELETE_SEQUENCE_QUESTION = 767;
inline constexpr uint32_t IDS_DELETE_CURRENT_SEQUENCE = 768;
inline constexpr uint32_t IDS_OVERWRITE_IN_SEQUENCE = 769;
inline constexpr uint32_t IDS_DELETE_IN_SEQUENCE = 770;

// Longest name the dialogs take.
inline constexpr int kLayoutNameMaxLength = 50;

// What storing needs beyond the tree.
struct LayoutStoreServices {
    // A message or question (MB_* type); the button pressed.
    std::function<int(std::u16string_view text, uint32_t type)> message;
    // The shown sequence has an entry for this id.
    std::function<bool(uint64_t id)> sequence_uses;
    // The name of the item shown now (the current-item global); empty when none.
    std::function<std::u16string()> current_name;
    // An item that left the target folder for the one stored: the caller now owns it.
    std::function<void(LayoutBase* replaced)> release_replaced;
};

// `target` is `item` itself, or `item` is a folder holding `target` at any depth.
bool IsSameOrInside(const LayoutBase* target, const LayoutBase* item);
// The first item directly in `folder` named exactly `name`; null when none.
LayoutBase* FindItemNamed(const LayoutFolder& folder, std::u16string_view name);

struct SaveDialogState {
    bool create_folder = false;
    bool ok = false;
};
// The tree's root folder ("Layouts", holding the shared and the personal folder): never a target.
bool IsLayoutsRoot(const LayoutBase* item);
// The buttons' states for a selected tree item (`selected`, may be null or not a folder).
// `source` is the item moved or copied, `source_folder` the folder that holds it now.
SaveDialogState GetSaveDialogState(SaveLayoutMode mode, const LayoutBase* selected, std::u16string_view name,
                                   const LayoutBase* source, const LayoutFolder* source_folder);

enum class StoreOutcome {
    kStored,     // the item is in the target folder
    kUnchanged,  // nothing to do (a move onto itself or where it is): the dialog closes
    kKeepOpen,   // refused or answered No: the dialog stays open
};
// The OK step. Except for a move the item first takes `name`. `item_folder` is the folder
// holding the item now (a move takes it out of there; null for the other modes).
StoreOutcome StoreLayoutItem(SaveLayoutMode mode, LayoutBase& item, LayoutFolder* item_folder,
                             LayoutFolder& target, std::u16string_view name,
                             const LayoutStoreServices& services);

// A new sub-folder `name` appended to `parent`; null (after string 167) when `parent` already
// holds an item of that name.
LayoutFolder* CreateLayoutSubFolder(LayoutFolder& parent, std::u16string_view name,
                                    const std::function<int(std::u16string_view, uint32_t)>& message);
