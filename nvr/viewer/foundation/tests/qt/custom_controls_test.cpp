// The custom controls on the offscreen platform: the icon buttons' pictures
// (regions and colours, never glyph pixels), the hold button's notices, the
// repeat button on injected timers, the font helper, the cursor holder and
// the save-file dialog's refusals.
#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QImage>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "nvr/viewer/foundation/toolkit/qt/hold_button.h"
#include "nvr/viewer/foundation/toolkit/qt/icon_button.h"
#include "nvr/viewer/foundation/toolkit/qt/nvr_cursor.h"
#include "nvr/viewer/foundation/toolkit/qt/nvr_file_dialog.h"
#include "nvr/viewer/foundation/toolkit/qt/nvr_font.h"
#include "nvr/viewer/foundation/toolkit/qt/nvr_icon_button.h"
#include "nvr/viewer/foundation/toolkit/qt/repeat_bitmap_button.h"
#include "nvr/viewer/foundation/slate/window_services.h"
#include "platform-qt/image_table.h"
#include "platform-qt/posted_message.h"
#include "platform/testing/scoped_env.h"
#include "platform/testing/scoped_ui_services.h"
#include "platform/testing/temp_dir.h"
#include "platform/ui/recording_ui_services.h"
#include "platform/testing/tools.h"

namespace fs = std::filesystem;

