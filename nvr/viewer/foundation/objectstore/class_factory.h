// The class table of the object store: class id -> the class's name (for the
// "{ class X" comments of the text encoding; names are given explicitly,
// never taken from the compiler) and, for classes that streams may create,
// a function that makes an empty object for reading. Each library registers
// its classes once before its first load; the foundation's own classes are
// known by name from the start. Registration and look-ups are safe from
// any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>

class ObjInputStream;
class Pobject;

// Makes an empty object of the class through its reading constructor.
using PersistentReader = Pobject* (*)(ObjInputStream& in);

struct PersistentClass {
    uint16_t id;
    const char* name;         // "Camera": the comments read "{ class Camera"
    PersistentReader reader;  // null: never created by a stream (abstract, or written by value)
};

// Registers classes. Registering an id again with the same name is allowed
// and fills in a reader that was missing; false (and that entry ignored)
// when an id is already registered under another name or reader.
bool RegisterPersistentClasses(std::span<const PersistentClass> classes);

// The registered name of a class id; "" when the id is unknown.
std::string PersistentClassName(uint16_t id);

// A new, empty object of the class registered under `classId`, or null when
// no class with a reader is registered under it.
Pobject* createPersistentObject(uint16_t classId, ObjInputStream& in);

// Reading constructor convention: a class `C` registered with
// `&ReadNew<C>` is built as `new C(in)`.
template <class C>
Pobject* ReadNew(ObjInputStream& in) {
    return new C(in);
}
