// Subjects and observers, placements, the drag record and the owning vector.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "nvr/viewer/foundation/objectstore/class_factory.h"
#include "nvr/viewer/foundation/objectstore/object_stream.h"
#include "nvr/viewer/foundation/observer/drag_data.h"
#include "nvr/viewer/foundation/observer/entity.h"
#include "nvr/viewer/foundation/observer/subject.h"
#include "nvr/viewer/foundation/tests/stream_test_util.h"
#include "nvr/viewer/foundation/toolkit/owned_ptr_vector.h"

namespace {

// Records every record it gets as "<name><kind>" in a shared log, and runs
// an action of the test's on its next update.
class Probe : public IObserver {
  public:
    // The log is held by reference and shared by a test's probes, so the order of its entries is
    // the order of delivery across observers.
    Probe(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}
    void update(UpdateData* data) override {
        // The kind goes in as a number: "C2" is probe C hearing a change, and "L1" further down is
        // probe L hearing a deletion.
        log_.push_back(name_ + std::to_string(data->kind()));
        senders_.push_back(data->subject());
        // The action is taken out before it is called, so it runs once even if it sets off another
        // update of this probe. Logging comes first, so a probe that detaches itself here still
        // leaves its entry.
        if (auto action = std::exchange(action_, nullptr)) action();
    }
    Subject* subject() override { return nullptr; }
    void onNextUpdate(std::function<void()> action) { action_ = std::move(action); }
    const std::vector<Subject*>& senders() const { return senders_; }

