// Variants, member tables, and creating objects through the class keys.
#include "platform/component/component.h"

#include <dlfcn.h>

#include <filesystem>

namespace platform::component {

// Builds tagged values, looks members up in type tables, and turns a registered class name into a
// live object. Creation runs from the name to a class id, from there to a library path, the loaded
// library, its class factory and at last the object. An Instance keeps the library and the object
// together, because the object's code lives in that library. Registration takes the same loading
// step but calls a different export.
Variant Variant::of_bool(bool v) {
    Variant x;
    x.type = VarType::kBool;
    x.b = v;
    return x;
}

Variant Variant::of_i16(int16_t v) {
    Variant x;
    x.type = VarType::kI16;
    x.i16 = v;
    return x;
}

Variant Variant::of_i32(int32_t v) {
    Variant x;
    x.type = VarType::kI32;
    x.i32 = v;
    return x;
}

Variant Variant::of_i64(int64_t v) {
    Variant x;
    x.type = VarType::kI64;
    x.i64 = v;
    return x;
}

Variant Variant::of_text(std::u16string_view v) {
    Variant x;
    x.type = VarType::kText;
    // Empty text leaves the optional unset, while the type still says kText; readers must test
    // text before using it.
    if (!v.empty()) x.text = std::u16string(v);
    return x;
}

// Keeps only the pointer and the length, so the buffer must outlive the Variant and its copies.
Variant Variant::of_bytes(uint8_t* p, size_t n) {
    Variant x;
    x.type = VarType::kBytes;
    x.bytes = p;
    x.length = n;
    return x;
}

Variant Variant::of_ref(int32_t* p) {
    Variant x;
    x.type = VarType::kRefI32;
    x.ref_i32 = p;
    return x;
}

// Reads just the field that type selects. A kRefI32 is not followed, so it gives nothing, like
// text and bytes.
std::optional<int64_t> Variant::integer() const {
    switch (type) {
        case VarType::kBool:
            return b ? 1 : 0;
        case VarType::kI16:
            return i16;
        case VarType::kI32:
            return i32;
        case VarType::kI64:
            return i64;
        default:
            return std::nullopt;
    }
}

namespace {

char16_t fold(char16_t c) {
    return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c;
}

// Expects a null-terminated `a`. The names match only if both end together: the loop fails when b
// is shorter, and the last test fails when b is longer.
bool same_name(const char* a, std::u16string_view b) {
    size_t i = 0;
    for (; a[i] != 0; ++i) {
        if (i == b.size() || fold(char16_t(uint8_t(a[i]))) != fold(b[i])) return false;
    }
    return i == b.size();
}

}  // namespace

// Skips events, so an event's name does not resolve here even when it is in the table. The first
// match wins, and the pointer refers into the caller's table.
const Member* find_member(std::span<const Member> table, std::u16string_view name) {
    for (const Member& m : table)
        if (m.kind != MemberKind::kEvent && same_name(m.name, name)) return &m;
    return nullptr;
}

const Member* find_member(std::span<const Member> table, int32_t dispid, MemberKind kind) {
    for (const Member& m : table) {
        const bool property = m.kind == MemberKind::kProperty || m.kind == MemberKind::kReadOnlyProperty;
        const bool want_property = kind == MemberKind::kProperty || kind == MemberKind::kReadOnlyProperty;
        // The two property kinds stand for each other, so asking for kProperty also finds a
        // read-only one; the caller has to look at the returned kind before a put. Methods and
        // events must match exactly.
        if (m.dispid == dispid && (m.kind == kind || (property && want_property))) return &m;
    }
    return nullptr;
}

Instance& Instance::operator=(Instance&& other) noexcept {
    if (this != &other) {
        // The old object has to be destroyed while module_ still holds the library with its
        // destructor; replacing the module first could leave that code unloaded.
        object_.reset();
        module_ = std::move(other.module_);
        object_ = std::move(other.object_);
    }
    return *this;
}

Instance::~Instance() {
    object_.reset();
}

std::optional<std::string> class_id_of(const registry::Root& root, std::string_view name) {
    if (name.empty()) return std::nullopt;
    registry::Key key;
    if (name.front() == '{') {
        // A true result from open means failure. A class id is returned as it was given, once its
        // key is known to exist.
        if (registry::Key::open(root, std::string(kClassesRoot) + "\\CLSID\\" + std::string(name), key))
            return std::nullopt;
        return std::string(name);
    }
    if (registry::Key::open(root, std::string(kClassesRoot) + "\\" + std::string(name) + "\\CLSID", key))
        return std::nullopt;
    // The id read here is not checked against the CLSID keys; create_instance finds out when it
    // opens InprocServer32.
    return key.query_string("");
}

Result create_instance(const registry::Root& root, std::string_view name, thread::Dispatcher& dispatcher,
                       Instance& out, std::string* why) {
    auto fail = [&](Result r, std::string reason) {
        if (why) *why = std::move(reason);
        return r;
    };
    const auto clsid = class_id_of(root, name);
    if (!clsid) return fail(kClassNotRegistered, "no class registered as " + std::string(name));
    registry::Key server;
    if (registry::Key::open(root, std::string(kClassesRoot) + "\\CLSID\\" + *clsid + "\\InprocServer32",
                            server))
        return fail(kClassNotRegistered, "no InprocServer32 for " + *clsid);
    const auto path = server.query_string("");
    // A path without a leading slash is refused, since the loader would look a bare library name
    // up in its search path.
    if (!path || path->empty() || path->front() != '/')
        return fail(kClassNotRegistered, "InprocServer32 of " + *clsid + " is not an absolute path");
    // Everything is built in a local Instance, so a failure at any step leaves `out` as it was and
    // lets go of the library.
    Instance made;
    made.module_ = module::Module::load(*path);
    if (!made.module_) return fail(kClassNotAvailable, made.module_.error());
    auto* get_class = made.module_.function<GetClassObjectFn>(kGetClassObject);
    if (!get_class) return fail(kClassNotAvailable, made.module_.error());
    ClassFactory* factory = nullptr;
    Result r = get_class(clsid->c_str(), &factory);
    // A success code without a factory counts as an error too; it becomes kUnexpected, so the
    // caller does not get a success result with nothing behind it.
    if (!succeeded(r) || !factory)
        return fail(succeeded(r) ? kUnexpected : r, "no class object for " + *clsid);
    Object* object = nullptr;
    r = factory->create_instance(dispatcher, &object);
    if (!succeeded(r) || !object) return fail(succeeded(r) ? kUnexpected : r, "the class refused to create");
    made.object_.reset(object);
    // Destroys any object `out` already held before its library is replaced.
    out = std::move(made);
    return kOk;
}

Result register_library(std::string_view path, bool unregister, std::string* why) {
    std::error_code ec;
    // Loaded by its canonical path, the library registers that one ("a/../lib.so" named from
    // another folder is the same file as "lib.so" here).
    const std::filesystem::path file = std::filesystem::weakly_canonical(std::filesystem::path(path), ec);
    if (ec || path.empty()) {
        if (why) *why = "no library named";
        return kInvalidArgument;
    }
    module::Module m = module::Module::load(file.string());
    // f is null both when the library did not load and when it lacks the export, so one test below
    // covers the two cases.
    auto* f = m ? m.function<RegisterServerFn>(unregister ? kUnregisterServer : kRegisterServer) : nullptr;
    if (!f) {
        if (why) *why = m.error();
        return kClassNotAvailable;
    }
    // Whatever the export returns goes back to the caller unchanged; `why` is written only for a
    // negative result.
    const Result r = f();
    if (!succeeded(r) && why) {
        *why = r == kRegistrationTypeLibrary ? "the type library could not be (un)registered"
                                             : "the classes could not be (un)registered";
    }
    return r;
}

std::optional<std::string> library_path_of(const void* address) {
    Dl_info info{};
    // For the main program the name may be the relative one it was started with, which would be no
    // use as a registered path, so only absolute names are accepted.
    if (::dladdr(address, &info) == 0 || !info.dli_fname || info.dli_fname[0] != '/') return std::nullopt;
    return std::string(info.dli_fname);
}

}  // namespace platform::component
