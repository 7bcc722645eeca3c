// Object records, the reference managers and whole graphs: golden files in
// both encodings, the records' errors and damaged or hostile input.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "nvr/viewer/foundation/objectstore/file_stream.h"
#include "nvr/viewer/foundation/objectstore/object_stream.h"
#include "nvr/viewer/foundation/tests/sample_graph.h"
#include "nvr/viewer/foundation/tests/stream_test_util.h"
#include "platform/testing/temp_dir.h"
#include "platform/testing/scoped_ui_services.h"
#include "platform/text/utf.h"
#include "platform/ui/recording_ui_services.h"

namespace fs = std::filesystem;
using platform::testing::read_text;

namespace {

// Folder with object_graph.bin and object_graph.txt, the same graph in the two encodings.
const fs::path kData = fs::path(NVR_FOUNDATION_TEST_DATA);

// The class of the records' example: an int 5, then a pointer to itself.
class SelfRef : public Pobject {
  public:
    static constexpr uint16_t kClassId = 258;
    SelfRef() = default;
    explicit SelfRef(ObjInputStream&) {}
    uint16_t classId() const override { return kClassId; }
    void write(ObjOutputStream& out) override { out << 5 << static_cast<Pobject*>(this); }
    // The pointer read here refers back to this very object, so the stream must have the object in
    // its table before it calls read. That is why the fields are read here and not in the
    // constructor that takes the stream.
    Pobject* read(ObjInputStream& in) override {
        in >> value;
        self = in.readObject();
        return nullptr;  // the stream keeps the object it made, whatever read answers
    }
    int value = 0;
    Pobject* self = nullptr;
};

class ObjectGraph : public ::testing::Test {
  protected:
    // Runs before each test, so registering the same table again in one process has to succeed
    // too.
    void SetUp() override {
        RegisterSampleClasses();
        static const PersistentClass self[] = {{SelfRef::kClassId, "SelfRef", &ReadNew<SelfRef>}};
        ASSERT_TRUE(RegisterPersistentClasses(self));
    }

