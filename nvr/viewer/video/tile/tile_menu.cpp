/*
 * Builds a tile's context menu in two stages. BuildTileMenu turns a TileMenuFacts snapshot into a
 * tree of plain items, settling texts, command ids, graying and marks without touching a toolkit
 * menu; the helpers before it each make one submenu or rule. AppendTileMenuItems then copies such
 * a tree into an SaMenu, recursing into submenus. Command ids are often computed from an index or
 * level, so the order of entries and the numbering of the ids must change together.
 */
#include "nvr/viewer/video/tile/tile_menu.h"

#include <algorithm>
#include <string>

#include "nvr/viewer/foundation/slate/slate_menu.h"

namespace {

TileMenuItem Command(std::u16string text, int32_t id, bool enabled = true) {
    TileMenuItem item;
    item.text = std::move(text);
    item.id = id;
    item.enabled = enabled;
    return item;
}

TileMenuItem Submenu(std::u16string text, std::vector<TileMenuItem> items, bool enabled) {
    TileMenuItem item;
    item.text = std::move(text);
    item.submenu = true;
    item.items = std::move(items);
    item.enabled = enabled;
    return item;
}

TileMenuItem Separator() {
    TileMenuItem item;
    item.separator = true;
    return item;
}

// Kinds 3 and 4 drop the smaller sizes; kind 5 offers a size only if the cell is no wider than
// that size's limit. A 320-wide cell grays Small (320 > 160) but keeps Medium and Large. Raw needs
// kind 0 or 1 and a picture.
std::vector<TileMenuItem> SizeMenu(const TileMenuFacts& f) {
    bool small = true, medium = true, large = true;
    if (f.layout_kind == 3 || f.layout_kind == 4) small = false;
    if (f.layout_kind == 4) medium = false;
    if (f.layout_kind == 5) {
        small = f.cell_width <= 160;
        medium = f.cell_width <= 320;
        large = f.cell_width <= 640;
    }
    const bool raw = (f.layout_kind == 0 || f.layout_kind == 1) && f.picture_present;
    return {Command(u"Small", kCmdSizeSmall, small), Command(u"Medium", kCmdSizeMedium, medium),
            Command(u"Large", kCmdSizeLarge, large), Command(u"Raw", kCmdSizeRaw, raw)};
}

std::vector<TileMenuItem> ImageMenu(const TileMenuFacts& f) {
    const bool sony = f.server_type >= 7 && f.server_type <= 9;
    const bool mpeg4 = f.mpeg4_capable && f.mpeg4_module;
    // Without MPEG-4 a stored MPEG-4 choice counts as the default.
    const int32_t choice = f.image_choice == 5 && !mpeg4 ? 4 : f.image_choice;
    std::vector<TileMenuItem> items = {
        Command(u"JPEG Small", kCmdImageSmall), Command(u"JPEG Medium", kCmdImageMedium),
        Command(u"JPEG Large", kCmdImageLarge), Command(u"MPEG-4", kCmdImageMpeg4, mpeg4),
        Command(u"Default", kCmdImageDefault)};
    for (TileMenuItem& item : items) {
        if (sony) item.enabled = false;
        // Maps an item to its stored choice number. MPEG-4 is 5 by exception; the others count
        // from kCmdImageSmall as 1, so their ids must run in step with the choices, Default being
        // 4. Graying does not remove the mark.
        const int32_t of = item.id == kCmdImageMpeg4 ? 5 : item.id - kCmdImageSmall + 1;
        item.radio = of == choice;
    }
    return items;
}

std::vector<TileMenuItem> PresetMenu(const TileMenuFacts& f) {
    std::vector<TileMenuItem> items;
    // At most 20 names are shown: with 25 presets the last five are left out. A preset's id is its
    // index added to kCmdPresetFirst, so the list must not be sorted or filtered here.
    for (size_t i = 0; i < f.presets.size() && i < 20; ++i)
        items.push_back(Command(TileMenuEscape(f.presets[i]), kCmdPresetFirst + int32_t(i)));
    return items;
}

// Levels are numbered differently by camera scale: the four-step scale uses 4 to 7, the seven-step
// one 1 to 7, the two-step one 4 and 6. The level in force is grayed. Another number of steps
// gives an empty list, which AppendTileMenuItems shows as a grayed entry.
std::vector<TileMenuItem> ExposureMenu(const TileMenuFacts& f) {
    const int32_t L = f.backlight_level;
    std::vector<TileMenuItem> items;
    if (f.backlight_levels == 4) {
        const char16_t* names[] = {u"Off", u"Low", u"Medium", u"High"};
        for (int32_t i = 0; i < 4; ++i) items.push_back(Command(names[i], 23022 + i, L != 4 + i));
    } else if (f.backlight_levels == 7) {
        const char16_t* names[] = {u"-3", u"-2", u"-1", u"0", u"+1", u"+2", u"+3"};
        for (int32_t i = 0; i < 7; ++i) items.push_back(Command(names[i], kCmdExposureFirst + i, L != 1 + i));
    } else if (f.backlight_levels == 2) {
        items = {Command(u"Off", 23022, L != 4), Command(u"On", 23024, L != 6)};
        for (TileMenuItem& item : items) item.radio = item.id == (L == 4 ? 23022 : 23024);
        return items;
    }
    // Level and id differ by 23018: on the four-step scale level 5 marks 23023, Low. The
    // seven-step items match only while kCmdExposureFirst is 23019. Level 0 marks nothing.
    for (TileMenuItem& item : items) item.radio = L != 0 && item.id == 23018 + L;
    return items;
}

std::vector<TileMenuItem> NightMenu(const TileMenuFacts& f) {
    const int32_t N = f.night_mode;
    std::vector<TileMenuItem> items = {Command(u"Disabled", kCmdNightOff),
                                       Command(u"Enabled, IR light off", kCmdNightIrOff),
                                       Command(u"Enabled, IR light on", kCmdNightIrOn)};
    // In this case nothing can be chosen and no item is marked either, since the function returns
    // before the mark is set.
    if (N >= 3 || !f.connected) {
        for (TileMenuItem& item : items) item.enabled = false;
        return items;
    }
    // The state already in force is grayed. With mode 1, the IR light off and IR control present,
    // Disabled and IR light on can be chosen, while IR light off is grayed and carries the mark.
    items[0].enabled = N == 1;
    items[1].enabled = !(N == 1 && !f.ir_light_on);
    items[2].enabled = f.ir_control && !(N == 1 && f.ir_light_on);
    const int32_t mark = f.ir_light_on ? kCmdNightIrOn : N == 1 ? kCmdNightIrOff : kCmdNightOff;
    for (TileMenuItem& item : items) item.radio = item.id == mark;
    return items;
}

std::vector<TileMenuItem> OutputMenu(const TileMenuFacts& f) {
    std::vector<TileMenuItem> items;
    if (!f.connected) return items;
    // Each output takes two consecutive ids, On then Off: the second output gets kCmdOutputFirst +
    // 2 and + 3. Only the first three outputs are shown, with separators between the pairs.
    for (size_t i = 0; i < f.outputs.size() && i < 3; ++i) {
        if (i > 0) items.push_back(Separator());
        std::u16string name = TileMenuEscape(f.outputs[i]);
        if (name.empty()) name = u"Output " + std::u16string(1, char16_t(u'1' + i));
        // An output with no recorded state counts as off, so its On command stays available.
        const bool on = i < f.output_on.size() && f.output_on[i];
        TileMenuItem item_on = Command(name + u" On", kCmdOutputFirst + 2 * int32_t(i), !on);
        TileMenuItem item_off = Command(name + u" Off", kCmdOutputFirst + 2 * int32_t(i) + 1, on);
        item_on.radio = on;
        item_off.radio = !on;
        items.push_back(item_on);
        items.push_back(item_off);
    }
    return items;
}

std::vector<TileMenuItem> ShadeMenu(const TileMenuFacts& f) {
    const char16_t* names[] = {u"Off", u"Low", u"Medium", u"High", u"Very high"};
    std::vector<TileMenuItem> items;
    // The current level is grayed and marked. A level outside 0 to 4 leaves all five items enabled
    // and unmarked.
    for (int32_t i = 0; i < 5; ++i) {
        TileMenuItem item = Command(names[i], kCmdShadeFirst + i, f.shade_level != i);
        item.radio = f.shade_level == i;
        items.push_back(item);
    }
    return items;
}

// Types 7 to 10, 13 and 14 are settled before the maker_type test, so a connection is enough for
// them. The rest need maker_type; type 11 also needs its folder known, type 15 only the
// connection, and other types an admin viewer that was found.
bool AdminViewerEnabled(const TileMenuFacts& f) {
    const bool sony = f.camera_type >= 7 && f.camera_type <= 10;
    const bool axis = f.camera_type == 13 || f.camera_type == 14;
    if (sony || axis) return f.connected;
    if (!f.maker_type) return false;
    if (f.camera_type == 15) return f.connected;
    if (f.camera_type == 11) return f.connected && f.watchdesk_folder_known;
    return f.connected && f.admin_viewer_found;
}

}  // namespace

