// Layouts, layout folders and sequences: tile sizes, differences, sequence
// edits and purges, ids kept unique, and the layout cache of a folder.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

#include "nvr/viewer/model/config/canvas_system.h"
#include "nvr/viewer/model/layouts/layout_folder.h"
#include "nvr/viewer/model/layouts/layout_sequence.h"
#include "nvr/viewer/model/testing/fresh_canvas_system.h"
#include "platform/testing/temp_dir.h"

namespace {

// Tests layouts, folders and sequences against a global CanvasSystem that is created anew for each
// test. Items are allocated with new and handed to a folder, which owns them from then on;
// sequences only refer to layouts and look them up in the live model. The tests compare and edit
// these objects, then write folders to cache files in a temporary directory and read them back.
// TearDown releases the model and clears the static id source, so neither reaches the next test.
class Layouts : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(model_testing::NewCanvasSystem()); }
    void TearDown() override {
        CanvasSystem::ReleaseGlobal();
        LayoutBase::SetIdSourceForTesting(nullptr);
    }
    // Looks the folder up on each call, because a test may replace the global model; a reference
    // kept across ReleaseGlobal would dangle.
    static LayoutFolder& Shared() { return *theCanvasSystem->GetSharedLayouts(); }
    static LayoutFolder& Personal() { return *theCanvasSystem->GetPersonalLayouts(); }
    // The folder owns the result, so the returned pointer is valid only until the folder deletes
    // the layout or goes away.
    static Layout* NewLayout(LayoutFolder& folder, const char16_t* name, int32_t kind = 1) {
        auto* layout = new Layout;
        layout->SetName(name);
        layout->SetSizeKind(kind);
        folder.AddItem(layout);
        return layout;
    }
    std::string File(const char* name) const { return (dir_.path() / name).string(); }

    platform::testing::TempDir dir_{"nvr-layouts"};
};

// Text that does not parse gives a default IoPointer instead of a failure, so a mistyped literal
// shows up only in later expectations.
IoPointer ParsedGuid(const char* text) { return IoPointer::Parse(text).value_or(IoPointer{}); }

TEST_F(Layouts, TileSizesAndDifferences) {
    struct Case {
        int32_t kind;
        TileSize size;
    } const cases[] = {{1, {32, 24}}, {2, {160, 120}}, {3, {320, 240}}, {4, {640, 480}},
                       {5, {800, 600}}, {6, {0, 0}},     {0, {0, 0}}};
    for (const Case& c : cases) {
        Layout layout;
        layout.SetSizeKind(c.kind);
        // Set for every kind, to show that only kind 5 reads it: kind 2 stays 160 x 120, and the
        // out-of-range kinds 0 and 6 still give 0 x 0.
        layout.SetCustomSize(800, 600);
        EXPECT_EQ(layout.GetTileSize(), c.size) << c.kind;
    }
    Layout a, b;
    const IoPointer cam = ParsedGuid("11111111-1111-4111-8111-111111111111");
    a.AddPlacement(new IoPointPosition(cam, 0, 0, 32, 24));
    // A separate object with the same camera and rectangle, so Differs has to compare placements
    // by value, not by pointer.
    b.AddPlacement(new IoPointPosition(cam, 0, 0, 32, 24));
    b.SetCustomSize(1, 1);
    EXPECT_FALSE(a.Differs(b)) << "custom sizes count only for size kind 5";
    EXPECT_TRUE(a.ContainsPoint(cam));
    b.SetSizeKind(2);
    EXPECT_TRUE(a.Differs(b));
    b.SetSizeKind(5);
    a.SetSizeKind(5);
    EXPECT_TRUE(a.Differs(b));
    // a never had a custom size set, so equality here also pins the default of a new layout at 640
    // x 480.
    b.SetCustomSize(640, 480);
    EXPECT_FALSE(a.Differs(b));
    b.GetPlacements()[0]->SetRect(1, 0, 32, 24);
    EXPECT_TRUE(a.Differs(b));
    b.RemovePlacement(b.GetPlacements()[0]);
    EXPECT_TRUE(a.Differs(b));
    EXPECT_FALSE(b.ContainsPoint(cam));
}

