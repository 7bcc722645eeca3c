// The layout sequence dialog's logic (see layout_sequence_editor.h).
#include "nvr/viewer/layouts/layout_sequence_editor.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "nvr/viewer/layouts/layout_save_rules.h"
#include "nvr/viewer/layouts/layout_slate_core.h"
#include "nvr/viewer/model/config/canvas_system.h"
#include "nvr/viewer/model/layouts/layout.h"
#include "nvr/viewer/model/layouts/layout_folder.h"
#include "nvr/viewer/model/layouts/layout_sequence.h"
#include "nvr/viewer/shell/viewer_strings.h"
#include "platform/text/format.h"
#include "platform/ui/ui_services.h"

namespace {

// Looks the text up by id and puts the arguments in. When formatting yields nothing, the raw text
// is returned, so the operator still gets a message, with its placeholders showing.
std::u16string Inserted(uint32_t id, std::initializer_list<platform::text::MessageArg> args) {
    return platform::text::format_messagew(CUI_Text(id), args).value_or(CUI_Text(id));
}

// Decimal digits and the minus sign are ASCII, so widening each char on its own gives the right
// UTF-16 text.
std::u16string ToText(int32_t value) {
    const std::string s = std::to_string(value);
    return std::u16string(s.begin(), s.end());
}

// The text as a number; nothing for an empty text or one that is no number.
std::optional<int64_t> ToNumber(std::u16string_view text) {
    std::string narrow;
    for (char16_t c : text) {
        // Refused before narrowing, since the cast drops the high byte: U+0131 would otherwise
        // turn into 0x31, the digit 1.
        if (c > 0x7f) return std::nullopt;
        narrow += char(c);
    }
    int64_t value = 0;
    const auto [end, error] = std::from_chars(narrow.data(), narrow.data() + narrow.size(), value);
    // The whole text must be the number: "12s" parses as 12 but stops before its end, so it gives
    // nothing. A value too large for 64 bits reports an error and gives nothing as well.
    if (narrow.empty() || error != std::errc() || end != narrow.data() + narrow.size()) return std::nullopt;
    return value;
}

// Null without a canvas system. A null result must not be taken for a match with a null origin_,
// so callers test it first.
LayoutFolder* Shared() {
    return theCanvasSystem ? theCanvasSystem->GetSharedLayouts() : nullptr;
}

LayoutFolder* Personal() {
    return theCanvasSystem ? theCanvasSystem->GetPersonalLayouts() : nullptr;
}

}  // namespace

// Sets up the working copy, the type and the tree root. An edited sequence is only read here; the
// entries, dwells and name change in copy_ and name_ until Ok writes them back.
LayoutSequenceEditor::LayoutSequenceEditor(LayoutSequence* given, Services services)
    : services_(std::move(services)), given_(given) {
    if (given_ != nullptr) {
        copy_ = std::make_unique<LayoutSequence>(*given_);
        // Id and name are set explicitly, so the copy answers to the same id whatever the copy
        // constructor takes over.
        copy_->SetId(given_->GetId());
        copy_->SetName(given_->GetName());
        name_ = given_->GetName();
        std::vector<LayoutDuration> missing;
        (void)copy_->PurgeMissing(missing);
        // The purge ran on the copy alone, so cancelling the dialog leaves the given sequence with
        // its missing entries. The message lists one name per line.
        if (!missing.empty() && services_.message) {
            std::u16string names;
            for (const LayoutDuration& entry : missing) names += entry.GetLayoutName() + u"\n";
            (void)services_.message(Inserted(IDS_SEQUENCE_PURGED, {names, std::u16string()}),
                                    platform::ui::MB_OK);
        }
        if (Shared() != nullptr && Shared()->ContainsItem(given_))
            origin_ = Shared();
        else if (Personal() != nullptr && Personal()->ContainsItem(given_))
            origin_ = Personal();
        // A sequence found in neither folder counts as personal. The null test matters when there
        // is no shared folder: both sides would then be null and compare equal.
        type_ = origin_ == Shared() && origin_ != nullptr ? kShared : kPersonal;
        if (copy_->GetEntryCount() != 0) current_ = 0;
    } else {
        copy_ = std::make_unique<LayoutSequence>();
        name_ = CUI_Text(IDS_UNTITLED);
        duration_text_ = ToText(kSequenceDefaultDwell);
        type_ = services_.administrator ? kShared : kPersonal;
    }
    // The available layouts: an administrator's shared type the shared folder, the personal type
    // the whole tree, anyone else the personal folder.
    if (!services_.administrator)
        tree_root_ = Personal();
    else if (type_ == kShared)
        tree_root_ = Shared();
    else
        tree_root_ = theCanvasSystem ? theCanvasSystem->GetLayoutsFolder() : nullptr;
    // Not for a new sequence: it has no current entry, so Refresh would clear the default duration
    // just put into the field.
    if (given_ != nullptr) Refresh();
}

// Defined here because the header only forward-declares LayoutSequence, and the unique_ptr needs
// the complete type to delete it.
LayoutSequenceEditor::~LayoutSequenceEditor() = default;

