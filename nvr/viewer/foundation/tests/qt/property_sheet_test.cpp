// The property sheet driven with QTest on the offscreen platform: pages
// before and after the window exists, the moments each page is asked,
// modal and modeless sheets, the keyboard, the tab bar's height and the
// wizard's default button.
#include "nvr/viewer/foundation/toolkit/qt/property_sheet.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "nvr/viewer/foundation/toolkit/qt/property_page.h"

namespace {

using Log = std::vector<std::string>;

// A page with one line edit bound to `value`; it writes its calls into the log.
class TestPage final : public NVR_PropertyPage {
  public:
    TestPage(const char* name, Log* log) : name_(name), log_(log) {
        SetCaption(QString::fromLatin1(name));
        auto* layout = new QVBoxLayout(this);
        edit = new QLineEdit(this);
        layout->addWidget(edit);
    }
    // The base call runs before `initText` is written, so the text set here is what the control
    // ends up with. `value` stays as it was, and the two differ until a saving exchange copies the
    // control back.
    bool OnInitDialog() override {
        Write("init");
        NVR_PropertyPage::OnInitDialog();
        if (!initText.isEmpty()) edit->setText(initText);
        return true;
    }
    bool OnSetActive() override {
        Write("set");
        return NVR_PropertyPage::OnSetActive();
    }
    bool OnKillActive() override {
        Write("kill");
        return NVR_PropertyPage::OnKillActive();
    }
    // The call is logged before the answer is worked out, so a refused apply still shows in the
    // log. With `applies` false the base class is not reached.
    bool OnApply() override {
        Write("apply");
        return applies && NVR_PropertyPage::OnApply();
    }
    void OnReset() override { Write("reset"); }

    QLineEdit* edit;
    QString value = "member";
    QString initText;     // what OnInitDialog puts into the control after loading
    bool valid = true;    // whether the control's text passes validation
    bool applies = true;  // whether OnApply accepts

  protected:
    // Loading copies `value` into the control and succeeds. Saving with `valid` false returns
    // before `value` is touched, so the member keeps the last text that was accepted.
    bool DoDataExchange(bool save) override {
        if (!save) {
            edit->setText(value);
            return true;
        }
        if (!valid) return false;
        value = edit->text();
        return true;
    }

  private:
    // Entries read like "A:kill". The tests compare whole logs, so an extra, missing or reordered
    // call fails them.
    void Write(const char* what) { log_->push_back(name_ + ":" + what); }
    std::string name_;
    Log* log_;
};

struct ThreePages {
    // Declared before the pages because they hold its address: members are destroyed in reverse
    // order, so the log outlives its writers.
    Log log;
    TestPage a{"A", &log}, b{"B", &log}, c{"C", &log};
    // Adds the pages in the order that gives A index 0, B index 1 and C index 2, which the tests
    // rely on. The pages stay members of this struct, so it has to outlive a sheet that uses them.
    void AddTo(NVR_PropertySheet& sheet) {
        for (TestPage* p : {&a, &b, &c}) sheet.AddPage(p);
    }
};

// Runs the sheet modal; `whileOpen` runs inside its loop and must end it.
int RunModal(NVR_PropertySheet& sheet, const std::function<void()>& whileOpen) {
    // The zero timer is queued before DoModal starts its loop and so fires inside it. Capturing by
    // reference is fine because this frame waits in DoModal meanwhile.
    QTimer::singleShot(0, &sheet, [&] {
        whileOpen();
        // An ASSERT that fails in `whileOpen` returns from that lambda only and may leave the
        // sheet open. Cancelling here turns what would be an endless modal loop into a reported
        // failure.
        if (sheet.isVisible()) {
            ADD_FAILURE() << "the sheet is still open";
            sheet.Button(NVR_ID_CANCEL)->click();
        }
    });
    return sheet.DoModal();
}

}  // namespace

