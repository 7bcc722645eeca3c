// The tile's context menu as data: the items in order, and a table of the enabling and marking
// rules over camera type, connection, the right, layout kind, presets, outputs and the MPEG-4
// module.
#include "nvr/viewer/video/tile/tile_menu.h"
#include "nvr/viewer/video/tile/tile_external.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "nvr/viewer/foundation/slate/slate_menu.h"
#include "platform/testing/scoped_env.h"
#include "platform/testing/temp_dir.h"
#include "platform/testing/scoped_ui_services.h"
#include "platform/testing/tools.h"
#include "platform/ui/recording_ui_services.h"
#include "platform/text/utf.h"

namespace {

// Narrows each UTF-16 unit to one char, which is right only for ASCII. The texts compared in these
// tests are ASCII; a name with other characters would need platform::text::utf16_to_utf8 instead.
std::string MenuUtf8(const std::u16string& s) {
    return std::string(s.begin(), s.end());
}

// The item (or submenu, by its text) of a menu; a path "Submenu/Item" reaches into a submenu.
const TileMenuItem* Find(const std::vector<TileMenuItem>& menu, const std::string& path) {
    // Only the first slash splits the path, the rest goes to the recursive call: "Night
    // mode/Disabled" gives the head "Night mode" and then looks for "Disabled". Without a slash,
    // find returns npos and substr takes the whole path. An item with a slash in its own text
    // therefore cannot be found.
    const size_t slash = path.find('/');
    const std::string head = path.substr(0, slash);
    for (const TileMenuItem& item : menu) {
        if (MenuUtf8(item.text) != head) continue;
        // The result points into the caller's vector, so the menu has to be a named variable that
        // outlives every use of the pointer.
        if (slash == std::string::npos) return &item;
        // The first entry with the head's text decides: if the rest is not found inside it, the
        // result is nullptr, and later entries with the same text are not tried.
        return Find(item.items, path.substr(slash + 1));
    }
    return nullptr;
}

// A maker's camera, live and connected, the right held, a free layout.
TileMenuFacts Held() {
    // Fields not set here keep the struct's defaults, among them the layout kind, the image
    // choice, the shade level and the full flag. Table rows that don't touch them depend on those
    // defaults.
    TileMenuFacts f;
    f.connected = f.held = f.can_pan_tilt = true;
    // The type number and maker_type are separate facts, so rows for another maker's camera change
    // both, while the rows for types 11 and 15 leave maker_type true.
    f.camera_type = 4;
    f.server_type = 4;
    f.maker_type = true;
    f.image_choice_offered = true;
    f.picture_present = true;
    // The second name holds an ampersand so that its doubling in the menu text can be checked.
    f.presets = {u"Home", u"Door & gate"};
    // What a level is called depends on how many levels the camera has: level 5 is "Low" with four
    // levels but "+1" with seven, and with two levels level 6 is "On". Changing one of these two
    // values without the other can leave a different item marked.
    f.backlight_levels = 4;
    f.backlight_level = 5;
    f.night_mode_supported = true;
    // Going by the rows below, 1 is night mode on with the IR light off, 0 is off and 3 is
    // unknown, which greys the choices.
    f.night_mode = 1;
    f.ir_control = true;
    // The empty second name makes the menu fall back to a numbered text, "Output 2".
    f.outputs = {u"Siren", u""};
    // Runs parallel to outputs, one state per name. A test that replaces the names has to resize
    // this list too, as the rows with four outputs do.
    f.output_on = {true, false};
    f.admin_viewer_found = true;
    return f;
}

}  // namespace