    // A whole stream written by `write` through an ObjOutputStream.
    template <class F>
    static std::string Write(bool text, F&& write, RefMgr* manager = nullptr, int32_t magic = kSampleMagic) {
        // The object stream takes over the byte stream, so a plain pointer is kept to reach the
        // bytes. It is valid as long as `out` lives, and the returned string is built before `out`
        // is destroyed.
        auto bytes = std::make_unique<MemoryOutputStream>(text);
        auto* raw = bytes.get();
        ObjOutputStream out(std::move(bytes), magic, kSampleVersion, manager);
        write(out);
        return raw->data();
    }
};

// Structural equality of two graphs: the same classes and fields, and the
// same sharing (each object of `a` matches one object of `b` throughout).
bool SameGraph(Pobject* a, Pobject* b, std::map<Pobject*, Pobject*>& seen) {
    if (!a || !b) return a == b;
    // An object met before must pair with the same partner as the first time. This checks the
    // sharing and also ends the walk around a cycle.
    if (auto it = seen.find(a); it != seen.end()) return it->second == b;
    if (a->classId() != b->classId()) return false;
    // Entered before the fields are compared: an item that links to itself then finds its own pair
    // and stops, where a later entry would recurse without end.
    seen[a] = b;
    if (auto* fa = dynamic_cast<SampleFolder*>(a)) {
        auto* fb = dynamic_cast<SampleFolder*>(b);
        if (fa->name != fb->name || fa->title != fb->title || fa->children.size() != fb->children.size())
            return false;
        if (!SameGraph(fa->parent, fb->parent, seen)) return false;
        for (size_t i = 0; i < fa->children.size(); ++i)
            if (!SameGraph(fa->children[i], fb->children[i], seen)) return false;
        return true;
    }
    // Neither class matching gives false, so a class added to the sample graph has to be added
    // here before graphs with it can compare equal.
    auto* ia = dynamic_cast<SampleItem*>(a);
    auto* ib = dynamic_cast<SampleItem*>(b);
    return ia && ib && ia->number == ib->number && ia->small == ib->small && ia->flag == ib->flag &&
           ia->value == ib->value && ia->block == ib->block && SameGraph(ia->link, ib->link, seen);
}

TEST_F(ObjectGraph, RecordOfTheSelfReferringExample) {
    SelfRef root;
    std::string binary = Write(false, [&](ObjOutputStream& out) { out.writeObject(&root); });
    // The index header takes 10 bytes: magic 4, version 2, manager descriptor 4. Then tag 01
    // starts a new object of class 0102, which is 258, followed by the int 5. Tag 02 with number 0
    // refers back to the first object of the stream.
    EXPECT_EQ(binary.substr(10), FromHex("01 0102 00000005 02 00000000"));
    std::string text = Write(true, [&](ObjOutputStream& out) { out.writeObject(&root); });
    // In text the same header is 23 characters: 8, 4 and 8 hex digits, each group followed by a
    // space.
    EXPECT_EQ(text.substr(23),
              "\r\n/{ class SelfRef/ \r\n\t01 0102 00000005 /ObjIdx/ 02 00000000 \r\n/} class SelfRef/ \r\n");
    for (bool isText : {false, true}) {
        ObjInputStream in(MemoryReader(isText ? text : binary, isText), kSampleMagic);
        // One owner is enough although the object also points to itself, since that pointer does
        // not own anything.
        std::unique_ptr<Pobject> read(in.readObject());
        auto* self = dynamic_cast<SelfRef*>(read.get());
        ASSERT_NE(self, nullptr);
        EXPECT_EQ(self->value, 5);
        EXPECT_EQ(self->self, self);
    }
}

TEST_F(ObjectGraph, GoldenFilesInBothEncodings) {
    platform::testing::TempDir tmp;
    std::unique_ptr<SampleFolder> graph(MakeSampleGraph());
    for (bool text : {false, true}) {
        SCOPED_TRACE(text ? "text" : "binary");
        const fs::path golden = kData / (text ? "object_graph.txt" : "object_graph.bin");
        const std::string expected = read_text(golden);
        ASSERT_FALSE(expected.empty());
        const fs::path written = tmp.path() / "graph";
        int32_t writtenSum;
        {
            // The inner block ends the stream before the file is read back, so the comparison sees
            // the finished file. The checksum is fetched inside it, while the stream still exists.
            ObjOutputStream out(std::make_unique<FileOutputStream>(written.string(), false, text),
                                kSampleMagic, kSampleVersion);
            ASSERT_TRUE(out.good());
            out.writeObject(graph.get());
            writtenSum = out.checksum();
        }
        EXPECT_EQ(read_text(written), expected);
        int32_t sum = 0;
        // The cast makes bytes from 80 up count as negative on platforms where plain char is
        // unsigned: 80 adds -128, not 128.
        for (char c : expected) sum += int8_t(c);
        EXPECT_EQ(writtenSum, sum);

        ObjInputStream in(std::make_unique<FileInputStream>(golden.string(), text), kSampleMagic);
        ASSERT_TRUE(in.good());
        EXPECT_EQ(in.version(), kSampleVersion);
        std::unique_ptr<Pobject> read(in.readObject());
        std::map<Pobject*, Pobject*> seen;
        EXPECT_TRUE(SameGraph(graph.get(), read.get(), seen));
        // Four distinct objects: the root, its first item, the nested folder and the item in that
        // folder. A shared item read back as two copies would already have failed the comparison
        // above.
        EXPECT_EQ(seen.size(), 4u);
        // Every object made while reading has found an owner, so deleting the root is all the
        // cleanup needed.
        EXPECT_TRUE(in.unownedObjects().empty());
        // The shared item and the cycles come back as shared pointers.
        auto* root = static_cast<SampleFolder*>(read.get());
        auto* first = static_cast<SampleItem*>(root->children[0]);
        auto* nested = static_cast<SampleFolder*>(root->children[1]);
        EXPECT_EQ(first->link, first);
        EXPECT_EQ(nested->parent, root);
        EXPECT_EQ(static_cast<SampleItem*>(nested->children[0])->link, first);
    }
}

TEST_F(ObjectGraph, SharedObjectsAreWrittenOnceAndNumberedFromZero) {
    SampleItem a, b;
    IndexRefMgr manager;
    std::string bytes = Write(
        false,
        [&](ObjOutputStream& out) {
            out << static_cast<Pobject*>(&a) << static_cast<Pobject*>(&b) << static_cast<Pobject*>(&a);
        },
        &manager);
    EXPECT_EQ(manager.indexOf(&a), 0);
    EXPECT_EQ(manager.indexOf(&b), 1);
    // An item with default fields takes 20 bytes, and the last one is tag 00 for its null link.
    const std::string item = FromHex("00000000 0000 00 0000000000000000 00000000 00");
    // Writing `a` a second time costs five bytes: tag 02 and its number 0. Numbers follow the
    // order of first writing.
    EXPECT_EQ(bytes.substr(10),
              FromHex("01 0a02") + item + FromHex("01 0a02") + item + FromHex("02 00000000"));
}

TEST_F(ObjectGraph, RecordErrors) {
    struct Case {
        const char* name;
        std::string record;
        const char* message;
        const char* box;  // caption of the box shown first, if any
    };
    // The tag is read as a signed byte, so ff is reported as -1. The class id in the message is a
    // signed 16-bit number: 03e7 gives 999 and fffe gives -2.
    const Case cases[] = {
        {"tag 3", FromHex("03"), "Bad Ref while reading database file: 3.", nullptr},
        {"tag -1", FromHex("ff"), "Bad Ref while reading database file: -1.", nullptr},
        {"unknown class", FromHex("01 03e7"), "Unknown class type: 999", "VESTA data error"},
        {"unknown class, negative id", FromHex("01 fffe"), "Unknown class type: -2", "VESTA data error"},
        {"reference to nothing", FromHex("02 00000007"), "Null reference in table", nullptr},
        {"input ends before the record", "", "Unexpected", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Stands in for the real message boxes, so the test can look at what would have been shown
        // and does not wait for a user.
        platform::ui::RecordingUiServices ui;
        platform::testing::ScopedUiServices installed(ui);
        ObjInputStream in(MemoryReader(IndexHeader(uint32_t(kSampleMagic), 4, false) + c.record, false),
                          kSampleMagic);
        ASSERT_TRUE(in.good());
        try {
            // The call is expected to throw; if it returned, the delete would free the object
            // before the failure is recorded.
            delete in.readObject();
            ADD_FAILURE() << "no exception";
        } catch (const VestaException& e) {
            EXPECT_STREQ(e.message(), c.message);
        }
        // The exception is not the only sign of an error: the stream also stays not good
        // afterwards.
        EXPECT_FALSE(in.good());
        auto boxes = ui.boxes();
        // An unknown class also shows a box, with the same text as the exception; the other errors
        // only throw.
        if (c.box) {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].caption, platform::text::utf8_to_utf16(c.box));
            EXPECT_EQ(boxes[0].text, platform::text::utf8_to_utf16(c.message));
        } else {
            EXPECT_TRUE(boxes.empty());
        }
    }
}

