// Slate menus: items, options, menus, the context manager.
#include "nvr/viewer/foundation/slate/slate_menu.h"

#include "nvr/viewer/foundation/slate/dc.h"
#include "platform/ui/ui_services.h"

// ---- SaMenuItem ----

SaMenuItem::SaMenuItem(std::u16string_view text, SaMenu* menu, int32_t image)
    : text_(text), image_(image), menu_(menu) {}

// An option asks the menu it belongs to, and SaMenu overrides this to answer its own pointer,
// which ends the chain. An item without a menu gets null, and DrawItem then leaves its image out.
SaMenuContextMgr* SaMenuItem::GetContextManager() {
    return menu_ ? menu_->GetContextManager() : nullptr;
}

// Paints in layers: background, highlight, text, then image. The action flags say which
// backgrounds need repainting, while text and image are drawn on every call.
void SaMenuItem::DrawItem(SaDrawItemRecord& record) {
    if (!record.dc) return;
    Dc& dc = *record.dc;
    const SaRect& r = record.rect;
    const bool selected = (record.state & SA_ODS_SELECTED) != 0;
    if (record.action & SA_ODA_DRAWENTIRE) dc.FillSolidRect(r, record.colours.menu);
    if (selected && (record.action & (SA_ODA_DRAWENTIRE | SA_ODA_SELECT))) {
        // The highlight starts 18 units in, so the 16-unit image column at the left keeps the menu
        // colour.
        dc.FillSolidRect(SaRect{r.left + 18, r.top, r.right, r.bottom}, record.colours.highlight);
    } else if (!selected && (record.action & SA_ODA_SELECT)) {
        // The item has just lost its selection: refilling the whole rectangle wipes out the old
        // highlight before the text is drawn again.
        dc.FillSolidRect(r, record.colours.menu);
    }
    int oldMode = dc.SetBkMode(SA_TRANSPARENT);
    // Grayed is tested before selected, so a grayed item under the pointer keeps its gray text on
    // the highlight.
    SaColor color = (record.state & SA_ODS_GRAYED) ? record.colours.grayText
                    : selected                     ? record.colours.highlightText
                                                   : record.colours.menuText;
    SaColor oldColor = dc.SetTextColor(color);
    dc.DrawText(SaRect{r.left + 20, r.top, r.right, r.bottom}, text_, SA_DT_SINGLELINE | SA_DT_VCENTER);
    // The dc belongs to the caller, so its background mode and text colour are put back.
    dc.SetBkMode(oldMode);
    dc.SetTextColor(oldColor);
    // An image index of -1 means no image. Otherwise the 16-unit picture is centred in the bar
    // height: for 19, (19 - 16) / 2 puts it 1 unit below the top.
    if (image_ != -1) {
        if (SaMenuContextMgr* mgr = GetContextManager())
            mgr->DrawImage(dc, image_, SaPoint{r.left, r.top + (record.menuBarHeight - 16) / 2});
    }
}

void SaMenuItem::MeasureItem(SaMeasureItemRecord& record) {
    // DrawItem starts the text 20 units in, so the 26 leaves 6 units to its right. Without a dc
    // only those 26 are reported.
    record.width = (record.dc ? record.dc->GetTextExtent(text_).cx : 0) + 26;
    record.height = record.menuBarHeight;
}

// ---- PlatformMenu ----

void PlatformMenu::DrawItem(SaDrawItemRecord& record) {
    // The cast back from void is valid only if the pointer was stored as a SaMenuItem*, so convert
    // an SaMenu or SaMenuOption pointer to that base before filling itemData.
    if (auto* item = static_cast<SaMenuItem*>(const_cast<void*>(record.itemData))) item->DrawItem(record);
}

void PlatformMenu::MeasureItem(SaMeasureItemRecord& record) {
    if (auto* item = static_cast<SaMenuItem*>(const_cast<void*>(record.itemData))) item->MeasureItem(record);
}

void PlatformMenu::Append(uint32_t flags, int32_t id, std::u16string text, SaMenuItem* item) {
    entries_.push_back(PlatformMenuEntry{flags, id, std::move(text), item, nullptr});
}

void PlatformMenu::AppendPopup(uint32_t flags, PlatformMenu* popup, std::u16string text, SaMenuItem* item) {
    // Only the address of the pop-up is kept, so the sub-menu must outlive this entry.
    entries_.push_back(PlatformMenuEntry{flags | SA_MF_POPUP, 0, std::move(text), item, popup});
}

// Searches depth first in entry order. The pointer returned refers into an entry vector, so a
// later append or Reset on that menu can invalidate it.
const PlatformMenuEntry* PlatformMenu::FindCommand(int32_t id) const {
    for (const auto& e : entries_) {
        if (e.popup) {
            if (const PlatformMenuEntry* found = e.popup->FindCommand(id)) return found;
        } else if (!(e.flags & SA_MF_SEPARATOR) && e.id == id) {
            return &e;
        }
    }
    return nullptr;
}

// ---- contexts ----

void SaMenuContext::Add(int32_t value, int32_t commandId) {
    // When two options share the value 7 and get ids 23001 and 23002, only 23001 is recorded, and
    // ValueOf(23002) answers -1.
    ids_.try_emplace(value, commandId);
}

