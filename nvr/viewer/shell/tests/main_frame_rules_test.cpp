// The main frame's title, details replies and the passes of the ordered close.
#include "nvr/viewer/shell/main_frame_rules.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/text/utf.h"
#include "platform/testing/utf_text.h"

namespace {

using platform::testing::narrow;

// The second argument is a server name that counts only when the first is true; otherwise a fixed
// text ends the title. The details reply is decided in two steps. The version is stored only for
// kind 0 while no close is running, and the title is renamed only if, in addition, the host is
// this machine by name or by loopback address.
TEST(MainFrameRules, TitleAndDetailsReplies) {
    EXPECT_EQ(narrow(CUI_FrameTitle(true, u"Main office")),
              "Dudivuz Edero Zazeradu ZD-Mini v2.0 - Main office");
    EXPECT_EQ(narrow(CUI_FrameTitle(false, u"Main office")),
              "Dudivuz Edero Zazeradu ZD-Mini v2.0 - Not use Storage Server");
    const struct {
        bool closing;
        int32_t kind;
        const char16_t* host;
        bool version, rename;
    } cases[] = {
        {false, 0, u"localhost", true, true},   {false, 0, u"127.0.0.1", true, true},
        {false, 0, u"10.0.0.7", true, false},   {false, 2, u"localhost", false, false},
        {false, 1, u"localhost", false, false}, {true, 0, u"localhost", false, false},
    };
    for (const auto& c : cases) {
        const CUI_DetailsReply r = CUI_OnDetailsReply(c.closing, c.kind, c.host);
        EXPECT_EQ(r.store_version, c.version) << narrow(c.host) << c.kind;
        EXPECT_EQ(r.rename_title, c.rename) << narrow(c.host) << c.kind;
    }
}

// The passes of one close: each pass's outcome letter (R retry, X refused,
// C closed) with its timer, until the close ends or 20 passes went by.
std::string Passes(CUI_CloseState state, bool save_answer, int schedule_edit_passes = 0) {
    // One sequence serves all passes because it remembers earlier ones. With the schedule edited
    // for 100 passes the state never changes, yet the eleventh pass closes after ten retries.
    CUI_CloseSequence close;
    std::string out;
    int saves = 0;
    for (int i = 0; i < 20; ++i) {
        // With a count of 2, passes 0 and 1 see an unsaved schedule and pass 2 sees none, which
        // gives two retries and then the close.
        state.schedule_edited = i < schedule_edit_passes;
        // The callback stands in for the save question. Counting its calls shows that retries do
        // not ask the user again.
        const CUI_ClosePass p = close.Pass(state, [&] {
            ++saves;
            return save_answer;
        });
        if (p.close_popup_menu) state.popup_menu_open = false;  // the menu closes before the timer
        // The next pass must see that the shutdown has begun, so the request is fed back into the
        // state.
        if (p.shut_audio_window) state.main_view_closing = true;
        out += p.outcome == CUI_ClosePass::kRetry     ? "R" + std::to_string(p.retry_ms) + " "
               : p.outcome == CUI_ClosePass::kRefused ? std::string("X ")
                                                      : std::string(p.discard_layout ? "C+discard " : "C ");
        // Only a retry leads to another pass. The limit of 20 lies above the ten retries expected
        // at most, so a close that never ends shows up as a wrong string and not as a hang.
        if (p.outcome != CUI_ClosePass::kRetry) break;
    }
    return out + "saves=" + std::to_string(saves);
}

// Each expected string is the whole history of one close. In the layout flag, a main view closes
// with "C+discard" while the config view closes with a plain "C".
TEST(MainFrameRules, CloseTakesItsPasses) {
    CUI_CloseState main_view;
    main_view.main_view_shown = true;
    CUI_CloseState with_menu = main_view;
    with_menu.popup_menu_open = true;
    CUI_CloseState with_audio = main_view;
    with_audio.audio_window = true;
    CUI_CloseState config;
    config.config_view_shown = true;
    const struct {
        const char* name;
        CUI_CloseState state;
        bool save;
        int schedule_edit_passes;
        const char* passes;
    } cases[] = {
        {"main view", main_view, true, 0, "C+discard saves=1"},
        {"the save question refused", main_view, false, 0, "X saves=1"},
        {"an open menu closes first, no second user action", with_menu, true, 0, "R100 C+discard saves=1"},
        {"the audio window's shutdown pass", with_audio, true, 0, "R1000 C+discard saves=1"},
        {"an unsaved schedule holds the close", config, true, 2, "R1000 R1000 C saves=1"},
        {"but not for ever", config, true, 100,
         "R1000 R1000 R1000 R1000 R1000 R1000 R1000 R1000 R1000 R1000 C saves=1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Passes(c.state, c.save, c.schedule_edit_passes), c.passes) << c.name;
}

}  // namespace
