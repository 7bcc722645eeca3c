// Context menus of slates and icons. A slate makes a fresh root SaMenu for
// every right-button press; the slate or the icon under the pointer adds
// options, each with a value of its own, and the menu's context manager
// gives every option a command id from 23001 on, within named contexts
// ("_default" when none is chosen). The chosen id comes back to the slate
// (SaSlateCore::ChooseMenuCommand), which records it; the builder maps it
// back to its value with ValueOf or ChosenValue.
//
// PlatformMenu is the menu as the window shows it: its entries (text,
// flags, command id, pop-ups) in order. The Qt window builds its QMenu from
// it when the menu is tracked. Items may draw themselves (owner drawn), with
// an optional image of the context manager's image list.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "nvr/viewer/foundation/slate/geometry.h"
#include "nvr/viewer/foundation/toolkit/owned_ptr_vector.h"

class Dc;
class PlatformMenu;
class SaMenu;
class SaMenuContextMgr;

// Entry flags (the window system's menu flags).
inline constexpr uint32_t SA_MF_STRING = 0x0;
inline constexpr uint32_t SA_MF_GRAYED = 0x1;
inline constexpr uint32_t SA_MF_DISABLED = 0x2;
inline constexpr uint32_t SA_MF_CHECKED = 0x8;
inline constexpr uint32_t SA_MF_POPUP = 0x10;
inline constexpr uint32_t SA_MF_OWNERDRAW = 0x100;
// With SA_MF_CHECKED: the mark is a radio bullet (the current choice of a group), not a check.
inline constexpr uint32_t SA_MF_RADIOCHECK = 0x200;
inline constexpr uint32_t SA_MF_SEPARATOR = 0x800;

// The command ids of context-menu options.
inline constexpr int32_t SA_FIRST_MENU_COMMAND = 23001;
inline constexpr int32_t SA_LAST_MENU_COMMAND = 24000;

inline constexpr const char16_t* SA_DEFAULT_MENU_CONTEXT = u"_default";

// A menu as the platform shows it; its address is its handle.
using SaMenuHandle = PlatformMenu*;

// What to draw of an owner-drawn item.
inline constexpr uint32_t SA_ODA_DRAWENTIRE = 0x1;
inline constexpr uint32_t SA_ODA_SELECT = 0x2;
inline constexpr uint32_t SA_ODS_SELECTED = 0x1;
inline constexpr uint32_t SA_ODS_GRAYED = 0x2;

// The system's menu colours.
struct SaMenuColours {
    SaColor menu = SaRgb(240, 240, 240);
    SaColor highlight = SaRgb(51, 153, 255);
    SaColor menuText = SA_BLACK;
    SaColor highlightText = SA_WHITE;
    SaColor grayText = SaRgb(109, 109, 109);
};

struct SaDrawItemRecord {
    Dc* dc = nullptr;
    SaRect rect;
    uint32_t action = SA_ODA_DRAWENTIRE;
    uint32_t state = 0;
    const void* itemData = nullptr;  // the item that draws itself
    SaMenuColours colours;
    int32_t menuBarHeight = 19;
};

struct SaMeasureItemRecord {
    Dc* dc = nullptr;  // a screen dc with the menu font selected
    const void* itemData = nullptr;
    int32_t menuBarHeight = 19;
    int32_t width = 0;   // out
    int32_t height = 0;  // out
};

// Images for menu items; the Qt window gives one holding QIcons.
class SaImageList {
  public:
    virtual ~SaImageList() = default;
    virtual int Count() const = 0;
    // Draws image `index` at `at`, its background transparent.
    virtual void Draw(Dc& dc, int index, SaPoint at) = 0;
};

class SaMenuItem {
  public:
    // `menu` is the menu the item belongs to.
    SaMenuItem(std::u16string_view text, SaMenu* menu, int32_t image);
    virtual ~SaMenuItem() = default;
    SaMenuItem(const SaMenuItem&) = delete;
    SaMenuItem& operator=(const SaMenuItem&) = delete;

    virtual void DrawItem(SaDrawItemRecord& record);
    virtual void MeasureItem(SaMeasureItemRecord& record);
    virtual SaMenuContextMgr* GetContextManager();
    virtual std::u16string GetText() { return text_; }

    bool IsOwnerDrawn() const { return ownerDrawn_ != 0; }
    void SetOwnerDrawn(bool on) { ownerDrawn_ = on ? 1 : 0; }
    int32_t Image() const { return image_; }
    SaMenu* Menu() const { return menu_; }

  private:
    int32_t ownerDrawn_ = 0;
    std::u16string text_;
    int32_t image_;
    SaMenu* menu_;
};

class SaMenuOption : public SaMenuItem {
  public:
    using SaMenuItem::SaMenuItem;
};

struct PlatformMenuEntry {
    uint32_t flags = 0;
    int32_t id = 0;  // the command id (0 for separators and pop-ups)
    std::u16string text;
    SaMenuItem* item = nullptr;     // the item drawing an owner-drawn entry
    PlatformMenu* popup = nullptr;  // the sub-menu of a pop-up entry
};