TEST(PropertySheet, PagesBeforeTheWindowExistComeFromThePageList) {
    ThreePages pages;
    TestPage foreign("X", &pages.log);
    NVR_PropertySheet sheet("Settings");
    pages.AddTo(sheet);
    EXPECT_EQ(sheet.GetPageCount(), 3);
    EXPECT_EQ(sheet.GetPageIndex(&pages.c), 2);
    EXPECT_EQ(sheet.GetPageIndex(&foreign), -1);
    EXPECT_TRUE(sheet.SetActivePage(&pages.b));
    EXPECT_EQ(sheet.GetActivePage(), &pages.b);
    // Choosing a page before the window exists only records the choice; no page is initialised or
    // activated yet.
    EXPECT_TRUE(pages.log.empty());

    ASSERT_TRUE(sheet.Create());
    EXPECT_EQ(sheet.Tabs()->count(), 3);
    EXPECT_EQ(sheet.Tabs()->currentWidget(), &pages.b);
    // Creation starts directly on the page chosen earlier, so A, though first in the list, is not
    // asked at all.
    EXPECT_EQ(pages.log, (Log{"B:init", "B:set"}));
    // Removing A shifts B from index 1 to 0. The active page must follow the page itself and not
    // the old number, which would now mean C.
    sheet.RemovePage(0);
    EXPECT_EQ(sheet.GetPageCount(), 2);
    EXPECT_EQ(sheet.GetActivePage(), &pages.b);
    EXPECT_EQ(pages.a.Sheet(), nullptr);
}

TEST(PropertySheet, FirstActivationKeepsTheControlsLaterOnesShowTheMembers) {
    ThreePages pages;
    pages.a.initText = "typed in init";
    NVR_PropertySheet sheet("Settings");
    pages.AddTo(sheet);
    ASSERT_TRUE(sheet.Create());
    // The member still holds "member" here, so a reload on first activation would have wiped the
    // text set during initialisation.
    EXPECT_EQ(pages.a.edit->text(), "typed in init");

    ASSERT_TRUE(sheet.SetActivePage(1));
    EXPECT_EQ(pages.a.value, "typed in init");  // kill-active saved the control
    // Changed while A is not the active page, so only a fresh load on its next activation can
    // bring this text into the control.
    pages.a.value = "changed meanwhile";
    ASSERT_TRUE(sheet.SetActivePage(0));
    EXPECT_EQ(pages.a.edit->text(), "changed meanwhile");
    // A's second activation adds "A:set" without another "A:init": a page is initialised once, on
    // its first showing.
    EXPECT_EQ(pages.log, (Log{"A:init", "A:set", "A:kill", "B:init", "B:set", "B:kill", "A:set"}));
}

TEST(PropertySheet, APageThatRefusesKillActiveKeepsItsTab) {
    ThreePages pages;
    NVR_PropertySheet sheet("Settings");
    pages.AddTo(sheet);
    ASSERT_TRUE(sheet.Create());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    // Makes the saving exchange fail, which is what lets the page refuse to be left.
    pages.a.valid = false;
    pages.log.clear();

    QTabBar* tabs = sheet.GetTabControl();
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
    EXPECT_EQ(tabs->currentIndex(), 0);
    EXPECT_FALSE(sheet.SetActivePage(2));
    EXPECT_EQ(sheet.GetActiveIndex(), 0);
    EXPECT_EQ(sheet.Tabs()->currentWidget(), &pages.a);
    // One refusal for the click and one for SetActivePage. There is no "B:init" or "C:init", so
    // the target page is not touched before the current one has agreed.
    EXPECT_EQ(pages.log, (Log{"A:kill", "A:kill"}));
}

