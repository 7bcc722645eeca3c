// The custom grid dialog offscreen, typed into and spun through its widgets: the other edit
// follows at 4:3, a fifth digit is refused, acceptable sizes reach the shown layout at once, and
// the slate's "Custom Grid..." keeps the size on OK (also as the next default) and restores the
// grid on Cancel.
#include "nvr/viewer/layouts/qt/custom_grid_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFocusEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <functional>

#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "nvr/viewer/layouts/layout_slate_core.h"
#include "nvr/viewer/model/config/canvas_system.h"
#include "nvr/viewer/model/layouts/layout.h"
#include "nvr/viewer/model/layouts/layout_folder.h"
#include "nvr/viewer/model/testing/fresh_canvas_system.h"
#include "platform/testing/temp_dir.h"

namespace {

// Stands in for the user: it builds the real dialog but shows it without a modal loop and hands it
// to operate, which types and clicks and returns whether the size is to be kept. Both operate and
// core must be set before the slate asks for the dialog, since calling an empty std::function
// throws.
struct GridHost : LayoutSlateHost {
    std::function<bool(CCustomGridDlg&)> operate;
    LayoutSlateCore* core = nullptr;
    bool RunCustomGridDialog(int32_t& width, int32_t& height) override {
        CCustomGridDlg dialog(width, height, core, nullptr);
        dialog.show();
        // On a refusal the caller's width and height stay untouched; they are written back only
        // after operate returns true.
        if (!operate(dialog)) return false;
        width = dialog.Width();
        height = dialog.Height();
        return true;
    }
};

class CustomGridDialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(model_testing::NewCanvasSystem());
        auto* layout = new Layout;
        layout->SetName(u"Lobby");
        theCanvasSystem->GetPersonalLayouts()->AddItem(layout);
        // The host is constructed before the core that takes its address, so the pointer back can
        // only be filled in here.
        host_.core = &core_;
        ASSERT_TRUE(core_.ShowLayoutItem(layout, false));
        // The tests dereference the working layout unchecked; a fatal failure here keeps their
        // bodies from running.
        ASSERT_NE(core_.GetWorkingLayout(), nullptr);
    }
    void TearDown() override {
        core_.DiscardLayout();
        ClearCurrentLayout();
    }
    // Runs after TearDown has let go of the layout, but before the members are destroyed, so core_
    // still exists while the global system is released.
    ~CustomGridDialogTest() override { CanvasSystem::ReleaseGlobal(); }

    // Sends one key event per character, so the dialog reacts to each intermediate number: "800"
    // passes through 8 and 80.
    static void Type(QLineEdit* edit, const char* keys) {
        edit->clear();
        QTest::keyClicks(edit, QString::fromLatin1(keys));
    }
    // Delivers the focus loss directly, so the result doesn't depend on the offscreen window being
    // active.
    static void Leave(QLineEdit* edit) {
        QFocusEvent out(QEvent::FocusOut);
        QApplication::sendEvent(edit, &out);
    }
    // Reads the layout itself, so a size the dialog holds back leaves the previous one visible
    // here.
    TileSize Previewed() const { return core_.GetWorkingLayout()->GetCustomSize(); }

    platform::testing::TempDir dir_{"nvr-custom-grid"};
    nvr_ClientSettings settings_{(dir_.path() / "operatorconsole.ini").string(), {}};
    GridHost host_;
    LayoutSlateCore core_{&host_};
};