TEST_F(Layouts, SequenceEditsAndPurges) {
    Layout* one = NewLayout(Shared(), u"one");
    Layout* two = NewLayout(Personal(), u"two");
    Layout* three = NewLayout(Personal(), u"three");
    LayoutSequence sequence;
    EXPECT_FALSE(sequence.InsertLayout(0, *one, 5)) << "past the end: appended";
    EXPECT_FALSE(sequence.InsertLayout(1, *three, 7)) << "at the count: appended";
    // True means inserted before an existing entry; appending returns false but still adds. The
    // sequence is now one/5, two/6, three/7.
    EXPECT_TRUE(sequence.InsertLayout(1, *two, 6));
    // Index 3 equals the count and is refused. Index 2 below changes three from 7 to 8 seconds,
    // which is checked again after the purge.
    EXPECT_FALSE(sequence.SetDwell(3, 99));
    EXPECT_TRUE(sequence.SetDwell(2, 8));
    int32_t seconds = 0;
    std::u16string name;
    EXPECT_EQ(sequence.GetEntry(1, seconds, name), two);
    EXPECT_EQ(seconds, 6);
    EXPECT_EQ(name, u"two");
    EXPECT_TRUE(sequence.UsesSharedLayout());

    std::vector<LayoutDuration> missing;
    EXPECT_TRUE(sequence.PurgeMissing(missing)) << "nothing missing";
    EXPECT_TRUE(missing.empty());
    // The id must be read before DeleteItem, which leaves the pointer two dangling.
    const uint64_t twoId = two->GetId();
    Personal().DeleteItem(two);
    // Deleting a layout leaves its entry in the sequence with a null lookup; only PurgeMissing
    // removes it, and three then moves from index 2 to 1.
    EXPECT_EQ(sequence.GetEntry(1, seconds, name), nullptr);
    EXPECT_FALSE(sequence.PurgeMissing(missing));
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing[0].GetLayoutId(), twoId);
    ASSERT_EQ(sequence.GetEntryCount(), 2u);
    EXPECT_EQ(sequence.GetEntry(0, seconds, name), one);
    EXPECT_EQ(sequence.GetEntry(1, seconds, name), three);
    EXPECT_EQ(seconds, 8);
    Shared().DeleteItem(one);
    // The entry for one has not been purged yet, but a layout that no longer exists does not count
    // as shared.
    EXPECT_FALSE(sequence.UsesSharedLayout());
    LayoutSequence empty;
    // An empty sequence also returns false, so false alone does not prove that a layout was
    // missing.
    EXPECT_FALSE(empty.PurgeMissing(missing));
}

TEST_F(Layouts, IdsStayUniqueThroughCreationCloningAndLoading) {
    Layout* first = NewLayout(Personal(), u"first");
    // A source that repeats an id the tree holds, then 0, then a fresh one.
    std::vector<uint64_t> draws = {first->GetId(), 0, 42};
    size_t next = 0;
    // The first two draws must be rejected, one as taken and one as zero, so the third gives 42.
    // The lambda refers to locals and must be cleared before they go out of scope.
    LayoutBase::SetIdSourceForTesting([&] { return draws[next++ % draws.size()]; });
    Layout second;
    EXPECT_EQ(second.GetId(), 42u);
    LayoutBase::SetIdSourceForTesting(nullptr);

    auto* folder = new LayoutFolder;
    folder->AddItem(new Layout);
    folder->AddItem(new LayoutSequence);
    Personal().AddItem(folder);
    // The clone joins no folder, so the unique_ptr has to own it.
    std::unique_ptr<LayoutFolder> clone(static_cast<LayoutFolder*>(folder->Clone()));
    EXPECT_EQ(clone->GetFolderKind(), folder->GetFolderKind());
    ASSERT_EQ(clone->GetItems().size(), 2u);
    std::set<uint64_t> ids = {first->GetId(), folder->GetId(), clone->GetId()};
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(clone->GetItems()[i]->classId(), folder->GetItems()[i]->classId());
        ids.insert(clone->GetItems()[i]->GetId());
        ids.insert(folder->GetItems()[i]->GetId());
    }
    // Three ids plus two for each of the two child positions make seven. The set drops duplicates,
    // so a smaller size means the clone or a child reused an id.
    EXPECT_EQ(ids.size(), 7u);
    EXPECT_EQ(theCanvasSystem->FindLayoutById(folder->GetId()), folder);
    // The nested folder is returned, not the personal folder above it.
    EXPECT_EQ(theCanvasSystem->FindFolderOf(folder->GetItems()[1]), folder);
    EXPECT_EQ(theCanvasSystem->FindFirstLayout(), first);

    const std::string path = File("ulayout.cui");
    ASSERT_TRUE(Personal().SaveItems(path));
    LayoutFolder loaded;
    ASSERT_TRUE(loaded.LoadItems(path));
    ASSERT_EQ(loaded.GetItems().size(), 2u);
    // The originals are still in the model, so these ids are already taken; loading must keep them
    // all the same, since sequences find layouts by id.
    EXPECT_EQ(loaded.GetItems()[0]->GetId(), first->GetId()) << "ids read from a cache never change";
    EXPECT_EQ(loaded.GetItems()[1]->GetId(), folder->GetId());
}

