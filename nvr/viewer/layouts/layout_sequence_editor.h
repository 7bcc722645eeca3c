// LayoutSequenceEditor: the layout sequence dialog's logic, free of any toolkit. It works on a
// copy of the sequence (same id) or a new one: name, type (shared or personal; only administrators
// may change it), the ordered entries with their dwell times, and the folder the available
// layouts come from. The model changes only on OK: an edited sequence takes the copy over, a new
// or moved one is stored through the save dialog in its save-sequence mode.
//
// Opening removes missing entries (155). Shared is refused with 160 while personal layouts are
// listed. Add goes after the current entry; a pending duration is applied before every action (0,
// empty or not a number: 10; at most 9999). OK refuses with 170 on a clash in the sequence's
// folder.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class Layout;
class LayoutFolder;
class LayoutSequence;

// String ids of the dialog's texts.
inline constexpr uint32_t IDS_SEQUENCE_SHARED_ONLY = 160;
inline constexpr uint32_t IDS_PERSONAL_SEQUENCE = 672;
inline constexpr uint32_t IDS_SHARED_SEQUENCE = 673;
inline constexpr uint32_t IDS_ADD_SEQUENCE_TITLE = 771;
inline constexpr uint32_t IDS_EDIT_SEQUENCE_TITLE = 772;
// The duration box's items; a pending duration of 0, negative or not a number becomes the second.
inline constexpr int32_t kSequenceDurations[] = {5, 10, 20, 30, 60, 120};
inline constexpr int32_t kSequenceDefaultDwell = 10;
inline constexpr int32_t kSequenceMaxDwell = 9999;
inline constexpr int kSequenceDurationDigits = 4;

class LayoutSequenceEditor {
  public:
    enum Type : int32_t { kShared = 0, kPersonal = 1 };
    struct Services {
        std::function<int(std::u16string_view text, uint32_t type)> message;
        bool administrator = false;
        // The save dialog in its save-sequence mode over `item`, showing `root`: true when the item
        // was stored in a folder of `root`.
        std::function<bool(LayoutSequence& item, LayoutFolder* root)> run_save_dialog;
    };

    // `given`: the sequence edited (null: a new one). Opening: the copy's missing entries are
    // removed (string 155 with their names).
    LayoutSequenceEditor(LayoutSequence* given, Services services);
    ~LayoutSequenceEditor();
    LayoutSequenceEditor(const LayoutSequenceEditor&) = delete;
    LayoutSequenceEditor& operator=(const LayoutSequenceEditor&) = delete;

    std::u16string Title() const;
    bool IsEditing() const { return given_ != nullptr; }
    const std::u16string& Name() const { return name_; }
    void SetName(std::u16string_view name);
    int32_t GetType() const { return type_; }
    bool IsTypeChangeable() const { return services_.administrator; }
    // Algorithm of a type chosen: may refuse (160) and go back to personal.
    void SetType(int32_t type);
    // The folder whose layouts may be added.
    LayoutFolder* TreeRoot() const;

    // The entries' layout names, in order.
    std::vector<std::u16string> EntryNames() const;
    int32_t CurrentIndex() const { return current_; }
    void Select(int32_t index);
    // The duration field: what it shows, and a text typed or picked (applied before the next
    // action).
    const std::u16string& DurationText() const { return duration_text_; }
    void SetDurationText(std::u16string_view text);
    int32_t DwellOf(int32_t index) const;

    // The layout chosen in the tree (null: none).
    void ChooseLayout(Layout* layout) { chosen_ = layout; }
    void Add();
    void Remove();
    void MoveUp();
    void MoveDown();

    struct Buttons {
        bool add = false, remove = false, up = false, down = false, duration = false, ok = false;
    };
    Buttons GetButtons() const;

    // True when the dialog closes (with OK); false keeps it open.
    bool Ok();
    // The sequence to show after OK.
    LayoutSequence* Result() const { return result_; }
    LayoutSequence& Copy() const { return *copy_; }

  private:
    void ApplyDuration();
    void Refresh();

    Services services_;
    LayoutSequence* given_;
    std::unique_ptr<LayoutSequence> copy_;
    LayoutFolder* origin_ = nullptr;  // the shared or personal folder holding the given sequence
    std::u16string name_;
    std::u16string duration_text_;
    bool duration_edited_ = false;
    bool moved_ = false;
    int32_t type_ = kPersonal;
    int32_t current_ = -1;
    Layout* chosen_ = nullptr;
    LayoutSequence* result_ = nullptr;
    LayoutFolder* tree_root_ = nullptr;
};