namespace {

QPixmap Solid(QColor colour, int w = 16, int h = 16) {
    QPixmap p(w, h);
    p.fill(colour);
    return p;
}

QImage Picture(QWidget& w) {
    // A format without alpha, so that the pixels compare equal to the opaque colours of the tests.
    return w.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Pixels of `r` (clipped to the picture) that have `colour`.
int Count(const QImage& picture, QRect r, QColor colour) {
    // A rectangle wholly outside the picture becomes empty, its right and bottom edges fall before
    // its left and top ones, and the loops do not run.
    r = r.intersected(picture.rect());
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) n += picture.pixelColor(x, y) == colour;
    return n;
}

// The one-pixel ring of `r`'s outline.
int CountRing(const QImage& picture, QRect r, QColor colour) {
    // The count over the whole rectangle less the count over its inside, so matching pixels in the
    // interior cancel out. For a solid 40 x 40 square that is 1600 - 1444 = 156, which is also
    // what RingSize gives.
    return Count(picture, r, colour) - Count(picture, r.adjusted(1, 1, -1, -1), colour);
}

int RingSize(QRect r) {
    // The four corners belong to two sides each and are taken off once: 2 * 40 + 2 * 40 - 4 = 156.
    return 2 * r.width() + 2 * r.height() - 4;
}

// A shown, active top-level window for controls that need the focus.
struct ActiveWindow {
    ActiveWindow() {
        window.resize(200, 120);
        window.show();
        window.activateWindow();
        // A widget has the keyboard focus only in the active window, so the wait has to end before
        // a test calls setFocus.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }
    QWidget window;
};

constexpr uint32_t kOn = 9101, kOff = 9102, kOnPressed = 9103, kOffPressed = 9104;
const QColor kOnColour(200, 0, 0), kOffColour(0, 150, 0), kOnPressedColour(0, 0, 220),
    kOffPressedColour(220, 200, 0);

void RegisterIcons() {
    // This picture is 32 x 32 and the others 16 x 16. The tests ask for 16 x 16 icons and count
    // 256 pixels, so the larger one has to be scaled down.
    platform::qt::register_image(kOn, Solid(kOnColour, 32, 32));
    platform::qt::register_image(kOff, Solid(kOffColour));
    platform::qt::register_image(kOnPressed, Solid(kOnPressedColour));
    platform::qt::register_image(kOffPressed, Solid(kOffPressedColour));
}

}  // namespace

TEST(IconButton, ShowsTheIconOfItsStateCentred) {
    RegisterIcons();
    struct Case {
        bool on, pressedLook, down;
        QColor shown;
    };
    // `on` chooses between the on and off icons. Either the pressed look or being down is enough
    // to choose the pressed variant.
    const Case cases[] = {
        {false, false, false, kOffColour},       {true, false, false, kOnColour},
        {false, false, true, kOffPressedColour}, {true, false, true, kOnPressedColour},
        {false, true, false, kOffPressedColour}, {true, true, false, kOnPressedColour},
    };
    for (const Case& c : cases) {
        CIconButton button;
        // An odd size, so that centring has to round: 25 / 2 gives 12 and 15 / 2 gives 7, the half
        // pixel being dropped.
        button.resize(41, 31);
        ASSERT_TRUE(button.SetIcons(kOn, kOff, kOnPressed, kOffPressed, 16, 16));
        button.SetOn(c.on);
        button.SetPressedLook(c.pressedLook);
        button.setDown(c.down);
        const QRect icon(12, 7, 16, 16);  // ((41 - 16) / 2, (31 - 16) / 2)
        EXPECT_EQ(button.IconRect(), icon);
        const QImage picture = Picture(button);
        EXPECT_EQ(Count(picture, icon, c.shown), 16 * 16) << c.on << c.pressedLook << c.down;
        // The same number over the whole picture as inside the icon's rectangle means that none of
        // the colour lies outside it.
        EXPECT_EQ(Count(picture, picture.rect(), c.shown), 16 * 16) << "nothing else in the icon's colour";
    }
    CIconButton missing;
    // One unregistered id is enough for a refusal, though the other three pictures exist.
    EXPECT_FALSE(missing.SetIcons(9199, kOff, kOnPressed, kOffPressed, 16, 16));
}

TEST(IconButton, FocusShowsAFocusRectangleInsideABlackFrame) {
    RegisterIcons();
    struct Case {
        int w, h, iconSize, inset;  // inset: min(min(w, h) / 4, 3)
    };
    // The smaller side decides: 40 / 4 = 10 is capped at 3, 10 / 4 gives 2 whichever way round the
    // button lies, and 13 / 4 gives 3 just at the cap.
    const Case cases[] = {{40, 40, 16, 3}, {60, 10, 4, 2}, {10, 60, 4, 2}, {13, 13, 3, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        ActiveWindow shown;
        CIconButton button(&shown.window);
        button.setGeometry(20, 20, c.w, c.h);
        ASSERT_TRUE(button.SetIcons(kOn, kOff, kOnPressed, kOffPressed, c.iconSize, c.iconSize));
        button.show();
        const QRect all(0, 0, c.w, c.h);
        const QRect focusRect = all.adjusted(c.inset, c.inset, -c.inset, -c.inset);
        // Both rings are counted without the focus first, so the black found later must come from
        // the focus drawing.
        EXPECT_EQ(CountRing(Picture(button), all, Qt::black), 0) << "no frame without the focus";
        EXPECT_EQ(CountRing(Picture(button), focusRect, Qt::black), 0);

        button.setFocus();
        ASSERT_TRUE(button.hasFocus());
        const QImage picture = Picture(button);
        // The solid frame has to be complete. For the dotted rectangle below half the ring, less
        // two pixels of slack, will do: in the 40 x 40 case it is 34 x 34 with a ring of 132, so
        // at least 64 black pixels.
        EXPECT_EQ(CountRing(picture, all, Qt::black), RingSize(all)) << "a whole black frame";
        // Dotted: every other pixel of the ring, corners included.
        EXPECT_GE(CountRing(picture, focusRect, Qt::black), RingSize(focusRect) / 2 - 2);
        // The neighbouring rings, one pixel outside and one inside the expected rectangle. Nearly
        // no black there pins the rectangle to its exact inset, where the lower bound above would
        // not notice a thicker line.
        for (const QRect& other : {all.adjusted(c.inset - 1, c.inset - 1, 1 - c.inset, 1 - c.inset),
                                   all.adjusted(c.inset + 1, c.inset + 1, -c.inset - 1, -c.inset - 1)}) {
            // With an inset of 1 the outer neighbour would be the black frame itself, which is
            // meant to be black.
            if (other == all) continue;
            EXPECT_LT(CountRing(picture, other, Qt::black), 4) << "the rectangle lies at the inset only";
        }
    }
}

namespace {

// Distinct colours for the roles the flat button draws with.
QPalette FramePalette() {
    // No two roles share a colour, so a single pixel of the frame tells which role it was drawn
    // with.
    QPalette p;
    p.setColor(QPalette::Button, QColor(190, 190, 190));
    p.setColor(QPalette::Light, QColor(255, 255, 250));
    p.setColor(QPalette::Midlight, QColor(225, 225, 220));
    p.setColor(QPalette::Dark, QColor(120, 120, 125));
    p.setColor(QPalette::Shadow, QColor(20, 20, 30));
    p.setColor(QPalette::ButtonText, QColor(0, 0, 0));
    return p;
}

// A flat button that leaves its background alone, as see-through buttons do.
class SeeThroughButton final : public nvr_IconButton {
  public:
    using nvr_IconButton::nvr_IconButton;
    void DrawBackground(QPainter&, const QRect&) override {}
};

}  // namespace

TEST(FlatIconButton, CentresImageAndCaptionAndMovesWhenPressed) {
    const QColor parentColour(255, 0, 255), imageColour(230, 30, 30);
    QWidget parent;
    parent.resize(200, 100);
    // Makes the parent paint its magenta, a colour none of the button's roles use, so that pixels
    // the button leaves alone can be recognised.
    parent.setAutoFillBackground(true);
    QPalette pp = parent.palette();
    pp.setColor(QPalette::Window, parentColour);
    parent.setPalette(pp);
    nvr_IconButton button(&parent);
    // Keeps the focus away, so that no focus drawing disturbs the pixel counts.
    button.setFocusPolicy(Qt::NoFocus);
    button.setPalette(FramePalette());
    button.setText("&Go there");
    button.SetImageList({Solid(imageColour)}, 0, 0);
    const QRect at(30, 20, 120, 34);
    button.setGeometry(at);
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));