class PlatformMenu {
  public:
    PlatformMenu() = default;
    virtual ~PlatformMenu() = default;
    PlatformMenu(const PlatformMenu&) = delete;
    PlatformMenu& operator=(const PlatformMenu&) = delete;

    // The item named by the record draws (measures) itself.
    virtual void DrawItem(SaDrawItemRecord& record);
    virtual void MeasureItem(SaMeasureItemRecord& record);
    SaMenuHandle GetHandle() { return this; }

    void Append(uint32_t flags, int32_t id, std::u16string text, SaMenuItem* item);
    void AppendPopup(uint32_t flags, PlatformMenu* popup, std::u16string text, SaMenuItem* item);
    const std::vector<PlatformMenuEntry>& Entries() const { return entries_; }
    // The entry with the command id here or in a sub-menu, or null.
    const PlatformMenuEntry* FindCommand(int32_t id) const;
    // Forgets every entry (a new pop-up).
    void Reset() { entries_.clear(); }

  private:
    std::vector<PlatformMenuEntry> entries_;
};

class SaMenuContext {
  public:
    virtual ~SaMenuContext() = default;
    // Records the pair unless the value has an id already (the first stays).
    virtual void Add(int32_t value, int32_t commandId);
    // The value recorded for the command id, -1 when none.
    virtual int32_t ValueOf(int32_t commandId) const;

  private:
    std::map<int32_t, int32_t> ids_;  // value -> command id
};

class SaMenuContextMgr {
  public:
    SaMenuContextMgr() = default;
    virtual ~SaMenuContextMgr() = default;
    SaMenuContextMgr(const SaMenuContextMgr&) = delete;
    SaMenuContextMgr& operator=(const SaMenuContextMgr&) = delete;

    // Makes the named context current, creating it empty when missing.
    virtual void SelectContext(std::u16string_view name);
    // The next command id, recorded for the value in the current context
    // ("_default" when none is current).
    virtual int32_t AddCommand(int32_t value);
    // The value of the command id in the named context (which becomes
    // current), -1 when unknown.
    virtual int32_t ValueOf(std::u16string_view name, int32_t commandId);
    virtual void SetChosenCommand(int32_t commandId) { chosen_ = commandId; }
    virtual int32_t GetChosenCommand() const { return chosen_; }
    virtual int32_t ChosenValue(std::u16string_view name) { return ValueOf(name, chosen_); }
    virtual void DrawImage(Dc& dc, int index, SaPoint at);
    // Takes the image list over.
    virtual void SetImageList(std::unique_ptr<SaImageList> images) { images_ = std::move(images); }
    // The image list the items' image indexes refer to; null when none was given.
    const SaImageList* ImageList() const { return images_.get(); }

    int32_t NextCommandId() const { return next_; }

  private:
    std::unique_ptr<SaImageList> images_;
    std::map<std::u16string, SaMenuContext, std::less<>> contexts_;
    int32_t chosen_ = -1;
    int32_t next_ = SA_FIRST_MENU_COMMAND;
    SaMenuContext* current_ = nullptr;
};

class SaMenu : public SaMenuItem {
  public:
    // A root menu (no parent) owns a new context manager; a sub-menu shares
    // its parent's.
    SaMenu(std::u16string_view text, SaMenu* parent, int32_t image);
    ~SaMenu() override;

    SaMenuContextMgr* GetContextManager() override { return contextMgr_; }
    virtual SaMenuHandle GetHandle() { return platform_.GetHandle(); }
    virtual PlatformMenu& GetPlatformMenu() { return platform_; }
    // The string resource's text (empty when missing) with the value, or the
    // string id when the value is -1. Answers the option's command id.
    virtual int32_t AppendOptionById(uint32_t stringId, int32_t value, uint32_t flags, int32_t image);
    // Appends an option with the next command id; answers that id.
    virtual int32_t AppendOption(std::u16string_view text, int32_t value, uint32_t flags, int32_t image);
    virtual int32_t AppendOptionString(const std::u16string& text, int32_t value, uint32_t flags,
                                       int32_t image) {
        return AppendOption(text, value, flags, image);
    }
    virtual void AppendSeparator();
    virtual SaMenu* AppendSubmenuById(uint32_t stringId, uint32_t flags, int32_t image);
    // A new sub-menu sharing this menu's context manager, not yet attached:
    // AppendItem attaches it and takes it over.
    virtual SaMenu* AppendSubmenu(std::u16string_view text, uint32_t flags, int32_t image);
    virtual void AppendItem(SaMenu* submenu);
    // A new, empty pop-up; the context manager of the parent, or a new one.
    virtual void Init(SaMenu* parent);

    const OwnedPtrVector<SaMenuItem>& Items() const { return *items_; }

  private:
    bool ownsContextMgr_ = false;
    PlatformMenu platform_;
    SaMenuContextMgr* contextMgr_ = nullptr;
    std::unique_ptr<OwnedPtrVector<SaMenuItem>> items_;
};

// A copy of the text with every "&" doubled (option texts taken from model
// names, where "&" would mark a mnemonic).
std::u16string SaEscapeAmpersands(std::u16string_view text);