TEST(PropertySheet, OkAsksTheCurrentPageThenAppliesEveryPageShown) {
    ThreePages pages;
    NVR_PropertySheet sheet("Settings");
    pages.AddTo(sheet);
    pages.b.applies = false;
    const int result = RunModal(sheet, [&] {
        ASSERT_TRUE(sheet.SetActivePage(1));
        // Drops the entries from showing A and B, so that the comparison below sees only what the
        // click on OK causes.
        pages.log.clear();
        QTest::mouseClick(sheet.Button(NVR_ID_OK), Qt::LeftButton);
        // B answered "invalid": the sheet stays open on it.
        EXPECT_TRUE(sheet.isVisible());
        EXPECT_EQ(sheet.GetActivePage(), &pages.b);
        // The current page is asked to save first, then the pages shown so far apply in page
        // order, A before B, although B is in front.
        EXPECT_EQ(pages.log, (Log{"B:kill", "A:apply", "B:apply"}));

        pages.b.applies = true;
        pages.log.clear();
        QTest::mouseClick(sheet.Button(NVR_ID_OK), Qt::LeftButton);
        EXPECT_EQ(pages.log, (Log{"B:kill", "A:apply", "B:apply"}));  // C was never shown
    });
    EXPECT_EQ(result, NVR_ID_OK);
    // The modal run takes the window down again but leaves the page list in place.
    EXPECT_FALSE(sheet.IsWindow());
    EXPECT_EQ(sheet.GetPageCount(), 3);
}

TEST(PropertySheet, DoModalAnswersTheButtonThatEndedIt) {
    struct Case {
        int button;
        Log log;  // after the click
    };
    // OK validates and applies, while Cancel only resets and does not ask for validation. Just A
    // appears in both logs because B and C were not shown.
    for (const Case& c : {Case{NVR_ID_OK, {"A:kill", "A:apply"}}, Case{NVR_ID_CANCEL, {"A:reset"}}}) {
        ThreePages pages;
        NVR_PropertySheet sheet("Settings");
        pages.AddTo(sheet);
        const int result = RunModal(sheet, [&] {
            EXPECT_TRUE(sheet.Button(NVR_ID_OK)->isVisible());
            EXPECT_TRUE(sheet.Button(NVR_ID_CANCEL)->isVisible());
            EXPECT_TRUE(sheet.Button(NVR_ID_APPLY_NOW)->isVisible());
            pages.log.clear();
            QTest::mouseClick(sheet.Button(c.button), Qt::LeftButton);
        });
        EXPECT_EQ(result, c.button);
        EXPECT_EQ(pages.log, c.log) << "button " << c.button;
    }
}

TEST(PropertySheet, AModelessSheetHidesItsButtonsAndEndsWhereOkBegan) {
    struct Case {
        const char* what;
        uint32_t style;
    };
    for (const Case& c :
         {Case{"child", NVR_WS_CHILD | NVR_WS_VISIBLE}, Case{"own window", NVR_SHEET_DEFAULT_STYLE}}) {
        SCOPED_TRACE(c.what);
        ThreePages pages;
        QWidget parent;
        QFont big = parent.font();
        // Makes the parent's font differ from the default, so that the font comparison at the end
        // can tell inheriting from not inheriting.
        big.setPointSize(big.pointSize() + 7);
        parent.setFont(big);
        parent.resize(640, 480);
        parent.show();
        NVR_PropertySheet sheet("Settings");
        pages.AddTo(sheet);
        ASSERT_TRUE(sheet.Create(&parent, c.style));
        for (int id : {NVR_ID_OK, NVR_ID_CANCEL, NVR_ID_APPLY_NOW, NVR_ID_HELP_BUTTON}) {
            // isHidden tells whether the button itself is hidden; isVisible would also be false
            // merely because a parent is not shown.
            EXPECT_TRUE(sheet.Button(id)->isHidden()) << id;
            EXPECT_FALSE(sheet.Button(id)->isEnabled()) << id;
        }
        const QRect ok = sheet.Button(NVR_ID_OK)->geometry();
        EXPECT_GT(ok.top(), sheet.Tabs()->geometry().bottom());
        // The hidden OK button still has its place in the layout, and the sheet is cut off at that
        // button's top edge.
        EXPECT_EQ(sheet.height(), ok.top());
        EXPECT_GE(sheet.Tabs()->geometry().bottom(), ok.top() - 12);  // the tabs reach down to it
        EXPECT_EQ(sheet.isWindow(), c.style == NVR_SHEET_DEFAULT_STYLE);
        // Only the child case is compared, since by default a Qt widget that is a window of its
        // own does not inherit its parent's font.
        if (c.style != NVR_SHEET_DEFAULT_STYLE) {
            EXPECT_EQ(sheet.Tabs()->font(), big);
        }
    }
}