TEST_F(CustomGridDialogTest, TheOtherEditFollowsAndAcceptableSizesArePreviewed) {
    CCustomGridDlg dialog(640, 480, &core_, nullptr);
    dialog.show();
    EXPECT_EQ(dialog.WidthEdit()->text(), "640");
    EXPECT_EQ(dialog.HeightEdit()->text(), "480");
    EXPECT_TRUE(dialog.WidthEdit()->hasFocus() || !dialog.isActiveWindow());

    Type(dialog.WidthEdit(), "641");
    // The following edit is rounded down: 641 x 3 / 4 = 480.75 gives 480.
    EXPECT_EQ(dialog.HeightEdit()->text(), "480");
    EXPECT_EQ(Previewed(), (TileSize{641, 480}));
    // A fifth digit is refused.
    Type(dialog.WidthEdit(), "12345");
    EXPECT_EQ(dialog.WidthEdit()->text(), "1234");
    EXPECT_EQ(dialog.HeightEdit()->text(), "925");
    // Letters are refused too.
    Type(dialog.WidthEdit(), "1x");
    EXPECT_EQ(dialog.WidthEdit()->text(), "1");
    // Too narrow: shown, not previewed; leaving raises it to the least size.
    Type(dialog.WidthEdit(), "100");
    EXPECT_EQ(dialog.HeightEdit()->text(), "75");
    // Still the size from the four-digit entry: neither 1 nor 100 reached the layout.
    EXPECT_EQ(Previewed(), (TileSize{1234, 925}));
    Leave(dialog.WidthEdit());
    EXPECT_EQ(dialog.WidthEdit()->text(), "160");
    EXPECT_EQ(dialog.HeightEdit()->text(), "120");
    EXPECT_EQ(Previewed(), (TileSize{160, 120}));

    Type(dialog.HeightEdit(), "500");
    // 500 x 4 / 3 = 666.67, again rounded down.
    EXPECT_EQ(dialog.WidthEdit()->text(), "666");
    EXPECT_EQ(Previewed(), (TileSize{666, 500}));
    // Spinning the height past 1920 stops there, the width at 2560; the arrow keys spin too.
    Type(dialog.HeightEdit(), "1918");
    // Three steps up from 1918: 1919, 1920, then one that must change nothing.
    dialog.HeightArrow(true)->click();
    QTest::keyClick(dialog.HeightEdit(), Qt::Key_Up);
    dialog.HeightArrow(true)->click();
    EXPECT_EQ(dialog.HeightEdit()->text(), "1920");
    EXPECT_EQ(dialog.WidthEdit()->text(), "2560");
    EXPECT_EQ(Previewed(), (TileSize{2560, 1920}));
    dialog.WidthArrow(true)->click();
    EXPECT_EQ(dialog.WidthEdit()->text(), "2560");
    dialog.WidthArrow(false)->click();
    EXPECT_EQ(dialog.WidthEdit()->text(), "2559");
    // 2559 x 3 / 4 = 1919.25, so one step down in width also takes the height off its limit.
    EXPECT_EQ(dialog.HeightEdit()->text(), "1919");
}

TEST_F(CustomGridDialogTest, TheSlateKeepsTheSizeOnOkAndRestoresTheGridOnCancel) {
    Layout& working = *core_.GetWorkingLayout();
    const int32_t kind = working.GetSizeKind();
    // Copied by value, because working refers to the very layout that the dialog's previews
    // change.
    const TileSize before = working.GetCustomSize();
    host_.operate = [](CCustomGridDlg& dialog) {
        Type(dialog.WidthEdit(), "800");
        dialog.reject();
        return false;
    };
    core_.ChooseCustomGrid();
    EXPECT_EQ(working.GetSizeKind(), kind);
    EXPECT_EQ(working.GetCustomSize(), before);

    host_.operate = [](CCustomGridDlg& dialog) {
        Type(dialog.WidthEdit(), "800");
        dialog.OkButton()->click();
        // Takes the dialog's own result, so an OK click that failed to accept would count as a
        // cancel and fail the checks below.
        return dialog.result() == QDialog::Accepted;
    };
    core_.ChooseCustomGrid();
    EXPECT_EQ(working.GetSizeKind(), kLayoutGridCustom);
    EXPECT_EQ(working.GetCustomSize(), (TileSize{800, 600}));
    EXPECT_EQ(core_.GetGridSize(), (SaSize{800, 600}));
    EXPECT_EQ(settings_.CustomGridDefaultX.load(), 800);
    EXPECT_EQ(settings_.CustomGridDefaultY.load(), 600);
}

}  // namespace
