// Object stream headers, object reading with its ownership bookkeeping, and
// vectors of references.
#include "nvr/viewer/foundation/objectstore/object_stream.h"

#include <cstring>

#include "nvr/viewer/foundation/objectstore/vesta_exception.h"

// Writes and reads the stream header, then passes each object record to the reference manager
// chosen there. On reading, beginObject adds an entry to created_ for each new object, and its
// state moves from kReading to kUnowned and then to kOwned or kDeleted. readRecord uses that state
// to grant ownership once. depth_ tells a root from the objects nested in it, and broken_ refuses
// further reads after a failure.
ObjOutputStream::ObjOutputStream(std::unique_ptr<OutputStream> stream, int32_t magic, int16_t version,
                                 RefMgr* manager)
    : stream_(std::move(stream)), magic_(magic), manager_(manager) {
    if (manager_) {
        manager_->reset();
    } else {
        ownedManager_ = std::make_unique<IndexRefMgr>();
        manager_ = ownedManager_.get();
    }
    if (!stream_->good()) return;
    stream_->writeInt(magic);
    stream_->writeUShort(uint16_t(version));
    stream_->writeInt(int32_t(uint32_t(int32_t(manager_->kind())) << 8) |
                      int32_t(manager_->managerVersion()));
    manager_->writeHeader(*this);
}

ObjOutputStream::~ObjOutputStream() = default;

void ObjOutputStream::writeObject(Pobject* object) {
    try {
        if (depth_ >= kMaxObjectNesting) throw VestaException("Objects nested too deeply to write");
        ++depth_;
        manager_->writeObject(*this, object);
        --depth_;
    } catch (...) {
        // Enclosing writeObject calls skip their own decrement as the exception passes through
        // them, so the count is set to zero outright.
        depth_ = 0;
        stream_->fail();
        throw;
    }
}

ObjInputStream::ObjInputStream(std::unique_ptr<InputStream> stream, int32_t expectedMagic)
    : stream_(std::move(stream)) {
    if (!stream_->good()) return;
    magic_ = stream_->readInt();
    magicMatched_ = magic_ == expectedMagic;
    version_ = stream_->readShort();
    int32_t descriptor = stream_->readInt();
    // A descriptor with anything in its top byte counts as 0: 0x01000100 selects the index
    // manager, not the UOID one, and readHeader is given 0 as well.
    if (uint32_t(descriptor) & 0xFF000000u) descriptor = 0;
    switch ((descriptor >> 8) & 0xFF) {
        case 0:
            manager_ = std::make_unique<IndexRefMgr>();
            break;
        case 1:
            manager_ = std::make_unique<UoidRefMgr>(false, 0, 0);
            break;
        default:
            return;  // no manager: not good
    }
    manager_->readHeader(*this, descriptor);
}

ObjInputStream::~ObjInputStream() = default;

std::unique_ptr<RefMgr> ObjInputStream::releaseRefMgr() {
    if (manager_) manager_->reset();
    // Leaves manager_ null, so good() turns false and a later readObject throws.
    return std::move(manager_);
}

void ObjInputStream::readStringInto(char* buffer, int size) {
    // Read before the size test, so the string is consumed from the stream even when the buffer
    // has no room.
    std::string s = readString();
    if (size <= 0) return;
    std::strncpy(buffer, s.c_str(), size_t(size));
    // strncpy adds no NUL when the string fills the buffer: "Camera" with size 4 copies "Came",
    // and this line makes it "Cam".
    buffer[size - 1] = '\0';
}

Pobject* ObjInputStream::readObject() {
    return readRecord(depth_ == 0 ? Claim::kTop : Claim::kNone);
}

Pobject* ObjInputStream::readOwnedObject() {
    // At depth 0 this behaves like readObject: a root that already has an owner is returned, not
    // refused.
    return readRecord(depth_ == 0 ? Claim::kTop : Claim::kOwner);
}

