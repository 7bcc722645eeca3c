// The UI services seam: the fallback without services, the recording form tests rely on, and
// its installation for a test's scope.
#include "platform/ui/command_router.h"
#include "platform/ui/recording_ui_services.h"
#include "platform/testing/scoped_ui_services.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

using namespace platform::ui;
using namespace std::chrono_literals;

namespace {

// Checks the services as logic reaches them, through ui_services(), while the test scripts and
// inspects the recording object directly. The installed pointer is global, so tests that install a
// local object by hand put nullptr back before it goes out of scope. Payload ownership is followed
// with this type, whose destructor raises a counter: the count shows whether a payload was freed
// by a refused post or by whoever took it. The last test covers CommandRouter by itself and needs
// no services.
struct Tracked {
    explicit Tracked(std::atomic<int>* f) : freed(f) {}
    ~Tracked() { ++*freed; }
    std::atomic<int>* freed;
};

// Every call makes a fresh payload that adds one to `freed` when destroyed. The counter must
// outlive the payload, which holds only its address.
platform::thread::Payload tracked(std::atomic<int>& freed) {
    return platform::thread::make_payload(std::make_unique<Tracked>(&freed));
}

// Makes a distinct handle from a number. It points to no real window and serves only to be
// compared, so it must not be dereferenced. Use a number other than 0, as a null target is
// refused.
WindowHandle window(uintptr_t n) { return reinterpret_cast<WindowHandle>(n); }

// Id 463 is read as it stands, 555 is overridden by the test, and id 1 is left out so that a
// missing string can be checked.
constexpr platform::resources::BuiltInString kTexts[] = {{463, "Built-in"}, {555, "Other"}};

}  // namespace

TEST(UiServices, WithoutServicesNothingIsShownAndPostsFreeTheirPayload) {
    set_ui_services(nullptr);
    std::atomic<int> freed{0};
    EXPECT_EQ(ui_services().message_box(u"text", u"", MB_YESNO), 0);
    EXPECT_EQ(ui_services().close_message_boxes(), 0);
    EXPECT_EQ(ui_services().load_string(463), u"");
    EXPECT_FALSE(ui_services().post_message(window(1), 1280, 1, 2, tracked(freed)));
    // The payload was moved into the call's argument, so it is gone by the time the call's
    // statement ends.
    EXPECT_EQ(freed, 1);
    WaitCursor cursor;  // nothing to show it on, nothing fails
}

TEST(UiServices, RecordingServicesAnswerBoxesFromTheScriptThenByStyle) {
    platform::resources::StringTable table(kTexts, "uires");
    RecordingUiServices ui(&table);
    set_ui_services(&ui);

    // Good for one box only. The queue is empty again afterwards, so the cases below reach the
    // choice by style.
    ui.answer_next(IDNO);
    EXPECT_EQ(ui_services().message_box(u"Delete?", u"Error", MB_YESNO | MB_ICONQUESTION, 7), IDNO);
    struct Case {
        uint32_t style;
        int answer;
    } cases[] = {{MB_OK, IDOK},         {MB_OKCANCEL, IDOK},   {MB_YESNO, IDYES},
                 {MB_YESNOCANCEL, IDYES}, {MB_ABORTRETRYIGNORE, IDABORT}, {MB_RETRYCANCEL | MB_ICONERROR, IDRETRY}};
    for (const Case& c : cases) EXPECT_EQ(ui_services().message_box(u"x", u"", c.style), c.answer) << c.style;
    // With no answers queued, the answerer now comes before the style. MB_YESNOCANCEL alone would
    // give IDYES, so IDCANCEL proves it was asked.
    ui.set_answerer([](const RecordingUiServices::Box& b) { return b.text == u"Save?" ? IDCANCEL : IDOK; });
    EXPECT_EQ(ui_services().message_box(u"Save?", u"", MB_YESNOCANCEL), IDCANCEL);

    const auto boxes = ui.boxes();
    // One scripted box, six cases and one for the answerer make 8, so index 7 is the answerer's.
    ASSERT_EQ(boxes.size(), 8u);
    EXPECT_EQ(boxes[0].text, u"Delete?");
    EXPECT_EQ(boxes[0].caption, u"Error");
    EXPECT_EQ(boxes[0].style, MB_YESNO | MB_ICONQUESTION);
    EXPECT_EQ(boxes[0].help_id, 7u);
    EXPECT_EQ(boxes[7].answer, IDCANCEL);

    {
        // Nested cursors each count: the depth reaches 2 and falls back to 0 as they are
        // destroyed, while the number of begins stays 2.
        WaitCursor outer;
        WaitCursor inner;
        EXPECT_EQ(ui.wait_cursor_depth(), 2);
    }
    EXPECT_EQ(ui.wait_cursor_depth(), 0);
    EXPECT_EQ(ui.wait_cursor_begins(), 2);

    ui.set_string(555, u"Scripted");
    EXPECT_EQ(ui_services().load_string(463), u"Built-in");
    EXPECT_EQ(ui_services().load_string(555), u"Scripted");
    EXPECT_EQ(ui_services().load_string(1), u"");
    set_ui_services(nullptr);
}

// A scoped installation brings back what was installed before it, nested or not, also when
// the scope is left early.
TEST(UiServices, ClosingTheOpenBoxesIsCountedAndGoesToTheTestsCloser) {
    RecordingUiServices ui;
    EXPECT_EQ(ui.close_message_boxes(), 0);  // no closer: nothing held open
    int held = 2;
    // Answers 2 the first time and 0 from then on, like boxes that are gone once closed. The
    // earlier call without a closer is counted too, which makes three requests.
    ui.set_closer([&held] { return std::exchange(held, 0); });
    EXPECT_EQ(ui.close_message_boxes(), 2);
    EXPECT_EQ(ui.close_message_boxes(), 0);
    EXPECT_EQ(ui.close_requests(), 3);
}

