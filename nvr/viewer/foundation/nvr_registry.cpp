// Registry helpers (see nvr_registry.h).
#include "nvr/viewer/foundation/nvr_registry.h"

#include "platform/text/utf.h"

bool OpenMachineRegistryKey(std::u16string_view subkey, NvrRegistryKey& key) {
    // Dropped before the attempt, so a failure never leaves the caller holding the earlier key.
    key.reset();
    platform::registry::Key k;
    if (platform::registry::Key::open(platform::registry::Root::machine(), platform::text::utf16_to_utf8(subkey), k))
        return false;
    key = std::move(k);
    return true;
}

bool CloseRegistryKey(NvrRegistryKey& key) {
    const bool was_open = key.has_value();
    key.reset();
    return was_open;
}

bool ReadRegistryString(const NvrRegistryKey& key, std::u16string_view value_name, std::u16string& text) {
    if (!key) return false;
    platform::registry::Value v;
    // A non-zero query result is a failure. The type is checked before text is assigned, so a
    // value of another type is refused rather than converted.
    if (key->query(platform::text::utf16_to_utf8(value_name), v) || v.type != platform::registry::ValueType::Sz)
        return false;
    text = platform::text::utf8_to_utf16(v.text);
    return true;
}