namespace {

// A modeless sheet on the heap that lets itself go when its window has gone.
class SelfDeletingSheet final : public NVR_PropertySheet {
  public:
    using NVR_PropertySheet::NVR_PropertySheet;
    int destroyedCalls = 0;

  protected:
    // Uses deleteLater because this runs inside one of the sheet's own calls, which must return
    // before the object goes.
    void PostNcDestroy() override {
        ++destroyedCalls;
        deleteLater();
    }
};

}  // namespace

TEST(PropertySheet, ClosingAModelessSheetDestroysIt) {
    ThreePages pages;
    QPointer<SelfDeletingSheet> sheet = new SelfDeletingSheet("Settings");
    pages.AddTo(*sheet);
    ASSERT_TRUE(sheet->Create());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    EXPECT_TRUE(sheet->close());
    // The window is gone but the object is not: its deletion is only queued, so the sheet can
    // still be questioned below.
    ASSERT_FALSE(sheet.isNull());
    EXPECT_FALSE(sheet->IsWindow());
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(sheet->GetModalResult(), NVR_ID_CANCEL);
    EXPECT_EQ(sheet->destroyedCalls, 1);
    // No event loop runs here, so the queued deletion is delivered by naming its event type.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(sheet.isNull());
    EXPECT_EQ(pages.a.Sheet(), nullptr);  // the pages were only lent
    // A page still parented to the sheet would have been deleted with it, although it is a member
    // of `pages` on the stack.
    EXPECT_EQ(pages.a.parentWidget(), nullptr);
}

TEST(PropertySheet, CtrlTabAndCtrlPageKeysMoveBetweenPages) {
    ThreePages pages;
    NVR_PropertySheet sheet("Settings");
    pages.AddTo(sheet);
    ASSERT_TRUE(sheet.Create());
    sheet.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
    struct Step {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int page;  // active afterwards
    };
    // Traced from page 0: forward to 1, forward to 2, forward again wraps to 0, back wraps to 2,
    // back to 1. Shift with Tab arrives as Key_Backtab, hence that key in the last step.
    const Step steps[] = {
        {Qt::Key_Tab, Qt::ControlModifier, 1},
        {Qt::Key_PageDown, Qt::ControlModifier, 2},
        {Qt::Key_PageDown, Qt::ControlModifier, 0},
        {Qt::Key_PageUp, Qt::ControlModifier, 2},
        {Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, 1},
    };
    for (const Step& s : steps) {
        QLineEdit* edit = static_cast<TestPage*>(sheet.GetActivePage())->edit;
        // The keys go to the focused line edit, so the sheet has to pick them up from a child
        // control.
        edit->setFocus();
        QTest::keyClick(edit, s.key, s.modifiers);
        EXPECT_EQ(sheet.GetActiveIndex(), s.page) << "key " << s.key;
        EXPECT_EQ(sheet.GetTabControl()->currentIndex(), s.page);
    }
}

TEST(PropertySheet, TheTabBarIsAtMost32DialogUnitsHigh) {
    ThreePages pages;
    NVR_PropertySheet sheet("Settings");
    pages.AddTo(sheet);
    ASSERT_TRUE(sheet.Create());
    QTabBar* tabs = sheet.GetTabControl();
    QPixmap tall(8, 400);
    tall.fill(Qt::red);
    tabs->setIconSize(tall.size());
    tabs->setTabIcon(0, QIcon(tall));
    sheet.adjustSize();
    const QFontMetrics metrics(tabs->font());
    // Adding 4 before dividing by 8 rounds to the nearest pixel: a font height of 16 gives (512 +
    // 4) / 8 = 64.
    const int limit = (32 * metrics.height() + 4) / 8;  // 32 dialog units: 4 lines of the tab font
    // Shows that the 400 pixel icon really asks for more than the limit; otherwise the next check
    // could pass without any capping.
    EXPECT_GT(tabs->sizeHint().height(), limit);
    EXPECT_LE(tabs->height(), limit);
    EXPECT_GT(tabs->height(), 0);
}