TEST(TileMenu, ItemsInOrderWithTheirIds) {
    TileMenuFacts f = Held();
    // Camera Reset needs both flags to appear: with can_reset alone the item is absent, as a row
    // of the table below checks.
    f.full = f.can_reset = true;
    const std::vector<TileMenuItem> menu = BuildTileMenu(f);
    std::vector<std::string> texts;
    // Submenus show ">" in place of an id. Ids are written as numbers, not through the constants,
    // so a renumbered command fails here as well.
    for (const TileMenuItem& item : menu) texts.push_back(MenuUtf8(item.text) + (item.submenu ? " >" : " " + std::to_string(item.id)));
    // The full list is compared, so an added, lost or moved entry fails. Menu order is not id
    // order: Close Window is 23014 yet comes last.
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "Video Display Size >", "Selection of receiving image >", "Get Camera Control 23010",
                         "Release Camera Control 23011", "Camera Control 23012", "Preset Camera Angles >",
                         "Exposure Compensation >", "Night mode >", "Control External Devices >",
                         "Viewer Shade Control >", "Admin Viewer 23042", "Audio Panel 23068", "Camera Reset 23069",
                         "Close Window 23014"}));
    // Presets with "&" doubled; outputs with their names, an empty one numbered, separated.
    std::vector<std::string> presets, outputs;
    for (const TileMenuItem& item : Find(menu, "Preset Camera Angles")->items)
        presets.push_back(MenuUtf8(item.text) + " " + std::to_string(item.id));
    // Ids follow the position in the preset list: index 0 gives 23043, index 1 gives 23044. A
    // single "&" in a menu text would mark the next letter as a shortcut and not be shown, hence
    // the doubling.
    EXPECT_EQ(presets, (std::vector<std::string>{"Home 23043", "Door && gate 23044"}));
    for (const TileMenuItem& item : Find(menu, "Control External Devices")->items)
        outputs.push_back(item.separator ? "-" : MenuUtf8(item.text) + " " + std::to_string(item.id) +
                                                     (item.enabled ? "" : " grey") + (item.radio ? " *" : ""));
    // Each output takes two ids, On and then Off, starting at 23031, so output 2 has 23033 and
    // 23034. The item for the present state is greyed and marked: Siren is on, so its On item is;
    // output 2 is off, so its Off item is.
    EXPECT_EQ(outputs, (std::vector<std::string>{"Siren On 23031 grey *", "Siren Off 23032", "-",
                                                 "Output 2 On 23033", "Output 2 Off 23034 grey *"}));
}

