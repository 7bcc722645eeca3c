// The undo and redo framework.
#include "nvr/viewer/foundation/observer/change_manager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nvr/viewer/foundation/objectstore/class_factory.h"
#include "nvr/viewer/foundation/objectstore/object_stream.h"
#include "nvr/viewer/foundation/tests/stream_test_util.h"

namespace {

// Drives a change manager through adding, grouping, undoing, redoing and streaming changes, and
// checks the order of calls, the descriptions and who deletes what. A logging change stands in for
// real edits: it appends every undo and redo to the fixture's log and adjusts this count as it is
// built and destroyed. The fixture builds a fresh manager for each test and drops it in TearDown,
// where the count must be back at zero. The last fixture test writes a manager with an open group
// and reads it back in binary and in text form.
int g_liveChanges = 0;

// A change that logs its undo and redo calls and answers a set result.
class LoggedChange : public Change {
  public:
    static constexpr uint16_t kClassId = 0x0b01;
    LoggedChange(std::string name, std::vector<std::string>* log, int32_t result = 0)
        : name_(std::move(name)), log_(log), result_(result) {
        ++g_liveChanges;
    }
    // Leaves name_ empty until read fills it. The log stays null and the result 0, so a change
    // that came from a stream logs nothing when undone.
    explicit LoggedChange(ObjInputStream& in) : Change(in) { ++g_liveChanges; }
    ~LoggedChange() override { --g_liveChanges; }
    uint16_t classId() const override { return kClassId; }
    // Base part first, then the name, and read must take them in the same order. The log pointer
    // and the result are not stored.
    void write(ObjOutputStream& out) override {
        Change::write(out);
        out.writeString(name_);
    }
    Pobject* read(ObjInputStream& in) override {
        Change::read(in);
        name_ = in.readString();
        return this;
    }
    int32_t undo() override { return record("undo "); }
    int32_t redo() override { return record("redo "); }
    // Widens byte by byte, which is right for the plain ASCII names used here.
    std::u16string description() override { return std::u16string(name_.begin(), name_.end()); }
    const std::string& name() const { return name_; }

  private:
    // Logs before answering, so a change that reports failure still counts as called.
    int32_t record(const char* what) {
        if (log_) log_->push_back(what + name_);
        return result_;
    }
    std::string name_;
    std::vector<std::string>* log_ = nullptr;
    int32_t result_ = 0;
};

class ChangeManagerTest : public ::testing::Test {
  protected:
    void TearDown() override {
        // The manager has to go first, since the changes on its stacks are still counted while it
        // lives.
        manager_.reset();
        EXPECT_EQ(g_liveChanges, 0) << "changes left behind";
    }
    // Returns a raw pointer whose ownership passes to the manager or group it is added to.
    LoggedChange* Make(std::string name, int32_t result = 0) {
        return new LoggedChange(std::move(name), &log_, result);
    }

