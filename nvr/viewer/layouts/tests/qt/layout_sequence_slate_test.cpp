// A sequence on the real slate window, on a fake clock: each change reaches the window as the
// show-layout message with the layout's id, so the header's title alternates; a layout deleted
// between the post and its handling is not shown, and a slate window that went refuses the post.
#include <gtest/gtest.h>

#include <chrono>

#include "nvr/viewer/camera/kxc_camera_object.h"
#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "nvr/viewer/layouts/layout_sequence_displayer.h"
#include "nvr/viewer/layouts/layout_slate_core.h"
#include "nvr/viewer/layouts/qt/layout_mfc_slate.h"
#include "nvr/viewer/layouts/qt/layout_panel.h"
#include "nvr/viewer/model/config/canvas_system.h"
#include "nvr/viewer/model/layouts/layout.h"
#include "nvr/viewer/model/layouts/layout_folder.h"
#include "nvr/viewer/model/layouts/layout_sequence.h"
#include "nvr/viewer/model/testing/fresh_canvas_system.h"
#include "nvr/viewer/model/testing/layout_items.h"
#include "nvr/viewer/shell/viewer_strings.h"
#include "platform-qt/qt_ui_services.h"
#include "platform-qt/testing/event_pump.h"
#include "platform/clock/clock.h"
#include "platform/testing/temp_dir.h"

using namespace std::chrono_literals;
using model_testing::AddNamed;

namespace {

struct ClockHost : LayoutSlateHost {
    KXC_CameraMgr* timers = nullptr;
    KXC_CameraMgr* SequenceTimers() override { return timers; }
    void SaveSharedLayouts() override {}
    void SavePersonalLayouts() override {}
};

// Handles events until `done` holds (at most 20 s).
template <class Done>
bool PumpUntil(Done&& done) {
    return platform::qt::pump_events_until(done, 20s);
}

class SequenceSlateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(model_testing::NewCanvasSystem());
        platform::ui::set_ui_services(&ui_);
        host_.timers = &timers_;
        panel_ = std::make_unique<LayoutPanel>(nullptr, &host_);
        panel_->resize(640, 480);
        panel_->show();
    }
    void TearDown() override {
        panel_.reset();
        ClearCurrentLayout();
        platform::ui::set_ui_services(nullptr);
        CanvasSystem::ReleaseGlobal();
    }

    platform::testing::TempDir dir_{"nvr-sequence-slate"};
    nvr_ClientSettings settings_{(dir_.path() / "operatorconsole.ini").string(), {}};
    platform::qt::QtUiServices ui_{&CUI_Strings()};
    platform::clock::FakeClock clock_;
    KXC_CameraMgr timers_{clock_};
    ClockHost host_;
    std::unique_ptr<LayoutPanel> panel_;
};

TEST_F(SequenceSlateTest, TheTitleAlternatesAsTheWindowHandlesTheMessages) {
    LayoutFolder& personal = *theCanvasSystem->GetPersonalLayouts();
    Layout* a = AddNamed<Layout>(personal, u"A");
    Layout* b = AddNamed<Layout>(personal, u"B");
    auto* sequence = AddNamed<LayoutSequence>(personal, u"Seq");
    (void)sequence->InsertLayout(0, *a, 2);
    (void)sequence->InsertLayout(1, *b, 2);
    LayoutSlateCore& core = panel_->Core();
    ASSERT_TRUE(core.ShowLayoutItem(sequence, false));
    ASSERT_TRUE(PumpUntil([&] { return core.GetModelLayout() == a; }));
    EXPECT_EQ(core.GetTitle(), u"Seq : A");
    for (int round = 0; round < 2; ++round) {
        clock_.advance(2s);
        ASSERT_TRUE(PumpUntil([&] { return core.GetModelLayout() == b; })) << round;
        EXPECT_EQ(core.GetTitle(), u"Seq : B");
        clock_.advance(2s);
        ASSERT_TRUE(PumpUntil([&] { return core.GetModelLayout() == a; })) << round;
        EXPECT_EQ(core.GetTitle(), u"Seq : A");
    }
    // A layout deleted after its message was posted is not shown: the message is dropped, and the
    // next one, handled after it, shows its layout.
    core.pauseLayoutDisplayer();
    Layout* c = AddNamed<Layout>(personal, u"C");
    const auto window = panel_->SlateWindow()->Services()->GetWindowHandle();
    ASSERT_TRUE(platform::ui::ui_services().post_message(window, kShowLayoutMessage,
                                                         platform::thread::Param(b->GetId()), 0));
    ASSERT_TRUE(platform::ui::ui_services().post_message(window, kShowLayoutMessage,
                                                         platform::thread::Param(c->GetId()), 0));
    personal.DeleteItem(b);
    ASSERT_TRUE(PumpUntil([&] { return core.GetModelLayout() == c; }));
    // The window gone: its handle refuses posts.
    const auto handle = panel_->SlateWindow()->Services()->GetWindowHandle();
    panel_.reset();
    EXPECT_FALSE(platform::ui::ui_services().post_message(handle, kShowLayoutMessage,
                                                          platform::thread::Param(a->GetId()), 0));
}

}  // namespace