TEST(TileMenu, EnablingAndMarksByTheTileAndItsCamera) {
    struct Case {
        const char* what;
        std::function<void(TileMenuFacts&)> change;
        const char* path;
        bool enabled, marked;  // marked: the check or the radio mark
        // Rows that set this to false expect no such item at all; their enabled and marked values
        // are then not looked at.
        bool present = true;
    };
    // For rows that test the facts of Held() unchanged.
    const auto none = [](TileMenuFacts&) {};
    // Rows that test another reason for a greyed "Get Camera Control" also drop the right, because
    // holding it greys the item by itself and would hide a broken rule. Where MPEG-4 is stored as
    // the choice but its module is not loaded, the mark moves to Default. Four outputs yield items
    // for three, which matches the six output ids 23031 to 23036.
    const Case cases[] = {
        // The right and the connection.
        {"held: get greyed", none, "Get Camera Control", false, false},
        {"held: release", none, "Release Camera Control", true, false},
        {"not held: get", [](TileMenuFacts& f) { f.held = false; }, "Get Camera Control", true, false},
        {"not held: release greyed", [](TileMenuFacts& f) { f.held = false; }, "Release Camera Control", false, false},
        {"not held: presets greyed", [](TileMenuFacts& f) { f.held = false; }, "Preset Camera Angles", false, false},
        {"not held: exposure greyed", [](TileMenuFacts& f) { f.held = false; }, "Exposure Compensation", false, false},
        {"not held: outputs greyed", [](TileMenuFacts& f) { f.held = false; }, "Control External Devices", false, false},
        {"no pan/tilt: get greyed", [](TileMenuFacts& f) { f.held = false; f.can_pan_tilt = false; }, "Get Camera Control", false, false},
        {"disconnected: get greyed", [](TileMenuFacts& f) { f.held = false; f.connected = false; }, "Get Camera Control", false, false},
        {"disconnected: image greyed", [](TileMenuFacts& f) { f.connected = false; }, "Selection of receiving image", false, false},
        {"disconnected: night items greyed", [](TileMenuFacts& f) { f.connected = false; }, "Night mode/Disabled", false, false},
        {"disconnected: admin viewer greyed", [](TileMenuFacts& f) { f.connected = false; }, "Admin Viewer", false, false},
        {"out of memory: image greyed", [](TileMenuFacts& f) { f.state = 19; }, "Selection of receiving image", false, false},
        {"no image choice: greyed", [](TileMenuFacts& f) { f.image_choice_offered = false; }, "Selection of receiving image", false, false},
        {"windows shown: checked", [](TileMenuFacts& f) { f.control_window_shown = true; }, "Camera Control", true, true},
        {"audio window shown: checked", [](TileMenuFacts& f) { f.audio_window_shown = true; }, "Audio Panel", true, true},
        // Camera types.
        {"Sony dome: get greyed", [](TileMenuFacts& f) { f.held = false; f.sony_dome = true; }, "Get Camera Control", false, false},
        {"Axis: get greyed", [](TileMenuFacts& f) { f.held = false; f.axis = true; }, "Get Camera Control", false, false},
        {"not the maker's: exposure greyed", [](TileMenuFacts& f) { f.maker_type = false; f.camera_type = 8; }, "Exposure Compensation", false, false},
        {"not the maker's: outputs greyed", [](TileMenuFacts& f) { f.maker_type = false; f.camera_type = 8; }, "Control External Devices", false, false},
        {"Sony: admin viewer (web page)", [](TileMenuFacts& f) { f.maker_type = false; f.camera_type = 8; }, "Admin Viewer", true, false},
        {"Axis: admin viewer (web page)", [](TileMenuFacts& f) { f.maker_type = false; f.camera_type = 13; }, "Admin Viewer", true, false},
        {"other maker: no viewer program", [](TileMenuFacts& f) { f.admin_viewer_found = false; }, "Admin Viewer", false, false},
        {"type 11 without its folder", [](TileMenuFacts& f) { f.camera_type = 11; }, "Admin Viewer", false, false},
        {"type 11 with its folder", [](TileMenuFacts& f) { f.camera_type = 11; f.watchdesk_folder_known = true; }, "Admin Viewer", true, false},
        {"type 15: root page", [](TileMenuFacts& f) { f.camera_type = 15; f.admin_viewer_found = false; }, "Admin Viewer", true, false},
        {"unknown maker-less type", [](TileMenuFacts& f) { f.maker_type = false; f.camera_type = 20; }, "Admin Viewer", false, false},
        {"server types 7-9: image items disabled", [](TileMenuFacts& f) { f.server_type = 8; }, "Selection of receiving image/JPEG Small", false, false},
        // Layout kinds.
        {"kind 3: small greyed", [](TileMenuFacts& f) { f.layout_kind = 3; }, "Video Display Size/Small", false, false},
        {"kind 3: medium", [](TileMenuFacts& f) { f.layout_kind = 3; }, "Video Display Size/Medium", true, false},
        {"kind 4: medium greyed", [](TileMenuFacts& f) { f.layout_kind = 4; }, "Video Display Size/Medium", false, false},
        {"kind 5 cell 320: small greyed", [](TileMenuFacts& f) { f.layout_kind = 5; f.cell_width = 320; }, "Video Display Size/Small", false, false},
        {"kind 5 cell 320: medium", [](TileMenuFacts& f) { f.layout_kind = 5; f.cell_width = 320; }, "Video Display Size/Medium", true, false},
        {"kind 5 cell 641: large greyed", [](TileMenuFacts& f) { f.layout_kind = 5; f.cell_width = 641; }, "Video Display Size/Large", false, false},
        {"kind 1: raw", [](TileMenuFacts& f) { f.layout_kind = 1; }, "Video Display Size/Raw", true, false},
        {"kind 2: raw greyed", [](TileMenuFacts& f) { f.layout_kind = 2; }, "Video Display Size/Raw", false, false},
        {"no picture: raw greyed", [](TileMenuFacts& f) { f.picture_present = false; }, "Video Display Size/Raw", false, false},
        // Presets, outputs, MPEG-4.
        {"no presets: greyed", [](TileMenuFacts& f) { f.presets.clear(); }, "Preset Camera Angles", false, false},
        {"no outputs: greyed", [](TileMenuFacts& f) { f.outputs.clear(); }, "Control External Devices", false, false},
        {"four outputs: the third offered", [](TileMenuFacts& f) { f.outputs = {u"a", u"b", u"c", u"d"}; f.output_on.assign(4, false); }, "Control External Devices/c On", true, false},
        {"four outputs: not the fourth", [](TileMenuFacts& f) { f.outputs = {u"a", u"b", u"c", u"d"}; f.output_on.assign(4, false); }, "Control External Devices/d On", false, false, false},
        {"MPEG-4 offered and loaded", [](TileMenuFacts& f) { f.mpeg4_capable = f.mpeg4_module = true; f.image_choice = 5; }, "Selection of receiving image/MPEG-4", true, true},
        {"MPEG-4 module not loaded", [](TileMenuFacts& f) { f.mpeg4_capable = true; f.image_choice = 5; }, "Selection of receiving image/MPEG-4", false, false},
        {"MPEG-4 not loaded: default marked", [](TileMenuFacts& f) { f.mpeg4_capable = true; f.image_choice = 5; }, "Selection of receiving image/Default", true, true},
        {"JPEG Large stored", [](TileMenuFacts& f) { f.image_choice = 3; }, "Selection of receiving image/JPEG Large", true, true},
        // Exposure, night mode, shade.
        {"4 levels: Low is the level", none, "Exposure Compensation/Low", false, true},
        {"4 levels: High", none, "Exposure Compensation/High", true, false},
        {"7 levels: +1 is level 5", [](TileMenuFacts& f) { f.backlight_levels = 7; }, "Exposure Compensation/+1", false, true},
        {"2 levels: On for level 6", [](TileMenuFacts& f) { f.backlight_levels = 2; f.backlight_level = 6; }, "Exposure Compensation/On", false, true},
        {"night on, light off: marked", none, "Night mode/Enabled, IR light off", false, true},
        {"night on: disabling offered", none, "Night mode/Disabled", true, false},
        {"night unknown: greyed", [](TileMenuFacts& f) { f.night_mode = 3; }, "Night mode/Enabled, IR light on", false, false},
        {"no IR control: light on greyed", [](TileMenuFacts& f) { f.ir_control = false; }, "Night mode/Enabled, IR light on", false, false},
        {"night off: disabled marked", [](TileMenuFacts& f) { f.night_mode = 0; }, "Night mode/Disabled", false, true},
        {"no night mode: greyed", [](TileMenuFacts& f) { f.night_mode_supported = false; }, "Night mode", false, false},
        {"shade level 2", [](TileMenuFacts& f) { f.shade_level = 2; }, "Viewer Shade Control/Medium", false, true},
        {"shade other levels offered", [](TileMenuFacts& f) { f.shade_level = 2; }, "Viewer Shade Control/Off", true, false},
        {"no reset without the full menu", [](TileMenuFacts& f) { f.can_reset = true; }, "Camera Reset", false, false, false},
        {"reset greyed without the right", [](TileMenuFacts& f) { f.full = f.can_reset = true; f.held = false; }, "Camera Reset", false, false},
    };
    for (const Case& c : cases) {
        // Fresh facts for every row, so a change made by one row cannot reach the next.
        TileMenuFacts f = Held();
        c.change(f);
        const std::vector<TileMenuItem> menu = BuildTileMenu(f);
        const TileMenuItem* item = Find(menu, c.path);
        // Absence has to be settled before the checks below, which dereference the item.
        if (!c.present) {
            EXPECT_EQ(item, nullptr) << c.what;
            continue;
        }
        // An ASSERT, since going on would dereference a null pointer. It ends the whole test, so
        // the rows after a missing item are not run.
        ASSERT_NE(item, nullptr) << c.what;
        EXPECT_EQ(item->enabled, c.enabled) << c.what;
        // Window items carry a check and choices within a submenu a radio mark; the table treats
        // both as one "marked".
        EXPECT_EQ(item->checked || item->radio, c.marked) << c.what;
    }
}