TEST_F(Layouts, TheLayoutCacheRoundTripsNestedFoldersAndSequences) {
    Layout* shared = NewLayout(Shared(), u"lobby", 5);
    shared->SetCustomSize(800, 600);
    shared->AddPlacement(new IoPointPosition(ParsedGuid("11111111-1111-4111-8111-111111111111"), 1, 2, 3, 4));
    auto* sub = new LayoutFolder;
    sub->SetName(u"floor 2");
    Layout* inner = NewLayout(*sub, u"hall", 3);
    Personal().AddItem(sub);
    auto* sequence = new LayoutSequence;
    sequence->SetName(u"tour");
    sequence->InsertLayout(0, *shared, 12);
    // The tour refers to one shared layout and one inside a subfolder, so resolving it after
    // loading needs both folders and a nested search.
    sequence->InsertLayout(1, *inner, 4);
    Personal().AddItem(sequence);

    const std::string sharedPath = File("playout.cui"), personalPath = File("ulayout.cui");
    ASSERT_TRUE(Shared().SaveItems(sharedPath));
    ASSERT_TRUE(Personal().SaveItems(personalPath));
    const std::string text = platform::testing::read_text(personalPath);
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(text.rfind("ca95b523 0006 00000000 0002 \r\n/{ class LayoutFolder/ ", 0), 0u) << "the count is a plain number: " << text.substr(0, 40);

    // A fresh model reads both caches back; the sequence finds its layouts in either folder.
    CanvasSystem::ReleaseGlobal();
    // The constructor installs the object as theCanvasSystem, which Shared() and Personal() then
    // use. Pointers to the earlier items are dangling from here on.
    new CanvasSystem;
    ASSERT_TRUE(Shared().LoadItems(sharedPath));
    ASSERT_TRUE(Personal().LoadItems(personalPath));
    ASSERT_EQ(Shared().GetItems().size(), 1u);
    ASSERT_EQ(Personal().GetItems().size(), 2u);
    EXPECT_EQ(Personal().GetFolderKind(), LayoutFolder::kPersonal);
    auto* lobby = dynamic_cast<Layout*>(Shared().GetItems()[0]);
    ASSERT_TRUE(lobby);
    EXPECT_EQ(lobby->GetName(), u"lobby");
    EXPECT_EQ(lobby->GetTileSize(), (TileSize{800, 600}));
    EXPECT_EQ(lobby->GetExtraValue(), 16);
    ASSERT_EQ(lobby->GetPlacements().size(), 1u);
    EXPECT_EQ(lobby->GetPlacements()[0]->GetLeft(), 1);
    auto* floor = dynamic_cast<LayoutFolder*>(Personal().GetItems()[0]);
    ASSERT_TRUE(floor);
    ASSERT_EQ(floor->GetItems().size(), 1u);
    EXPECT_EQ(floor->GetItems()[0]->GetName(), u"hall");
    auto* tour = dynamic_cast<LayoutSequence*>(Personal().GetItems()[1]);
    ASSERT_TRUE(tour);
    int32_t seconds = 0;
    std::u16string name;
    // Compares pointers, so the entry must resolve to the newly loaded object and not merely to an
    // equal one.
    EXPECT_EQ(tour->GetEntry(0, seconds, name), lobby);
    EXPECT_EQ(seconds, 12);
    EXPECT_EQ(tour->GetEntry(1, seconds, name), floor->GetItems()[0]);
    EXPECT_TRUE(tour->UsesSharedLayout());

    // Failures: a newer version empties the folder; another magic or no file leaves it.
    std::string newer = text;
    // The first match is the version in the header, and the replacement has the same length, so
    // the rest of the text stays in place.
    newer.replace(newer.find(" 0006 "), 6, " 0007 ");
    std::ofstream(File("newer.cui"), std::ios::binary) << newer;
    std::string magic = text;
    magic[0] = 'd';
    std::ofstream(File("magic.cui"), std::ios::binary) << magic;
    // Cuts inside the second record, after the complete folder record, so one item can still be
    // read.
    std::ofstream(File("cut.cui"), std::ios::binary) << text.substr(0, text.find("class LayoutSequence"));
    struct Case {
        const char* file;
        size_t itemsLeft;
    } const cases[] = {{"missing.cui", 2}, {"magic.cui", 2}, {"newer.cui", 0}, {"cut.cui", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        LayoutFolder folder;
        // Each case starts with two items: 2 left means untouched, 0 emptied, and 1 that the old
        // items were replaced by the part that could be read.
        ASSERT_TRUE(folder.LoadItems(personalPath));
        EXPECT_FALSE(folder.LoadItems(File(c.file)));
        EXPECT_EQ(folder.GetItems().size(), c.itemsLeft);
    }
}

// A damaged cache whose later record refers back to an item already read must
// not hand that item to the folder twice (it was deleted twice).
TEST_F(Layouts, ACacheThatNamesAnItemTwiceFailsWithoutAFolderHoldingItTwice) {
    LayoutFolder folder;
    EXPECT_FALSE(folder.LoadItems(
        (std::filesystem::path(NVR_MODEL_TEST_DATA) / "layout_cache_owned_twice.cui").string()));
    // A set of pointers merges repeats, so equal sizes mean that no item is held twice; an empty
    // folder passes too.
    std::set<const LayoutBase*> distinct(folder.GetItems().begin(), folder.GetItems().end());
    EXPECT_EQ(distinct.size(), folder.GetItems().size());
}

}  // namespace
