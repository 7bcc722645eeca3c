// Slate input: scripted presses, moves, releases and keys on a core in a
// fake window; the drag protocol across fake windows.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "nvr/viewer/foundation/tests/slate_test_support.h"

namespace {

constexpr uint32_t kCtrl = SA_MK_CONTROL;
constexpr uint32_t kShift = SA_MK_SHIFT;

// Presses at `from`, moves through `path` and releases at its last point
// (at `from` without a path), all with `flags`.
void Drag(FakeWindow& w, SaPoint from, const std::vector<SaPoint>& path, uint32_t flags = 0) {
    // The press and the release carry the same flags as the moves, so a modifier counts as held
    // for the whole gesture. With an empty path the release falls on the press point, which makes
    // the gesture a plain click.
    w.Press(from, flags);
    for (SaPoint p : path) w.Move(p, flags);
    w.Release(path.empty() ? from : path.back(), flags);
}

// Both icons start selected and the press lands on the first with Control held. Deselecting waits
// for the release, so a drag in between still carries both icons: from (20, 20) to (45, 27) is an
// offset of (25, 7) for the pair.
TEST(SlatePointer, ControlClickDeselectsOnReleaseAfterAnyMove) {
    struct Case {
        const char* name;
        uint32_t styleA;
        std::vector<SaPoint> path;
        bool aSelected, bSelected;
        SaPoint movedBy;
    };
    const Case cases[] = {
        {"click", SA_STYLE_BASE, {}, false, true, {0, 0}},
        {"press became a move", SA_STYLE_BASE, {{30, 20}, {45, 27}}, false, true, {25, 7}},
        {"icon that clears the selection",
         SA_STYLE_BASE | SA_STYLE_CLEAR_ON_CONTROL,
         {},
         false,
         false,
         {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SlateBench b;
        TestIcon* a = b.Add({10, 10, 50, 50}, c.styleA);
        TestIcon* other = b.Add({100, 10, 140, 50});
        b.Select({a, other});
        Drag(b.window, {20, 20}, c.path, kCtrl);
        EXPECT_EQ(a->IsSelected(), c.aSelected);
        EXPECT_EQ(other->IsSelected(), c.bSelected);
        EXPECT_EQ(a->GetBounds(), SaRect({10, 10, 50, 50}).Offset(c.movedBy));
        EXPECT_EQ(other->GetBounds(), SaRect({100, 10, 140, 50}).Offset(c.movedBy));
        // The move is carried out while the icon is still selected.
        EXPECT_EQ(a->selectedWhenPlaced, std::vector<bool>(c.path.empty() ? 0 : 1, true));
        // Once the button is up, a click and a drag must both leave the overlay empty and the
        // mouse capture given back.
        EXPECT_TRUE(b.window.Overlay().empty());
        EXPECT_FALSE(b.window.Captured());
    }
}

// A band whose width plus height is 10 still counts as a click on the empty slate and clears the
// selection, even with Shift: (300, 200) to (304, 206) gives 4 + 6. Ending at (306, 205) gives 6 +
// 5 = 11, a real band, and Shift then keeps what was selected.
TEST(SlatePointer, SmallBandActsAsClick) {
    struct Case {
        const char* name;
        uint32_t flags;
        SaPoint from, to;
        // `cSelected` is the expectation for the second icon, called `inside` below.
        bool aSelected, cSelected;
    };
    // The last two bands start at the same corner outside the second icon, which spans x 200 to
    // 240. Ending at x 250 encloses it, ending at x 230 cuts it, and only the enclosing band
    // selects it. Both drop the first icon, which lies outside them.
    const Case cases[] = {
        {"shift band of width + height 10 clears", kShift, {300, 200}, {304, 206}, false, false},
        {"shift band of 11 keeps the selection", kShift, {300, 200}, {306, 205}, true, false},
        {"plain band of 10 clears", 0, {300, 200}, {304, 206}, false, false},
        {"plain band selects what lies inside", 0, {190, 90}, {250, 150}, false, true},
        {"plain band cutting an icon selects nothing", 0, {190, 90}, {230, 150}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SlateBench b;
        TestIcon* a = b.Add({10, 10, 50, 50});
        TestIcon* inside = b.Add({200, 100, 240, 140});
        b.Select({a});
        b.window.Press(c.from, c.flags);
        b.window.Move(c.to, c.flags);
        // The band has to be read before the release, which clears the overlay. It runs from the
        // press point to the pointer.
        EXPECT_EQ(b.window.Overlay().Rects(), std::vector<SaRect>{SaRect::FromPoints(c.from, c.to)});
        b.window.Release(c.to, c.flags);
        EXPECT_EQ(a->IsSelected(), c.aSelected);
        EXPECT_EQ(inside->IsSelected(), c.cSelected);
        EXPECT_TRUE(b.window.Overlay().empty());
    }
}

// The selection is limited as one block, so the icons keep their distance from one another. Moving
// by -80 stops at -30, when the first icon reaches x 0. Moving down by 30000 stops at 19920, when
// the bottom of the second icon goes from 80 to 20000.
TEST(SlatePointer, KeepInsideStopsTheSelectionAtTheEdges) {
    struct Case {
        const char* name;
        SaPoint by;
        SaRect a, b;
    };
    const Case cases[] = {
        {"past the left edge", {-80, 0}, {0, 10, 40, 50}, {70, 40, 110, 80}},
        {"past the bottom limit", {0, 30000}, {30, 19930, 70, 19970}, {100, 19960, 140, 20000}},
        {"inside", {-10, 5}, {20, 15, 60, 55}, {90, 45, 130, 85}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SlateBench b;
        b.core.SetKeepInside(true);
        TestIcon* a = b.Add({30, 10, 70, 50});
        TestIcon* other = b.Add({100, 40, 140, 80});
        b.Select({a, other});
        // The last point is given relative to the press point, so the one-unit step before it does
        // not add to the offset.
        Drag(b.window, {50, 30}, {{51, 30}, SaPoint{50, 30} + c.by});
        EXPECT_EQ(a->GetBounds(), c.a);
        EXPECT_EQ(other->GetBounds(), c.b);
    }
}

// Tab follows the order in which the icons were added and wraps around: index 1 goes to 2, and 2
// goes to 0. With nothing selected, Tab selects nothing.
TEST(SlatePointer, TabCyclesTheSelection) {
    struct Case {
        const char* name;
        int selected;  // index, -1 none
        int expected;
    };
    const Case cases[] = {
        {"to the next", 1, 2}, {"from the last to the first", 2, 0}, {"empty stays empty", -1, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SlateBench b;
        std::vector<Icon*> icons = {b.Add({10, 10, 20, 20}), b.Add({30, 10, 40, 20}),
                                    b.Add({50, 10, 60, 20})};
        // An index of -1 must not reach the vector, because the cast to size_t would turn it into
        // a huge index.
        if (c.selected >= 0) b.Select({icons[size_t(c.selected)]});
        b.window.KeyPress(SA_VK_TAB);
        std::vector<Icon*> expected;
        if (c.expected >= 0) expected.push_back(icons[size_t(c.expected)]);
        EXPECT_EQ(b.Selected(), expected);
    }
}

// An arrow key moves the whole selection by 25 units with the grid on and by 1 with it off. The
// second icon must stay exactly 100 to the right of the first.
TEST(SlatePointer, ArrowKeysMoveTheSelectionTypedCharactersDoNot) {
    struct Case {
        const char* name;
        bool grid;
        uint32_t key;
        char16_t typed;
        SaPoint to;
    };
    // On Windows the virtual-key codes of left, up, right and down are 0x25 to 0x28, the same
    // numbers as the characters '%', '&', ''' and '('. The typed cases make sure that a character
    // message is not taken for an arrow key.
    const Case cases[] = {
        {"left by the grid", true, SA_VK_LEFT, 0, {75, 100}},
        {"up by the grid", true, SA_VK_UP, 0, {100, 75}},
        {"right by the grid", true, SA_VK_RIGHT, 0, {125, 100}},
        {"down by the grid", true, SA_VK_DOWN, 0, {100, 125}},
        {"right by one without a grid", false, SA_VK_RIGHT, 0, {101, 100}},
        {"'%' is no arrow", true, 0, u'%', {100, 100}},
        {"'&' is no arrow", true, 0, u'&', {100, 100}},
        {"''' is no arrow", true, 0, u'\'', {100, 100}},
        {"'(' is no arrow", true, 0, u'(', {100, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SlateBench b;
        if (!c.grid) b.core.EnableGrid(false);
        TestIcon* a = b.Add({100, 100, 140, 140});
        TestIcon* other = b.Add({200, 100, 240, 140});
        b.Select({a, other});
        // The flag is reset after the setup so that the check below reflects the key press alone.
        b.core.SetModified(false);
        if (c.key) b.window.KeyPress(c.key);
        if (c.typed) b.window.TypeChar(c.typed);
        EXPECT_EQ(a->GetBounds().TopLeft(), c.to);
        EXPECT_EQ(other->GetBounds().TopLeft(), (c.to + SaPoint{100, 0}));
        // One key press is one step to undo.
        EXPECT_EQ(b.core.IsModified(), c.key != 0);
        // A single Undo has to bring both icons back, so the key press must be recorded for the
        // selection and not icon by icon.
        if (c.key) {
            b.core.Undo();
            EXPECT_EQ(a->GetBounds().TopLeft(), (SaPoint{100, 100}));
            EXPECT_EQ(other->GetBounds().TopLeft(), (SaPoint{200, 100}));
        }
    }
}

// The corner handle keeps the icon's proportions of 100 by 50. Widening it by 50 gives 150 by 75,
// and heightening it by 50 gives 200 by 100. The right handle changes the width alone and ignores
// the vertical part of the drag. The last two cases grab the middle of the icon and move it, and a
// missing axis style drops that part of the offset.
TEST(SlatePointer, HandlesResizeAndStylesRestrictTheAxes) {
    struct Case {
        const char* name;
        uint32_t style;
        SaPoint grab;
        SaPoint by;
        SaRect expected;
        SaCursorSpec cursor;  // while dragging
    };
    const uint32_t base = SA_STYLE_BASE;
    const Case cases[] = {
        {"bottom-right handle by (50, 0): the height follows",
         base,
         {203, 153},
         {50, 0},
         {100, 100, 250, 175},
         {true, SA_IDC_SIZENWSE}},
        {"bottom-right handle by (0, 50): the width follows",
         base,
         {203, 153},
         {0, 50},
         {100, 100, 300, 200},
         {true, SA_IDC_SIZENWSE}},
        {"right handle is free", base, {203, 125}, {30, 40}, {100, 100, 230, 150}, {true, SA_IDC_SIZEWE}},
        {"without 0x100 only vertically",
         base & ~SA_STYLE_HORIZONTAL,
         {150, 125},
         {30, 20},
         {100, 120, 200, 170},
         {false, SA_CURSOR_MOVE}},
        {"without 0x200 only horizontally",
         base & ~SA_STYLE_VERTICAL,
         {150, 125},
         {30, 20},
         {130, 100, 230, 150},
         {false, SA_CURSOR_MOVE}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SlateBench b;
        TestIcon* icon = b.Add({100, 100, 200, 150}, c.style);
        b.Select({icon});
        // The handle cases press 3 units beyond the icon's edge, at x 203 for an icon that ends at
        // 200.
        b.window.Press(c.grab);
        b.window.Move(c.grab + SaPoint{1, 0});
        b.window.Move(c.grab + c.by);
        // The cursor is read while the button is still down, since it belongs to the drag and not
        // to the hover.
        EXPECT_EQ(b.window.Cursor(), c.cursor);
        b.window.Release(c.grab + c.by);
        EXPECT_EQ(icon->GetBounds(), c.expected);
        // The dragged handle is asked of the class and not of a core, so a value left over here
        // would outlive this bench.
        EXPECT_EQ(SaSlateCore::DraggedHandle(), 0);
        EXPECT_TRUE(b.window.Overlay().empty());
    }
}

// A dragged edge goes to the pointer itself, not by the distance moved: grabbing at x 202 and
// ending at x 50 gives a width of 50, not 48. Each side stops at 20. Dragging the left edge
// outwards to x -50 widens the slate to 250, and its origin stays at (0, 0).
TEST(SlatePointer, BorderDragNeverMakesTheSlateSmallerThanItsMinimum) {
    struct Case {
        const char* name;
        SaPoint grab, to;  // slate units
        int32_t hoverCursor;
        SaRect expected;
    };
    const Case cases[] = {
        {"right edge past the left one", {202, 50}, {-300, 50}, SA_IDC_SIZEWE, {0, 0, 20, 100}},
        {"bottom-right corner", {202, 102}, {50, 60}, SA_IDC_SIZENWSE, {0, 0, 50, 60}},
        {"top edge below the bottom", {100, -3}, {100, 500}, SA_IDC_SIZENS, {0, 0, 200, 20}},
        {"bottom-left corner outwards", {-3, 103}, {-50, 180}, SA_IDC_SIZENESW, {0, 0, 250, 180}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SlateBench b;
        b.core.SetSlateSize(200, 100, false);
        // The fake window takes device coordinates. Both points are converted before the drag,
        // while the slate still has its starting size.
        const SaPoint grab = b.core.ToDevice(c.grab), to = b.core.ToDevice(c.to);
        b.window.Move(grab);
        // The resize cursor must already show while hovering, before the press.
        EXPECT_EQ(b.window.Cursor(), (SaCursorSpec{true, c.hoverCursor}));
        b.window.Press(grab);
        b.window.Move(grab + SaPoint{0, 1});
        b.window.Move(to);
        EXPECT_EQ(b.window.Overlay().size(), 1u);
        b.window.Release(to);
        EXPECT_EQ(b.core.SlateRect(), c.expected);
        EXPECT_TRUE(b.window.Overlay().empty());
    }
}

// The drag from (20, 20) to (40, 30) shifts three icons by (20, 10), so their left edges go from
// 10, 60 and 110 to 30, 80 and 130. Undo and redo treat the three as one step.
TEST(SlatePointer, OneMoveIsOneStepToUndo) {
    SlateBench b;
    std::vector<TestIcon*> icons = {b.Add({10, 10, 50, 50}), b.Add({60, 10, 100, 50}),
                                    b.Add({110, 10, 150, 50})};
    b.Select({icons[0], icons[1], icons[2]});
    Drag(b.window, {20, 20}, {{25, 20}, {40, 30}});
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(icons[i]->GetBounds().TopLeft(), (SaPoint{10 + 50 * int32_t(i) + 20, 20}));
        // The drag has two moves but places an icon once, so the intermediate position is not
        // applied to it.
        EXPECT_EQ(icons[i]->selectedWhenPlaced.size(), 1u);
    }
    EXPECT_TRUE(b.core.IsModified());
    ASSERT_TRUE(b.core.CanUndo());
    b.core.Undo();
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(icons[i]->GetBounds().TopLeft(), (SaPoint{10 + 50 * int32_t(i), 10}));
    // The history is empty after one Undo, so adding and selecting the icons left no step of their
    // own.
    EXPECT_FALSE(b.core.CanUndo());
    b.core.Redo();
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(icons[i]->GetBounds().TopLeft(), (SaPoint{30 + 50 * int32_t(i), 20}));
}

// Two windows side by side: the source slate at (0, 0, 200, 200) and a
// target slate at (300, 0, 500, 200), scrolled by (10, 5).
TEST(SlateDragOut, EnterOverLeaveAcrossTwoWindowsAndDropOnlyWhenAccepted) {
    struct Case {
        const char* name;
        // Gets the drag state of the query and answers whether the target takes the icon.
        std::function<bool(int32_t)> targetAccepts;
        std::vector<SaPoint> screenPath;  // after the move that starts the drag
        const char* sourceLog;
        const char* targetLog;
        std::vector<int32_t> cursors;  // after each move of the path
    };
    auto always = [](int32_t) { return true; };
    // Accepts while the icon hovers, so the cursor is a cross, but refuses the query made on
    // release, which comes with the leave state. The target then logs no drop.
    auto notLeaving = [](int32_t state) { return state != DRAG_STATE_LEAVE; };
    auto never = [](int32_t) { return false; };
    // The first two points lie over the source window and the last two over the target.
    const std::vector<SaPoint> across = {{60, 50}, {70, 50}, {350, 60}, {360, 60}};
    const int32_t no = SA_IDC_NO, cross = SA_IDC_CROSS;
    const Case cases[] = {
        {"target accepts",
         always,
         across,
         "enter over leave",
         "enter over leave drop",
         {no, no, cross, cross}},
        {"target refuses the final query",
         notLeaving,
         across,
         "enter over leave",
         "enter over leave",
         {no, no, cross, cross}},
        {"target refuses", never, across, "enter over leave", "enter over leave", {no, no, no, no}},
        {"released between the windows",
         always,
         {{60, 50}, {70, 50}, {350, 60}, {360, 60}, {250, 60}},
         "enter over leave",
         "enter over leave",
         {no, no, cross, cross, no}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestModel::Register();
        FakeDesktop desktop;
        // The cores are declared before the windows that use them, so they are destroyed after
        // them.
        RecordingCore source, target;
        target.accept = c.targetAccepts;
        FakeWindow w1(&desktop, {0, 0, 200, 200}, &source);
        FakeWindow w2(&desktop, {300, 0, 500, 200}, &target);
        w2.SetScrollPosition({10, 5});
        auto* icon = new TestIcon(&source, {40, 40, 80, 80}, SA_STYLE_BASE | SA_STYLE_DRAG_OUT);
        source.AddIcon(icon, false);

        w1.Press({50, 50});
        w1.Move({55, 50});
        std::vector<int32_t> cursors;
        for (SaPoint screen : c.screenPath) {
            // The window that got the press keeps receiving the moves, even when the pointer is
            // over the other one. The screen point is therefore converted to the first window's
            // coordinates and may lie outside it.
            w1.Move(w1.FromScreen(screen));
            // The drag record has to exist for the whole path and is gone again after the release.
            ASSERT_NE(source.GetDragRecord(), nullptr);
            cursors.push_back(w1.Cursor().id);
        }
        w1.Release(w1.FromScreen(c.screenPath.back()));

        EXPECT_EQ(source.DragLog(), c.sourceLog);
        EXPECT_EQ(target.DragLog(), c.targetLog);
        EXPECT_EQ(cursors, c.cursors);
        // Enter and over arrive in the target's slate units.
        ASSERT_GE(target.points.size(), 2u);
        // Screen (350, 60) is (50, 60) in the target window, and the scroll position (10, 5) makes
        // it (60, 65). A refusing target gets these points too.
        EXPECT_EQ(target.points[0], (SaPoint{60, 65}));
        EXPECT_EQ(target.points[1], (SaPoint{70, 65}));
        EXPECT_EQ(source.GetDragRecord(), nullptr);
        // The source icon stays where it was, even when the target took the drop.
        EXPECT_EQ(icon->GetBounds(), (SaRect{40, 40, 80, 80}));
        EXPECT_FALSE(w1.Captured());
    }
}

}  // namespace