// The model as the window shows it: the current choice of a submenu carries a radio mark, the
// window marks a check mark; a submenu that cannot open is a greyed entry, never a command.
TEST(TileMenu, TheSlatesMenuCarriesRadioMarksAndNoEmptySubmenu) {
    // The items are built by hand, without BuildTileMenu, so that only the translation into
    // platform menu entries is under test.
    TileMenuItem radio_on;
    radio_on.text = u"Low";
    radio_on.id = kCmdShadeFirst + 1;
    radio_on.radio = true;
    TileMenuItem plain;
    plain.text = u"Off";
    plain.id = kCmdShadeFirst;
    TileMenuItem shade;
    shade.text = u"Viewer Shade Control";
    shade.submenu = true;
    shade.items = {plain, radio_on};
    TileMenuItem checked;
    checked.text = u"Camera Control";
    checked.id = kCmdCameraControl;
    checked.checked = true;
    // The copy keeps submenu set, so this entry has an empty item list but is still a submenu and
    // not a command.
    TileMenuItem empty = shade;
    empty.text = u"Preset Camera Angles";
    empty.items.clear();
    // This copy keeps its two items: the missing popup checked below must come from enabled being
    // false, not from an empty list.
    TileMenuItem greyed = shade;
    greyed.text = u"Night mode";
    greyed.enabled = false;

    SaMenu menu(u"", nullptr, -1);
    AppendTileMenuItems(menu, {shade, checked, empty, greyed});
    const std::vector<PlatformMenuEntry>& top = menu.GetPlatformMenu().Entries();
    // Four entries show that submenus which cannot open are kept, not dropped. It is an ASSERT
    // because the lines below index the list.
    ASSERT_EQ(top.size(), 4u);
    ASSERT_NE(top[0].popup, nullptr);
    EXPECT_TRUE(top[0].flags & SA_MF_POPUP);
    const std::vector<PlatformMenuEntry>& sub = top[0].popup->Entries();
    ASSERT_EQ(sub.size(), 2u);
    // The mask leaves just the flags under test, so other bits of an entry do not matter.
    EXPECT_EQ(sub[0].flags & (SA_MF_CHECKED | SA_MF_RADIOCHECK | SA_MF_GRAYED), 0u);
    // A radio mark is two flags together, while the window mark checked next has SA_MF_CHECKED
    // without SA_MF_RADIOCHECK. The marked item is not greyed here: greying follows the item's
    // enabled field, which BuildTileMenu clears for a current choice, and is not added for the
    // mark.
    EXPECT_EQ(sub[1].flags & (SA_MF_CHECKED | SA_MF_RADIOCHECK | SA_MF_GRAYED), SA_MF_CHECKED | SA_MF_RADIOCHECK);
    EXPECT_EQ(top[1].flags & (SA_MF_CHECKED | SA_MF_RADIOCHECK), SA_MF_CHECKED);
    struct Case {
        size_t at;
        const char16_t* text;
    };
    // Entry 2 has no items and entry 3 is disabled; both must end up the same way, with their
    // text, no popup and the greyed flag.
    for (const Case& c : {Case{2, u"Preset Camera Angles"}, Case{3, u"Night mode"}}) {
        EXPECT_EQ(top[c.at].text, c.text);
        EXPECT_EQ(top[c.at].popup, nullptr);
        EXPECT_TRUE(top[c.at].flags & SA_MF_GRAYED) << c.at;
    }
}

