// CRegIO over platform/registry (see reg_io.h): the registry's byte forms of
// the values, so that a DWORD read of a short string sees the bytes a
// Windows registry would hand out.
#include "tools/lib/common/reg_io.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/endian/endian.h"
#include "platform/text/utf.h"

namespace {

using platform::registry::Key;
using platform::registry::Value;
using platform::registry::ValueType;

// A name or path the interface takes: present, within `limit` UTF-8 bytes, valid UTF-8.
bool acceptable(const char* text, size_t limit) {
    if (text == nullptr) return false;
    const size_t n = std::strlen(text);
    return n <= limit && platform::text::is_valid_utf8(std::string_view(text, n));
}

void put_utf16(std::vector<uint8_t>& out, std::u16string_view text) {
    for (char16_t c : text) {
        out.push_back(uint8_t(c & 0xFF));
        out.push_back(uint8_t(c >> 8));
    }
    out.push_back(0);
    out.push_back(0);
}

// The value's data as the registry returns it.
std::vector<uint8_t> registry_bytes(const Value& v) {
    std::vector<uint8_t> out;
    switch (v.type) {
        case ValueType::Sz:
        case ValueType::ExpandSz:
            put_utf16(out, platform::text::utf8_to_utf16(v.text));
            break;
        case ValueType::MultiSz:
            for (const std::string& s : v.strings) {
                put_utf16(out, platform::text::utf8_to_utf16(s));
            }
            out.push_back(0);
            out.push_back(0);
            break;
        case ValueType::Dword:
            out.resize(4);
            platform::endian::store_le32(out.data(), uint32_t(v.number));
            break;
        case ValueType::Qword:
            out.resize(8);
            platform::endian::store_le64(out.data(), v.number);
            break;
        default:
            out = v.bytes;
    }
    return out;
}

}  // namespace

CRegIO::CRegIO(platform::registry::Root root) : root_(std::move(root)) {}

CRegIO::~CRegIO() {
    key_.reset();
}

bool CRegIO::OpenKeyMode(const char* path, bool read_only) {
    key_.reset();
    if (!acceptable(path, kRegNameMax)) return false;
    Key k;
    if (Key::open(root_, path, k)) return false;
    key_ = std::move(k);
    read_only_ = read_only;
    return true;
}

bool CRegIO::OpenKey(const char* path) {
    return OpenKeyMode(path, false);
}

bool CRegIO::CloseKey() {
    if (!key_) return false;
    key_.reset();
    return true;
}

bool CRegIO::Writable() const {
    return key_ && !read_only_;
}

bool CRegIO::ReadDword(const char* name, uint32_t* value) {
    if (!key_ || value == nullptr || !acceptable(name, kRegNameMax)) return false;
    Value v;
    if (key_->query(name, v)) return false;
    const std::vector<uint8_t> bytes = registry_bytes(v);
    if (bytes.size() > 4) return false;
    uint8_t word[4];
    platform::endian::store_le32(word, *value);
    std::memcpy(word, bytes.data(), bytes.size());
    *value = platform::endian::load_le32(word);
    return true;
}

bool CRegIO::ReadString(const char* name, char* buffer, size_t size) {
    if (!key_ || buffer == nullptr || size == 0 || !acceptable(name, kRegNameMax)) return false;
    Value v;
    if (key_->query(name, v)) return false;
    const std::vector<uint8_t> bytes = registry_bytes(v);
    if (bytes.size() > kRegQueryBytes || bytes.size() >= size) return false;
    // The data as UTF-16, ended at its first NUL (the terminator is put after the data).
    std::u16string text;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const char16_t c = char16_t(bytes[i] | bytes[i + 1] << 8);
        if (c == 0) break;
        text.push_back(c);
    }
    const std::optional<std::string> utf8 = platform::text::utf16_to_utf8_strict(text);
    // The UTF-8 form can be half as long again as the UTF-16 bytes: it must fit with its terminator.
    if (!utf8 || utf8->size() + 1 > size) return false;
    std::memcpy(buffer, utf8->c_str(), utf8->size() + 1);
    return true;
}

bool CRegIO::WriteDword(const char* name, uint32_t value) {
    if (!Writable() || !acceptable(name, kRegWriteNameMax)) return false;
    return !key_->set(name, Value::dword(value));
}

bool CRegIO::WriteString(const char* name, const char* value) {
    if (!Writable() || !acceptable(name, kRegWriteNameMax) || !acceptable(value, kRegStringMax)) return false;
    return !key_->set(name, Value::sz(value));
}

bool CRegIO::CreateKey(const char* path) {
    if (path == nullptr || std::strlen(path) >= kRegCreatePathLimit) return false;
    // Level by level, each made and let go at once; a level that cannot be made does not stop the walk.
    const std::string_view full(path);
    for (size_t at = 0; at <= full.size(); ++at) {
        if (at < full.size() && full[at] != '\\') continue;
        const std::string_view level = full.substr(0, at);
        if (level.empty() || !platform::text::is_valid_utf8(level)) continue;
        Key k;
        (void)Key::create(root_, level, k);
    }
    return true;
}
