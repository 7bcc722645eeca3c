// Object streams: a stream header and graphs of persistent objects over a
// byte stream (byte_stream.h), with the typed operators every persistent
// class writes and reads its fields with.
//
// Header: magic (int32), version (uint16), manager descriptor (int32:
// kind << 8 | manager version; 0x00000000 index manager, 0x00000101 UOID
// manager), then the manager's own header. In the text encoding the header
// stands alone on the first line ("ca95a523 0004 00000000 ") and the first
// object begins on the next.
//
// A writer makes the byte stream, the ObjOutputStream over it, tests good(),
// writes the root with writeObject and destroys the stream. A reader makes
// the byte stream, the ObjInputStream over it, tests good() and version(),
// reads the root with readObject and destroys the stream.
//
// Ownership while reading: readObject hands out objects without ownership,
// except at the top, where the caller owns the root. Fields that own what
// they point at read it with readOwnedObject, which refuses a second owner
// (a hostile stream could otherwise make one object owned twice or own its
// own ancestor). An object whose read raises is deleted before the exception
// goes on, so a damaged stream leaves no half-built graph behind; objects
// no owner took (unownedObjects) stay the reader's to delete.
#pragma once

#include <bit>
#include <concepts>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "nvr/viewer/foundation/objectstore/byte_stream.h"
#include "nvr/viewer/foundation/objectstore/pobject.h"
#include "nvr/viewer/foundation/objectstore/ref_manager.h"
#include "nvr/viewer/foundation/objectstore/vesta_exception.h"

// How deep objects may nest inside each other's fields, on writing and reading.
inline constexpr int kMaxObjectNesting = 1000;
// The most elements a vector of references holds (its binary count is 16 bits).
inline constexpr size_t kMaxPobjectVector = 65535;

class ObjOutputStream {
  public:
    // Writes the header at once, unless `stream` is not good. Without a
    // manager an IndexRefMgr is made and owned; a given one is reset and
    // stays the caller's.
    ObjOutputStream(std::unique_ptr<OutputStream> stream, int32_t magic, int16_t version,
                    RefMgr* manager = nullptr);
    virtual ~ObjOutputStream();
    ObjOutputStream(const ObjOutputStream&) = delete;
    ObjOutputStream& operator=(const ObjOutputStream&) = delete;

    int32_t magic() const { return magic_; }
    bool good() const { return stream_->good(); }
    int32_t checksum() const { return stream_->checksum(); }
    int32_t indentLevel() const { return stream_->indentLevel(); }
    OutputStream& stream() { return *stream_; }
    bool isText() const { return stream_->isText(); }

    size_t writeBytes(const void* data, size_t count) { return stream_->writeBytes(data, count); }
    void writeComment(std::string_view text) { stream_->writeComment(text); }
    void newLine() { stream_->newLine(); }
    void writeBrace(bool open) { stream_->writeBrace(open); }
    // One object record. An exception from a class's write (or a graph
    // nested deeper than kMaxObjectNesting) leaves the stream not good, so a
    // file being replaced keeps its old contents.
    void writeObject(Pobject* object);
    void writeWideString(std::u16string_view s) { stream_->writeWideString(s); }
    void writeString(std::string_view s) { stream_->writeString(s); }
    void writeBlock(const void* data, uint32_t length) { stream_->writeBlock(data, length); }

  private:
    std::unique_ptr<OutputStream> stream_;
    int32_t magic_;
    RefMgr* manager_;
    std::unique_ptr<RefMgr> ownedManager_;
    int depth_ = 0;
};

class ObjInputStream {
  public:
    // Reads the header at once, unless `stream` is not good.
    ObjInputStream(std::unique_ptr<InputStream> stream, int32_t expectedMagic);
    virtual ~ObjInputStream();
    ObjInputStream(const ObjInputStream&) = delete;
    ObjInputStream& operator=(const ObjInputStream&) = delete;