// BuildTileMenu grays these same commands, or the submenu holding them, unless control is held;
// keep the two in step when adding one. kCmdGetControl is absent because it is what obtains
// control.
bool TileCommandNeedsControl(int32_t id) {
    // Every command that writes to the camera: the three night modes alike (each writes the
    // night mode and the IR light).
    return id == kCmdReleaseControl || (id >= kCmdExposureFirst && id <= kCmdExposureLast) ||
           id == kCmdNightOff || id == kCmdNightIrOff || id == kCmdNightIrOn ||
           (id >= kCmdOutputFirst && id <= kCmdOutputLast) ||
           (id >= kCmdPresetFirst && id <= kCmdPresetLast) || id == kCmdCameraReset;
}

// A single ampersand in a menu text marks the next letter as its access key, so names from outside
// are doubled up: "A&B" becomes "A&&B" and shows as written.
std::u16string TileMenuEscape(const std::u16string& text) {
    std::u16string out;
    for (char16_t c : text) {
        out += c;
        if (c == u'&') out += c;
    }
    return out;
}

std::vector<TileMenuItem> BuildTileMenu(const TileMenuFacts& f) {
    const bool c = f.connected, h = f.held;
    const bool image = c && f.image_choice_offered && f.state != 19;
    std::vector<TileMenuItem> presets = PresetMenu(f);
    // Must be read before the list is moved into its submenu below, as a moved-from vector says
    // nothing reliable about its former content.
    const bool has_presets = !presets.empty();
    std::vector<TileMenuItem> menu;
    menu.push_back(Submenu(u"Video Display Size", SizeMenu(f), true));
    menu.push_back(Submenu(u"Selection of receiving image", ImageMenu(f), image));
    menu.push_back(Command(u"Get Camera Control", kCmdGetControl,
                           c && !h && f.can_pan_tilt && !f.sony_dome && !f.axis));
    menu.push_back(Command(u"Release Camera Control", kCmdReleaseControl, c && h));
    TileMenuItem control = Command(u"Camera Control", kCmdCameraControl);
    control.checked = f.control_window_shown;
    menu.push_back(control);
    menu.push_back(Submenu(u"Preset Camera Angles", std::move(presets), c && h && has_presets));
    menu.push_back(Submenu(u"Exposure Compensation", ExposureMenu(f), c && h && f.maker_type));
    menu.push_back(Submenu(u"Night mode", NightMenu(f), c && h && f.night_mode_supported && f.maker_type));
    std::vector<TileMenuItem> outputs = OutputMenu(f);
    const bool has_outputs = !f.outputs.empty();
    menu.push_back(Submenu(u"Control External Devices", std::move(outputs), c && has_outputs && h && f.maker_type));
    menu.push_back(Submenu(u"Viewer Shade Control", ShadeMenu(f), true));
    menu.push_back(Command(u"Admin Viewer", kCmdAdminViewer, AdminViewerEnabled(f)));
    TileMenuItem audio = Command(u"Audio Panel", kCmdAudioPanel);
    audio.checked = f.audio_window_shown;
    menu.push_back(audio);
    // Unlike the other commands, this one is left out entirely when it does not apply, so
    // positions after it shift; find items by id, not by index.
    if (f.full && f.can_reset) menu.push_back(Command(u"Camera Reset", kCmdCameraReset, c && h));
    menu.push_back(Command(u"Close Window", kCmdCloseWindow));
    return menu;
}

void AppendTileMenuItems(SaMenu& menu, const std::vector<TileMenuItem>& items) {
    for (const TileMenuItem& item : items) {
        if (item.separator) {
            menu.AppendSeparator();
        } else if (item.submenu && item.enabled && !item.items.empty()) {
            // Only an enabled submenu with content opens. A disabled or empty one falls to the
            // branch below and becomes a plain grayed entry, so its children are never added.
            SaMenu* sub = menu.AppendSubmenu(item.text, 0, -1);
            AppendTileMenuItems(*sub, item.items);
            menu.AppendItem(sub);
        } else {
            // The submenu test grays an enabled but empty submenu too. A radio mark wins over a
            // check mark and needs both flags.
            uint32_t flags = item.enabled && !item.submenu ? SA_MF_STRING : SA_MF_GRAYED;
            if (item.radio)
                flags |= SA_MF_CHECKED | SA_MF_RADIOCHECK;
            else if (item.checked)
                flags |= SA_MF_CHECKED;
            (void)menu.AppendOption(item.text, item.id, flags, -1);
        }
    }
}
