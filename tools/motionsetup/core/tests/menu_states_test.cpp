// The main window's command states over the session's modes and flags.
#include <gtest/gtest.h>

#include "tools/motionsetup/core/session/ms_menu_states.h"

namespace {

// Fields other than mode and video_mode keep the struct's own defaults, so a row built from this
// alone tests what the mode decides when no flag has been set.
MS_MenuInputs in_mode(int32_t mode, bool video = false) {
    MS_MenuInputs in;
    in.mode = mode;
    in.video_mode = video;
    return in;
}

// Enabled per mode 0-7, in the live mode and in video mode, for the commands that follow the mode alone.
TEST(MotionSetupMenuStates, ModeTable) {
    // One string per command holds eight modes, and the character's position is the mode. The
    // toolbar's live "10000100" means enabled in modes 0 and 5, and its video string "10100100"
    // adds mode 2.
    struct Row {
        uint32_t command;
        const char* live;   // '1' enabled in mode 0..7
        const char* video;  // the same with the video page active
    };
    const Row rows[] = {
        {kMsCmdConnect, "10000000", "00000000"},  {kMsCmdDisconnect, "00001100", "00001100"},
        {kMsCmdCameraMd, "00111100", "00111100"}, {kMsCmdToolbar, "10000100", "10100100"},
        {kMsCmdOptions, "10000101", "10100101"},  {kMsCmdMedium, "11111111", "11111111"},
    };
    // Six commands, eight modes and two pages give 96 checks. Only enabled is compared here; the
    // check marks are left to the flag table.
    for (const Row& row : rows)
        for (int32_t mode = 0; mode < 8; ++mode)
            for (bool video : {false, true}) {
                // The index must stay below 8: a string shorter than eight characters would be
                // read past its end for the higher modes.
                const char expected = (video ? row.video : row.live)[mode];
                EXPECT_EQ(MS_GetCommandState(row.command, in_mode(mode, video)).enabled, expected == '1')
                    << "command " << row.command << " mode " << mode << " video " << video;
            }
}

// The commands that also follow the data object's flags, the copy buffer and the session's checks.
TEST(MotionSetupMenuStates, FlagTable) {
    // Each row gets its own copy of a state in which copy, paste, load and save are all enabled. A
    // row then changes one field, so a disabled result can be put down to that field alone.
    auto with = [](auto change) {
        MS_MenuInputs in = in_mode(5);
        in.md_enabled = true;
        // Any area other than 0 will do, since 0 stands for no selection and disables copy and
        // paste.
        in.selected_area = 2;
        in.copied = true;
        // Save needs this flag and load does not: the "load" row clears it and still expects the
        // command enabled.
        in.modified = true;
        in.can_load_or_save = true;
        // The change runs last so that it overrides the values above. Fields not set here keep
        // their defaults, and two rows rely on that: "stop impossible" needs
        // can_stop_communication false, and "toolbar shown" needs toolbar_shown true.
        change(in);
        return in;
    };
    struct Row {
        const char* name;
        uint32_t command;
        MS_MenuInputs in;
        // The pair is enabled, then checked. {true, false} is a command that can be chosen but
        // carries no mark, such as medium while the large size is shown.
        MS_CommandState expected;
    };
    const Row rows[] = {
        {"disconnect", kMsCmdDisconnect, with([](auto&) {}), {true, false}},
        {"disconnect during auto sensitivity",
         kMsCmdDisconnect,
         with([](auto& i) { i.auto_sensitivity = true; }),
         {false, false}},
        {"status display on",
         kMsCmdStatusDisplay,
         with([](auto& i) { i.status_display_on = true; }),
         {true, true}},
        {"status display, md off",
         kMsCmdStatusDisplay,
         with([](auto& i) { i.md_enabled = false; }),
         {false, false}},
        {"status display, video",
         kMsCmdStatusDisplay,
         with([](auto& i) { i.video_mode = true; }),
         {false, false}},
        {"status display, unconnected",
         kMsCmdStatusDisplay,
         with([](auto& i) { i.mode = 0; }),
         {false, false}},
        {"camera md checked", kMsCmdCameraMd, with([](auto&) {}), {true, true}},
        {"camera md unchecked", kMsCmdCameraMd, with([](auto& i) { i.md_enabled = false; }), {true, false}},
        {"load", kMsCmdLoad, with([](auto& i) { i.modified = false; }), {true, false}},
        {"load impossible", kMsCmdLoad, with([](auto& i) { i.can_load_or_save = false; }), {false, false}},
        {"save", kMsCmdSave, with([](auto&) {}), {true, false}},
        {"save unmodified", kMsCmdSave, with([](auto& i) { i.modified = false; }), {false, false}},
        {"save impossible", kMsCmdSave, with([](auto& i) { i.can_load_or_save = false; }), {false, false}},
        {"stop",
         kMsCmdStopCommunication,
         with([](auto& i) { i.can_stop_communication = true; }),
         {true, false}},
        {"stop impossible", kMsCmdStopCommunication, with([](auto&) {}), {false, false}},
        {"copy", kMsCmdCopy, with([](auto&) {}), {true, false}},
        {"copy, no area", kMsCmdCopy, with([](auto& i) { i.selected_area = 0; }), {false, false}},
        {"copy, md off", kMsCmdCopy, with([](auto& i) { i.md_enabled = false; }), {false, false}},
        {"copy, suspended", kMsCmdCopy, with([](auto& i) { i.mode = 7; }), {false, false}},
        {"paste", kMsCmdPaste, with([](auto&) {}), {true, false}},
        {"paste, nothing copied", kMsCmdPaste, with([](auto& i) { i.copied = false; }), {false, false}},
        {"paste, no area", kMsCmdPaste, with([](auto& i) { i.selected_area = 0; }), {false, false}},
        {"large", kMsCmdLarge, with([](auto& i) { i.screen_size = 2; }), {true, true}},
        {"medium, large shown", kMsCmdMedium, with([](auto& i) { i.screen_size = 2; }), {true, false}},
        {"small", kMsCmdSmall, with([](auto& i) { i.screen_size = 0; }), {true, true}},
        {"toolbar shown", kMsCmdToolbar, with([](auto&) {}), {true, true}},
        {"toolbar hidden", kMsCmdToolbar, with([](auto& i) { i.toolbar_shown = false; }), {true, false}},
        {"other command", kMsCmdAbout, with([](auto& i) { i.mode = 6; }), {true, false}},
    };
    // The whole state is compared, so a wrong check mark fails a row even when enabled is right.
    for (const Row& row : rows) EXPECT_EQ(MS_GetCommandState(row.command, row.in), row.expected) << row.name;
}

}  // namespace