    // The ampersand in the text marks the shortcut key and is not drawn as a character, so the
    // width is measured without it.
    const int textWidth = QFontMetrics(button.font()).horizontalAdvance("Go there");
    const QPalette bp = FramePalette();
    for (bool pressed : {false, true}) {
        SCOPED_TRACE(pressed ? "pressed" : "released");
        button.setDown(pressed);
        const QImage picture = Picture(parent);
        const int shift = pressed ? 1 : 0;
        // Image, 3-pixel gap and caption are centred as one block. With a caption 50 pixels wide
        // the image starts at 30 + (120 - 50 - 16 - 3) / 2 = 55 and at 20 + (34 - 16) / 2 = 29;
        // pressed, it moves to 56 and 30.
        const QRect image(at.left() + (at.width() - textWidth - 16 - 3) / 2 + shift,
                          at.top() + (at.height() - 16) / 2 + shift, 16, 16);
        EXPECT_EQ(Count(picture, image, imageColour), 16 * 16);
        EXPECT_EQ(Count(picture, picture.rect(), imageColour), 16 * 16);
        // The caption starts after the 3-pixel gap and ends within its width.
        const QRect inside = at.adjusted(2, 2, -2, -2);
        // Runs from the inner edge of the frame through the image to the end of the gap. Apart
        // from the 256 image pixels it must be plain face colour, which is why they are added in
        // the check.
        const QRect beforeText(inside.left(), inside.top(), image.right() + 3 - inside.left() + 1,
                               inside.height());
        // The caption's first column is image.right() + 4. One more column is left free after its
        // measured width, so that a glyph's edge may spill over by a pixel.
        const int afterLeft = image.right() + 4 + textWidth + 1;
        const QRect afterText(afterLeft, inside.top(), inside.right() - afterLeft + 1, inside.height());
        const QColor face = bp.color(QPalette::Button);
        EXPECT_EQ(Count(picture, beforeText, face) + 16 * 16, beforeText.width() * beforeText.height());
        EXPECT_EQ(Count(picture, afterText, face), afterText.width() * afterText.height());
        const QRect text(image.right() + 4, inside.top(), textWidth, inside.height());
        // Asks just that something other than the face is there; the shapes of the letters depend
        // on the font and are not checked.
        EXPECT_LT(Count(picture, text, face), text.width() * text.height()) << "the caption is drawn there";
        // The 3-D frame, swapped while pressed.
        const QPoint tl = at.topLeft(), br = at.bottomRight();
        // Two pixels at each of two corners stand for the two rings of the frame. The swap is not
        // a mirror image: pressed, the top left goes Shadow then Dark, while both rings at the
        // bottom right are Light.
        EXPECT_EQ(picture.pixelColor(tl), bp.color(pressed ? QPalette::Shadow : QPalette::Light));
        EXPECT_EQ(picture.pixelColor(tl + QPoint(1, 1)),
                  bp.color(pressed ? QPalette::Dark : QPalette::Midlight));
        EXPECT_EQ(picture.pixelColor(br), bp.color(pressed ? QPalette::Light : QPalette::Shadow));
        EXPECT_EQ(picture.pixelColor(br - QPoint(1, 1)),
                  bp.color(pressed ? QPalette::Light : QPalette::Dark));
    }
}

