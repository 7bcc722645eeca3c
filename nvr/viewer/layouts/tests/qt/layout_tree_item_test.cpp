// The layout dialogs' tree helpers offscreen: a tree filled from a folder shows every item under
// it by name, each node keeping its item; the item asked for becomes current with the folders
// above it opened (the top node when the tree does not show it), and selecting by item neither
// opens folders nor accepts an item the tree does not show.
#include "nvr/viewer/layouts/qt/layout_tree_item.h"

#include <gtest/gtest.h>

#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <initializer_list>
#include <string>

#include "nvr/viewer/model/config/canvas_system.h"
#include "nvr/viewer/model/layouts/layout.h"
#include "nvr/viewer/model/layouts/layout_folder.h"
#include "nvr/viewer/model/layouts/layout_sequence.h"
#include "nvr/viewer/model/testing/fresh_canvas_system.h"
#include "nvr/viewer/model/testing/layout_items.h"

namespace {

using model_testing::AddNamed;

// Personal: Lobby, Floor (Inner, Deep (Night)), Side (Spare).
class LayoutTreeItemTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(model_testing::NewCanvasSystem());
        personal_ = theCanvasSystem->GetPersonalLayouts();
        lobby_ = AddNamed<Layout>(*personal_, u"Lobby");
        floor_ = AddNamed<LayoutFolder>(*personal_, u"Floor");
        inner_ = AddNamed<Layout>(*floor_, u"Inner");
        deep_ = AddNamed<LayoutFolder>(*floor_, u"Deep");
        night_ = AddNamed<LayoutSequence>(*deep_, u"Night");
        side_ = AddNamed<LayoutFolder>(*personal_, u"Side");
        spare_ = AddNamed<Layout>(*side_, u"Spare");
    }
    void TearDown() override { CanvasSystem::ReleaseGlobal(); }

    bool Expanded(const LayoutBase* item) { return FindLayoutTreeNode(&tree_, item)->isExpanded(); }

    QTreeWidget tree_;
    LayoutFolder* personal_ = nullptr;
    Layout* lobby_ = nullptr;
    LayoutFolder* floor_ = nullptr;
    Layout* inner_ = nullptr;
    LayoutFolder* deep_ = nullptr;
    LayoutSequence* night_ = nullptr;
    LayoutFolder* side_ = nullptr;
    Layout* spare_ = nullptr;
};

TEST_F(LayoutTreeItemTest, EveryItemUnderTheRootHasANodeKeepingIt) {
    QTreeWidgetItem* top = FillLayoutTree(&tree_, personal_);
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(tree_.topLevelItemCount(), 1);
    EXPECT_EQ(LayoutItemOf(top), personal_);
    EXPECT_EQ(top->childCount(), 3);
    for (const LayoutBase* item :
         std::initializer_list<const LayoutBase*>{lobby_, floor_, inner_, deep_, night_, side_, spare_}) {
        QTreeWidgetItem* node = FindLayoutTreeNode(&tree_, item);
        ASSERT_NE(node, nullptr) << std::string(item->GetName().begin(), item->GetName().end());
        EXPECT_EQ(LayoutItemOf(node), item);
        EXPECT_EQ(node->text(0).toStdU16String(), item->GetName());
    }
    EXPECT_EQ(LayoutItemOf(FindLayoutTreeNode(&tree_, night_)->parent()), deep_);
    EXPECT_EQ(FindLayoutTreeNode(&tree_, nullptr), nullptr);

    // Filled again from a sub-folder: only what is under it.
    top = FillLayoutTree(&tree_, floor_);
    EXPECT_EQ(tree_.topLevelItemCount(), 1);
    EXPECT_EQ(LayoutItemOf(top), floor_);
    EXPECT_EQ(FindLayoutTreeNode(&tree_, lobby_), nullptr);
    EXPECT_NE(FindLayoutTreeNode(&tree_, night_), nullptr);

    // No root: an empty tree.
    EXPECT_EQ(FillLayoutTree(&tree_, nullptr, lobby_), nullptr);
    EXPECT_EQ(tree_.topLevelItemCount(), 0);
}

TEST_F(LayoutTreeItemTest, TheItemAskedForIsCurrentWithTheFoldersAboveItOpened) {
    const struct {
        const char* what;
        const LayoutBase* select;
        const LayoutBase* current;  // null: the top node
    } cases[] = {
        {"none", nullptr, nullptr},
        {"a top-level layout", lobby_, lobby_},
        {"a sequence two folders down", night_, night_},
        {"a layout in another tree", AddNamed<Layout>(*theCanvasSystem->GetSharedLayouts(), u"Away"),
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTreeWidgetItem* top = FillLayoutTree(&tree_, personal_, c.select);
        ASSERT_NE(top, nullptr);
        EXPECT_EQ(tree_.currentItem(), c.current ? FindLayoutTreeNode(&tree_, c.current) : top);
        EXPECT_TRUE(top->isExpanded());
        EXPECT_EQ(Expanded(floor_), c.select == night_);
        EXPECT_EQ(Expanded(deep_), c.select == night_);
        EXPECT_FALSE(Expanded(side_));
    }
}

TEST_F(LayoutTreeItemTest, SelectingByItemOpensNoFolderAndRefusesAnItemNotShown) {
    FillLayoutTree(&tree_, personal_);
    ASSERT_TRUE(SelectLayoutTreeNode(&tree_, spare_));
    EXPECT_EQ(tree_.currentItem(), FindLayoutTreeNode(&tree_, spare_));
    EXPECT_FALSE(Expanded(side_));
    auto* away = AddNamed<Layout>(*theCanvasSystem->GetSharedLayouts(), u"Away");
    EXPECT_FALSE(SelectLayoutTreeNode(&tree_, away));
    EXPECT_FALSE(SelectLayoutTreeNode(&tree_, nullptr));
    EXPECT_EQ(tree_.currentItem(), FindLayoutTreeNode(&tree_, spare_));
}

}  // namespace
