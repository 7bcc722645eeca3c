// Thin registry helpers over platform/registry's machine keys
// ($HALVI_REGISTRY): open a key for reading, read a REG_SZ value, close.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/registry/registry.h"

// An open key, or none.
using NvrRegistryKey = std::optional<platform::registry::Key>;

// Opens a machine key ("SOFTWARE\\...", components separated by "\\") for
// reading; false (and `key` none) when it is missing or the path is invalid.
bool OpenMachineRegistryKey(std::u16string_view subkey, NvrRegistryKey& key);
// True when the key was open; it is none afterwards.
bool CloseRegistryKey(NvrRegistryKey& key);
// True when the value exists as REG_SZ and was read into `text`; any other
// type, a missing value or a closed key leaves `text` unchanged.
bool ReadRegistryString(const NvrRegistryKey& key, std::u16string_view value_name, std::u16string& text);