int32_t SaMenuContext::ValueOf(int32_t commandId) const {
    for (const auto& [value, id] : ids_)
        if (id == commandId) return value;
    return -1;
}

void SaMenuContextMgr::SelectContext(std::u16string_view name) {
    auto it = contexts_.find(name);
    if (it == contexts_.end()) it = contexts_.emplace(std::u16string(name), SaMenuContext()).first;
    // Map nodes do not move, so this pointer stays valid while further contexts are added.
    current_ = &it->second;
}

int32_t SaMenuContextMgr::AddCommand(int32_t value) {
    if (!current_) SelectContext(SA_DEFAULT_MENU_CONTEXT);
    // The counter belongs to the manager and not to a context, so ids stay unique across all
    // contexts and sub-menus that share it.
    int32_t id = next_++;
    current_->Add(value, id);
    return id;
}

int32_t SaMenuContextMgr::ValueOf(std::u16string_view name, int32_t commandId) {
    // Selecting first also makes sure current_ is not null; an unknown name yields a new, empty
    // context and so -1.
    SelectContext(name);
    return current_->ValueOf(commandId);
}

void SaMenuContextMgr::DrawImage(Dc& dc, int index, SaPoint at) {
    if (images_) images_->Draw(dc, index, at);
}

// ---- SaMenu ----

SaMenu::SaMenu(std::u16string_view text, SaMenu* parent, int32_t image) : SaMenuItem(text, parent, image) {
    // Virtual calls made in a constructor do not reach a derived class, and the qualified name
    // makes that plain: an Init override in a subclass does not run here.
    SaMenu::Init(parent);
}

SaMenu::~SaMenu() {
    // Sub-menus first: the entries of this menu point at their platform menus.
    items_.reset();
    // Only a root menu deletes the manager; a sub-menu merely borrows its parent's pointer.
    if (ownsContextMgr_) delete contextMgr_;
}

void SaMenu::Init(SaMenu* parent) {
    // The old entries point at items of the list replaced below, so they are dropped first.
    platform_.Reset();
    if (ownsContextMgr_) delete contextMgr_;
    if (parent) {
        contextMgr_ = parent->GetContextManager();
        ownsContextMgr_ = false;
    } else {
        // A fresh manager starts its ids at 23001 again and has no contexts and no image list.
        contextMgr_ = new SaMenuContextMgr;
        ownsContextMgr_ = true;
    }
    items_ = std::make_unique<OwnedPtrVector<SaMenuItem>>();
}

int32_t SaMenu::AppendOptionById(uint32_t stringId, int32_t value, uint32_t flags, int32_t image) {
    std::u16string text = platform::ui::ui_services().load_string(stringId);
    // Since -1 stands for "use the string id", an option cannot be given the value -1 through this
    // method.
    return AppendOption(text, value == -1 ? int32_t(stringId) : value, flags, image);
}

int32_t SaMenu::AppendOption(std::u16string_view text, int32_t value, uint32_t flags, int32_t image) {
    auto* option = new SaMenuOption(text, this, image);
    // An image forces owner drawing, because the picture is painted by the item's own DrawItem.
    const bool ownerDrawn = image != -1 || (flags & SA_MF_OWNERDRAW);
    option->SetOwnerDrawn(ownerDrawn);
    items_->Add(option);
    int32_t id = contextMgr_->AddCommand(value);
    platform_.Append(ownerDrawn ? flags | SA_MF_OWNERDRAW : flags, id, std::u16string(text),
                     ownerDrawn ? option : nullptr);
    return id;
}

void SaMenu::AppendSeparator() {
    // A separator takes no command id and adds nothing to items_, so positions in Items() and in
    // the platform entries can differ.
    platform_.Append(SA_MF_SEPARATOR, 0, u"-", nullptr);
}

SaMenu* SaMenu::AppendSubmenuById(uint32_t stringId, uint32_t flags, int32_t image) {
    return AppendSubmenu(platform::ui::ui_services().load_string(stringId), flags, image);
}

SaMenu* SaMenu::AppendSubmenu(std::u16string_view text, uint32_t flags, int32_t image) {
    // Passing this as parent makes the sub-menu borrow the manager at once, so options can be
    // added before it is attached. Ids follow the order of those calls, not the position in the
    // menu.
    auto* sub = new SaMenu(text, this, image);
    sub->SetOwnerDrawn(image != -1 || (flags & SA_MF_OWNERDRAW));
    return sub;
}

void SaMenu::AppendItem(SaMenu* submenu) {
    if (!submenu) return;
    items_->Add(submenu);
    const bool ownerDrawn = submenu->IsOwnerDrawn();
    // The entry refers to the sub-menu's live platform menu, so options added after attaching
    // still appear.
    platform_.AppendPopup(ownerDrawn ? SA_MF_OWNERDRAW : 0, &submenu->GetPlatformMenu(), submenu->GetText(),
                          ownerDrawn ? submenu : nullptr);
}

std::u16string SaEscapeAmpersands(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (char16_t c : text) {
        out += c;
        // "A & B" becomes "A && B".
        if (c == u'&') out += u'&';
    }
    return out;
}