TEST(FlatIconButton, PaintsNothingBehindItself) {
    const QColor parentColour(255, 0, 255);
    QWidget parent;
    parent.resize(200, 100);
    parent.setAutoFillBackground(true);
    QPalette pp = parent.palette();
    pp.setColor(QPalette::Window, parentColour);
    parent.setPalette(pp);
    nvr_IconButton plain(&parent);
    SeeThroughButton clear(&parent);
    // Both buttons get the same settings through the base class, so the overridden background is
    // the one difference between them.
    for (nvr_IconButton* b : {static_cast<nvr_IconButton*>(&plain), static_cast<nvr_IconButton*>(&clear)}) {
        b->setPalette(FramePalette());
        b->setFocusPolicy(Qt::NoFocus);
    }
    plain.setGeometry(10, 10, 60, 30);
    clear.setGeometry(100, 10, 60, 30);
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    const QImage picture = Picture(parent);
    // Inside the two rings of the 3-D frame.
    const QRect plainInside = plain.geometry().adjusted(2, 2, -2, -2);
    const QRect clearInside = clear.geometry().adjusted(2, 2, -2, -2);
    // Each button is 60 x 30, less two pixels on every side: 56 x 26 = 1456.
    const int area = plainInside.width() * plainInside.height();
    EXPECT_EQ(Count(picture, plainInside, FramePalette().color(QPalette::Button)), area);
    EXPECT_EQ(Count(picture, clearInside, parentColour), area) << "the parent shows through";
    // Outside the buttons only the parent's colour.
    const int outside = Count(picture, picture.rect(), parentColour) - area;
    // The inside of the see-through button was subtracted above, which leaves 20000 - 3600 =
    // 16400. A magenta pixel in either frame, or a button painting beyond its bounds, would change
    // the number.
    EXPECT_EQ(outside, 200 * 100 - 2 * 60 * 30);
}

TEST(HoldButton, TellsPushedAndReleasedAsThePointerComesAndGoes) {
    enum Act { kPress, kMoveOut, kMoveIn, kReleaseIn, kReleaseOut };
    struct Case {
        const char* what;
        std::vector<Act> acts;
        std::vector<int> codes;
    };
    // Code 2 tells of a push and 3 of a release. Sliding off already sends the 3, so letting go
    // outside adds nothing; coming back sends a new 2, which needs its own 3. The codes therefore
    // always come in pairs.
    const Case cases[] = {
        {"click", {kPress, kReleaseIn}, {2, 3}},
        {"moves inside only", {kPress, kMoveIn, kMoveIn, kReleaseIn}, {2, 3}},
        {"slide off, release outside", {kPress, kMoveOut, kReleaseOut}, {2, 3}},
        {"slide off and back, release inside", {kPress, kMoveOut, kMoveIn, kReleaseIn}, {2, 3, 2, 3}},
        {"off, back, off, release outside", {kPress, kMoveOut, kMoveIn, kMoveOut, kReleaseOut}, {2, 3, 2, 3}},
    };
    for (const Case& c : cases) {
        QWidget parent;
        parent.resize(200, 100);
        nvr_HoldButton button(&parent);
        button.setGeometry(10, 10, 40, 30);
        parent.show();
        std::vector<int> codes;
        QObject::connect(&button, &nvr_HoldButton::Notify, [&](int code) { codes.push_back(code); });
        // Both points are relative to the button, which is 40 x 30: the first is its middle, the
        // second well outside it.
        const QPoint in(20, 15), out(150, 80);
        for (Act a : c.acts) {
            switch (a) {
                case kPress:
                    QTest::mousePress(&button, Qt::LeftButton, {}, in);
                    break;
                case kMoveOut:
                    QTest::mouseMove(&button, out);
                    break;
                case kMoveIn:
                    QTest::mouseMove(&button, in);
                    break;
                case kReleaseIn:
                    QTest::mouseRelease(&button, Qt::LeftButton, {}, in);
                    break;
                case kReleaseOut:
                    QTest::mouseRelease(&button, Qt::LeftButton, {}, out);
                    break;
            }
        }
        EXPECT_EQ(codes, c.codes) << c.what;
        EXPECT_FALSE(button.isDown()) << c.what;
    }
}

