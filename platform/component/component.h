// Components created by class id: objects with methods, properties and events
// reached by dispatch id, in shared libraries found through the machine
// registry's class keys ("SOFTWARE\Classes", the classes root). A library
// exports DllGetClassObject, DllCanUnloadNow, DllRegisterServer and
// DllUnregisterServer (extern "C"); its objects run on their creator's
// thread and post to it through the dispatcher the host gives them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/module/module.h"
#include "platform/registry/registry.h"
#include "platform/thread/dispatcher.h"

namespace platform::component {

// Results keep the numbers hosts test against.
using Result = int32_t;
inline constexpr Result kOk = 0;
inline constexpr Result kFalse = 1;
inline constexpr Result kUnexpected = int32_t(0x8000FFFFu);
inline constexpr Result kNotImplemented = int32_t(0x80004001u);
inline constexpr Result kOutOfMemory = int32_t(0x8007000Eu);
inline constexpr Result kInvalidArgument = int32_t(0x80070057u);
inline constexpr Result kFail = int32_t(0x80004005u);
inline constexpr Result kUnknownName = int32_t(0x80020006u);
inline constexpr Result kMemberNotFound = int32_t(0x80020003u);
inline constexpr Result kTypeMismatch = int32_t(0x80020005u);
inline constexpr Result kBadParamCount = int32_t(0x8002000Eu);
inline constexpr Result kDispatchException = int32_t(0x80020009u);
inline constexpr Result kClassNotAvailable = int32_t(0x80040111u);
inline constexpr Result kClassNotRegistered = int32_t(0x80040154u);
inline constexpr Result kRegistrationTypeLibrary = int32_t(0x80040200u);  // SELFREG_E_TYPELIB
inline constexpr Result kRegistrationClass = int32_t(0x80040201u);        // SELFREG_E_CLASS

inline bool succeeded(Result r) {
    return r >= 0;
}

// A BOOL as dispatch calls carry it.
using Bool = int32_t;

enum class VarType : uint16_t {
    kEmpty,
    kBool,    // b
    kI16,     // i16
    kI32,     // i32
    kI64,     // i64
    kText,    // text; a null string has no value
    kBytes,   // bytes + length, the caller's buffer
    kRefI32,  // ref_i32: an out-pointer to an integer or a Bool
};

struct Variant {
    VarType type = VarType::kEmpty;
    bool b = false;
    int16_t i16 = 0;
    int32_t i32 = 0;
    int64_t i64 = 0;
    std::optional<std::u16string> text;
    uint8_t* bytes = nullptr;
    size_t length = 0;
    int32_t* ref_i32 = nullptr;

    static Variant of_bool(bool v);
    static Variant of_i16(int16_t v);
    static Variant of_i32(int32_t v);
    static Variant of_i64(int64_t v);
    // An empty text is the null string.
    static Variant of_text(std::u16string_view v);
    static Variant of_bytes(uint8_t* p, size_t n);
    static Variant of_ref(int32_t* p);

    // The value as an integer of the given width, converting the integer
    // kinds and Bool; nothing for other kinds.
    std::optional<int64_t> integer() const;
};

enum class InvokeKind { kMethod, kGet, kPut };

// Receives an object's events, synchronously on the creator's thread.
class EventSink {
  public:
    virtual ~EventSink() = default;
    virtual void on_event(int32_t dispid, std::span<const Variant> args) = 0;
};

// One entry of a type description: what GetIDsOfNames and typed wrappers read.
enum class MemberKind : uint8_t { kProperty, kReadOnlyProperty, kMethod, kEvent };
struct Member {
    const char* name;
    int32_t dispid;
    MemberKind kind;
    VarType result;         // property type or method result
    const VarType* params;  // method or event parameters
    uint8_t param_count;
};

// The member of `table` with this name, compared without regard to ASCII case.
const Member* find_member(std::span<const Member> table, std::u16string_view name);
const Member* find_member(std::span<const Member> table, int32_t dispid, MemberKind kind);

class Object {
  public:
    virtual ~Object() = default;
    // Arguments in the declared order (not reversed).
    virtual Result invoke(int32_t dispid, InvokeKind kind, std::span<const Variant> args,
                          Variant* result) = 0;
    virtual Result get_id_of_name(std::u16string_view name, int32_t* dispid) = 0;
    // Events go to every advised sink; the cookie ends the advice.
    virtual Result advise(EventSink* sink, uint32_t* cookie) = 0;
    virtual Result unadvise(uint32_t cookie) = 0;
};

// A library's class object: its own, living as long as the library.
class ClassFactory {
  public:
    virtual ~ClassFactory() = default;
    // The new object belongs to the caller (delete through Object).
    virtual Result create_instance(thread::Dispatcher& dispatcher, Object** out) = 0;
};

// The library exports, by these names.
using GetClassObjectFn = Result(const char* clsid, ClassFactory** factory);
using CanUnloadNowFn = Result();
using RegisterServerFn = Result();
inline constexpr const char* kGetClassObject = "DllGetClassObject";
inline constexpr const char* kCanUnloadNow = "DllCanUnloadNow";
inline constexpr const char* kRegisterServer = "DllRegisterServer";
inline constexpr const char* kUnregisterServer = "DllUnregisterServer";

// Key path of the classes root inside the machine registry.
inline constexpr std::string_view kClassesRoot = "SOFTWARE\\Classes";

// An object together with the library it came from: the object goes first.
class Instance {
  public:
    Instance() = default;
    Instance(Instance&&) noexcept = default;
    Instance& operator=(Instance&& other) noexcept;
    ~Instance();
    Object* get() const { return object_.get(); }
    Object* operator->() const { return object_.get(); }
    explicit operator bool() const { return object_ != nullptr; }

  private:
    friend Result create_instance(const registry::Root&, std::string_view, thread::Dispatcher&, Instance&,
                                  std::string*);
    module::Module module_;
    std::unique_ptr<Object> object_;
};

// The class id registered for a ProgID ("X.Y.1"), or for a class id itself.
[[nodiscard]] std::optional<std::string> class_id_of(const registry::Root& root,
                                                     std::string_view clsid_or_progid);

// Looks the class up (a "{...}" class id or a ProgID), loads the library its
// InprocServer32 names and creates an object. `why` receives a reason.
[[nodiscard]] Result create_instance(const registry::Root& root, std::string_view clsid_or_progid,
                                     thread::Dispatcher& dispatcher, Instance& out,
                                     std::string* why = nullptr);

// Loads the component library at `path` (made absolute, so that the library
// registers where it lies) and calls its DllRegisterServer, or with
// `unregister` its DllUnregisterServer: the classes go into or out of the
// machine registry ($HALVI_REGISTRY, or /etc/halvi/registry). `why` receives
// a reason when the library cannot be loaded or lacks the export.
[[nodiscard]] Result register_library(std::string_view path, bool unregister = false, std::string* why = nullptr);

// The file of the shared library holding `address` (one of its functions):
// what a library's DllRegisterServer writes as its InprocServer32.
[[nodiscard]] std::optional<std::string> library_path_of(const void* address);

}  // namespace platform::component
