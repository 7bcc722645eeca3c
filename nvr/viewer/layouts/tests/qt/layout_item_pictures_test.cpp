// The stored items' pictures offscreen: the layout menu built as a QMenu gives each stored
// layout, folder and sequence the picture of its kind (the other commands none), and the trees of
// the save, organize and sequence dialogs show the same pictures on their items.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <functional>
#include <memory>
#include <string>

#include "nvr/viewer/foundation/slate/qt/sa_qt_support.h"
#include "nvr/viewer/foundation/slate/slate_menu.h"
#include "nvr/viewer/layouts/layout_slate_core.h"
#include "nvr/viewer/layouts/qt/layout_organize_dialog.h"
#include "nvr/viewer/layouts/qt/layout_panel.h"
#include "nvr/viewer/layouts/picker/camera_thumbnail.h"
#include "nvr/viewer/layouts/qt/layout_pictures.h"
#include "nvr/viewer/layouts/qt/layout_save_dialog.h"
#include "nvr/viewer/layouts/qt/layout_sequence_dialog.h"
#include "nvr/viewer/model/config/canvas_system.h"
#include "nvr/viewer/model/layouts/layout.h"
#include "nvr/viewer/model/layouts/layout_folder.h"
#include "nvr/viewer/model/layouts/layout_sequence.h"
#include "nvr/viewer/model/testing/fresh_canvas_system.h"
#include "nvr/viewer/model/testing/layout_items.h"
#include "platform-qt/image_table.h"

namespace {

using model_testing::AddNamed;

// Converting to one fixed format makes == between two results depend on the pixels, not on the
// format a pixmap happened to convert to.
QImage Pixels(const QPixmap& pixmap) {
    return pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
}

// The icon's pixels at the pictures' size; null for a null icon.
QImage Pixels(const QIcon& icon) {
    // A null icon gives a null QImage, and two null images compare equal, so the menu test can
    // state "no icon" as QImage().
    return icon.isNull() ? QImage() : Pixels(icon.pixmap(kLayoutItemPictureSide, kLayoutItemPictureSide));
}

// Goes through the same conversion as the icons, so an expected picture and a shown one can be
// compared directly.
QImage Picture(uint32_t id) {
    return Pixels(platform::qt::image(id));
}

// The action of `text` in the menu or its sub-menus; null when none.
QAction* FindAction(const QMenu& menu, const QString& text) {
    // The search is depth first in menu order and the first exact match wins. An entry's own text
    // is tested before its sub-menu is entered, so "Floor" gives the action that opens the folder,
    // while "Inner" is found by descending through it.
    for (QAction* a : menu.actions()) {
        if (a->text() == text) return a;
        if (a->menu() != nullptr)
            if (QAction* found = FindAction(*a->menu(), text)) return found;
    }
    return nullptr;
}

// Builds a small tree for the tests: the personal folder holds Lobby, Floor and Tour, and Floor
// holds Inner. That gives a layout, a folder and a sequence side by side, plus a layout one level
// down, so nested menus and tree nodes are covered too.
class LayoutItemPicturesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The lines below use theCanvasSystem, so a failure must stop here; a fatal failure in
        // SetUp also keeps the test body from running.
        ASSERT_TRUE(model_testing::NewCanvasSystem());
        RegisterLayoutPictures();
        personal_ = theCanvasSystem->GetPersonalLayouts();
        lobby_ = AddNamed<Layout>(*personal_, u"Lobby");
        floor_ = AddNamed<LayoutFolder>(*personal_, u"Floor");
        inner_ = AddNamed<Layout>(*floor_, u"Inner");
        tour_ = AddNamed<LayoutSequence>(*personal_, u"Tour");
        (void)tour_->InsertLayout(0, *lobby_, 10);
    }
    void TearDown() override {
        // The current layout is cleared while the canvas system still exists; the release comes
        // last.
        ClearCurrentLayout();
        CanvasSystem::ReleaseGlobal();
    }

    // Plain pointers to items reached through the canvas system. The fixture deletes none of them,
    // and they must not be used after ReleaseGlobal().
    LayoutFolder* personal_ = nullptr;
    Layout* lobby_ = nullptr;
    LayoutFolder* floor_ = nullptr;
    Layout* inner_ = nullptr;
    LayoutSequence* tour_ = nullptr;
};

TEST_F(LayoutItemPicturesTest, TheThreePicturesAreDrawnOnAClearGroundAndDiffer) {
    const QImage layout = Picture(kLayoutItemPicture), folder = Picture(kLayoutFolderPicture),
                 sequence = Picture(kLayoutSequencePicture);
    for (const QImage& p : {layout, folder, sequence}) {
        // The size must be settled first, because the corner (15, 15) exists only in an image of
        // at least 16 x 16.
        ASSERT_EQ(p.size(), QSize(16, 16));
        EXPECT_EQ(qAlpha(p.pixel(0, 0)), 0);
        EXPECT_EQ(qAlpha(p.pixel(15, 15)), 0);
    }
    // All three have the same size and format by now, so an inequality here means different
    // pixels.
    EXPECT_NE(layout, folder);
    EXPECT_NE(layout, sequence);
    EXPECT_NE(folder, sequence);
}