  private:
    std::string name_;
    std::vector<std::string>& log_;
    std::function<void()> action_;
    // Kept for comparing addresses. A sender may have been deleted by the time a test looks, so
    // these pointers must not be followed.
    std::vector<Subject*> senders_;
};

// Empties the log as well as joining it, so each expectation sees just the records that arrived
// since the previous call.
std::string Joined(std::vector<std::string>& log) {
    std::string s;
    for (const auto& e : log) s += (s.empty() ? "" : " ") + e;
    log.clear();
    return s;
}

// Each case runs on a fresh subject, changes the list of observers during or before the first
// notification, and then notifies again. The first string shows what the running walk makes of the
// change, the second what the list looks like afterwards.
TEST(Subject, DeliveryWhileObserversComeAndGo) {
    struct Case {
        const char* name;
        // Sets up actions on the probes A, B, C (attached in that order) and D (not attached).
        std::function<void(Subject&, std::map<char, Probe*>&)> arrange;
        const char* first;   // the first notification reaches
        const char* second;  // a second one reaches
    };
    const Case cases[] = {
        {"last attached first", [](Subject&, auto&) {}, "C2 B2 A2", "C2 B2 A2"},
        {"C detaches itself",
         [](Subject& s, auto& p) { p['C']->onNextUpdate([&s, c = p['C']] { s.detach(c); }); }, "C2 B2 A2",
         "B2 A2"},
        {"B detaches A before its turn",
         [](Subject& s, auto& p) { p['B']->onNextUpdate([&s, a = p['A']] { s.detach(a); }); }, "C2 B2",
         "C2 B2"},
        {"A detaches C after its turn",
         [](Subject& s, auto& p) { p['A']->onNextUpdate([&s, c = p['C']] { s.detach(c); }); }, "C2 B2 A2",
         "B2 A2"},
        {"C detaches everyone",
         [](Subject& s, auto& p) {
             // The map is captured by reference, which works because it lives in the loop body
             // until both notifications are over. C is served first, so A and B are gone before
             // their turn and the first walk ends at "C2".
             p['C']->onNextUpdate([&s, &p] {
                 s.detach(p['A']);
                 s.detach(p['B']);
                 s.detach(p['C']);
             });
         },
         "C2", ""},
        {"B attaches D, who hears the next one",
         [](Subject& s, auto& p) { p['B']->onNextUpdate([&s, d = p['D']] { s.attach(d); }); }, "C2 B2 A2",
         "D2 C2 B2 A2"},
        {"B attaches and detaches A again",
         [](Subject& s, auto& p) {
             // Attaching makes the list A B C A, and detaching removes the first A, leaving B C A.
             // The running walk reaches neither the removed A nor the one added at the end, hence
             // "C2 B2"; the next walk starts from the new end and gives "A2 C2 B2".
             p['B']->onNextUpdate([&s, a = p['A']] {
                 s.attach(a);
                 s.detach(a);
             });
         },
         "C2 B2", "A2 C2 B2"},
        {"A twice, B, then A detached: the first A goes",
         [](Subject& s, auto& p) {
             // Empties the list first, then builds A B A. Detaching A takes the one at the front
             // and leaves B A, which is heard backwards as "A2 B2".
             s.detach(p['A']);
             s.detach(p['B']);
             s.detach(p['C']);
             s.attach(p['A']);
             s.attach(p['B']);
             s.attach(p['A']);
             s.detach(p['A']);
             s.detach(p['D']);  // not attached: nothing
         },
         "A2 B2", "A2 B2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> log;
        Probe a("A", log), b("B", log), cc("C", log), d("D", log);
        std::map<char, Probe*> probes{{'A', &a}, {'B', &b}, {'C', &cc}, {'D', &d}};
        // On the heap so that it can be deleted before the last look at the log.
        auto* subject = new Subject;
        subject->attach(&a);
        subject->attach(&b);
        subject->attach(&cc);
        c.arrange(*subject, probes);
        subject->notifyChanged();
        EXPECT_EQ(Joined(log), c.first);
        subject->notifyChanged();
        EXPECT_EQ(Joined(log), c.second);
        // Detaches the four probes whatever the case has left attached, since detaching an absent
        // one does nothing. The deletion on the next line then has nobody to tell, and the log
        // must stay empty.
        for (Probe* p : {&a, &b, &cc, &d}) subject->detach(p);
        delete subject;
        EXPECT_EQ(Joined(log), "");
    }
}

// The first record comes from destroySelf and the second from the destructor it leads to. L was
// attached last, so it hears first, and it detaches in that call; S stays attached and gets both
// records, which gives "L1 S1 S1".
TEST(Subject, DeletionIsAnnouncedTwiceByDestroySelf) {
    std::vector<std::string> log;
    Probe stays("S", log), leaves("L", log);
    auto* subject = new Subject;
    subject->attach(&stays);
    subject->attach(&leaves);
    leaves.onNextUpdate([subject, &leaves] { subject->detach(&leaves); });
    subject->destroySelf();
    EXPECT_EQ(Joined(log), "L1 S1 S1");
    EXPECT_EQ(stays.senders(), (std::vector<Subject*>{subject, subject}));
}

TEST(Subject, CopyStartsWithoutObserversOrIdAndNotifyRaisesTheFlag) {
    std::vector<std::string> log;
    Probe a("A", log);
    Subject original;
    original.setUoid(42);
    original.attach(&a);
    Subject copy(original);
    EXPECT_EQ(copy.uoid(), -1);
    // Lowered first, so that finding it raised below can only be the work of notifyChanged, which
    // has to raise it even with no observers attached.
    SetNotificationFlag(false);
    copy.notifyChanged();
    EXPECT_EQ(Joined(log), "");
    EXPECT_TRUE(GetNotificationFlag());
    copy = original;  // assignment keeps the observers it has (none)
    copy.notifyChanged();
    EXPECT_EQ(Joined(log), "");
    original.detach(&a);
}

TEST(Subject, ForEachObserverWalksBackwardsUntilDone) {
    std::vector<std::string> log;
    Probe a("A", log), b("B", log), c("C", log);
    Subject subject;
    for (Probe* p : {&a, &b, &c}) subject.attach(p);
    struct TakeTwo : ObserverVisitor {
        std::vector<IObserver*> seen;
        void visit(IObserver* o) override { seen.push_back(o); }
        // Ends the walk once two observers are seen: C and B are visited, and A, the first
        // attached, is not.
        bool done() override { return seen.size() == 2; }
    } visitor;
    subject.forEachObserver(visitor);
    EXPECT_EQ(visitor.seen, (std::vector<IObserver*>{&c, &b}));
    for (Probe* p : {&a, &b, &c}) subject.detach(p);
}

TEST(Subject, ObserverRefLetsGoOfADeletedSubject) {
    auto* first = new Subject;
    Subject second;
    ObserverRef ref(first);
    EXPECT_EQ(ref.subject(), first);
    first->destroySelf();  // the ref must not touch it afterwards
    EXPECT_EQ(ref.subject(), nullptr);
    // The same ref can take a new subject after losing its old one. The probe then shows that the
    // second subject still delivers normally with the ref pointing at it.
    ref.setSubject(&second);
    std::vector<std::string> log;
    Probe probe("P", log);
    second.attach(&probe);
    second.notifyChanged();
    EXPECT_EQ(Joined(log), "P2");
    // The probe is declared after the subject and so dies before it. Left attached, it would be
    // called by the subject's destructor when it no longer exists.
    second.detach(&probe);
}

// A placement of the kind the layouts keep: it detaches from its entity in
// its own destructor, and lets go of the entity when the entity goes.
class Placement : public EntityPlacement {
  public:
    explicit Placement(Entity* entity) : EntityPlacement(entity), entity_(entity) {}
    Placement(const Placement& other) : EntityPlacement(other), entity_(other.entity_) {}
    // The pointer is null once the entity has announced its deletion, so a placement that outlives
    // its entity does not call into a deleted object.
    ~Placement() override {
        if (entity_) entity_->detach(this);
    }
    Subject* entity() const override { return entity_; }
    void update(UpdateData* data) override {
        // The base class goes first: it passes the record on to the placement's own observers and,
        // on a deletion, detaches from the entity. The pointer is dropped after that.
        EntityPlacement::update(data);
        if (data->kind() == UPDATE_DELETED) entity_ = nullptr;
    }

  private:
    Entity* entity_;
};

TEST(EntityPlacement, PassesTheEntitysRecordsOnAndDetachesOnDeletion) {
    std::vector<std::string> log;
    Probe first("F", log), second("S", log);
    auto* entity = new Entity;
    Placement placement(entity);
    Placement copy(placement);  // attached to the same entity
    EXPECT_EQ(copy.subject(), entity);
    placement.attach(&first);
    copy.attach(&second);
    entity->notifyChanged();
    // The copy was attached to the entity after the original, so it is served first and its probe
    // S logs before F.
    EXPECT_EQ(Joined(log), "S2 F2");
    EXPECT_EQ(first.senders(), std::vector<Subject*>{entity});  // the record still names the entity
    entity->destroySelf();
    // Each placement detached at the first deletion record, so the
    // destructor's second one reaches no one.
    EXPECT_EQ(Joined(log), "S1 F1");
    EXPECT_EQ(placement.entity(), nullptr);
    // The placements outlive the entity and are subjects themselves. Their probes are taken off
    // here, before the placements' own destructors run at the end of the test.
    placement.detach(&first);
    copy.detach(&second);
}

TEST(FoundationClasses, WriteNoBytesOfTheirOwnAndReadBackEmpty) {
    static const PersistentClass readers[] = {
        {Subject::kClassId, "Subject", &ReadNew<Subject>},
        {Entity::kClassId, "Entity", &ReadNew<Entity>},
        {DragData::kClassId, "DragData", &ReadNew<DragData>},
    };
    ASSERT_TRUE(RegisterPersistentClasses(readers));
    std::vector<std::string> log;
    Probe probe("P", log);
    Subject subject;
    Entity entity;
    // Both written subjects have an observer, so a count of zero after reading back shows that
    // observers are not stored.
    subject.attach(&probe);
    entity.attach(&probe);
    int payload = 0;
    Subject icon;
    DragData drag(&icon);
    EXPECT_EQ(drag.payload(), &icon);
    // From here on the fields get values that differ from those of a new record, so that a value
    // carried through the stream, or missed by the reset below, would show.
    drag.accepted = true;
    drag.state = DRAG_STATE_OVER;
    drag.reserved = 9;
    // The local variable merely lends its address as a handle that is not null.
    drag.targetWindow = reinterpret_cast<platform::ui::WindowHandle>(&payload);
    drag.current = {3, 4};

    auto bytes = std::make_unique<MemoryOutputStream>(false);
    // The stream takes ownership of the buffer on the next line. This plain pointer keeps the
    // bytes readable and is valid as long as `out` lives.
    auto* raw = bytes.get();
    ObjOutputStream out(std::move(bytes), 7, 1);
    out << static_cast<Pobject*>(&subject) << static_cast<Pobject*>(&entity) << static_cast<Pobject*>(&drag);
    // After the first ten bytes there are nine left for three objects, three for each, so no field
    // of theirs has been written.
    EXPECT_EQ(raw->data().substr(10), FromHex("01 75b4 01 75d1 01 71d7"));

    ObjInputStream in(MemoryReader(raw->data(), false), 7);
    // The three declarators are evaluated from left to right, which matches the order of writing.
    // The smart pointers own the objects that were read.
    std::unique_ptr<Pobject> s(in.readObject()), e(in.readObject()), d(in.readObject());
    struct Count : ObserverVisitor {
        int n = 0;
        void visit(IObserver*) override { ++n; }
    };
    for (Pobject* p : {s.get(), e.get()}) {
        auto* read = dynamic_cast<Subject*>(p);
        ASSERT_NE(read, nullptr);
        Count count;
        read->forEachObserver(count);
        EXPECT_EQ(count.n, 0);
    }
    EXPECT_EQ(e->classId(), Entity::kClassId);
    auto* readDrag = dynamic_cast<DragData*>(d.get());
    ASSERT_NE(readDrag, nullptr);
    // The values set on the written record are absent: what was read has the state of a newly made
    // one.
    EXPECT_EQ(readDrag->state, DRAG_STATE_NEW);
    EXPECT_EQ(readDrag->targetWindow, nullptr);
    EXPECT_FALSE(readDrag->accepted);
    EXPECT_TRUE(readDrag->systemCursor);
    EXPECT_EQ(readDrag->cursorId, DRAG_CURSOR_CROSS);

    // Reading into the live record clears what a drag sets, and keeps the points.
    ObjInputStream empty(MemoryReader("", false), 0);
    drag.read(empty);
    EXPECT_EQ(drag.state, DRAG_STATE_NEW);
    EXPECT_EQ(drag.reserved, 0);
    EXPECT_EQ(drag.targetWindow, nullptr);
    EXPECT_FALSE(drag.accepted);
    EXPECT_EQ(drag.current, (DragPoint{3, 4}));
    subject.detach(&probe);
    entity.detach(&probe);
}

// Counts the live objects of a test and records the order they die in.
struct Tracker {
    int live = 0;
    std::string died;
};

class Tracked : public Subject {
  public:
    // The tracker is held by reference and has to outlive the object, whose destructor writes to
    // it.
    Tracked(Tracker& t, char name) : t_(t), name_(name) { ++t_.live; }
    ~Tracked() override {
        --t_.live;
        t_.died += name_;
    }

  private:
    Tracker& t_;
    char name_;
};

class Plain {
  public:
    Plain(Tracker& t, char name) : t_(t), name_(name) { ++t_.live; }
    virtual ~Plain() {
        --t_.live;
        t_.died += name_;
    }

  private:
    Tracker& t_;
    char name_;
};

TEST(OwnedPtrVector, RemoveTakesOutTheFirstOfAPointerHeldTwice) {
    Tracker t;
    Plain a(t, 'a'), b(t, 'b');
    // With `false` the vector does not own its elements, as it must not here: they are local
    // variables.
    OwnedPtrVector<Plain> v(false);
    for (Plain* p : {&a, &b, &a}) v.Add(p);
    // The vector holds a, b, a. Removing `a` takes the one at the front and leaves b, a.
    EXPECT_TRUE(v.Remove(&a));
    EXPECT_EQ(std::vector<Plain*>(v.begin(), v.end()), (std::vector<Plain*>{&b, &a}));
    EXPECT_FALSE(v.Remove(nullptr));
    Plain c(t, 'c');
    EXPECT_FALSE(v.Remove(&c));
    EXPECT_EQ(v.size(), 2u);
}

TEST(OwnedPtrVector, ClearDestroysLastToFirstAndSubjectsAnnounceIt) {
    Tracker t;
    std::vector<std::string> log;
    Probe probe("P", log);
    {
        OwnedPtrVector<Subject> subjects;
        auto* a = new Tracked(t, 'a');
        auto* b = new Tracked(t, 'b');
        subjects.Add(a);
        // A null element is accepted, and clearing the vector passes over it.
        subjects.Add(nullptr);
        subjects.Add(b);
        a->attach(&probe);
        // When `a` hears of its deletion, `b` is gone and the list empty:
        // nothing in it is half destroyed.
        probe.onNextUpdate([&] {
            EXPECT_TRUE(subjects.empty());
            // The record arrives before the destructor of `a` has run, since that would already
            // have added its name and made this "ba".
            EXPECT_EQ(t.died, "b");
            // Detaching at the first record keeps the one from the destructor out of the log, so
            // "P1" stands there once.
            a->detach(&probe);
        });
    }
    EXPECT_EQ(t.died, "ba");
    EXPECT_EQ(Joined(log), "P1");
    EXPECT_EQ(t.live, 0);

    Tracker u;
    Plain x(u, 'x'), y(u, 'y');
    OwnedPtrVector<Plain> borrowed(false);
    borrowed.Add(&x);
    borrowed.Add(&y);
    // A vector that does not own its elements forgets them without destroying them, so both
    // objects are still alive afterwards.
    borrowed.Clear();
    EXPECT_TRUE(borrowed.empty());
    EXPECT_EQ(u.live, 2);
    EXPECT_EQ(u.died, "");
}

}  // namespace