Pobject* ObjInputStream::readRecord(Claim claim) {
    if (!manager_) throw VestaException("No reference manager for the stream");
    if (broken_) throw VestaException();
    if (depth_ >= kMaxObjectNesting) {
        broken_ = true;
        throw VestaException("Objects nested too deeply");
    }
    Pobject* object;
    ++depth_;
    try {
        object = manager_->readObject(*this);
    } catch (...) {
        --depth_;
        broken_ = true;
        throw;
    }
    --depth_;
    if (claim == Claim::kNone || !object) {
        // A null root may just mean that the input ran out, so truncation is checked before null
        // is returned as a value.
        if (claim == Claim::kTop && stream_->truncated()) throw VestaException();
        return object;
    }
    // Looked up only after the record is read, because nested reads append to created_ and can
    // move its entries.
    Created* c = created(object);
    if (claim == Claim::kTop) {
        // False when the root record refers to an object that was claimed earlier; such an object
        // must not be deleted here on truncation, since it has an owner.
        bool fresh = c && c->state == State::kUnowned;
        if (stream_->truncated()) {
            // The input ended inside the object: what it read since is not the data.
            broken_ = true;
            if (fresh) {
                c->state = State::kDeleted;
                delete object;
            }
            throw VestaException();
        }
        if (fresh) c->state = State::kOwned;
        return object;
    }
    // An object still in kReading is refused too, which stops a field from owning the object that
    // contains it.
    if (!c || c->state != State::kUnowned) {
        broken_ = true;
        throw VestaException("Object owned twice in the stream");
    }
    c->state = State::kOwned;
    return object;
}

void ObjInputStream::beginObject(Pobject* object) {
    // An address seen before belongs to an object deleted since.
    if (Created* old = created(object)) old->state = State::kDeleted;
    createdIndex_.assign(object, int32_t(created_.size()));
    created_.push_back(Created{object, State::kReading});
}

ObjInputStream::Created* ObjInputStream::created(Pobject* object) {
    int32_t at = createdIndex_.find(object);
    return at < 0 ? nullptr : &created_[size_t(at)];
}

std::vector<Pobject*> ObjInputStream::unownedObjects() const {
    std::vector<Pobject*> out;
    for (const Created& c : created_)
        if (c.state == State::kUnowned) out.push_back(c.object);
    return out;
}

void BeginPobjectVector(ObjOutputStream& out, size_t count) {
    if (count > kMaxPobjectVector) throw VestaException("Too many objects in a list to write");
    if (out.isText()) {
        out.writeBrace(true);
    } else {
        // Counts above 32767 wrap to negative here and come back through readUShort: 40000 is
        // written as -25536 and read as 40000.
        out.stream().writeShort(int16_t(uint16_t(count)));
    }
}

void EndPobjectVector(ObjOutputStream& out) {
    if (out.isText()) out.writeBrace(false);
}

void ReadPobjectVector(ObjInputStream& in, bool owned, const std::function<void(Pobject*)>& add) {
    auto readOne = [&in, owned] { return owned ? in.readOwnedObject() : in.readObject(); };
    if (in.isText()) {
        in.nextToken();  // "{"
        for (;;) {
            int kind = in.nextToken();
            if (kind == TOKEN_CLOSE_BRACE) return;
            if (kind == TOKEN_END) throw UserException();
            // The token already belongs to the next record, so it goes back for readOne to read.
            in.pushBackToken();
            if (Pobject* object = readOne()) add(object);
        }
    }
    // The count is checked before any element is read: 500 with 20 bytes left fails the stream at
    // once.
    uint16_t count = in.stream().readUShort();
    // Every record takes at least one byte.
    if (count > in.stream().remaining()) {
        in.stream().fail();
        throw VestaException("List longer than the rest of the stream");
    }
    // Null records use up a turn but are not passed to add, so fewer than count elements may
    // arrive.
    for (uint16_t i = 0; i < count; ++i)
        if (Pobject* object = readOne()) add(object);
}
