/*
 * Exercises the component loader against a real test library: registers it, creates its class,
 * calls members through invoke, receives events and removes the registration again. The fixture
 * points HALVI_REGISTRY at a temporary directory before a test body runs, and both tests then
 * reach the registry through Root::machine(). The first test depends on its order, since creation
 * needs the registration and the final checks need its removal. The second writes server paths
 * into the registry by hand and compares the result codes of creation.
 */
#include "platform/component/component.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "platform/testing/scoped_env.h"
#include "platform/testing/temp_dir.h"

using namespace platform::component;
using platform::registry::Key;
using platform::registry::Root;
using platform::registry::Value;
using namespace std::chrono_literals;

namespace {

constexpr const char* kClassId = "{0E5B6C1A-7D2F-4A38-9B61-C4D0E2F3A5B7}";

struct Events : EventSink {
    std::vector<std::pair<int32_t, int32_t>> seen;
    void on_event(int32_t dispid, std::span<const Variant> args) override {
        // -1 marks an event that came without arguments; otherwise the first argument's i32 is
        // kept.
        seen.emplace_back(dispid, args.empty() ? -1 : args[0].i32);
    }
};

// Every key below `path`, as "a\b\c" paths.
void walk(const Root& root, const std::string& path, std::vector<std::string>& out) {
    // Depth first, a key ahead of its own subkeys. A key that cannot be opened or listed ends its
    // branch quietly, so a missing root leaves `out` empty.
    Key k;
    if (Key::open(root, path, k)) return;
    std::vector<std::string> names;
    if (k.enum_subkeys(names)) return;
    for (const auto& n : names) {
        const std::string sub = path.empty() ? n : path + "\\" + n;
        out.push_back(sub);
        walk(root, sub, out);
    }
}

class ComponentTest : public ::testing::Test {
  protected:
    // Must stay ahead of env_, whose initialiser reads dir_.path(); destruction runs the other
    // way, so env_ goes while the directory object still exists.
    platform::testing::TempDir dir_{"component"};
    platform::testing::ScopedEnv env_{"HALVI_REGISTRY", dir_.path().c_str()};
};

}  // namespace

TEST_F(ComponentTest, RegisteredClassIsCreatedByIdAndProgIdAndAnswersThroughInvoke) {
    // Named by a relative path, the library still registers where it lies.
    std::string why;
    ASSERT_EQ(register_library(std::filesystem::relative(NVR_TEST_COUNTER).string(), false, &why), kOk) << why;
    EXPECT_EQ(register_library("/nonexistent/libNvrTestCounter.so", false, &why), kClassNotAvailable);
    EXPECT_NE(why.find("nonexistent"), std::string::npos) << why;
    const Root root = Root::machine();
    for (const char* name : {kClassId, "NVRTEST.Counter.1"}) {
        SCOPED_TRACE(name);
        // Declared before obj so that it outlives it: the Counter holds a reference to its
        // dispatcher and detaches from it on destruction.
        platform::thread::HeadlessDispatcher d;
        Instance obj;
        std::string why;
        ASSERT_EQ(create_instance(root, name, d, obj, &why), kOk) << why;
        Variant v;
        ASSERT_EQ(obj->invoke(1, InvokeKind::kPut, std::vector{Variant::of_i32(5)}, nullptr), kOk);
        ASSERT_EQ(obj->invoke(1, InvokeKind::kGet, {}, &v), kOk);
        EXPECT_EQ(v.i32, 5);
        EXPECT_EQ(obj->invoke(2, InvokeKind::kPut, std::vector{Variant::of_i32(1)}, nullptr),
                  kDispatchException);
        int32_t id = 0;
        // The member is declared as "value", so this lookup has to ignore case.
        EXPECT_EQ(obj->get_id_of_name(u"VALUE", &id), kOk);
        EXPECT_EQ(id, 1);
        EXPECT_EQ(obj->get_id_of_name(u"Changed", &id), kUnknownName);

        // Events: at once for Add, from the creator's queue for AddLater.
        Events events;
        uint32_t cookie = 0;
        ASSERT_EQ(obj->advise(&events, &cookie), kOk);
        ASSERT_EQ(obj->invoke(3, InvokeKind::kMethod, std::vector{Variant::of_i32(3)}, &v), kOk);
        // The put left 5 and Add(3) makes it 8; the leading 1 is the dispid of Changed.
        EXPECT_EQ(events.seen, (std::vector<std::pair<int32_t, int32_t>>{{1, 8}}));
        ASSERT_EQ(obj->invoke(4, InvokeKind::kMethod, std::vector{Variant::of_i32(2)}, &v), kOk);
        EXPECT_TRUE(v.b);
        // AddLater has so far just posted its message; the second event, 8 + 2 = 10, arrives while
        // the queue is pumped.
        EXPECT_EQ(events.seen.size(), 1u);
        EXPECT_TRUE(d.pump(10s, [&] { return events.seen.size() == 2; }));
        EXPECT_EQ(events.seen.back(), (std::pair<int32_t, int32_t>{1, 10}));
        // The component keeps a bare pointer to `events`, which is destroyed before obj at the end
        // of the pass, so the sink has to be withdrawn here.
        EXPECT_EQ(obj->unadvise(cookie), kOk);
    }
    // The library names itself by its absolute path.
    Key server;
    ASSERT_FALSE(
        Key::open(root, std::string(kClassesRoot) + "\\CLSID\\" + kClassId + "\\InprocServer32", server));
    EXPECT_EQ(std::filesystem::path(*server.query_string("")), std::filesystem::canonical(NVR_TEST_COUNTER));

    ASSERT_EQ(register_library(NVR_TEST_COUNTER, true), kOk);
    std::vector<std::string> keys;
    walk(root, std::string(kClassesRoot), keys);
    // Searching whole paths catches leftovers under CLSID and under the program id alike.
    for (const auto& k : keys) {
        EXPECT_EQ(k.find(kClassId), std::string::npos) << k;
        EXPECT_EQ(k.find("NVRTEST"), std::string::npos) << k;
    }
    platform::thread::HeadlessDispatcher d;
    Instance obj;
    EXPECT_EQ(create_instance(root, kClassId, d, obj), kClassNotRegistered);
}

TEST_F(ComponentTest, BrokenRegistrationsAreRefusedWithTheirReason) {
    const Root root = Root::machine();
    struct Case {
        const char* server;
        Result want;
    };
    const Case cases[] = {
        {"libNvrTestCounter.so", kClassNotRegistered},  // not an absolute path
        {"/nonexistent/libNvrTestCounter.so", kClassNotAvailable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server);
        Key k;
        ASSERT_FALSE(
            Key::create(root, std::string(kClassesRoot) + "\\CLSID\\" + kClassId + "\\InprocServer32", k));
        // Both cases write the same key, so the second pass replaces the server path left by the
        // first.
        ASSERT_FALSE(k.set("", Value::sz(c.server)));
        platform::thread::HeadlessDispatcher d;
        Instance obj;
        std::string why;
        EXPECT_EQ(create_instance(root, kClassId, d, obj, &why), c.want);
        EXPECT_FALSE(why.empty());
        EXPECT_FALSE(obj);
    }
}