// The commands that do nothing without the control right, over the whole id range: releasing
// the right and every command that writes to the camera, the three night modes alike.
TEST(TileMenu, CameraWritesAndTheReleaseNeedTheRight) {
    std::string needs;  // one digit per id from "Get Camera Control" to "Camera Reset"
    // The range includes both ends: 23010 to 23069 is 60 ids, the six rows of ten digits below. A
    // command added beyond Camera Reset would not be covered until the bound moves.
    for (int32_t id = kCmdGetControl; id <= kCmdCameraReset; ++id)
        needs += TileCommandNeedsControl(id) ? '1' : '0';
    // Digit p, counted from 0, stands for id 23010 + p, so a difference in the failure text leads
    // straight to the command. Taking the right is "0", since it must work for someone who does
    // not hold it yet.
    EXPECT_EQ(needs,
              "0100000001"    // 23010 .. 23019: release; exposure level 1
              "1111110110"    // 23020 .. 23029: exposure 2 .. 7, night off, IR off (23029 unused)
              "1111111000"    // 23030 .. 23039: IR on, outputs 1 .. 3 on/off, shade
              "0001111111"    // 23040 .. 23049: shade, admin viewer, presets 1 .. 7
              "1111111111"    // 23050 .. 23059: presets 8 .. 17
              "1110000001");  // 23060 .. 23069: presets 18 .. 20, image choices, audio, reset
}