TEST_F(ObjectGraph, UoidManagerAssignsConsecutiveIdsOnWrite) {
    SampleFolder root;
    auto* a = new SampleItem;
    auto* b = new SampleItem;
    root.children.Add(a);
    root.children.Add(b);
    // A link between siblings, so that `b` has to refer to `a` by its id and not by its position
    // in the stream.
    b->link = a;
    UoidRefMgr manager(true, 100, 0);
    std::string bytes = Write(
        false, [&](ObjOutputStream& out) { out.writeObject(&root); }, &manager);
    // Ids are given out as the objects are first written: the folder, then its children in list
    // order.
    EXPECT_EQ(root.uoid(), 100);
    EXPECT_EQ(a->uoid(), 101);
    EXPECT_EQ(b->uoid(), 102);
    EXPECT_EQ(manager.nextUoid(), 103);
    // Leaves out the link at the end of an item, because the two differ there: `a` has the null
    // tag 00, `b` a reference.
    const std::string item = FromHex("00000000 0000 00 0000000000000000 00000000");
    // The header is written before any object, so it holds the starting id 00000064, which is 100,
    // although the manager ends at 103. Each new object's record carries its id after the class,
    // and the link of `b` is tag 02 with the id 00000065, which is 101.
    EXPECT_EQ(bytes, FromHex("ca95a523 0004 00000101 00000000 00000064 00") +
                         FromHex("01 0a01 00000064 00 00 00 0002") + FromHex("01 0a02 00000065") + item +
                         FromHex("00") + FromHex("01 0a02 00000066") + item + FromHex("02 00000065"));

    // No manager is passed for reading; the stream sets up the right kind from the descriptor in
    // the header, and the ids come back with the objects.
    ObjInputStream in(MemoryReader(bytes, false), kSampleMagic);
    ASSERT_TRUE(in.good());
    std::unique_ptr<Pobject> read(in.readObject());
    auto* folder = static_cast<SampleFolder*>(read.get());
    ASSERT_EQ(folder->children.size(), 2u);
    EXPECT_EQ(folder->uoid(), 100);
    EXPECT_EQ(folder->children[1]->uoid(), 102);
    EXPECT_EQ(static_cast<SampleItem*>(folder->children[1])->link, folder->children[0]);
}