    std::unique_ptr<ChangeManager> manager_ = std::make_unique<ChangeManager>();
    std::vector<std::string> log_;
};

TEST_F(ChangeManagerTest, FreshManagerHasNothingToDo) {
    EXPECT_EQ(ChangeManager::instance(), manager_.get());
    // An empty stack answers -1, which sets it apart from the 0 of a successful undo.
    EXPECT_EQ(manager_->undo(), -1);
    EXPECT_EQ(manager_->redo(), -1);
    EXPECT_FALSE(manager_->canUndo());
    EXPECT_FALSE(manager_->canRedo());
    EXPECT_EQ(manager_->undoDescription(), u"");
    manager_->endGroup();  // without an open group: nothing
    EXPECT_FALSE(manager_->canUndo());
}

TEST_F(ChangeManagerTest, GroupUndoesItsMembersInListOrder) {
    manager_->beginGroup();
    manager_->addChange(Make("A"));
    manager_->addChange(Make("B"));
    manager_->endGroup();
    EXPECT_EQ(manager_->undoDescription(), u"A/B");
    EXPECT_EQ(manager_->undo(), 0);
    // Members are undone first to last, not in reverse.
    EXPECT_EQ(log_, (std::vector<std::string>{"undo A", "undo B"}));
    EXPECT_FALSE(manager_->canUndo());
    EXPECT_TRUE(manager_->canRedo());
    EXPECT_EQ(manager_->redoDescription(), u"A/B");
    EXPECT_EQ(manager_->redo(), 0);
    // B comes last again, so redo runs in the same direction as undo.
    EXPECT_EQ(log_.back(), "redo B");
    EXPECT_TRUE(manager_->canUndo());
}

TEST_F(ChangeManagerTest, EmptyGroupsLeaveNoTrace) {
    manager_->addChange(Make("X"));
    manager_->addChange(Make("Y"));
    manager_->undo();  // Y waits on the redo stack
    manager_->beginGroup();
    manager_->endGroup();
    EXPECT_EQ(manager_->undoDescription(), u"X");
    EXPECT_FALSE(manager_->canRedo());  // emptied by beginGroup
    EXPECT_EQ(g_liveChanges, 1);        // and Y with it

    manager_->beginGroup();
    manager_->addChange(Make("A"));
    manager_->beginGroup();
    manager_->endGroup();  // the nested empty group leaves the outer one's list
    manager_->endGroup();
    // Both endGroup calls were needed: the inner one returns to the outer group, the outer one
    // leaves none open.
    EXPECT_EQ(manager_->openGroup(), nullptr);
    EXPECT_EQ(manager_->undoDescription(), u"A");
    manager_->undo();
    EXPECT_EQ(log_.back(), "undo A");
    EXPECT_EQ(manager_->undoDescription(), u"X");
}

TEST_F(ChangeManagerTest, GroupDescriptionsAndFailures) {
    struct Case {
        std::vector<std::pair<const char*, int32_t>> members;  // description ("" for a plain change), result
        const char16_t* description;
        int32_t undo;
        size_t calls;
    };
    // Equal neighbours share one name, so A, A, B gives A/B, while A, B, A keeps all three. In the
    // last case A's result of 1 does not stop the group, but B's -3 does: it becomes the group's
    // result and C is not called, leaving two log entries.
    const Case cases[] = {
        {{{"A", 0}, {"A", 0}, {"B", 0}}, u"A/B", 0, 3},
        {{{"A", 0}, {"B", 0}, {"A", 0}}, u"A/B/A", 0, 3},
        {{{"", 0}, {"", 0}}, u"change", 0, 2},
        {{}, u"", 0, 0},
        {{{"A", 1}, {"B", -3}, {"C", 0}}, u"A/B/C", -3, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(
            std::string(c.description, c.description + std::char_traits<char16_t>::length(c.description)));
        log_.clear();
        // Built anew for each case, so its members must be deleted with it or the count in
        // TearDown is off.
        ChangeGroup group;
        for (const auto& [name, result] : c.members) {
            if (*name) {
                group.members().Add(Make(name, result));
            } else {
                struct PlainChange : LoggedChange {
                    using LoggedChange::LoggedChange;
                    // Goes past the logging class to the base text, "change", which two such
                    // members show only once.
                    std::u16string description() override { return Change::description(); }
                };
                group.members().Add(new PlainChange("", &log_, result));
            }
        }
        EXPECT_EQ(group.description(), c.description);
        EXPECT_EQ(group.undo(), c.undo);
        EXPECT_EQ(log_.size(), c.calls);
    }
}

TEST_F(ChangeManagerTest, EntriesOwnTheirChanges) {
    manager_->addChange(Make("A"));
    manager_->addChange(Make("B"));
    manager_->undo();
    manager_->undo();
    // Undone changes stay alive, because the redo stack now owns them.
    EXPECT_EQ(g_liveChanges, 2);
    manager_->addChange(Make("C"));  // drops A and B from the redo stack
    EXPECT_EQ(g_liveChanges, 1);
    EXPECT_FALSE(manager_->canRedo());

    // An undo while a group is open, then a new change: the open group goes
    // back on the undo stack with it rather than being dropped.
    manager_->beginGroup();
    manager_->undo();
    manager_->addChange(Make("D"));
    manager_->endGroup();
    EXPECT_EQ(manager_->undoDescription(), u"D");
    EXPECT_FALSE(manager_->canRedo());
    manager_.reset();
    EXPECT_EQ(g_liveChanges, 0);
    EXPECT_NE(ChangeManager::instance(), nullptr);  // made anew on first use
    EXPECT_EQ(ChangeManager::instance(), ChangeManager::instance());
}

TEST_F(ChangeManagerTest, GroupsAndTheManagerThroughStreams) {
    static const PersistentClass readers[] = {
        {LoggedChange::kClassId, "LoggedChange", &ReadNew<LoggedChange>},
        {ChangeGroup::kClassId, "ChangeGroup", &ReadNew<ChangeGroup>},
        {ChangeManager::kClassId, "ChangeManager", &ReadNew<ChangeManager>},
    };
    ASSERT_TRUE(RegisterPersistentClasses(readers));
    for (bool text : {false, true}) {
        SCOPED_TRACE(text ? "text" : "binary");
        ChangeManager writer;  // the current manager while it is written
        writer.beginGroup();
        writer.addChange(Make("A"));
        writer.addChange(Make("B"));
        auto bytes = std::make_unique<MemoryOutputStream>(text);
        // Taken before the move below, since the stream then owns the buffer and the test still
        // needs to look into it.
        auto* raw = bytes.get();
        ObjOutputStream out(std::move(bytes), 3, 1);
        out << static_cast<Pobject*>(&writer);
        if (!text) {
            // The manager: the current one (itself, a reference), then the
            // open group in full: its enclosing group (none), its two members.
            EXPECT_EQ(raw->data().substr(10),
                      FromHex("01 0065 02 00000000 01 006a 00 0002 01 0b01 00 0141 01 0b01 00 0142"));
        }
        ObjInputStream in(MemoryReader(raw->data(), text), 3);
        std::unique_ptr<Pobject> read(in.readObject());
        auto* readManager = dynamic_cast<ChangeManager*>(read.get());
        ASSERT_NE(readManager, nullptr);
        // Reading a manager makes it the current one in place of the writer.
        EXPECT_EQ(ChangeManager::instance(), readManager);
        ChangeGroup* group = readManager->openGroup();
        ASSERT_NE(group, nullptr);
        // The names are all that a logged change stores, so this shows that both members came back
        // in order.
        EXPECT_EQ(group->description(), u"A/B");
        // No stack holds the open group once read: it is the reader's to delete.
        EXPECT_EQ(in.unownedObjects(), std::vector<Pobject*>{group});
        delete group;
        // Closed only now, because the bytes had to be written while the group was open.
        writer.endGroup();
    }
}

TEST(ChangeGroup, EndOfInputInsideTheMemberBlockRaisesTheUserException) {
    static const PersistentClass readers[] = {{ChangeGroup::kClassId, "ChangeGroup", &ReadNew<ChangeGroup>}};
    ASSERT_TRUE(RegisterPersistentClasses(readers));
    // In the binary form above, 0002 follows this same prefix for two members. Here the input
    // stops after 00 with the brace still open, and the read must throw rather than return a
    // half-filled group.
    ObjInputStream in(MemoryReader(IndexHeader(3, 1, true) + "01 006a 00 { 00 ", true), 3);
    EXPECT_THROW(in.readObject(), UserException);
}

}  // namespace