TEST(TileExternal, CommandLinesAndPages) {
    // Each character becomes two hex digits with no separator between them, and an empty password
    // stays empty.
    EXPECT_EQ(EncodePasswordForViewer(u"abc"), u"1e1d1c");
    EXPECT_EQ(EncodePasswordForViewer(u""), u"");
    using V = std::vector<std::u16string>;
    // One host serves three options, each with its own port: 8080 for -vp, 8081 for -cp and 80 for
    // -ap. Option and value form a single argument, and the password is passed in plain and
    // encoded inside.
    EXPECT_EQ(AdminViewerCommand(u"/opt/tools/kxalv", u"cam.local", u"8080", u"8081", u"80", u"admin", u"abc"),
              (V{u"/opt/tools/kxalv", u"-vhcam.local", u"-vp8080", u"-chcam.local", u"-cp8081", u"-ahcam.local",
                 u"-ap80", u"-useradmin", u"-pwh1e1d1c"}));
    // The last parameter adds the -ah and -ap pair, which repeats the same host and port. "-hhh"
    // reads as "-hh" plus the host "h", and "-ahh" as "-ah" plus "h".
    EXPECT_EQ(WatchDeskCommand(u"/opt/wd", u"h", u"81", u"u", u"abc", true),
              (V{u"/opt/wd/WatchDesk.exe", u"-hhh", u"-hp81", u"-ahh", u"-ap81", u"-useru", u"-pwh1e1d1c"}));
    // A folder given with a trailing slash yields the same program path as one without, not a
    // doubled slash.
    EXPECT_EQ(WatchDeskCommand(u"/opt/wd/", u"h", u"81", u"u", u"abc", false),
              (V{u"/opt/wd/WatchDesk.exe", u"-hhh", u"-hp81", u"-useru", u"-pwh1e1d1c"}));
    struct Page {
        uint32_t language;
        const char16_t* url;
    };
    // 1041 and 1031 select the ja and de folders; 2052 has no folder of its own here and falls
    // back to en.
    for (const Page& p : {Page{1033, u"http://10.0.0.5:8000/en/OpsPage.html"}, Page{1041, u"http://10.0.0.5:8000/ja/OpsPage.html"},
                          Page{1031, u"http://10.0.0.5:8000/de/OpsPage.html"}, Page{2052, u"http://10.0.0.5:8000/en/OpsPage.html"}})
        EXPECT_EQ(SonyWebPageUrl(u"10.0.0.5", u"8000", p.language), p.url) << p.language;
    // The root page ends in a slash and the Axis address does not; the comparison is exact, so the
    // two must not be merged into one helper unnoticed.
    EXPECT_EQ(CameraRootPageUrl(u"10.0.0.5", u"8000"), u"http://10.0.0.5:8000/");
    EXPECT_EQ(AxisWebPageUrl(u"10.0.0.5", u"8000"), u"http://10.0.0.5:8000");
}

// The web page's language from the locale variables, the first set one deciding: six languages
// the camera's pages offer, English for every other.
TEST(TileExternal, TheWebPageLanguageFollowsTheDesktopLocale) {
    struct Case {
        const char* lc_all;
        const char* lc_messages;
        const char* lang;
        uint32_t language;
    };
    // LC_ALL is asked first, then LC_MESSAGES, then LANG. An empty value passes the question on,
    // but "C" is an answer: with LC_ALL "C" the ja_JP in the others is ignored and the result is
    // 1033. The language part ignores case ("DE_at" gives 1031), and the territory does not count:
    // zh_TW and zh_CN both give 1028.
    const Case cases[] = {
        {nullptr, nullptr, nullptr, 1033},
        {nullptr, nullptr, "de_DE.UTF-8", 1031},
        {nullptr, nullptr, "de", 1031},
        {nullptr, nullptr, "fr_CA.UTF-8", 1036},
        {nullptr, nullptr, "es_ES@euro", 1034},
        {nullptr, nullptr, "it_IT", 1040},
        {nullptr, nullptr, "zh_TW.Big5", 1028},
        {nullptr, nullptr, "zh_CN.UTF-8", 1028},
        {nullptr, nullptr, "ja_JP.eucJP", 1041},
        {nullptr, nullptr, "en_GB.UTF-8", 1033},
        {nullptr, nullptr, "pt_BR.UTF-8", 1033},
        {nullptr, nullptr, "deu_DE", 1033},  // not a two-letter "de"
        {nullptr, nullptr, "C", 1033},
        {nullptr, "fr_FR.UTF-8", "de_DE.UTF-8", 1036},
        {"it_IT.UTF-8", "fr_FR.UTF-8", "de_DE.UTF-8", 1040},
        {"C", "ja_JP.UTF-8", "ja_JP.UTF-8", 1033},
        {"", "", "es_MX", 1034},
        {"", "DE_at", "ja_JP", 1031},
    };
    for (const Case& c : cases) {
        // All three variables are set for every row so that the locale of the machine running the
        // test has no say. The guards are named locals because their effect must last until
        // WebPageUiLanguage has been called.
        platform::testing::ScopedEnv all("LC_ALL", c.lc_all);
        platform::testing::ScopedEnv messages("LC_MESSAGES", c.lc_messages);
        platform::testing::ScopedEnv lang("LANG", c.lang);
        EXPECT_EQ(WebPageUiLanguage(), c.language)
            << (c.lc_all ? c.lc_all : "-") << " " << (c.lc_messages ? c.lc_messages : "-") << " "
            << (c.lang ? c.lang : "-");
    }
}