namespace {

// Timers on a virtual clock: AdvanceTo fires every expiry due by then, in
// time order, delivering the posted messages after each.
class FakeTimers final : public NvrButtonTimers {
  public:
    void Start(int id, int periodMs, std::function<void()> expired) override {
        // Starting an id that is already running replaces its timer, and the first expiry comes
        // one whole period from now.
        timers_[id] = Timer{periodMs, now + periodMs, std::move(expired)};
    }
    void Stop(int id) override { timers_.erase(id); }
    void AdvanceTo(int64_t t) {
        for (;;) {
            // Looks for the earliest expiry anew on each round, because a callback may have
            // started or stopped timers. When two are due together, the smaller id goes first, as
            // the map is ordered by id.
            auto next = std::min_element(timers_.begin(), timers_.end(), [](const auto& a, const auto& b) {
                return a.second.due < b.second.due;
            });
            if (next == timers_.end() || next->second.due > t) break;
            // The clock is set to the expiry's own time, not to `t`, before the callback runs, so
            // that commands are stamped with the moment they belong to.
            now = next->second.due;
            // The next expiry is set before the callback, which may stop or restart this timer and
            // so leave `next` invalid. Counting from the due time keeps the period free of drift.
            next->second.due += next->second.period;
            // A copy, because stopping the timer from within its own callback would destroy the
            // function while it is running.
            const std::function<void()> expired = next->second.expired;
            expired();
            // Commands are posted, not called directly. Delivering them here, before the clock
            // moves on, lets the owner note the time of this expiry.
            QCoreApplication::sendPostedEvents();
        }
        now = t;
    }
    // A stopped timer is erased, so an empty map means that nothing is left to fire.
    bool Running() const { return !timers_.empty(); }
    int64_t now = 0;

  private:
    struct Timer {
        int period;
        int64_t due;
        std::function<void()> expired;
    };
    std::map<int, Timer> timers_;
};

// The button's owner: writes down each command with the virtual time it arrived.
class CommandOwner final : public QWidget {
  public:
    explicit CommandOwner(const FakeTimers* clock) : clock_(clock) {}
    struct Command {
        int64_t at;
        platform::thread::Param id, from;
    };
    std::vector<Command> commands;

  protected:
    void customEvent(QEvent* event) override {
        // Gives null for custom events that are not posted messages, and those are passed over.
        if (auto* posted = platform::qt::PostedMessageEvent::from(event)) {
            const auto& m = posted->message();
            // The first parameter holds the control's id and the second the window handle of the
            // button that sent the command, as the repeat test below checks.
            if (m.message == NVR_WM_COMMAND) commands.push_back({clock_->now, m.wparam, m.lparam});
        }
    }

  private:
    const FakeTimers* clock_;
};

}  // namespace

TEST(RepeatButton, PostsAtThePressThenAtTheKeyboardDelayAndSpeed) {
    struct Case {
        std::optional<NvrKeyboardRepeat> keyboard;  // none: the default source
        int first, period;
    };
    // From the keyboard settings to milliseconds: delay 0 waits 250 and delay 3 waits 1000, while
    // speed 31 repeats every 28 and speed 0 every 400. With no source set, the button is expected
    // to wait 500 and then repeat every 28.
    const Case cases[] = {
        {NvrKeyboardRepeat{0, 31}, 250, 28}, {std::nullopt, 500, 28}, {NvrKeyboardRepeat{3, 0}, 1000, 400}};
    for (const Case& c : cases) {
        auto timers = std::make_shared<FakeTimers>();
        CommandOwner owner(timers.get());
        owner.resize(200, 100);
        CRepeatBitmapButton button(&owner);
        button.setGeometry(10, 10, 40, 30);
        button.SetDlgCtrlID(1234);
        button.SetTimers(timers);
        if (c.keyboard) button.SetKeyboardRepeatSource([k = *c.keyboard] { return k; });
        owner.show();

        QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(20, 15));
        // Delivers the command posted by the press while the clock still reads 0; otherwise it
        // would arrive with the first expiry and carry that time.
        QCoreApplication::sendPostedEvents();
        EXPECT_TRUE(button.isDown());
        timers->AdvanceTo(2000);
        std::vector<int64_t> expected{0};
        // After the command at 0 comes the first delay, then one command a period. For 250 and 28
        // the times are 0, 250, 278 and so on up to 1986; for 1000 and 400 they are 0, 1000, 1400
        // and 1800.
        for (int64_t t = c.first; t <= 2000; t += c.period) expected.push_back(t);
        std::vector<int64_t> times;
        for (const auto& command : owner.commands) {
            times.push_back(command.at);
            EXPECT_EQ(command.id, 1234u);
            EXPECT_EQ(command.from,
                      reinterpret_cast<platform::thread::Param>(platform::qt::window_handle(&button)));
        }
        EXPECT_EQ(times, expected) << "first " << c.first;

        QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(20, 15));
        // The release has to stop the timer at once, not at its next expiry.
        EXPECT_FALSE(timers->Running());
        EXPECT_FALSE(button.isDown());
    }
}