TEST_F(ObjectGraph, UoidModes) {
    struct Case {
        uint8_t mode;
        uint32_t keptBits;  // the bits of an id that are the counter's
    };
    // Mode 1 puts random bits 12 to 29 above the counter; the address mode
    // of 32-bit programs counts like mode 0 here.
    for (const Case& c : {Case{0, 0xFFFFFFFF}, Case{1, 0xC0000FFF}, Case{7, 0xFFFFFFFF}}) {
        SCOPED_TRACE(int(c.mode));
        UoidRefMgr manager(false, 5, 0);
        manager.setUoidMode(c.mode);
        SampleItem a, b;
        manager.assignUoid(&a);
        manager.assignUoid(&b);
        // The mask drops the bits that may be random. For mode 1, C0000FFF leaves out bits 12 to
        // 29, so ids made from 5 and 6 still compare as 5 and 6 whatever was drawn.
        EXPECT_EQ(uint32_t(a.uoid()) & c.keptBits, 5u);
        EXPECT_EQ(uint32_t(b.uoid()) & c.keptBits, 6u);
        EXPECT_EQ(manager.nextUoid(), 7);
    }
}

TEST_F(ObjectGraph, UoidManagerWithoutIdsWritesEveryObjectAnew) {
    SampleItem a, b;
    // Without ids both objects keep -1 and share one slot in the table, so the manager cannot tell
    // that an object was written before.
    UoidRefMgr manager(false, 0, 0);
    std::string bytes = Write(
        true, [&](ObjOutputStream& out) { out << static_cast<Pobject*>(&a) << static_cast<Pobject*>(&b); },
        &manager);
    EXPECT_EQ(a.uoid(), -1);
    EXPECT_EQ(manager.lookup(-1), &b);  // the second replaced the first
    size_t records = 0;
    // Counts the opening comments, one for each record; moving on by one character keeps the
    // search from finding the same match again.
    for (size_t at = 0; (at = bytes.find("/{ class Item/", at)) != std::string::npos; ++at) ++records;
    EXPECT_EQ(records, 2u);
}

// Truncated streams end in an exception or as not good, and leave nothing
// behind (the leak checker would tell): every proper prefix of the goldens.
// In the text form the closing comment of the root carries no data.
TEST_F(ObjectGraph, EveryTruncationOfTheGoldensFailsCleanly) {
    for (bool text : {false, true}) {
        const std::string whole = read_text(kData / (text ? "object_graph.txt" : "object_graph.bin"));
        // The inner search finds the root's closing comment and the outer one goes back from its
        // slash to the last brace before it. A text prefix that includes this brace already holds
        // all the data and must read well; in binary only the whole file does.
        const size_t complete = text ? whole.rfind('}', whole.rfind("/} class")) + 1 : whole.size();
        // Starts at 0, so empty input and cuts inside the header are covered as well.
        for (size_t n = 0; n < whole.size(); ++n) {
            SCOPED_TRACE((text ? "text, " : "binary, ") + std::to_string(n) + " bytes");
            EXPECT_EQ(ReadAndDiscard(MemoryReader(whole.substr(0, n), text)), n >= complete);
        }
        EXPECT_TRUE(ReadAndDiscard(MemoryReader(whole, text)));
    }
}