    int16_t version() const { return version_; }
    int32_t magic() const { return magic_; }
    int32_t checksum() const { return stream_->checksum(); }
    int nextToken() { return stream_->nextToken(); }
    void pushBackToken() {
        if (stream_->isText()) stream_->pushBackToken();
    }
    InputStream& stream() { return *stream_; }
    // Resets the manager and hands it over; the stream can then only be destroyed.
    std::unique_ptr<RefMgr> releaseRefMgr();
    bool isText() const { return stream_->isText(); }
    // The magic matched, the header named a known manager, the byte stream
    // is good and no object record failed.
    bool good() const { return magicMatched_ && manager_ && !broken_ && stream_->good(); }

    size_t readBytes(void* data, size_t count) { return stream_->readBytes(data, count); }
    // One object record; see the ownership rules above. At the top, input
    // that ended inside the object raises VestaException ("Unexpected").
    Pobject* readObject();
    // One object record for a field or list that owns its objects.
    Pobject* readOwnedObject();
    std::string readString() { return stream_->readString(); }
    // At most `size` bytes of a string into `buffer`, always ending in NUL.
    void readStringInto(char* buffer, int size);
    std::u16string readWideString() { return stream_->readWideString(); }
    std::vector<uint8_t> readBlock() { return stream_->readBlock(); }

    // Objects this stream created that no owner took, still alive: after a
    // failed read (or a hostile stream that put a new object where only a
    // reference belongs) they are the reader's to delete.
    std::vector<Pobject*> unownedObjects() const;

  private:
    friend class RefMgr;
    enum class Claim { kNone, kTop, kOwner };
    enum class State : uint8_t { kReading, kUnowned, kOwned, kDeleted };
    struct Created {
        Pobject* object;
        State state;
    };

    Pobject* readRecord(Claim claim);
    // Bookkeeping of RefMgr::readObject for a new object.
    void beginObject(Pobject* object);
    void endObject(Pobject* object) { setState(object, State::kUnowned); }
    void dropObject(Pobject* object) { setState(object, State::kDeleted); }
    // The entry of an object this stream created, or null.
    Created* created(Pobject* object);
    void setState(Pobject* object, State state) {
        if (Created* c = created(object)) c->state = state;
    }

    std::unique_ptr<InputStream> stream_;
    int16_t version_ = 0;
    bool magicMatched_ = false;
    int32_t magic_ = 0;
    std::unique_ptr<RefMgr> manager_;
    std::vector<Created> created_;  // in the order of creation
    PointerIndex createdIndex_;     // object -> its entry in created_
    int depth_ = 0;
    bool broken_ = false;
};

// ---- typed field operators ----

template <std::same_as<bool> B>
ObjOutputStream& operator<<(ObjOutputStream& out, B v) {
    out.stream().writeByte(v ? 1 : 0);
    return out;
}
inline ObjOutputStream& operator<<(ObjOutputStream& out, unsigned char v) {
    out.stream().writeByte(v);
    return out;
}
inline ObjOutputStream& operator<<(ObjOutputStream& out, short v) {
    out.stream().writeShort(v);
    return out;
}
inline ObjOutputStream& operator<<(ObjOutputStream& out, unsigned short v) {
    out.stream().writeUShort(v);
    return out;
}
inline ObjOutputStream& operator<<(ObjOutputStream& out, int v) {
    out.stream().writeInt(v);
    return out;
}
inline ObjOutputStream& operator<<(ObjOutputStream& out, unsigned int v) {
    out.stream().writeUInt(v);
    return out;
}
inline ObjOutputStream& operator<<(ObjOutputStream& out, float v) {
    out.stream().writeUInt(std::bit_cast<uint32_t>(v));
    return out;
}
inline ObjOutputStream& operator<<(ObjOutputStream& out, long long v) {
    out.stream().writeLongLong(uint32_t(uint64_t(v)), int32_t(uint32_t(uint64_t(v) >> 32)));
    return out;
}
inline ObjOutputStream& operator<<(ObjOutputStream& out, long v) {
    return out << static_cast<long long>(v);
}
inline ObjOutputStream& operator<<(ObjOutputStream& out, double v) {
    uint64_t bits = std::bit_cast<uint64_t>(v);
    out.stream().writeUInt(uint32_t(bits >> 32));
    out.stream().writeUInt(uint32_t(bits));
    return out;
}
inline ObjOutputStream& operator<<(ObjOutputStream& out, Pobject* object) {
    out.writeObject(object);
    return out;
}
// A char would silently widen to int: write it with stream().writeChar.
ObjOutputStream& operator<<(ObjOutputStream& out, char v) = delete;
ObjOutputStream& operator<<(ObjOutputStream& out, signed char v) = delete;

