// The main view's decisions: which group a command id names, the enabling
// with and without a storage server, and the layout shown first.
#include "nvr/viewer/shell/main_view_rules.h"

#include <gtest/gtest.h>

#include "nvr/viewer/model/config/canvas_system.h"
#include "nvr/viewer/model/config/model_classes.h"
#include "nvr/viewer/model/layouts/layout.h"
#include "nvr/viewer/model/layouts/layout_folder.h"

namespace {

using C = CUI_ViewCommand;

// Each command is reached by two ids, and both must behave the same. Timeline, live events and
// event search need a storage server; the other commands work without one.
TEST(MainViewRules, CommandEnablingWithAndWithoutAStorageServer) {
    const struct {
        uint32_t id;
        C command;
        bool with_server, without_server;  // the window exists
    } cases[] = {
        {32773, C::kCameraSelector, true, true}, {32786, C::kCameraSelector, true, true},
        {32774, C::kTimeline, true, false},      {678, C::kTimeline, true, false},
        {32776, C::kLiveEvents, true, false},    {124, C::kLiveEvents, true, false},
        {32779, C::kCameraControl, true, true},  {680, C::kCameraControl, true, true},
        {32780, C::kCaptions, true, true},       {682, C::kCaptions, true, true},
        {32775, C::kSearchEvents, true, false},  {679, C::kSearchEvents, true, false},
        {32791, C::kAudioPanel, true, true},     {32790, C::kAudioPanel, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(CUI_MainViewCommand(c.id), c.command);
        EXPECT_FALSE(CUI_IsEditCommand(c.command));
        // The first flag says whether a storage server is used, the second whether the command's
        // window exists.
        EXPECT_EQ(CUI_MainViewCommandEnabled(c.command, {true, true}), c.with_server);
        EXPECT_EQ(CUI_MainViewCommandEnabled(c.command, {false, true}), c.without_server);
        // A window that does not exist: never.
        EXPECT_FALSE(CUI_MainViewCommandEnabled(c.command, {true, false}));
    }
    for (uint32_t id : {57635u, 57634u, 57637u, 57632u, 57642u})
        EXPECT_TRUE(CUI_IsEditCommand(CUI_MainViewCommand(id)));
    // Apart from zero, these ids lie close above ones that are mapped, such as 57643 after 57642,
    // so a range check that is too wide would fail here.
    for (uint32_t id : {0u, 57643u, 683u, 32793u}) EXPECT_EQ(CUI_MainViewCommand(id), C::kNone);
}

// Gives each test a fresh global model. The fixture never deletes model_ itself, since releasing
// the global ends its life.
class FirstLayout : public ::testing::Test {
  protected:
    void SetUp() override {
        // The classes are registered before a model is built, and a failed assertion here keeps
        // the test body from running.
        ASSERT_TRUE(RegisterModelClasses());
        CanvasSystem::ReleaseGlobal();
        model_ = new CanvasSystem;
    }
    void TearDown() override { CanvasSystem::ReleaseGlobal(); }
    // The returned pointer stays with the folder and is for comparing addresses only; the tests
    // must not delete it.
    Layout* Add(LayoutFolder* folder, const char16_t* name) {
        auto* layout = new Layout;
        layout->SetName(name);
        folder->AddItem(layout);
        return layout;
    }

    CanvasSystem* model_ = nullptr;
};

// The tree grows step by step, so each expectation adds one rule to those before it and the order
// of the steps matters.
TEST_F(FirstLayout, CurrentItemThenPersonalThenSharedThenNone) {
    LayoutFolder* personal = model_->GetPersonalLayouts();
    LayoutFolder* shared = model_->GetSharedLayouts();
    ASSERT_NE(personal, nullptr);
    ASSERT_NE(shared, nullptr);
    // No layouts at all: a new layout.
    EXPECT_EQ(CUI_ChooseFirstLayout(model_, nullptr), nullptr);
    Layout* shared_one = Add(shared, u"shared");
    EXPECT_EQ(CUI_ChooseFirstLayout(model_, nullptr), shared_one);
    // A personal layout comes before the shared ones, also from a sub-folder.
    auto* sub = new LayoutFolder;
    sub->SetName(u"sub");
    personal->AddItem(sub);
    Layout* personal_one = Add(sub, u"personal");
    // The shared layout is still in the tree, so this result shows precedence and not just the
    // only choice.
    EXPECT_EQ(CUI_ChooseFirstLayout(model_, nullptr), personal_one);
    // The current item while the tree holds it.
    EXPECT_EQ(CUI_ChooseFirstLayout(model_, shared_one), shared_one);
    // A current item the tree no longer holds.
    Layout gone;
    // This layout was never added, so its address is not found in the tree and the choice falls
    // back to the personal one.
    EXPECT_EQ(CUI_ChooseFirstLayout(model_, &gone), personal_one);
    // Without a model there is no tree to look in, so even a valid current item gives null.
    EXPECT_EQ(CUI_ChooseFirstLayout(nullptr, shared_one), nullptr);
}

}  // namespace

// The indexes to reject cover only the unbroken run of shown dialogs from the start, listed from
// its end back to 0. For true, true, false, true the run is 0 and 1, so the plan is 1, 0 and index
// 3 is left out. A restart needs every entry shown, which an empty list also satisfies.
TEST(MainViewRules, LostConnectionClosesTheShownDialogsInnermostFirstAndRebuildsOnlyWhenAllWereShown) {
    struct Case {
        std::vector<bool> shown;  // opening order
        std::vector<size_t> reject;
        bool restart;
    };
    const Case cases[] = {
        {{}, {}, true},
        {{true}, {0}, true},
        {{true, true, true}, {2, 1, 0}, true},
        {{false}, {}, false},
        {{true, false}, {0}, false},
        {{true, true, false, true}, {1, 0}, false},
        {{false, true}, {}, false},
    };
    for (const Case& c : cases) {
        const CUI_LostConnectionPlan plan = CUI_PlanLostConnection(c.shown);
        EXPECT_EQ(plan.reject, c.reject) << ::testing::PrintToString(c.shown);
        EXPECT_EQ(plan.restart, c.restart) << ::testing::PrintToString(c.shown);
    }
}
