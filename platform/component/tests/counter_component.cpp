// A small component for the loader's tests: a counter with a property, a
// read-only property, a method that fires an event at once and one that
// fires it later, from a message posted to the creator's thread.
#include <cstring>
#include <vector>

#include "platform/component/component.h"

using namespace platform::component;
using platform::registry::Key;
using platform::registry::Root;
using platform::registry::Value;

namespace {

constexpr const char* kClassId = "{0E5B6C1A-7D2F-4A38-9B61-C4D0E2F3A5B7}";
constexpr const char* kProgId = "NVRTEST.Counter.1";
// Posted by AddLater with the amount in wparam; the handler attached in Counter's constructor
// ignores other message numbers.
constexpr uint32_t kAddMessage = 0x8000 + 1;

constexpr VarType kOneInt[] = {VarType::kI32};
// "value" and "Changed" share dispid 1 and differ in kind, which is why invoke looks members up by
// dispid and kind together.
constexpr Member kMembers[] = {
    {"value", 1, MemberKind::kProperty, VarType::kI32, nullptr, 0},
    {"version", 2, MemberKind::kReadOnlyProperty, VarType::kI32, nullptr, 0},
    {"Add", 3, MemberKind::kMethod, VarType::kBool, kOneInt, 1},
    {"AddLater", 4, MemberKind::kMethod, VarType::kBool, kOneInt, 1},
    {"Changed", 1, MemberKind::kEvent, VarType::kEmpty, kOneInt, 1},
};

// One counter bound to its creator's dispatcher. Add, and AddLater once its message is delivered,
// both end in add(), which changes the value and tells the sinks.
class Counter final : public Object {
  public:
    explicit Counter(platform::thread::Dispatcher& d) : dispatcher_(d) {
        // The handler captures `this`, so the destructor has to detach it before the object is
        // gone.
        dispatcher_.attach([this](const platform::thread::Message& m) {
            if (m.message == kAddMessage) add(int32_t(m.wparam));
        });
    }
    ~Counter() override { dispatcher_.detach(); }

    Result invoke(int32_t dispid, InvokeKind kind, std::span<const Variant> args, Variant* result) override {
        // Puts and gets both ask for kProperty, which finds read-only properties as well; the put
        // branch then turns those away itself.
        const MemberKind want = kind == InvokeKind::kMethod ? MemberKind::kMethod : MemberKind::kProperty;
        const Member* m = find_member(kMembers, dispid, want);
        if (!m) return kMemberNotFound;
        if (kind == InvokeKind::kPut) {
            // Tested ahead of the arguments, so a put to "version" gives kDispatchException
            // whatever is passed.
            if (m->kind == MemberKind::kReadOnlyProperty) return kDispatchException;
            if (args.size() != 1 || !args[0].integer()) return kTypeMismatch;
            // Stored directly and not through add(), so a put fires no event.
            value_ = int32_t(*args[0].integer());
            return kOk;
        }
        if (kind == InvokeKind::kGet) {
            if (result) *result = Variant::of_i32(dispid == 1 ? value_ : 7);
            return kOk;
        }
        // Both methods declare one parameter, so past this check args[0] exists.
        if (args.size() != m->param_count) return kBadParamCount;
        const auto n = args[0].integer();
        if (!n) return kTypeMismatch;
        bool ok = true;
        // Add runs its sinks before invoke returns. AddLater returns at once, and a message that
        // could not be posted shows as a false result, with kOk still returned.
        if (dispid == 3)
            add(int32_t(*n));
        else
            ok = dispatcher_.post(kAddMessage, platform::thread::Param(*n)) ==
                 platform::thread::PostResult::kPosted;
        if (result) *result = Variant::of_bool(ok);
        return kOk;
    }
    Result get_id_of_name(std::u16string_view name, int32_t* dispid) override {
        const Member* m = find_member(kMembers, name);
        if (!m) return kUnknownName;
        *dispid = m->dispid;
        return kOk;
    }
    Result advise(EventSink* sink, uint32_t* cookie) override {
        // The cookie is the slot's index plus one: the first sink gets 1, and 0 stays invalid. The
        // pointer is not owned, so a sink must live until it is unadvised.
        sinks_.push_back(sink);
        *cookie = uint32_t(sinks_.size());
        return kOk;
    }
    Result unadvise(uint32_t cookie) override {
        if (cookie == 0 || cookie > sinks_.size() || !sinks_[cookie - 1]) return kInvalidArgument;
        // The slot is emptied, not erased, because erasing would shift later sinks away from their
        // cookies. A second unadvise with the same cookie finds null and gives kInvalidArgument.
        sinks_[cookie - 1] = nullptr;
        return kOk;
    }

  private:
    void add(int32_t n) {
        // Updated before the sinks are called, so they receive the new total: 5 plus 3 reports 8.
        // The argument lives on this stack frame, and a sink must copy what it wants to keep.
        value_ += n;
        const Variant arg = Variant::of_i32(value_);
        for (EventSink* s : sinks_)
            if (s) s->on_event(1, std::span<const Variant>(&arg, 1));
    }

    platform::thread::Dispatcher& dispatcher_;
    int32_t value_ = 0;
    std::vector<EventSink*> sinks_;
};

class Factory final : public ClassFactory {
  public:
    // The factory keeps no pointer to the new object; the caller takes it over.
    Result create_instance(platform::thread::Dispatcher& d, Object** out) override {
        *out = new Counter(d);
        return kOk;
    }
};

// Static storage: DllGetClassObject hands out this address, so callers must not delete it.
Factory g_factory;

std::string classes(const std::string& rest) {
    return std::string(kClassesRoot) + "\\" + rest;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) Result DllGetClassObject(const char* clsid,
                                                                           ClassFactory** factory) {
    // An exact comparison, braces and letter case included.
    if (!clsid || std::strcmp(clsid, kClassId) != 0) return kClassNotAvailable;
    *factory = &g_factory;
    return kOk;
}

extern "C" __attribute__((visibility("default"))) Result DllCanUnloadNow() {
    return kOk;
}

extern "C" __attribute__((visibility("default"))) Result DllRegisterServer() {
    // The library finds its own file from the address of a function inside it, so no path has to
    // be passed in.
    const auto self = library_path_of(reinterpret_cast<const void*>(&DllRegisterServer));
    const Root root = Root::machine();
    Key k;
    // Registry calls return something true on failure, so the chain stops at the first one that
    // fails; keys written before it stay. `k` is reused, and each set() goes to the key created
    // last.
    if (!self || Key::create(root, classes("CLSID\\") + kClassId + "\\InprocServer32", k) ||
        k.set("", Value::sz(*self)) || k.set("ThreadingModel", Value::sz("Apartment")) ||
        Key::create(root, classes(kProgId) + "\\CLSID", k) || k.set("", Value::sz(kClassId)))
        return kRegistrationClass;
    return kOk;
}

extern "C" __attribute__((visibility("default"))) Result DllUnregisterServer() {
    // Deletion results are dropped, so removing a registration that does not exist still gives
    // kOk.
    const Root root = Root::machine();
    (void)platform::registry::delete_key_tree(root, classes("CLSID\\") + kClassId);
    (void)platform::registry::delete_key_tree(root, classes(kProgId));
    return kOk;
}
