// IoPointer over libuuid.
#include "nvr/viewer/model/iopoints/io_pointer.h"

#include <uuid/uuid.h>

#include "nvr/viewer/foundation/objectstore/object_stream.h"

// Wraps a 16-byte GUID, leaving generation, parsing, comparison and printing to libuuid. The
// stream form is the text from ToString, which read passes back through Parse.
IoPointer IoPointer::Generate() {
    IoPointer pointer;
    uuid_generate(pointer.guid_.data());
    return pointer;
}

std::optional<IoPointer> IoPointer::Parse(std::string_view text) {
    static constexpr size_t kTextLength = 36;
    if (text.size() != kTextLength) return std::nullopt;
    // uuid_parse needs a terminated string, which a string_view does not promise.
    char buffer[kTextLength + 1];
    text.copy(buffer, kTextLength);
    buffer[kTextLength] = '\0';
    IoPointer pointer;
    if (uuid_parse(buffer, pointer.guid_.data()) != 0) return std::nullopt;
    return pointer;
}

void IoPointer::write(ObjOutputStream& out) { out.writeString(ToString()); }

Pobject* IoPointer::read(ObjInputStream& in) {
    std::optional<IoPointer> parsed = Parse(in.readString());
    // Thrown before guid_ is assigned, so a failed read keeps the old identity.
    if (!parsed) throw VestaException("Corrupt camera identity");
    guid_ = parsed->guid_;
    return this;
}

bool IoPointer::operator<(const IoPointer& other) const {
    return uuid_compare(guid_.data(), other.guid_.data()) < 0;
}

std::string IoPointer::ToString() const {
    // 36 characters and the terminating null.
    char text[37];
    uuid_unparse_lower(guid_.data(), text);
    return text;
}

bool IoPointer::IsNil() const { return uuid_is_null(guid_.data()) != 0; }
