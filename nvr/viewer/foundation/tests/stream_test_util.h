// Byte helpers for the object store's tests.
#pragma once

#include <cctype>
#include <memory>
#include <string>
#include <string_view>

#include "nvr/viewer/foundation/objectstore/memory_stream.h"

// Bytes from hexadecimal pairs; spaces are ignored.
inline std::string FromHex(std::string_view hex) {
    std::string out;
    int high = -1;
    for (char c : hex) {
        if (std::isspace(static_cast<unsigned char>(c))) continue;
        int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
        if (high < 0) {
            high = v;
        } else {
            out += char(high << 4 | v);
            high = -1;
        }
    }
    return out;
}

inline std::unique_ptr<InputStream> MemoryReader(std::string bytes, bool text) {
    return std::make_unique<MemoryInputStream>(std::move(bytes), text);
}

// The header of a stream of the given magic and version with an index manager.
inline std::string IndexHeader(uint32_t magic, uint16_t version, bool text) {
    char buf[64];
    if (text) {
        std::snprintf(buf, sizeof buf, "%08x %04x 00000000 ", magic, version);
        return buf;
    }
    std::snprintf(buf, sizeof buf, "%08x %04x 00000000", magic, version);
    return FromHex(buf);
}
