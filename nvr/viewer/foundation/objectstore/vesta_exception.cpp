// The object store's exception carries a bounded message, like the fixed
// buffer callers of the store have always relied on.
#include "nvr/viewer/foundation/objectstore/vesta_exception.h"

#include <cstring>

#include "platform/text/utf.h"

VestaException::VestaException() {
    setMessage("Unexpected");
}

VestaException::VestaException(std::string_view text) {
    setMessage(text);
}

void VestaException::setMessage(std::string_view text) {
    size_t n = platform::text::utf8_boundary(text, kMaxMessage);
    std::memcpy(message_, text.data(), n);
    message_[n] = '\0';
}