// A camera without a thumbnail picture shows the placeholder in the camera picker: a camera's
// outline in grey on a darker ground, the thumbnail's size.
TEST_F(LayoutItemPicturesTest, ThePickersPlaceholderThumbnailShowsACamera) {
    const QImage p = platform::qt::image(kThumbnailPlaceholderPicture, kThumbnailWidth, kThumbnailHeight).toImage();
    ASSERT_EQ(p.size(), QSize(kThumbnailWidth, kThumbnailHeight));
    int ink = 0;
    // The comparison yields 0 or 1, so ink counts the pixels whose grey value is above 120.
    for (int y = 0; y < p.height(); ++y)
        for (int x = 0; x < p.width(); ++x) ink += qGray(p.pixel(x, y)) > 120;
    EXPECT_GT(ink, 60);
    // The ground's limit of 80 lies well under the ink's 120, so a flat image of one grey cannot
    // pass both checks.
    EXPECT_LT(qGray(p.pixel(2, 2)), 80);
}

TEST_F(LayoutItemPicturesTest, TheLayoutMenuShowsEachStoredItemsPicture) {
    LayoutPanel panel;
    panel.resize(400, 300);
    panel.show();
    panel.NewLayout();
    SaMenu root(u"", nullptr, -1);
    panel.Core().BuildLayoutMenu(root);
    // Built without a parent, so the unique_ptr is what deletes the menu.
    const std::unique_ptr<QMenu> menu = SaBuildQMenu(root.GetPlatformMenu(), nullptr);
    struct Case {
        const char* text;
        uint32_t picture;  // 0: no icon
    };
    const Case cases[] = {
        {"Lobby", kLayoutItemPicture},
        {"Floor", kLayoutFolderPicture},
        {"Inner", kLayoutItemPicture},
        {"Tour", kLayoutSequencePicture},
        {"Save", 0},
        {"Organize...", 0},
        {"Layout Grids", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        QAction* action = FindAction(*menu, QString::fromUtf8(c.text));
        ASSERT_NE(action, nullptr);
        // For picture 0 the expected image is null, which an action matches when its icon is null;
        // an icon with any drawn pixmap fails.
        EXPECT_EQ(Pixels(action->icon()), c.picture ? Picture(c.picture) : QImage());
    }
    // The folder is a sub-menu holding its layout.
    QAction* floor = FindAction(*menu, QStringLiteral("Floor"));
    // The loop above has already asserted that Floor is found, so the pointer can be used without
    // another check.
    ASSERT_NE(floor->menu(), nullptr);
    // Searching from the sub-menu proves where Inner sits; the loop would have found it at any
    // depth.
    EXPECT_NE(FindAction(*floor->menu(), QStringLiteral("Inner")), nullptr);
}

TEST_F(LayoutItemPicturesTest, EveryLayoutTreeShowsEachItemsPicture) {
    LayoutDialogServices services;  // not an administrator: the personal folder
    OrganizeDialogServices organize;
    organize.model_layout = [this]() -> const LayoutBase* { return lobby_; };
    organize.displayed = []() -> const LayoutBase* { return nullptr; };
    // A layout outside the stored tree, for the save dialog to work on. It is declared before the
    // dialog that receives its address and so outlives it.
    Layout copy;
    copy.SetName(u"Untitled");
    CMN_SaveLayout save(nullptr, SaveLayoutMode::kSaveLayout, &copy, services, personal_);
    CMN_OrganizeLayouts organizer(nullptr, organize);
    MN_LayoutSequence sequence(nullptr, nullptr, services);
    struct Tree {
        const char* name;
        QDialog* dialog;
        // Wraps the dialog's own FindTreeItem, so one loop can check three different dialog
        // classes.
        std::function<QTreeWidgetItem*(const LayoutBase*)> find;
    };
    const Tree trees[] = {
        {"save", &save, [&](const LayoutBase* i) { return save.FindTreeItem(i); }},
        {"organize", &organizer, [&](const LayoutBase* i) { return organizer.FindTreeItem(i); }},
        {"sequence", &sequence, [&](const LayoutBase* i) { return sequence.FindTreeItem(i); }},
    };
    struct Item {
        const LayoutBase* item;
        uint32_t picture;
    };
    // The personal folder itself is in the list, so its own node is checked as well as those of
    // the items below it.
    const Item items[] = {{personal_, kLayoutFolderPicture},
                          {lobby_, kLayoutItemPicture},
                          {floor_, kLayoutFolderPicture},
                          {inner_, kLayoutItemPicture},
                          {tour_, kLayoutSequencePicture}};
    for (const Tree& d : trees) {
        d.dialog->show();
        for (const Item& i : items) {
            SCOPED_TRACE(std::string(d.name) + ": " +
                         QString::fromStdU16String(i.item->GetName()).toStdString());
            QTreeWidgetItem* node = d.find(i.item);
            // Fatal because the node is used on the next line; the trace names the dialog and the
            // item that failed.
            ASSERT_NE(node, nullptr);
            EXPECT_EQ(Pixels(node->icon(0)), Picture(i.picture));
        }
    }
}

}  // namespace