TEST(RepeatButton, StopsForGoodWhenThePointerLeaves) {
    auto timers = std::make_shared<FakeTimers>();
    CommandOwner owner(timers.get());
    owner.resize(200, 100);
    CRepeatBitmapButton button(&owner);
    button.setGeometry(10, 10, 40, 30);
    button.SetTimers(timers);
    button.SetKeyboardRepeatSource([] { return NvrKeyboardRepeat{0, 31}; });
    owner.show();

    QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(20, 15));
    timers->AdvanceTo(300);  // 0, 250, 278
    QTest::mouseMove(&button, QPoint(100, 15));
    timers->AdvanceTo(320);  // the expiry at 306 finds the pointer outside
    // The button is still held and the pointer is back over it, yet the repeat must not start
    // again: no command may be added up to 2000.
    QTest::mouseMove(&button, QPoint(20, 15));
    timers->AdvanceTo(2000);
    ASSERT_EQ(owner.commands.size(), 3u);
    EXPECT_EQ(owner.commands.back().at, 278);
    EXPECT_FALSE(timers->Running());
    EXPECT_FALSE(button.isDown());
    EXPECT_EQ(button.RepeatState(), 0);
    QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(20, 15));
    EXPECT_EQ(owner.commands.size(), 3u) << "the release sends nothing";
}

TEST(NvrFont, HeightIsPointsTimesDpiOver72) {
    QImage device(10, 10, QImage::Format_RGB32);
    // 3780 dots per metre times 0.0254 metres per inch is 96.01, which the device reports as 96.
    device.setDotsPerMeterY(3780);  // 96 DPI
    device.setDotsPerMeterX(3780);
    ASSERT_EQ(device.logicalDpiY(), 96);
    struct Case {
        int points, pixels;
    };
    // 8 points come to 8 * 96 / 72 = 10.67 and give 10, so the fraction is cut off and not
    // rounded. 9 and 12 points come out even, at 12 and 16.
    for (const Case& c : {Case{8, 10}, Case{9, 12}, Case{12, 16}}) {
        // The height is negative, as Windows font heights are when they mean the size of the
        // characters without the internal leading.
        EXPECT_EQ(CNvrFont::HeightFromPoints(c.points, 96), -c.pixels);
        const CNvrFont font(&device, "DejaVu Sans", c.points, 700, true);
        EXPECT_EQ(font.pixelSize(), c.pixels);
        // QFontInfo describes the font actually found, so this checks that the requested size
        // survives font matching.
        EXPECT_EQ(QFontInfo(font).pixelSize(), c.pixels) << c.points << " points";
        EXPECT_EQ(font.weight(), QFont::Bold);
        EXPECT_TRUE(font.italic());
    }
}

TEST(NvrFont, WindowsFacesAreSubstituted) {
    if (!QFontDatabase::families().contains("DejaVu Sans")) {
        // On the build machines a missing font is a failure, so the test cannot drop out there
        // unnoticed; elsewhere it is skipped.
        if (platform::testing::in_ci()) FAIL() << "DejaVu Sans is not installed";
        GTEST_SKIP() << "DejaVu Sans is not installed (Debian fonts-dejavu-core)";
    }
    for (const char* face : {"Tahoma", "Verdana", "MS Sans Serif"})
        EXPECT_EQ(QFontInfo(CNvrFont(nullptr, face, 9)).family(), "DejaVu Sans") << face;
    const QString japanese = QFontInfo(CNvrFont(nullptr, "MS UI Gothic", 9)).family();
    // The answer depends on whether a CJK font is installed, so either family is accepted.
    EXPECT_TRUE(japanese == "DejaVu Sans" || japanese.startsWith("Noto Sans CJK")) << japanese.toStdString();
}