std::u16string LayoutSequenceEditor::Title() const {
    return CUI_Text(IsEditing() ? IDS_EDIT_SEQUENCE_TITLE : IDS_ADD_SEQUENCE_TITLE);
}

LayoutFolder* LayoutSequenceEditor::TreeRoot() const {
    return tree_root_;
}

// Brings the duration field in line with the current entry and turns an index out of range into
// -1. It drops a pending text, so the actions call ApplyDuration before they get here.
void LayoutSequenceEditor::Refresh() {
    if (current_ >= 0 && size_t(current_) < copy_->GetEntryCount()) {
        duration_text_ = ToText(DwellOf(current_));
    } else {
        current_ = -1;
        duration_text_.clear();
    }
    duration_edited_ = false;
}

// Writes a typed duration into the current entry, then shows the dwell the entry really holds.
// "0", "-5" and "abc" all become 10; "12000" becomes 9999.
void LayoutSequenceEditor::ApplyDuration() {
    if (!duration_edited_) return;
    duration_edited_ = false;
    // With no current entry the text stays in the field, where Add can still read it for the entry
    // it inserts.
    if (current_ < 0 || size_t(current_) >= copy_->GetEntryCount()) return;
    const std::optional<int64_t> number = ToNumber(duration_text_);
    int64_t seconds = number.value_or(0);
    if (seconds <= 0) seconds = kSequenceDefaultDwell;
    (void)copy_->SetDwell(size_t(current_), int32_t(std::min<int64_t>(seconds, kSequenceMaxDwell)));
    duration_text_ = ToText(DwellOf(current_));
}

void LayoutSequenceEditor::SetDurationText(std::u16string_view text) {
    duration_text_ = std::u16string(text);
    duration_edited_ = true;
}

// Gives 0 for a negative index or one the sequence has no entry for.
int32_t LayoutSequenceEditor::DwellOf(int32_t index) const {
    LayoutDuration entry;
    return index >= 0 && copy_->GetDuration(size_t(index), entry) ? entry.GetDwell() : 0;
}

void LayoutSequenceEditor::SetName(std::u16string_view name) {
    ApplyDuration();
    name_ = std::u16string(name.substr(0, kLayoutNameMaxLength));
}

std::vector<std::u16string> LayoutSequenceEditor::EntryNames() const {
    std::vector<std::u16string> names;
    for (size_t i = 0; i < copy_->GetEntryCount(); ++i) {
        int32_t seconds = 0;
        std::u16string name;
        const Layout* layout = copy_->GetEntry(i, seconds, name);
        // The layout's present name wins over the one stored in the entry, which serves only when
        // the layout cannot be found.
        names.push_back(layout ? layout->GetName() : name);
    }
    return names;
}

void LayoutSequenceEditor::Select(int32_t index) {
    // The pending text belongs to the entry selected so far; applied after the index changed, it
    // would land in the newly selected one.
    ApplyDuration();
    current_ = index >= 0 && size_t(index) < copy_->GetEntryCount() ? index : -1;
    Refresh();
}

void LayoutSequenceEditor::Add() {
    if (chosen_ == nullptr) return;
    // The dwell typed (negative counts as 0, and 0 gives the default), before the pending one applies.
    const int64_t typed = std::max<int64_t>(ToNumber(duration_text_).value_or(0), 0);
    // Gives the pending text to the current entry too: with entry 1 selected and 30 typed, entry 1
    // and the inserted entry 2 both get 30 seconds.
    ApplyDuration();
    const int32_t seconds =
        typed == 0 ? kSequenceDefaultDwell : int32_t(std::min<int64_t>(typed, kSequenceMaxDwell));
    // Without a selection the layout goes to the front; with entry 1 selected it goes to index 2.
    const size_t at = current_ < 0 ? 0 : size_t(current_) + 1;
    (void)copy_->Insert(at, LayoutDuration(chosen_->GetId(), seconds, chosen_->GetName()));
    // Selects the inserted entry, held to the last index. Had the sequence stayed empty this gives
    // 0, which Refresh turns into -1.
    current_ = int32_t(std::min(at, copy_->GetEntryCount() - 1));
    Refresh();
}

void LayoutSequenceEditor::Remove() {
    ApplyDuration();
    if (current_ < 0 || !copy_->RemoveEntry(size_t(current_))) return;
    // The index now names the entry that followed the removed one. Removing the last of three
    // steps back from 2 to 1; removing the only entry gives -1.
    if (size_t(current_) >= copy_->GetEntryCount()) current_ = int32_t(copy_->GetEntryCount()) - 1;
    Refresh();
}

void LayoutSequenceEditor::MoveUp() {
    ApplyDuration();
    if (current_ <= 0 || size_t(current_) >= copy_->GetEntryCount()) return;
    // The entry is taken out by value before it is removed, so its dwell and stored name move with
    // it.
    LayoutDuration entry;
    (void)copy_->GetDuration(size_t(current_), entry);
    (void)copy_->RemoveEntry(size_t(current_));
    (void)copy_->Insert(size_t(current_ - 1), entry);
    --current_;
    Refresh();
}

