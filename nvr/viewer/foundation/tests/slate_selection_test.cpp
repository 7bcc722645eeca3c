// The selection, menus and context-menu commands, icon links, and the
// slate's observers.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "nvr/viewer/foundation/slate/icon_observer.h"
#include "nvr/viewer/foundation/slate/slate_menu.h"
#include "nvr/viewer/foundation/tests/slate_test_support.h"

namespace {

// Each act runs on a fresh bench with two unselected icons. The counters tell a changed selection
// from a confirmed one, and the result must match in content and order.
TEST(SlateSelection, EdgeCases) {
    struct Case {
        const char* name;
        std::function<void(SlateBench&, TestIcon* a, TestIcon* b)> act;
        std::vector<int> selected;  // 0 = a, 1 = b
        int changed, confirmed;     // brackets closed during the act
    };
    const Case cases[] = {
        {"select",
         [](SlateBench& s, TestIcon* a, TestIcon*) { s.core.Selection().SetSelected(a, true, true); },
         {0},
         1,
         0},
        {"re-selecting confirms",
         [](SlateBench& s, TestIcon* a, TestIcon*) {
             // The first call changes the selection. The second finds the icon already selected
             // and, as it asks for notification, counts as a confirmation.
             s.core.Selection().SetSelected(a, true, true);
             s.core.Selection().SetSelected(a, true, true);
         },
         {0},
         1,
         1},
        {"re-selecting without notify neither confirms nor changes",
         [](SlateBench& s, TestIcon* a, TestIcon*) {
             s.core.Selection().SetSelected(a, true, true);
             s.core.Selection().SetSelected(a, true, false);
         },
         {0},
         1,
         0},
        {"a hidden icon is refused",
         [](SlateBench& s, TestIcon* a, TestIcon*) {
             a->SetVisible(false);
             // The refused call still closes a bracket, so `changed` goes to 1 although the
             // selection stays empty.
             EXPECT_FALSE(s.core.Selection().SetSelected(a, true, true));
         },
         {},
         1,
         0},
        {"an icon that is not selectable is refused",
         [](SlateBench& s, TestIcon* a, TestIcon*) {
             a->SetStyle(SA_STYLE_BASE & ~SA_STYLE_SELECTABLE);
             s.core.Selection().SetSelected(a, true, true);
         },
         {},
         1,
         0},
        {"deselect all while frozen keeps the selection",
         [](SlateBench& s, TestIcon* a, TestIcon* b) {
             // While frozen, icons can still be added to the selection, but DeselectAll removes
             // none of them. It does not lift the freeze either, so the act has to undo its own
             // Freeze.
             s.core.Selection().Freeze();
             s.core.Selection().SetSelected(a, true, true);
             s.core.Selection().SetSelected(b, true, true);
             s.core.Selection().DeselectAll(nullptr);
             EXPECT_TRUE(s.core.Selection().IsFrozen());
             s.core.Selection().Unfreeze();
         },
         {0, 1},
         3,
         0},
        {"deselect all keeping one",
         [](SlateBench& s, TestIcon* a, TestIcon* b) {
             // Two icons are selected and one is dropped again, yet only two brackets are counted.
             // Selecting a list therefore does not count once per icon.
             s.core.Selection().SelectAllOf({b, a});
             std::vector<Icon*> keep{a};
             // The icons in the list stay selected. A null list, as in the frozen case, names none
             // to keep.
             s.core.Selection().DeselectAll(&keep);
         },
         {0},
         2,
         0},
        {"toggle twice",
         [](SlateBench& s, TestIcon* a, TestIcon*) {
             // The return value is the icon's new state: true after the first toggle, false after
             // the second.
             EXPECT_TRUE(s.core.Selection().ToggleSelection(a));
             EXPECT_FALSE(s.core.Selection().ToggleSelection(a));
         },
         {},
         2,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SlateBench s;
        TestIcon* a = s.Add({10, 10, 20, 20});
        TestIcon* b = s.Add({30, 10, 40, 20});
        // Setting up the icons must not count, so the counters start at zero just before the act.
        s.core.changed = s.core.confirmed = 0;
        c.act(s, a, b);
        std::vector<Icon*> expected;
        for (int i : c.selected) expected.push_back(i == 0 ? static_cast<Icon*>(a) : b);
        EXPECT_EQ(s.Selected(), expected);
        // Whether an icon is selected can be asked of the icon and of the selection, and the two
        // answers must agree.
        EXPECT_EQ(a->IsSelected(), s.core.Selection().Contains(a));
        EXPECT_EQ(b->IsSelected(), s.core.Selection().Contains(b));
        EXPECT_EQ(s.core.changed, c.changed);
        EXPECT_EQ(s.core.confirmed, c.confirmed);
        // A depth other than zero would mean that a bracket was left open.
        EXPECT_EQ(s.core.Selection().Depth(), 0);
    }
}

// Children have coordinates relative to their group, and the selection treats a group and its
// children as linked.
TEST(SlateSelection, GroupsAndTheirChildren) {
    SlateBench s;
    auto* group = new IconGroup(&s.core, {100, 100, 200, 200}, nullptr);
    s.core.AddIcon(group, false);
    auto* child1 = new TestIcon(&s.core, {0, 0, 10, 10});
    // With the group at (100, 100) this child covers (120, 100) to (130, 110) on the slate, so the
    // hit at (125, 105) below finds it.
    auto* child2 = new TestIcon(&s.core, {20, 0, 30, 10});
    // The second argument selects the child as it is added, which is why only `child1` is selected
    // afterwards.
    group->AddChild(child1, true, -1);
    group->AddChild(child2, false, -1);
    EXPECT_EQ(s.Selected(), (std::vector<Icon*>{child1}));
    EXPECT_EQ(child1->GetParent(), group);
    EXPECT_EQ(child1->GetSlateBounds(), (SaRect{100, 100, 110, 110}));

    // Selecting the group first deselects its children.
    s.core.Selection().SetSelected(group, true, true);
    EXPECT_EQ(s.Selected(), (std::vector<Icon*>{group}));
    // Deselecting it deselects them too.
    s.core.Selection().SetSelected(child2, true, true);
    s.core.Selection().SetSelected(group, false, true);
    EXPECT_TRUE(s.Selected().empty());
    EXPECT_FALSE(child2->IsSelected());

    // Clicks reach the child through the group's coordinates.
    EXPECT_EQ(s.core.HitTest({125, 105}), child2);
    EXPECT_EQ(s.core.HitTest({150, 150}), nullptr);  // the group's gaps are not its own
    // A child removed through its group is deleted.
    const int live = Icon::LiveIconCount();
    // The call goes to the core although the icon sits in a group. `child1` is deleted by it and
    // must not be used after this line.
    s.core.RemoveIcon(child1);
    EXPECT_EQ(group->ChildCount(), 1u);
    EXPECT_EQ(Icon::LiveIconCount(), live - 1);
}

// Command ids are numbered in the order the options are appended, across contexts and submenus
// alike, while values are looked up per context. The value 10 can thus stand in two contexts under
// the ids 23001 and 23003.
TEST(SlateMenu, CommandIdsContextsAndValues) {
    SaMenu menu(u"", nullptr, -1);
    SaMenuContextMgr& mgr = *menu.GetContextManager();
    EXPECT_EQ(menu.AppendOption(u"First", 10, 0, -1), 23001);
    EXPECT_EQ(menu.AppendOption(u"Second", 20, 0, -1), 23002);
    // The chosen context applies to the options appended from here on, until another is selected.
    mgr.SelectContext(u"zones");
    EXPECT_EQ(menu.AppendOption(u"Zone", 10, 0, -1), 23003);
    SaMenu* sub = menu.AppendSubmenu(u"More", 0, -1);
    menu.AppendItem(sub);
    // The submenu shares its parent's manager, so switching the context back on `mgr` also decides
    // where the submenu's next option goes.
    EXPECT_EQ(sub->GetContextManager(), &mgr);
    mgr.SelectContext(SA_DEFAULT_MENU_CONTEXT);
    // The option still gets its own id, but 20 already belongs to 23002 in this context, so
    // looking up 23004 gives -1 below.
    EXPECT_EQ(sub->AppendOption(u"Again", 20, 0, -1), 23004);  // a value seen before in the context

    struct Case {
        const char16_t* context;
        int32_t id;
        int32_t value;
    };
    // A lookup gives -1 when the id is not recorded in the given context, and also when the
    // context does not exist.
    const Case cases[] = {
        {u"_default", 23001, 10}, {u"_default", 23002, 20},
        {u"zones", 23003, 10},    {u"_default", 23003, -1},  // an id of another context
        {u"zones", 23001, -1},    {u"_default", 23004, -1},  // the duplicate value's id
        {u"nowhere", 23001, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(mgr.ValueOf(c.context, c.id), c.value) << c.id;
    mgr.SetChosenCommand(23002);
    EXPECT_EQ(mgr.ChosenValue(u"_default"), 20);

    // The platform menu as the window shows it.
    const auto& entries = menu.GetPlatformMenu().Entries();
    // First, Second, Zone and the submenu make four entries. The submenu's own option is not
    // counted here.
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[3].popup, &sub->GetPlatformMenu());
    // The search goes down into submenus, since 23004 is an entry of the submenu and not of this
    // menu.
    ASSERT_NE(menu.GetPlatformMenu().FindCommand(23004), nullptr);
    EXPECT_EQ(menu.GetPlatformMenu().FindCommand(23004)->text, u"Again");

    // A new root menu starts again at 23001.
    SaMenu next(u"", nullptr, -1);
    // The first menu is still alive, so ids are unique only within one root menu and its submenus.
    EXPECT_EQ(next.AppendOption(u"First", 99, 0, -1), 23001);
}

// A single ampersand in a Windows menu text marks the access key, and a doubled one shows as a
// plain ampersand. Pairs are doubled again, so "&&" becomes four, and the function must be applied
// just once to a text.
TEST(SlateMenu, EscapeAmpersands) {
    const std::pair<std::u16string, std::u16string> cases[] = {{u"Tom & Jerry", u"Tom && Jerry"},
                                                               {u"plain", u"plain"},
                                                               {u"&&", u"&&&&"},
                                                               {u"", u""},
                                                               {u"a&", u"a&&"}};
    for (const auto& [in, out] : cases) EXPECT_EQ(SaEscapeAmpersands(in), out);
}

TEST(SlateMenu, OwnerDrawnItemMeasuresAndDraws) {
    SaMenu menu(u"", nullptr, -1);
    menu.AppendOption(u"Camera", 1, SA_MF_OWNERDRAW, -1);
    const PlatformMenuEntry& entry = menu.GetPlatformMenu().Entries()[0];
    ASSERT_NE(entry.item, nullptr);
    RecordingDc dc;
    SaMeasureItemRecord measure{&dc, entry.item, 19};
    menu.GetPlatformMenu().MeasureItem(measure);
    // Six letters at 6 units each plus 26 give a width of 62.
    EXPECT_EQ(measure.width, 6 * 6 + 26);
    EXPECT_EQ(measure.height, 19);
    SaDrawItemRecord draw;
    draw.dc = &dc;
    draw.rect = {0, 0, 100, 19};
    draw.state = SA_ODS_SELECTED;
    draw.itemData = entry.item;
    menu.GetPlatformMenu().DrawItem(draw);
    const std::vector<std::string>& calls = dc.Calls();
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[0], "fill 0 0 100 19 #f0f0f0");
    // The highlight begins at x 18, so the strip to its left keeps the background colour filled
    // before. The text starts 2 units inside the highlight.
    EXPECT_EQ(calls[1], "fill 18 0 100 19 #ff9933");
    EXPECT_EQ(calls[3], "drawtext 20 0 100 19 36 Camera");
}

// One right press selects the icon, asks it for options, shows the menu and passes the chosen id
// back to the icon. Where a command reaches the icon, its answer decides the modified flag: 1 sets
// it, 2 leaves it alone.
TEST(SlateMenu, RightPressBuildsTheMenuAndRoutesTheChoice) {
    struct Case {
        const char* name;
        std::vector<int32_t> values;
        int choose;  // index of the option chosen, -1 none
        int32_t answer;
        std::vector<int32_t> commands;
        bool modified;
    };
    const Case cases[] = {
        {"second option chosen", {7, 8}, 1, 2, {23002}, false},
        {"nothing chosen", {7, 8}, -1, 2, {}, false},
        {"the icon changed", {7}, 0, 1, {23001}, true},
        {"no options: no menu", {}, 0, 2, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SlateBench s;
        TestIcon* icon = s.Add({10, 10, 50, 50});
        icon->menuValues = c.values;
        icon->commandAnswer = c.answer;
        // The chooser stands in for the user and returns a command id, or 0 when nothing is
        // chosen. Index 1 gives 23002.
        s.window.SetMenuChooser(
            [&c](SaMenu&) { return c.choose < 0 ? 0 : SA_FIRST_MENU_COMMAND + c.choose; });
        s.core.SetModified(false);
        s.window.RightPress({20, 20}, SA_MK_SHIFT);
        EXPECT_EQ(icon->menuFlag, 1);  // right button and Shift
        // Without options no menu is shown, but the icon is still selected and remembered as the
        // menu's icon.
        EXPECT_EQ(s.window.MenusTracked(), c.values.empty() ? 0 : 1);
        EXPECT_EQ(icon->commands, c.commands);
        EXPECT_EQ(s.Selected(), std::vector<Icon*>{icon});
        EXPECT_EQ(s.core.MenuIcon(), icon);
        EXPECT_EQ(s.core.IsModified(), c.modified);
        // The case without options has a `choose` of 0 but no value to index, so both conditions
        // are needed.
        if (c.choose >= 0 && !c.values.empty()) {
            EXPECT_EQ(s.core.ContextMenu()->GetContextManager()->ChosenValue(SA_DEFAULT_MENU_CONTEXT),
                      c.values[size_t(c.choose)]);
        }
        EXPECT_FALSE(s.core.IsMenuTracking());
    }
}

// ---- icons ----

TEST(SlateIcons, LinksAreMutual) {
    SlateBench s;
    TestIcon* a = s.Add({0, 0, 10, 10});
    TestIcon* b = s.Add({20, 0, 30, 10});
    TestIcon* c = s.Add({40, 0, 50, 10});
    struct Step {
        std::function<void()> act;
        // Expected link counts after the step; -1 means that the icon is gone and must not be
        // asked.
        int a, b, c;
    };
    // Links are counted, not just noted: linking the same pair twice gives 2, and one Unlink takes
    // one away, from either side. Unlinking a pair that is not linked changes nothing. The steps
    // build on one another, so their order matters.
    const Step steps[] = {
        {[&] { a->Link(b); }, 1, 1, 0},
        {[&] { a->Link(b); }, 2, 2, 0},
        {[&] { b->Unlink(a); }, 1, 1, 0},
        {[&] { a->Unlink(c); }, 1, 1, 0},
        {[&] { c->Link(a); }, 2, 1, 1},
        // A deleted icon leaves the links of the icons linked to it.
        {[&] { s.core.DeleteIcon(b); }, 1, -1, 1},
    };
    for (const Step& step : steps) {
        step.act();
        EXPECT_EQ(a->GetLinkCount(), step.a);
        if (step.b >= 0) {
            EXPECT_EQ(b->GetLinkCount(), step.b);
        }
        EXPECT_EQ(c->GetLinkCount(), step.c);
    }
}

TEST(SlateIcons, LiveIconCountReturnsToItsValue) {
    // The count covers all icons in the process, so the test compares with the value at its start
    // and not with zero.
    const int before = Icon::LiveIconCount();
    {
        SlateBench s;
        auto* group = new IconGroup(&s.core, {0, 0, 100, 100}, nullptr);
        s.core.AddIcon(group, true);
        group->AddChild(new Icon(&s.core, {0, 0, 5, 5}, nullptr), false, -1);
        s.Add({10, 10, 20, 20});
        // The group, its child and the top-level icon make three.
        EXPECT_EQ(Icon::LiveIconCount(), before + 3);
        s.core.RemoveAllIcons();
        EXPECT_EQ(Icon::LiveIconCount(), before);
        // This icon is left in place so that the end of the bench has to delete it.
        s.Add({10, 10, 20, 20});
    }
    EXPECT_EQ(Icon::LiveIconCount(), before);
}

// The icon's rectangle is relative to its group, so the same bounds are repainted at (10, 10) on
// the slate and at (110, 110) inside the group.
TEST(SlateObservers, IconObserverFollowsItsSubject) {
    struct Case {
        const char* name;
        bool inGroup;
    };
    for (const Case& c : {Case{"top-level", false}, Case{"in a group", true}}) {
        SCOPED_TRACE(c.name);
        SlateBench s;
        auto* subject = new TestModel("s");
        IconGroup* group = nullptr;
        if (c.inGroup) {
            group = new IconGroup(&s.core, {100, 100, 200, 200}, nullptr);
            s.core.AddIcon(group, false);
        }
        // The icon is given its group when constructed but still has to be added to it, or to the
        // core when there is no group.
        auto* icon = new IconObserver(&s.core, subject, {10, 10, 30, 30}, group);
        if (group) {
            group->AddChild(icon, false, -1);
        } else {
            s.core.AddIcon(icon, false);
        }
        EXPECT_EQ(icon->GetSubject(), subject);

        // A change repaints the icon where it lies on the slate.
        s.window.ResetInvalidArea();
        subject->notifyChanged();
        const SaRect area = c.inGroup ? SaRect{110, 110, 130, 130} : SaRect{10, 10, 30, 30};
        EXPECT_EQ(s.window.InvalidArea(), area);

        // Kind 5 re-selects a selected icon: the selection is confirmed.
        s.core.Selection().SetSelected(icon, true, true);
        // Reset so that only the update sent next can count as a confirmation.
        s.core.confirmed = 0;
        UpdateData reselect(UPDATE_RESELECT, subject);
        subject->notify(&reselect);
        EXPECT_EQ(s.core.confirmed, 1);

        // Deletion takes the icon off its group or slate and deletes it.
        const int live = Icon::LiveIconCount();
        // The test does not remove the icon itself; the subject's end has to do that. Neither
        // `icon` nor `subject` may be used afterwards.
        subject->destroySelf();
        EXPECT_EQ(Icon::LiveIconCount(), live - 1);
        // In the group case the group itself stays on the slate and only its child count drops to
        // zero.
        EXPECT_EQ(group ? group->ChildCount() : s.core.Icons().size(), 0u);
        EXPECT_TRUE(s.Selected().empty());
    }
}

TEST(SlateObservers, SlateObserverRefForwardsAndTheCoreGoesWithItsSubject) {
    struct WatchingCore : SaSlateCore {
        explicit WatchingCore(Subject* s, std::vector<int>& kinds) : ref(this, s), kinds(kinds) {}
        // The kind is noted before the base class handles the update, because a deletion ends with
        // this core gone.
        void OnSubjectUpdate(UpdateData* data) override {
            kinds.push_back(data->kind());
            SaSlateCore::OnSubjectUpdate(data);
        }
        SlateObserverRef ref;
        std::vector<int>& kinds;
    };
    TestModel::Register();
    // The list lives outside the core, which only holds a reference, so it can still be read after
    // the core has deleted itself.
    std::vector<int> kinds;
    auto* subject = new TestModel("watched");
    auto* core = new WatchingCore(subject, kinds);
    FakeWindow window(nullptr, {0, 0, 100, 100}, core, true);
    core->AddIcon(new TestIcon(core, {0, 0, 10, 10}), false);
    const int live = Icon::LiveIconCount();
    subject->notifyChanged();
    // An ordinary change leaves the core in its window; only the deletion below takes it away.
    EXPECT_EQ(window.core(), core);
    subject->destroySelf();
    EXPECT_EQ(kinds, (std::vector<int>{UPDATE_CHANGED, UPDATE_DELETED}));
    EXPECT_EQ(window.core(), nullptr);  // the core deleted itself and the window forgot it
    // The icon on the slate went together with the core. The `core` pointer is only compared
    // before the deletion, not after it.
    EXPECT_EQ(Icon::LiveIconCount(), live - 1);
}

}  // namespace