TEST(NvrCursor, EveryCursorTheSlatesUseHasAShapeOrAnImage) {
    struct Case {
        int32_t id;
        Qt::CursorShape shape;
    };
    const Case system[] = {{SA_IDC_ARROW, Qt::ArrowCursor},        {SA_IDC_CROSS, Qt::CrossCursor},
                           {SA_IDC_SIZENWSE, Qt::SizeFDiagCursor}, {SA_IDC_SIZENESW, Qt::SizeBDiagCursor},
                           {SA_IDC_SIZEWE, Qt::SizeHorCursor},     {SA_IDC_SIZENS, Qt::SizeVerCursor},
                           {SA_IDC_NO, Qt::ForbiddenCursor}};
    QWidget window;
    for (const Case& c : system) {
        // The System wrapper marks the number as one of the system's cursors. The loop further
        // down passes plain numbers, which name the program's own images.
        const nvr_Cursor cursor(nvr_Cursor::System{c.id});
        ASSERT_TRUE(cursor.IsValid());
        cursor.Set(&window);
        EXPECT_EQ(window.cursor().shape(), c.shape) << c.id;
    }
    // The program's own, and the pan/tilt/zoom overlay's zone cursors 183..193.
    for (int32_t id : {SA_CURSOR_LEFT_EDGE, SA_CURSOR_RIGHT_EDGE, SA_CURSOR_MOVE, 183, 184, 185, 186, 187, 188, 189, 190,
                       191, 192, 193}) {
        nvr_Cursor cursor(id);
        cursor.Set(&window);
        // Qt reports this shape for a cursor made from a picture, so a fallback to a standard
        // shape would be noticed.
        EXPECT_EQ(window.cursor().shape(), Qt::BitmapCursor) << id;
        EXPECT_FALSE(window.cursor().pixmap().isNull()) << id;
        cursor.Destroy();
        EXPECT_FALSE(cursor.IsValid());
    }
}

TEST(SaveFileDialog, RefusesSystemFoldersWithMessage463AndStaysOpen) {
    platform::testing::TempDir tmp;
    ASSERT_TRUE(tmp.ok());
    const fs::path home = tmp.path() / "home";
    fs::create_directories(home);
    // The link lies in the temporary folder, so its path looks harmless until it is resolved.
    fs::create_directory_symlink("/etc", tmp.path() / "etclink");
    platform::testing::ScopedEnv homeVar("HOME", home.c_str());
    platform::testing::ScopedEnv viewer("HALVI_VIEWER_ROOT", (tmp.path() / "viewer").c_str());
    platform::testing::ScopedEnv daz("DAZ_ROOT", (tmp.path() / "daz").c_str());
    platform::ui::RecordingUiServices ui;
    // Message boxes go to the recorder while this object lives, so a refusal can be read back
    // without anyone having to close a box.
    platform::testing::ScopedUiServices installed(ui);

    struct Case {
        const char* what;
        fs::path path;
        bool refused;
    };
    // The parent of the root is the root itself, so the second path may hold more '..' steps than
    // the temporary folder is deep and still end in /etc. The last case shows that an ordinary
    // folder is accepted.
    const Case cases[] = {
        {"/usr", "/usr/a.jpg", true},
        {"'..' up into /etc", home / ".." / ".." / ".." / ".." / ".." / ".." / ".." / "etc" / "a.jpg", true},
        {"a symlink into /etc", tmp.path() / "etclink" / "a.jpg", true},
        {"the home folder", home / "a.jpg", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CNVRFileDialog dialog(false, "jpg", {}, NVR_OFN_OVERWRITEPROMPT,
                              "JPEG files (*.jpg)|*.jpg|All files|*||");
        dialog.show();
        dialog.selectFile(QString::fromStdString(c.path.string()));
        // The recorder is shared by the cases and keeps its boxes, so the refusal is checked as
        // one box more than before.
        const size_t before = ui.boxes().size();
        QPushButton* save = dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save);
        ASSERT_NE(save, nullptr);
        QTest::mouseClick(save, Qt::LeftButton);
        const auto boxes = ui.boxes();
        if (c.refused) {
            ASSERT_EQ(boxes.size(), before + 1);
            EXPECT_EQ(boxes.back().text, u"The image could not be saved.");
            EXPECT_EQ(boxes.back().style, platform::ui::MB_OK);
            // The dialog must remain open and unaccepted, so that the user can choose another
            // folder.
            EXPECT_TRUE(dialog.isVisible());
            EXPECT_NE(dialog.result(), QDialog::Accepted);
        } else {
            EXPECT_EQ(boxes.size(), before);
            EXPECT_FALSE(dialog.isVisible());
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
            // On success the chosen path comes back unchanged, and no box has been shown.
            EXPECT_EQ(dialog.selectedFiles().value(0).toStdString(), (home / "a.jpg").string());
        }
    }
    // The text is a list of name and pattern pairs closed by a double bar. A name that already
    // carries its pattern is kept as it is; otherwise the pattern is added in brackets, with
    // spaces in place of semicolons.
    EXPECT_EQ(CNVRFileDialog::NameFilters("JPEG files (*.jpg)|*.jpg|All files|*.a;*.b||"),
              (QStringList{"JPEG files (*.jpg)", "All files (*.a *.b)"}));
}

