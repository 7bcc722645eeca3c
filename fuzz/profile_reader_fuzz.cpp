// Fuzz target for the INI reader: any bytes parse; an unedited document gives
// back the bytes of a UTF-8 file unchanged; setting one key changes what that
// key reads and nothing else, also after writing and reading the file again.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/check.h"
#include "platform/profile/profile.h"

using platform::profile::ProfileDocument;
using platform::profile::ProfileEncoding;

namespace {

using fuzz::check;

struct Entry {
    std::string section, key;
    std::optional<std::string> value;
};

std::vector<Entry> snapshot(const ProfileDocument& doc) {
    std::vector<Entry> out;
    for (const std::string& s : doc.sections()) {
        for (const std::string& k : doc.keys(s)) {
            out.push_back({s, k, doc.get(s, k)});
            if (out.size() >= 32) return out;
        }
    }
    return out;
}

bool same_name(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    ProfileDocument doc = ProfileDocument::parse(bytes);
    if (doc.encoding() == ProfileEncoding::Utf8 || doc.encoding() == ProfileEncoding::Utf8Bom)
        check(doc.bytes() == bytes, "an unedited 8-bit file is given back unchanged");

    const std::vector<Entry> before = snapshot(doc);
    // The key to set: an existing one when there is one, else a new one.
    std::string section = "Fuzz", key = "Key";
    if (!before.empty()) {
        const Entry& e = before[bytes.size() % before.size()];
        section = e.section;
        key = e.key;
    }
    std::string value;
    for (char c : bytes)
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) value += c;
    if (value.size() > 40) value.resize(40);

    if (!doc.set(section, key, value)) return 0;
    check(doc.get(section, key) == value, "a key set reads back");
    const ProfileDocument again = ProfileDocument::parse(doc.bytes());
    check(again.get(section, key) == value, "a key set reads back from the file");
    for (const Entry& e : before) {
        if (same_name(e.section, section) && same_name(e.key, key)) continue;
        check(doc.get(e.section, e.key) == e.value, "other keys keep their values");
        check(again.get(e.section, e.key) == e.value, "other keys keep their values in the file");
    }
    return 0;
}