// A stub program records the arguments it was started with: each arrives whole (no shell splits
// or expands them), the password only in its "-pwh" form.
TEST(TileExternal, AProgramStartsWithoutAShell) {
    platform::testing::TempDir dir("tile-external");
    // The space in the file name checks that the program path, too, is taken whole.
    const std::filesystem::path stub = dir.path() / "viewer stub";
    const std::filesystem::path out = dir.path() / "argv.txt";
    {
        // The inner block closes the stream before the program starts: this flushes the script,
        // and Linux refuses to execute a file that is still open for writing.
        std::ofstream f(stub);
        // The script writes to a ".part" file and renames it when done, so the awaited file
        // appears complete. The loop below tests only for existence and could otherwise read half
        // the output.
        f << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << out.string() << ".part'\nmv '" << out.string() << ".part' '"
          << out.string() << "'\n";
    }
    ::chmod(stub.c_str(), 0755);
    const std::u16string program = platform::text::utf8_to_utf16(stub.string());
    // A shell would cut the host at the semicolon and replace $USER, so either one arriving
    // changed would give a shell away.
    ASSERT_TRUE(StartProgramNoShell(AdminViewerCommand(program, u"cam; rm -rf x", u"8080", u"8081", u"80",
                                                       u"$USER", u"abc")));
    // The stub runs on its own after the call has returned, so its output is polled for. The 60
    // seconds are an upper bound; the loop ends as soon as the file is there.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(out) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Separates a stub that did not finish in time from one that received wrong arguments.
    ASSERT_TRUE(std::filesystem::exists(out));
    // One argument per line, in the order given. "$@" leaves out the program's own path, so the
    // list begins with -vh.
    EXPECT_EQ(platform::testing::read_text(out.string()),
              "-vhcam; rm -rf x\n-vp8080\n-chcam; rm -rf x\n-cp8081\n-ahcam; rm -rf x\n-ap80\n-user$USER\n-pwh1e1d1c\n");
    // A program that cannot be started is reported by the return value of the call itself.
    EXPECT_FALSE(StartProgramNoShell({u"/nonexistent/program"}));
}

// The default opener hands a web address to the UI services' browser launcher (the Qt layer's
// opens it with the desktop's browser); anything else is refused before it gets there.
TEST(TileExternal, TheDefaultOpenerHandsOnlyWebAddressesToTheBrowserLauncher) {
    // Declared before the guard that installs it, so it is destroyed after the guard and stays
    // valid while installed.
    platform::ui::RecordingUiServices ui;
    platform::testing::ScopedUiServices installed(ui);
    const std::u16string page = SonyWebPageUrl(u"10.0.0.5", u"8000", 1041);
    EXPECT_TRUE(TileLaunch().open_url(page));
    EXPECT_TRUE(TileLaunch().open_url(CameraRootPageUrl(u"10.0.0.5", u"8000")));
    for (const char16_t* refused : {u"file:///etc/passwd", u"javascript:alert(1)", u"-new-window http://x/", u""})
        EXPECT_FALSE(TileLaunch().open_url(refused)) << platform::text::utf16_to_utf8(refused);
    // The return values alone would not show that nothing was handed over; the recorded list does,
    // holding just the two accepted addresses in call order.
    EXPECT_EQ(ui.opened_urls(), (std::vector<std::u16string>{page, u"http://10.0.0.5:8000/"}));
}
