// Pobject: the base of every persistent class of the viewer. A persistent
// class answers its class id, writes its fields to an object stream and reads
// them back in the same order, base class first. Objects are created for
// reading by the class factory (class_factory.h), which hands the stream to
// the class's reading constructor; `read` then fills the object.
#pragma once

#include <cstdint>

class ObjInputStream;
class ObjOutputStream;

class Pobject {
  public:
    static constexpr int32_t kNoUoid = -1;

    Pobject() = default;
    // The unique object id is never copied: a copy starts without one.
    Pobject(const Pobject&) {}
    Pobject& operator=(const Pobject&) { return *this; }
    virtual ~Pobject() = default;

    virtual uint16_t classId() const = 0;
    // Writes the object's own fields; a derived class writes its base first.
    virtual void write(ObjOutputStream& out) { (void)out; }
    // Reads what `write` wrote, in the same order; answers the object.
    virtual Pobject* read(ObjInputStream& in) {
        (void)in;
        return this;
    }
    virtual int32_t uoid() const { return uoid_; }
    virtual void setUoid(int32_t uoid) { uoid_ = uoid; }

  private:
    int32_t uoid_ = kNoUoid;
};