// The save dialogs of snapshots and exports start in the last folder a dialog of their kind saved
// into during the run, else the user's pictures (videos) folder, else the home folder.
TEST(SaveFileDialog, StartsInTheLastFolderOfItsKindElseTheUsersPicturesOrVideos) {
    platform::testing::TempDir tmp;
    const fs::path home = tmp.path() / "home";
    // Pictures exists and a videos folder does not, so the two kinds start from different
    // fallbacks: the standard folder and the home folder.
    fs::create_directories(home / "Pictures");
    fs::create_directories(home / "shots");
    platform::testing::ScopedEnv homeVar("HOME", home.c_str());
    // Points away from the real user's settings, where the desktop may name other folders for
    // pictures and videos.
    platform::testing::ScopedEnv config("XDG_CONFIG_HOME", (tmp.path() / "config").c_str());
    platform::ui::RecordingUiServices ui;
    platform::testing::ScopedUiServices installed(ui);
    // Builds a new dialog for every question, since the folder is chosen when the dialog is made.
    // It is never shown or accepted, so asking does not change what is remembered.
    const auto starts = [](NvrSaveFolder kind) {
        CNVRFileDialog dialog(false, "bmp", {}, NVR_OFN_OVERWRITEPROMPT, "Bitmap files (*.bmp)|*.bmp||", nullptr, kind);
        return dialog.directory().absolutePath().toStdString();
    };
    // This has to come before the save below, because the remembered folder lasts for the whole
    // run and would hide the standard one.
    EXPECT_EQ(starts(NvrSaveFolder::Pictures), (home / "Pictures").string());
    EXPECT_EQ(starts(NvrSaveFolder::Videos), home.string());  // no videos folder
    {
        CNVRFileDialog dialog(false, "bmp", {}, NVR_OFN_OVERWRITEPROMPT, "Bitmap files (*.bmp)|*.bmp||", nullptr,
                              NvrSaveFolder::Pictures);
        dialog.show();
        dialog.selectFile(QString::fromStdString((home / "shots" / "a.bmp").string()));
        QTest::mouseClick(dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save), Qt::LeftButton);
        // The folder is remembered through an accepted dialog, so the checks that follow mean
        // nothing unless this one went through.
        ASSERT_EQ(dialog.result(), QDialog::Accepted);
    }
    EXPECT_EQ(starts(NvrSaveFolder::Pictures), (home / "shots").string());
    // The two kinds are remembered apart: saving a picture in "shots" leaves the starting folder
    // for videos where it was.
    EXPECT_EQ(starts(NvrSaveFolder::Videos), home.string());
    // A remembered folder that is gone: the standard one again.
    fs::remove_all(home / "shots");
    // The remembered path is checked again when a dialog is made, so a folder deleted in the
    // meantime leads back to Pictures.
    EXPECT_EQ(starts(NvrSaveFolder::Pictures), (home / "Pictures").string());
}