TEST_F(ObjectGraph, HostileInputIsRefused) {
    const std::string header = IndexHeader(uint32_t(kSampleMagic), 4, false);
    const std::string folder = "01 0a01 00 00 00";  // a folder: no name, no title, no parent
    struct Case {
        const char* name;
        std::string body;
        bool text;
        const char* message;
    };
    std::string deep;
    // One folder more than the limit, each announcing one child. The innermost child is absent,
    // but the depth has to be refused before the reader gets that far.
    for (int i = 0; i <= kMaxObjectNesting; ++i) deep += folder + " 0001";
    // Objects are numbered from 0 as they appear. In the first row the child 02 00000000 is the
    // folder being read; in the second, 02 00000001 is the item that the same list has just taken.
    // The list of ffff entries has two bytes left behind it, fewer than one byte for each entry.
    const Case cases[] = {
        {"a folder that owns itself", FromHex(folder + " 0001 02 00000000"), false,
         "Object owned twice in the stream"},
        {"an item owned twice",
         FromHex(folder + " 0002 01 0a02 00000000 0000 00 0000000000000000 00000000 00 02 00000001"), false,
         "Object owned twice in the stream"},
        {"a list longer than the input", FromHex(folder + " ffff 00 00"), false,
         "List longer than the rest of the stream"},
        {"a string longer than the input", FromHex("01 0a01 ff 7fffffff 00 00 0000"), false, "Unexpected"},
        {"folders nested too deeply", FromHex(deep), false, "Objects nested too deeply"},
        {"end of input inside braces", "\r\n\t01 0a01 \"\" ^\" 00 {\r\n\t00 00 ", true, "User exception"},
        {"a new object where a link belongs",
         FromHex("01 0a02 00000000 0000 00 0000000000000000 00000000 01 0a01 00 00 00 0001 01 0a01 00 00 00 "
                 "0000"),
         false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        // The header has to be in the same encoding as the body, so the text row gets its own.
        std::string bytes = (c.text ? IndexHeader(uint32_t(kSampleMagic), 4, true) : header) + c.body;
        bool whole = ReadAndDiscard(MemoryReader(bytes, c.text), &error);
        if (c.message) {
            EXPECT_FALSE(whole);
            EXPECT_EQ(error, c.message);
        } else {
            EXPECT_TRUE(whole) << error;  // links own nothing: the stray folder is the reader's to delete
        }
    }
}

TEST_F(ObjectGraph, WritingRefusesWhatCannotBeReadBack) {
    platform::testing::TempDir tmp;
    const fs::path file = tmp.path() / "cache";
    // Earlier contents show whether a failed write replaces the file.
    std::ofstream(file) << "old contents";

    SampleFolder wide;
    // One entry more than a list may have. Null entries are enough, as only the count matters.
    for (size_t i = 0; i <= kMaxPobjectVector; ++i) wide.children.Add(nullptr);
    SampleFolder deep;
    SampleFolder* last = &deep;
    // With `deep` itself this makes kMaxObjectNesting + 1 levels, one past the limit.
    for (int i = 0; i < kMaxObjectNesting; ++i) {
        auto* next = new SampleFolder;
        last->children.Add(next);
        last = next;
    }
    for (SampleFolder* root : {&wide, &deep}) {
        for (bool text : {false, true}) {
            ObjOutputStream out(std::make_unique<FileOutputStream>(file.string(), false, text), kSampleMagic,
                                kSampleVersion);
            EXPECT_THROW(out.writeObject(root), VestaException);
            EXPECT_FALSE(out.good());
        }
        // Read after both streams are gone: a stream that failed must leave the old file as it
        // was, also when it is destroyed.
        EXPECT_EQ(read_text(file), "old contents");
    }
}

TEST_F(ObjectGraph, AppendingFileStreamExtendsTheFile) {
    platform::testing::TempDir tmp;
    const fs::path file = tmp.path() / "dump.txt";
    // Each pass opens a stream of its own and so writes its own header; the second header in the
    // expected text shows that the file was extended and not replaced.
    for (int i = 0; i < 2; ++i) {
        ObjOutputStream out(std::make_unique<FileOutputStream>(file.string(), true, true), 0, 0);
        ASSERT_TRUE(out.good());
        // Raw bytes get no quotes or line ends of their own, even in a text stream.
        out.writeBytes("x\n", 2);
    }
    EXPECT_EQ(read_text(file), "00000000 0000 00000000 x\n00000000 0000 00000000 x\n");
    // The file did not exist before, so these are the permissions the stream itself creates it
    // with: owner only.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // Parent folders are not created here. Opening fails without an exception, so a caller has to
    // ask good(), and the same holds for the absent input file.
    ObjOutputStream missing(
        std::make_unique<FileOutputStream>((tmp.path() / "no/such/folder").string(), false, true), 0, 0);
    EXPECT_FALSE(missing.good());
    ObjInputStream absent(std::make_unique<FileInputStream>((tmp.path() / "absent").string(), true), 0);
    EXPECT_FALSE(absent.good());
}

}  // namespace