void LayoutSequenceEditor::MoveDown() {
    ApplyDuration();
    // Refuses the last entry and, since -1 is refused first, an empty sequence too.
    if (current_ < 0 || size_t(current_) + 1 >= copy_->GetEntryCount()) return;
    // The target index counts after the removal: in A B C with A current, removing A leaves B C,
    // and inserting at 1 gives B A C.
    LayoutDuration entry;
    (void)copy_->GetDuration(size_t(current_), entry);
    (void)copy_->RemoveEntry(size_t(current_));
    (void)copy_->Insert(size_t(current_ + 1), entry);
    ++current_;
    Refresh();
}

// Changes the type and what depends on it: the tree root, the chosen layout and whether Ok has to
// move the sequence. A refused change to shared leaves those three as they were.
void LayoutSequenceEditor::SetType(int32_t type) {
    ApplyDuration();
    if (!services_.administrator || type == type_) return;
    if (origin_ != nullptr && (type == kShared ? origin_ == Shared() : origin_ == Personal())) {
        type_ = type;
        // Back at the type of the folder the sequence came from, so Ok can write it in place
        // without the save dialog.
        moved_ = false;
        return;
    }
    if (type == kPersonal) {
        tree_root_ = theCanvasSystem ? theCanvasSystem->GetLayoutsFolder() : nullptr;
    } else {
        // A shared sequence may hold no personal layout.
        std::u16string listed;
        for (size_t i = 0; i < copy_->GetEntryCount(); ++i) {
            int32_t seconds = 0;
            std::u16string name;
            const Layout* layout = copy_->GetEntry(i, seconds, name);
            if (layout != nullptr && Personal() != nullptr && Personal()->ContainsItem(layout))
                listed += platform::text::formatw(u"\n\t%s", layout->GetName().c_str());
        }
        if (!listed.empty()) {
            if (services_.message)
                (void)services_.message(Inserted(IDS_SEQUENCE_SHARED_ONLY, {listed}),
                                        platform::ui::MB_OK | platform::ui::MB_ICONERROR);
            type_ = kPersonal;
            return;
        }
        tree_root_ = Shared();
    }
    type_ = type;
    // The chosen layout may not lie under the new root, so Add stays disabled until another is
    // chosen.
    chosen_ = nullptr;
    // Toggled, because a second change undoes the first. For a new sequence the flag has no
    // effect: Ok takes it through the save dialog anyway.
    moved_ = !moved_;
}

LayoutSequenceEditor::Buttons LayoutSequenceEditor::GetButtons() const {
    Buttons b;
    const bool selected = current_ >= 0 && size_t(current_) < copy_->GetEntryCount();
    b.add = chosen_ != nullptr;
    b.remove = selected;
    b.duration = selected;
    b.up = selected && current_ > 0;
    b.down = selected && size_t(current_) + 1 < copy_->GetEntryCount();
    // Ok tests this same flag, so an empty name or an empty sequence is refused even when the
    // button's state is ignored.
    b.ok = !name_.empty() && copy_->GetEntryCount() != 0;
    return b;
}

// Ends in one of three ways: written in place, moved through the save dialog, or newly stored
// through it. After success copy_ is empty, so Copy must not be called any more.
bool LayoutSequenceEditor::Ok() {
    ApplyDuration();
    if (!GetButtons().ok) return false;
    // Looked up before the save dialog runs, because afterwards the sequence may lie in its new
    // folder as well.
    LayoutFolder* holder = given_ && theCanvasSystem ? theCanvasSystem->FindFolderOf(given_) : nullptr;
    // Checked only when the name changed; otherwise the sequence would clash with itself.
    if (given_ != nullptr && name_ != given_->GetName() && holder != nullptr &&
        FindItemNamed(*holder, name_) != nullptr) {
        if (services_.message)
            (void)services_.message(Inserted(IDS_RENAME_LAYOUT_EXISTS, {name_}), platform::ui::MB_OK);
        return false;
    }
    copy_->SetName(name_);
    if (given_ != nullptr && !moved_) {
        // The given object takes the contents over and keeps its address, so pointers to it stay
        // valid.
        given_->CopyFrom(*copy_);
        copy_.reset();
        result_ = given_;
        return true;
    }
    LayoutSequence& item = given_ != nullptr ? *given_ : *copy_;
    if (given_ != nullptr) item.SetName(name_);
    LayoutFolder* root = type_ == kShared ? Shared() : Personal();
    // A missing dialog counts as a refusal. The editor stays open with copy_ intact, so Ok can be
    // tried again.
    if (!services_.run_save_dialog || !services_.run_save_dialog(item, root)) return false;
    if (given_ != nullptr) {
        // The name is read after the dialog, which may have changed it, and put back after
        // CopyFrom, so the stored name wins over the copy's.
        const std::u16string stored = given_->GetName();
        if (holder != nullptr) holder->RemoveItem(given_);
        given_->CopyFrom(*copy_);
        given_->SetName(stored);
        copy_.reset();
        result_ = given_;
    } else {
        result_ = copy_.release();  // stored in a folder by the save dialog
    }
    return true;
}