TEST(PropertySheet, AWizardDefaultsToTheFirstUsableOfNextFinishBackAndCancel) {
    struct Case {
        int requested;
        std::set<int> usable;
        int expected;
    };
    // A usable requested button wins, even Back over Next. Otherwise the order is Next, Finish,
    // Back, Cancel, and with nothing usable the requested one comes back unchanged.
    const Case cases[] = {
        {NVR_ID_WIZNEXT, {NVR_ID_WIZNEXT, NVR_ID_WIZBACK, NVR_ID_CANCEL}, NVR_ID_WIZNEXT},
        {NVR_ID_WIZNEXT, {NVR_ID_WIZFINISH, NVR_ID_WIZBACK, NVR_ID_CANCEL}, NVR_ID_WIZFINISH},
        {NVR_ID_WIZNEXT, {NVR_ID_WIZBACK, NVR_ID_CANCEL}, NVR_ID_WIZBACK},
        {NVR_ID_WIZFINISH, {NVR_ID_CANCEL}, NVR_ID_CANCEL},
        {NVR_ID_WIZFINISH, {NVR_ID_WIZNEXT, NVR_ID_WIZBACK}, NVR_ID_WIZNEXT},
        {NVR_ID_WIZBACK, {NVR_ID_WIZBACK, NVR_ID_WIZNEXT}, NVR_ID_WIZBACK},
        {NVR_ID_WIZNEXT, {}, NVR_ID_WIZNEXT},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NVR_WizardDefaultButton(c.requested, [&](int id) { return c.usable.count(id) > 0; }),
                  c.expected)
            << "requested " << c.requested;
    }

    // On a wizard sheet: Next disabled and Finish hidden leave Back.
    ThreePages pages;
    NVR_PropertySheet wizard("Wizard");
    wizard.SetWizardMode();
    pages.AddTo(wizard);
    ASSERT_TRUE(wizard.Create());
    EXPECT_EQ(wizard.DefaultButton(), NVR_ID_WIZNEXT);
    wizard.SetWizardButtons(NVR_PSWIZB_BACK);
    EXPECT_EQ(wizard.DefaultButton(), NVR_ID_WIZBACK);
    // Next is still not offered, so Finish now comes ahead of Back.
    wizard.SetWizardButtons(NVR_PSWIZB_BACK | NVR_PSWIZB_FINISH);
    EXPECT_EQ(wizard.DefaultButton(), NVR_ID_WIZFINISH);
}

TEST(PropertySheet, AHandedInTabBarCarriesThePagesAndComesTooLateOnceTheWindowExists) {
    ThreePages pages;
    NVR_PropertySheet sheet("Settings");
    pages.AddTo(sheet);
    QPointer<QTabBar> own = sheet.GetTabControl();
    // Created without a parent; once accepted it belongs to the tab widget, as the parent check
    // below shows, so it is not deleted here.
    auto* bar = new QTabBar;
    EXPECT_FALSE(sheet.SetTabBar(nullptr));
    ASSERT_TRUE(sheet.SetTabBar(bar));
    EXPECT_TRUE(own.isNull()) << "the sheet's own bar is gone";
    EXPECT_EQ(sheet.GetTabControl(), bar);
    EXPECT_EQ(bar->parentWidget(), sheet.Tabs());

    ASSERT_TRUE(sheet.Create());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    ASSERT_EQ(bar->count(), 3);
    EXPECT_EQ(bar->tabText(2), "C");
    EXPECT_LE(bar->height(), (32 * QFontMetrics(bar->font()).height() + 4) / 8);
    pages.log.clear();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(1).center());
    EXPECT_EQ(sheet.GetActivePage(), &pages.b);
    // The click has to go through the same kill, init and set steps as with the sheet's own bar.
    EXPECT_EQ(pages.log, (Log{"A:kill", "B:init", "B:set"}));

    // Lives on the stack, so a refused bar must stay with the caller.
    QTabBar late;
    EXPECT_FALSE(sheet.SetTabBar(&late));
    EXPECT_EQ(sheet.GetTabControl(), bar);
}