inline ObjInputStream& operator>>(ObjInputStream& in, bool& v) {
    v = in.stream().readByte() != 0;
    return in;
}
inline ObjInputStream& operator>>(ObjInputStream& in, unsigned char& v) {
    v = in.stream().readByte();
    return in;
}
inline ObjInputStream& operator>>(ObjInputStream& in, short& v) {
    v = in.stream().readShort();
    return in;
}
inline ObjInputStream& operator>>(ObjInputStream& in, unsigned short& v) {
    v = in.stream().readUShort();
    return in;
}
inline ObjInputStream& operator>>(ObjInputStream& in, int& v) {
    v = in.stream().readInt();
    return in;
}
inline ObjInputStream& operator>>(ObjInputStream& in, unsigned int& v) {
    v = in.stream().readUInt();
    return in;
}
inline ObjInputStream& operator>>(ObjInputStream& in, float& v) {
    v = std::bit_cast<float>(in.stream().readUInt());
    return in;
}
inline ObjInputStream& operator>>(ObjInputStream& in, long long& v) {
    v = in.stream().readLongLong();
    return in;
}
inline ObjInputStream& operator>>(ObjInputStream& in, long& v) {
    v = in.stream().readLongLong();
    return in;
}
inline ObjInputStream& operator>>(ObjInputStream& in, double& v) {
    uint64_t high = in.stream().readUInt();
    uint64_t low = in.stream().readUInt();
    v = std::bit_cast<double>(high << 32 | low);
    return in;
}
inline ObjInputStream& operator>>(ObjInputStream& in, Pobject*& object) {
    object = in.readObject();
    return in;
}

// An object reference kept only when it is a T (null otherwise).
template <class T>
T* ReadObjectAs(ObjInputStream& in) {
    return dynamic_cast<T*>(in.readObject());
}

// ---- vectors of references ----

// Binary: the count as int16, then the records; text: the records in a
// brace block, no count. More than kMaxPobjectVector elements raise
// VestaException before anything is written.
void BeginPobjectVector(ObjOutputStream& out, size_t count);
void EndPobjectVector(ObjOutputStream& out);

template <class Container>
void WritePobjectVector(ObjOutputStream& out, const Container& items) {
    BeginPobjectVector(out, std::size(items));
    for (auto* item : items) out.writeObject(item);
    EndPobjectVector(out);
}
// A missing vector is written as an empty one.
template <class Container>
void WritePobjectVector(ObjOutputStream& out, const Container* items) {
    if (items) return WritePobjectVector(out, *items);
    BeginPobjectVector(out, 0);
    EndPobjectVector(out);
}

// Reads a vector of references, handing each non-null element to `add`;
// with `owned` the elements are read as owned objects. End of input inside
// the text form's braces raises UserException; a binary count beyond the
// rest of the input raises VestaException.
void ReadPobjectVector(ObjInputStream& in, bool owned, const std::function<void(Pobject*)>& add);

// A vector of references to objects owned elsewhere; elements that are not
// a T raise VestaException.
template <class T>
void ReadPobjectVector(ObjInputStream& in, std::vector<T*>& items) {
    ReadPobjectVector(in, false, [&items](Pobject* p) {
        T* item = dynamic_cast<T*>(p);
        if (!item) throw VestaException("Unexpected class in a list");
        items.push_back(item);
    });
}