TEST(UiServices, AScopedInstallationBringsBackTheServicesBeforeIt) {
    set_ui_services(nullptr);
    RecordingUiServices outer, inner;
    const auto asked = [](std::u16string_view text) { return ui_services().message_box(text, u"", MB_OK); };
    {
        platform::testing::ScopedUiServices outer_installed(outer);
        EXPECT_EQ(asked(u"outer 1"), IDOK);
        // The lambda gives the inner installation a scope that a return can leave. Its destructor
        // must put `outer` back, or "outer 2" would be recorded by the wrong object.
        [&] {
            platform::testing::ScopedUiServices inner_installed(inner);
            EXPECT_EQ(asked(u"inner"), IDOK);
            return;  // as an assertion that fails leaves a test
        }();
        EXPECT_EQ(asked(u"outer 2"), IDOK);
    }
    EXPECT_EQ(asked(u"none"), 0);  // nothing installed again
    EXPECT_EQ(outer.box_texts(), (std::vector<std::u16string>{u"outer 1", u"outer 2"}));
    EXPECT_EQ(inner.box_texts(), (std::vector<std::u16string>{u"inner"}));
}

TEST(UiServices, PostsFromWorkersAreKeptInEachThreadsOrderAndAClosedWindowRefusesThem) {
    RecordingUiServices ui;
    set_ui_services(&ui);
    constexpr int kThreads = 3, kEach = 200;
    std::atomic<int> freed{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        // `t` is captured by value because the loop changes it while the workers run. Each post
        // carries its thread in wparam and its sequence number in lparam.
        workers.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                EXPECT_TRUE(ui_services().post_message(window(1), 5120, t, i, tracked(freed)));
        });
    }
    ASSERT_TRUE(ui.wait_for_posts(kThreads * kEach, 60s));
    for (auto& w : workers) w.join();
    auto posts = ui.take_posts();
    ASSERT_EQ(posts.size(), size_t(kThreads * kEach));
    // Holds the next number expected from each thread. Posts of different threads may interleave
    // freely, but each thread's own must read 0, 1, 2 up to 199.
    std::vector<uintptr_t> next(kThreads, 0);
    for (const auto& p : posts) {
        EXPECT_EQ(p.message, 5120u);
        EXPECT_EQ(p.lparam, next[p.wparam]++);
    }
    EXPECT_EQ(freed, 0);  // the taker owns them now
    // Destroys the 600 payloads. None was freed before, as taking the posts moved them out of the
    // recorder.
    posts.clear();
    EXPECT_EQ(freed, kThreads * kEach);

    ui.close_window(window(1));
    EXPECT_FALSE(ui_services().post_message(window(1), 5120, 0, 0, tracked(freed)));
    EXPECT_EQ(freed, kThreads * kEach + 1);
    // Closing one window leaves the others open. The refused post was not recorded, so just this
    // one is there to take.
    EXPECT_TRUE(ui_services().post_message(window(2), 5121, 0, 0));
    EXPECT_EQ(ui.take_posts().size(), 1u);
    set_ui_services(nullptr);
}

// Ids and ranges reach their handlers with the id; the first route that
// matches wins; a disabled or unknown command neither runs nor counts as run.
TEST(CommandRouter, RoutesIdsAndRangesThroughTheirStates) {
    CommandRouter router;
    std::vector<int32_t> ran;
    bool canPaste = false;
    router.add(57634, [&](int32_t id) { ran.push_back(id); });
    router.add(
        57637, [&](int32_t id) { ran.push_back(id); },
        [&](int32_t, CommandState& s) { s.Enable(canPaste); });
    // This handler records the negated id, which tells it apart from the single-id handlers. Id
    // 23005 thus leaves -23005 when the range wins and 23005 if the later route did.
    router.add_range(23001, 24000, [&](int32_t id) { ran.push_back(-id); },
                     [](int32_t id, CommandState& s) { s.SetCheck(id == 23002); });
    router.add(23005, [&](int32_t id) { ran.push_back(id); });  // shadowed by the range

    struct Case {
        int32_t id;
        bool runs, enabled, checked;
    };
    // The ids test both ends of the range: 24000 is still inside, 24001 is not. Id 57637 is routed
    // but disabled while canPaste is false, so it gives the same results as an unknown id.
    const Case cases[] = {
        {57634, true, true, false},  {57637, false, false, false}, {23001, true, true, false},
        {23002, true, true, true},   {24000, true, true, false},   {24001, false, false, false},
        {23005, true, true, false},  {0, false, false, false},
    };
    for (const Case& c : cases) {
        ran.clear();
        SCOPED_TRACE(c.id);
        EXPECT_EQ(router.execute(c.id), c.runs);
        EXPECT_EQ(ran.size(), c.runs ? 1u : 0u);
        const CommandState s = router.state(c.id);
        EXPECT_EQ(s.enabled, c.enabled);
        EXPECT_EQ(s.checked, c.checked);
    }
    EXPECT_EQ(router.execute(23005), true);
    EXPECT_EQ(ran.back(), -23005);
    // The updater captured canPaste by reference and is asked on each execute, so the command
    // becomes enabled without being added again.
    canPaste = true;
    EXPECT_TRUE(router.execute(57637));
    EXPECT_EQ(ran.back(), 57637);
}
