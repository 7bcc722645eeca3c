// Object records and the two reference managers.
#include "nvr/viewer/foundation/objectstore/ref_manager.h"

#include <chrono>
#include <new>
#include <string>

#include "nvr/lib/support/log.h"
#include "nvr/viewer/foundation/objectstore/class_factory.h"
#include "nvr/viewer/foundation/objectstore/object_stream.h"
#include "nvr/viewer/foundation/objectstore/vesta_exception.h"
#include "platform/text/format.h"
#include "platform/text/utf.h"
#include "platform/ui/ui_services.h"

namespace {

// MB_TASKMODAL: the box blocks the whole program, not one window.
constexpr uint32_t kTaskModal = 0x2000;

int showBox(std::string_view text, std::string_view caption, uint32_t style) {
    return platform::ui::ui_services().message_box(platform::text::utf8_to_utf16(text),
                                                   platform::text::utf8_to_utf16(caption), style);
}

// A class without a registered name shows its number instead, so an unnamed class 102 opens with
// "{ class 102".
std::string classComment(char brace, uint16_t classId) {
    std::string name = PersistentClassName(classId);
    if (name.empty()) name = std::to_string(classId);
    return std::string(1, brace) + " class " + name;
}

}  // namespace

void RefMgr::writeObject(ObjOutputStream& out, Pobject* object) {
    OutputStream& s = out.stream();
    // Null must be settled before the look-up, because UoidRefMgr::indexOf dereferences the
    // object.
    if (!object) {
        s.writeComment("NullObj");
        s.writeChar(0);
        return;
    }
    // With a UOID manager this look-up may also give the object its id, so the uoid written
    // further down is already the assigned one.
    int32_t id = indexOf(object);
    if (id != -1) {
        s.writeComment(isUoidBased() ? "UOID" : "ObjIdx");
        s.writeChar(2);
        s.writeInt(id);
        return;
    }
    // Registered before its fields, so that fields pointing back at it become references.
    add(object);
    uint16_t classId = object->classId();
    if (s.isText()) {
        s.newLine();
        s.writeComment(classComment('{', classId));
        s.newLine();
    }
    s.indent();
    s.writeChar(1);
    s.writeUShort(classId);
    if (isUoidBased()) s.writeInt(object->uoid());
    object->write(out);
    s.outdent();
    if (s.isText()) {
        s.newLine();
        s.writeComment(classComment('}', classId));
        s.newLine();
    }
}

Pobject* RefMgr::readObject(ObjInputStream& in) {
    InputStream& s = in.stream();
    // A record that is not there is not a null object.
    if (!in.good()) throw VestaException();
    int8_t tag = int8_t(s.readChar());
    // Checked before the tag is used, so a value obtained from input that has ended is not
    // mistaken for a record, such as tag 0 for null.
    if (s.truncated()) throw VestaException();
    switch (tag) {
        case 0:
            return nullptr;
        case 2: {
            int32_t id = s.readInt();
            if (s.truncated()) throw VestaException();
            Pobject* object = lookup(id);
            if (!object) throw VestaException("Null reference in table");
            return object;
        }
        case 1: {
            int16_t classId = int16_t(s.readUShort());
            int32_t uoid = isUoidBased() ? s.readInt() : Pobject::kNoUoid;
            if (s.truncated()) throw VestaException();
            Pobject* object = createObject(classId, in);
            in.beginObject(object);
            try {
                // The uoid has to be set before add, since UoidRefMgr files the object under the
                // uoid it carries at that moment.
                if (isUoidBased()) object->setUoid(uoid);
                add(object);
                object->read(in);  // its answer is not the object read
            } catch (...) {
                // The caller never receives a pointer when reading fails, so the half-read object
                // is taken off the stream's books while it still exists, then deleted, and the
                // exception travels on.
                in.dropObject(object);
                delete object;
                throw;
            }
            in.endObject(object);
            return object;
        }
        default:
            throw VestaException(
                platform::text::format("Bad Ref while reading database file: %d.", int(tag)));
    }
}

Pobject* RefMgr::createObject(int16_t classId, ObjInputStream& in) {
    // Casting back to unsigned gives the factory the id as it stood in the stream: 40000 arrives
    // here as -25536 and becomes 40000 again.
    if (Pobject* object = createPersistentObject(uint16_t(classId), in)) return object;
    std::string text = platform::text::format("Unknown class type: %d", int(classId));
    log_warn("RefMgr::createObject: %s\n", text.c_str());
    showBox(text, "VESTA data error", platform::ui::MB_OK | kTaskModal);
    throw VestaException(text);
}

