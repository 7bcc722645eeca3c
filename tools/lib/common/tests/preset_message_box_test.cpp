// The preset record's flags and accessors, and the resource message box
// through recording UI services: texts from the tool's string table, an
// unknown id as an empty text.
#include <gtest/gtest.h>

#include "platform/resources/string_table.h"
#include "platform/testing/scoped_ui_services.h"
#include "platform/ui/recording_ui_services.h"
#include "tools/lib/common/preset_data.h"
#include "tools/lib/common/resource_message_box.h"

namespace {

TEST(PresetData, OnlyPresentValuesAreHandedOut) {
    CPresetData p;
    int32_t pan = 7, tilt = 8, zoom = 9;
    // Each getter returns false here, so || goes on to call all three.
    EXPECT_FALSE(p.GetPan(&pan) || p.GetTilt(&tilt) || p.GetZoom(&zoom));
    // 7 + 8 + 9 is still 24: an absent value leaves the caller's variable as it was.
    EXPECT_EQ(pan + tilt + zoom, 24);
    p.number = 3;
    p.name = "Door";
    p.pan.Set(-1200);
    EXPECT_TRUE(p.GetPan(&pan));
    EXPECT_EQ(pan, -1200);
    // Presence is kept per field, so setting pan does not make tilt readable.
    EXPECT_FALSE(p.GetTilt(&tilt));
    EXPECT_EQ(tilt, 8);
    // Reset assigns a fresh record, which clears the flag along with the value.
    p.Reset();
    EXPECT_FALSE(p.GetPan(&pan));
    EXPECT_EQ(p.number, 0);
    EXPECT_TRUE(p.name.empty());
}

TEST(ResourceMessageBox, TextsComeFromTheToolsStrings) {
    static constexpr platform::resources::BuiltInString kStrings[] = {
        {61212, "Motion Detection Setting Tool"}, {61279, "Port number must be between 1 and 65535."}};
    platform::resources::StringTable table(kStrings, "tooltest");
    platform::ui::RecordingUiServices ui(&table);
    // Must be in place before the first box, because ShowResourceMessageBox fetches the installed
    // services on each call. Declared after table and ui, it is destroyed before them.
    platform::testing::ScopedUiServices scoped(ui);
    // Answers the first box only; the second, a MB_YESNO box, gets IDYES without a queued answer.
    ui.answer_next(platform::ui::IDOK);
    EXPECT_EQ(ShowResourceMessageBox(nullptr, 61279, 61212, platform::ui::MB_OK | platform::ui::MB_ICONWARNING),
              platform::ui::IDOK);
    // Id 99 is not in kStrings, so the text is empty, yet the box is still shown and recorded.
    EXPECT_EQ(ShowResourceMessageBox(nullptr, 99, 61212, platform::ui::MB_YESNO), platform::ui::IDYES);
    const auto boxes = ui.boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, u"Port number must be between 1 and 65535.");
    EXPECT_EQ(boxes[0].caption, u"Motion Detection Setting Tool");
    EXPECT_EQ(boxes[0].style, platform::ui::MB_OK | platform::ui::MB_ICONWARNING);
    EXPECT_EQ(boxes[1].text, u"");
}

}  // namespace