void RefMgr::showError(std::string_view text) {
    showBox(text, "VESTAs Error", platform::ui::MB_OK);
}

// ---- IndexRefMgr ----

IndexRefMgr::IndexRefMgr() {
    reset();
}

// Catches up on entries added since the last call: with five in the table and `indexed_` at 3,
// only positions 3 and 4 are inserted. `indexed_` advances after each insert, so an entry whose
// insert failed is tried again next time.
int32_t IndexRefMgr::indexOf(Pobject* object) {
    try {
        for (; indexed_ < table_.size(); ++indexed_)
            if (table_[indexed_])
                positions_.insert(table_[indexed_], int32_t(indexed_));  // first position wins
    } catch (const std::bad_alloc&) {
        throw VestaException("Memory allocation failed for table");
    }
    return object ? positions_.find(object) : -1;
}

int32_t IndexRefMgr::add(Pobject* object) {
    try {
        // Appends without looking for duplicates, so each call uses up one position and the first
        // object gets 0. Writer and reader agree on ids only if both add once per new-object
        // record.
        table_.push_back(object);
    } catch (const std::bad_alloc&) {
        showBox("RefMgr: m", "Error", platform::ui::MB_OK);
        showBox("RefMgr: m", "Error", platform::ui::MB_OK);
        throw VestaException("Memory allocation failed for table");
    }
    return int32_t(table_.size() - 1);
}

Pobject* IndexRefMgr::lookup(int32_t id) {
    // The id comes straight from the stream and can hold any value; null here makes readObject
    // raise its "Null reference in table" error.
    if (id < 0 || size_t(id) >= table_.size()) return nullptr;
    return table_[size_t(id)];
}

void IndexRefMgr::reset() {
    table_.clear();
    table_.reserve(kInitialCapacity);
    positions_.clear();
    // Must return to 0 together with the table, or indexOf would skip the first objects registered
    // afterwards.
    indexed_ = 0;
}

// ---- UoidRefMgr ----

UoidRefMgr::UoidRefMgr(bool assignOnWrite, uint32_t nextUoidLow, int32_t nextUoidHigh)
    : next_(int64_t(uint64_t(uint32_t(nextUoidHigh)) << 32 | nextUoidLow)),
      assignOnWrite_(assignOnWrite),
      random_(uint32_t(std::chrono::system_clock::now().time_since_epoch().count())) {}

int32_t UoidRefMgr::indexOf(Pobject* object) {
    int32_t uoid = object->uoid();
    if (uoid == Pobject::kNoUoid && assignOnWrite_) {
        assignUoid(object);
        uoid = object->uoid();
    }
    // A freshly assigned uoid is not yet registered, so the answer is still -1 and the object is
    // written in full the first time.
    return objects_.count(uoid) ? uoid : -1;
}

int32_t UoidRefMgr::add(Pobject* object) {
    objects_[object->uoid()] = object;
    return object->uoid();
}

Pobject* UoidRefMgr::lookup(int32_t id) {
    auto it = objects_.find(id);
    return it == objects_.end() ? nullptr : it->second;
}

void UoidRefMgr::assignUoid(Pobject* object) {
    uint32_t low = uint32_t(uint64_t(next_));
    uint32_t uoid = low;
    if (mode_ == 1) {
        uint32_t r1 = random_() % 32768, r2 = random_() % 32768;
        // The random part fills bits 12 to 29 and the counter is ORed in: r1 = 1, r2 = 0x1234 and
        // a counter of 5 give 0x9234, masked to 0x9000, then 0x9005.
        uoid = (((r1 << 15) | (r2 & 0x7FFF)) & 0xFFFFF000) | low;
    }
    next_ = int64_t(uint64_t(next_) + 1);
    object->setUoid(int32_t(uoid));
}

void UoidRefMgr::writeHeader(ObjOutputStream& out) {
    out.stream().writeLongLong(uint32_t(uint64_t(next_)), int32_t(uint32_t(uint64_t(next_) >> 32)));
    out.stream().writeByte(mode_);
}

void UoidRefMgr::readHeader(ObjInputStream& in, int32_t descriptor) {
    next_ = in.stream().readLongLong();
    // Only the descriptor's low byte, taken as signed, decides: 0x0101 reads a mode byte, while
    // 0x0100 reads none and selects mode 1.
    mode_ = int8_t(descriptor & 0xFF) > 0 ? in.stream().readByte() : 1;
}
