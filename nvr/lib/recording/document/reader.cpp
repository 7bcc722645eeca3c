// The document reader: expat (UTF-8 build, told the encoding it is fed) with a
// stack of handler contexts, one per open element that the grammar knows, each
// with the table of its children. An element's text is collected whole and
// applied when the element ends, so that entities and line breaks inside it
// never cut a value in two.
#include "nvr/lib/recording/document/reader.h"

#include <expat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string_view>
#include <vector>

#include "nvr/lib/recording/document/credentials.h"
#include "platform/text/utf.h"

namespace text = platform::text;
using std::u16string_view;

// ---------------------------------------------------------------------------
// White space and numbers
// ---------------------------------------------------------------------------

bool nvrxml_is_space(char16_t c) {
    // Covers the Unicode spaces as well as the ASCII ones, the no-break space U+00A0 included. The
    // zero-width U+200B and U+FEFF are not in the set and so survive trimming.
    if ((c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680) return true;
    if (c >= 0x2000 && c <= 0x200A) return true;
    return c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Narrows the caller's pointer and count in place without copying or writing a terminator, so the
// result must be used with its count. The count is tested before each read, so an empty text is
// never dereferenced.
void nvrxml_trim(const char16_t** text, size_t* count) {
    while (*count > 0 && nvrxml_is_space(**text)) {
        ++*text;
        --*count;
    }
    while (*count > 0 && nvrxml_is_space((*text)[*count - 1])) --*count;
}

namespace {

// The result points into the storage of `s` and is valid only as long as that is.
u16string_view trimmed(u16string_view s) {
    const char16_t* p = s.data();
    size_t n = s.size();
    nvrxml_trim(&p, &n);
    return {p, n};
}

// Letters run on from 10 to 35 for bases up to 36. The 99 for everything else is above any
// accepted base, so the caller's one test `d >= base` also ends the number at a foreign character.
int digit_value(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'z') return c - u'a' + 10;
    if (c >= u'A' && c <= u'Z') return c - u'A' + 10;
    return 99;
}

// The common part of the integer parsers: the magnitude, saturated at
// 2^64-1, with the sign and whether any digit was seen.
struct Magnitude {
    uint64_t value = 0;
    // The sign is kept apart from the value, because each public parser treats a minus
    // differently: the unsigned ones wrap, the signed ones negate.
    bool negative = false;
    // Stays set once reached, so further digits can't move the value away from its ceiling.
    bool overflow = false;
};

// Reads the longest numeric prefix: "12abc" in base 10 gives 12, and a text without digits gives
// 0. No error is reported, so callers can't distinguish "0" from unreadable text.
Magnitude parse_magnitude(u16string_view s, int base) {
    Magnitude m;
    size_t i = 0;
    while (i < s.size() && nvrxml_is_space(s[i])) ++i;
    // One sign at most is consumed; the index moves on whether it was plus or minus.
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) m.negative = s[i++] == u'-';
    // The "0x" prefix is skipped only when a hexadecimal digit follows. "0x1F" gives 31, while
    // "0xg" is read as the digit 0 and stops at the "x".
    if (base == 16 && i + 1 < s.size() && s[i] == u'0' && (s[i + 1] == u'x' || s[i + 1] == u'X') &&
        i + 2 < s.size() && digit_value(s[i + 2]) < 16)
        i += 2;
    for (; i < s.size(); ++i) {
        const int d = digit_value(s[i]);
        if (d >= base) break;
        // Tests before multiplying, since the product itself could wrap. In base 10,
        // 1844674407370955161 followed by 5 passes and gives exactly 2^64-1; followed by 6 the
        // limit is 1844674407370955160, so the value saturates.
        if (m.value > (std::numeric_limits<uint64_t>::max() - uint64_t(d)) / uint64_t(base)) {
            m.overflow = true;
            m.value = std::numeric_limits<uint64_t>::max();
        } else if (!m.overflow) {
            m.value = m.value * uint64_t(base) + uint64_t(d);
        }
    }
    return m;
}

bool valid_base(int base) {
    return base >= 2 && base <= 36;
}

}  // namespace

// Too large a magnitude gives 0xFFFFFFFF whatever its sign; otherwise a minus wraps modulo 2^32,
// so "-1" gives 4294967295. An unusable base gives 0.
uint32_t nvrxml_parse_uint(const char16_t* t, size_t n, int base) {
    if (!valid_base(base)) return 0;
    const Magnitude m = parse_magnitude({t, n}, base);
    if (m.value > 0xFFFFFFFFull) return 0xFFFFFFFFu;
    const uint32_t v = uint32_t(m.value);
    return m.negative ? uint32_t(0u - v) : v;
}

// Saturates at both ends: "3000000000" gives 2147483647 and "-3000000000" gives -2147483648. The
// negation goes through int64_t because 2147483648 has no positive int32_t form.
int32_t nvrxml_parse_int(const char16_t* t, size_t n, int base) {
    if (!valid_base(base)) return 0;
    const Magnitude m = parse_magnitude({t, n}, base);
    if (m.negative)
        return m.value > 0x80000000ull ? std::numeric_limits<int32_t>::min() : int32_t(-int64_t(m.value));
    return m.value > 0x7FFFFFFFull ? std::numeric_limits<int32_t>::max() : int32_t(m.value);
}

// Accepts bases 8, 10 and 16 only, unlike the 32-bit parsers, which take 2 to 36. Overflow gives
// 2^64-1 even with a minus; a smaller negative number wraps.
uint64_t nvrxml_parse_uint64(const char16_t* t, size_t n, int base) {
    if (base != 8 && base != 10 && base != 16) return 0;
    const Magnitude m = parse_magnitude({t, n}, base);
    if (m.overflow) return std::numeric_limits<uint64_t>::max();
    return m.negative ? 0 - m.value : m.value;
}

int64_t nvrxml_parse_int64(const char16_t* t, size_t n, int base) {
    if (base != 8 && base != 10 && base != 16) return 0;
    const Magnitude m = parse_magnitude({t, n}, base);
    constexpr uint64_t kMaxNeg = 0x8000000000000000ull;
    // A magnitude of exactly 2^63 is caught by `>=`, because converting it to int64_t and negating
    // that would overflow.
    if (m.negative) return m.value >= kMaxNeg ? std::numeric_limits<int64_t>::min() : -int64_t(m.value);
    return m.value > uint64_t(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                   : int64_t(m.value);
}

uint16_t nvrxml_parse_ushort(const char16_t* t, size_t n, int base) {
    if (base != 8 && base != 10 && base != 16) return 0;
    // Goes through the 32-bit parser and then caps, so "70000" gives 65535, and "-1", which wraps
    // there to the largest value, gives 65535 too.
    const uint32_t v = nvrxml_parse_uint(t, n, base);
    return v > 0xFFFF ? uint16_t(0xFFFF) : uint16_t(v);
}

// Gives a finite number in every case: unreadable text, an infinity, a NaN or a value out of range
// such as "1e999" becomes 0. Callers can therefore clamp the result without testing it.
double nvrxml_parse_double(const char16_t* t, size_t n) {
    // An ASCII copy of the number's characters, parsed without the locale.
    char buf[128];
    size_t i = 0, k = 0;
    while (i < n && nvrxml_is_space(t[i])) ++i;
    // std::from_chars accepts no leading plus, so it is dropped here.
    if (i < n && t[i] == u'+') ++i;
    // Copies 127 characters at most; what lies beyond them has no influence on the value.
    for (; i < n && k + 1 < sizeof buf; ++i) {
        const char16_t c = t[i];
        // The extra test for 0 is needed because strchr finds the terminating zero of its own
        // string and would accept a zero character.
        if (c >= 0x80 || !std::strchr("0123456789+-.eEinfatyINFATY", char(c)) || c == 0) break;
        buf[k++] = char(c);
    }
    double v = 0;
    const auto r = std::from_chars(buf, buf + k, v, std::chars_format::general);
    if (r.ec != std::errc() || !std::isfinite(v)) return 0;
    return v;
}

// ---------------------------------------------------------------------------
// The grammar
// ---------------------------------------------------------------------------

namespace {

// Bounds on the heap lists a document can make, so that a hostile or broken
// file cannot exhaust memory. Far above what a storage server holds.
constexpr size_t kMaxCamIpEntries = 16384;
// These ceilings are counted in Parse over the whole document, not for each camera or day. An
// element beyond its ceiling is ignored and the parse goes on.
constexpr size_t kMaxDays = 16384;
constexpr size_t kMaxDates = 65536;
// Lower than the others because one schedule is a large block: it contains eight recording modes,
// for BASE, OPERATOR, two sensors and four motion events.
constexpr size_t kMaxSchedules = 4096;
// A whole document: far above any configuration or message, and a bound on
// what expat buffers.
constexpr size_t kMaxDocumentBytes = size_t(32) << 20;
// An element's collected text: more than any field holds.
constexpr size_t kMaxTextBytes = 8192;
// Counted in UTF-16 units and applied by split to each part separately, not to the whole text.
constexpr size_t kMaxPartUnits = 511;

struct Parse;
struct Frame;
struct Rule;

using StartFn = bool (*)(Parse&, Frame& parent, Frame& self, const XML_Char** attrs);
using TextFn = void (*)(Parse&, Frame& self, u16string_view text);
using EndFn = void (*)(Parse&, Frame& self);

// One element the grammar knows: its children (nullptr for a leaf, whose
// child elements are ignored), what its start tag does (false: ignore the
// element), what its text does, and what its end does.
struct Rule {
    // Compared exactly, case included. A null name ends a table, so every table needs that last
    // row.
    const char* name;
    // A table here lets on_start descend; the pointer itself also identifies the table, as with
    // kCamIpChildren.
    const Rule* children;
    // Called for each known element without a null test, so a row must have one. It has to set
    // self.target before the text or the children use it.
    StartFn start;
    // When null, on_text drops the element's characters instead of collecting them.
    TextFn text;
    // Runs after the element's text has been applied.
    EndFn end;
    // Only the initial value: on_start copies it into the Frame, where the start function may
    // still change it.
    bool keep_spaces;
};

// NvrHandlerContext: one open element that the grammar knows.
struct Frame {
    const Rule* rule = nullptr;
    // Untyped, so the start function that sets it and the functions that read it must agree on the
    // record type. It points into the document or one of its list nodes, neither of which moves
    // during the parse.
    void* target = nullptr;  // the record this element fills
    int32_t extra = 0;       // a value from the start tag (language, event code, index)
    bool keep_spaces = false;
    // Tells an element with characters from an empty one. For an empty element the text function
    // is not run, so the field keeps what the start tag or the record gave it.
    bool got_text = false;
    std::string text;  // UTF-8, at most kMaxTextBytes
};

// The state of one parse, handed to the expat callbacks as their user data. It fills `doc` but
// does not free it.
struct Parse {
    NvrDocument* doc = nullptr;
    XML_Parser xml = nullptr;
    // Holds the accepted open elements, innermost last; ignored ones are only counted.
    std::vector<Frame> stack;
    // While this is above 0 all content is skipped. An unknown X holding a Y counts 1, 2, 1, 0,
    // and the parse resumes after X ends.
    size_t ignore_depth = 0;  // open elements inside an ignored one
    size_t camip_entries = 0, days = 0, dates = 0, schedules = 0;
    char16_t pending_high = 0;  // a high surrogate waiting for its pair
    uint64_t file_line = 0;     // the loader's line number where the parse stopped
    // Counts UTF-8 bytes over all calls, so the size limit also holds for a document fed in small
    // chunks.
    uint64_t fed_bytes = 0;
    bool too_large = false;  // more than kMaxDocumentBytes: the rest was refused
};

template <typename T>
T& target(Frame& f) {
    // The cast is unchecked. A child table may only be attached to elements whose start function
    // sets a target of the type its rows expect.
    return *static_cast<T*>(f.target);
}

// expat passes names and values alternately, ended by a null pointer. The returned text belongs to
// expat and must be copied within the start handler.
const char* attr(const XML_Char** attrs, const char* name) {
    for (size_t i = 0; attrs && attrs[i]; i += 2)
        if (std::strcmp(attrs[i], name) == 0) return attrs[i + 1];
    return nullptr;
}

std::u16string wide(const char* s) {
    return s ? text::utf8_to_utf16(s) : std::u16string();
}

// An absent attribute gives 0, the same as "0". Callers for which the difference matters test attr
// first.
uint32_t uattr(const XML_Char** attrs, const char* name, int base = 10) {
    const std::u16string v = wide(attr(attrs, name));
    return nvrxml_parse_uint(v.data(), v.size(), base);
}
int32_t iattr(const XML_Char** attrs, const char* name) {
    const std::u16string v = wide(attr(attrs, name));
    return nvrxml_parse_int(v.data(), v.size(), 10);
}
// Camera ids are written in hexadecimal without needing a prefix: "1A" is 26.
uint64_t hex64attr(const XML_Char** attrs, const char* name) {
    const std::u16string v = wide(attr(attrs, name));
    return nvrxml_parse_uint64(v.data(), v.size(), 16);
}
// A non-zero numeric attribute sets `bit`; nothing clears it.
void flag_attr(uint32_t& flags, const XML_Char** attrs, const char* name, uint32_t bit) {
    if (attr(attrs, name) && uattr(attrs, name) != 0) flags |= bit;
}

template <size_t N>
void set_text(char16_t (&field)[N], u16string_view v) {
    text::copy_utf16(field, N, v);
}
// An ANSI host field: UTF-8, cut at a character boundary.
template <size_t N>
void set_ansi(char (&field)[N], u16string_view v) {
    const std::string s = text::utf16_to_utf8(v);
    const size_t n = text::utf8_boundary(s, N - 1);
    std::memcpy(field, s.data(), n);
    field[n] = 0;
}

uint32_t u32(u16string_view t) {
    return nvrxml_parse_uint(t.data(), t.size(), 10);
}
int32_t i32(u16string_view t) {
    return nvrxml_parse_int(t.data(), t.size(), 10);
}
uint64_t u64(u16string_view t) {
    return nvrxml_parse_uint64(t.data(), t.size(), 10);
}
uint64_t hex64(u16string_view t) {
    return nvrxml_parse_uint64(t.data(), t.size(), 16);
}
double f64(u16string_view t) {
    return nvrxml_parse_double(t.data(), t.size());
}

// The cap also catches negative text: with a maximum of 5, "-1" wraps to 4294967295 and comes out
// as 5, not 0.
uint32_t umax(u16string_view t, uint32_t max) {
    return std::min(u32(t), max);
}
// Unreadable text counts as 0 before the clamp, so in a range of 5 to 36 it ends up as 5.
int32_t irange(u16string_view t, int32_t lo, int32_t hi) {
    return std::clamp(i32(t), lo, hi);
}
// Text that can't be read gives the lower limit whenever that is above 0.
uint64_t u64range(u16string_view t, uint64_t lo, uint64_t hi) {
    return std::clamp(u64(t), lo, hi);
}
// Relies on nvrxml_parse_double never returning a NaN, which a clamp would pass through.
double frange(u16string_view t, double lo, double hi) {
    return std::clamp(f64(t), lo, hi);
}
// Q: -1..90, 0 becoming -1.
int32_t qvalue(u16string_view t) {
    // Text without a number parses as 0 and therefore also becomes -1.
    const int32_t v = irange(t, -1, 90);
    return v == 0 ? -1 : v;
}
// R: -1..2 or 16.
int32_t rvalue(u16string_view t) {
    const int32_t v = i32(t);
    // 16 is tested before the clamp, which would turn it into 2 as it does with 15.
    return v == 16 ? 16 : std::clamp(v, -1, 2);
}
// Hundredths from a decimal text; rounded, so that the writer's two decimals
// read back as the same value.
int32_t hundredths(u16string_view t) {
    // "1.15" times 100 is slightly below 115 in binary floating point; a plain conversion would
    // store 114.
    const double v = std::round(f64(t) * 100.0);
    // Converting a double outside the range of int32_t is undefined, so both ends are caught
    // before the cast.
    if (!(v > -2147483648.0)) return std::numeric_limits<int32_t>::min();
    if (!(v < 2147483647.0)) return std::numeric_limits<int32_t>::max();
    return int32_t(v);
}

// The "/"-separated parts of a slash list, each cut to 511 units.
std::vector<u16string_view> split(u16string_view t, char16_t sep) {
    // Empty parts are kept, and even an empty text yields one part, so parts[0] can be used
    // without a test. The parts are views into `t` and must not outlive it.
    std::vector<u16string_view> parts;
    size_t start = 0;
    while (true) {
        const size_t at = t.find(sep, start);
        const u16string_view part =
            t.substr(start, at == u16string_view::npos ? u16string_view::npos : at - start);
        parts.push_back(part.substr(0, kMaxPartUnits));
        if (at == u16string_view::npos) break;
        start = at + 1;
    }
    return parts;
}

// "host:port" texts. The port changes only when a port text is given.
void apply_host(u16string_view t, char* host, size_t host_size, uint16_t* port) {
    // Splits at the first colon. Without one, `colon` is npos and the substring is the whole text.
    const size_t colon = t.find(u':');
    const u16string_view h = t.substr(0, colon);
    const std::string s = text::utf16_to_utf8(h);
    // Leaves one byte for the terminating zero and cuts an overlong host between characters, not
    // inside one.
    const size_t n = text::utf8_boundary(s, host_size - 1);
    std::memcpy(host, s.data(), n);
    host[n] = 0;
    // "cam" and "cam:" both leave the port as it was; "cam:8080" sets it. Callers rely on this to
    // keep a default port they stored earlier.
    if (colon != u16string_view::npos && colon + 1 < t.size()) {
        const u16string_view p = t.substr(colon + 1);
        *port = nvrxml_parse_ushort(p.data(), p.size(), 10);
    }
}
// The "server" attribute of CAMERA and TRIGGER: port 80 without ":".
void apply_server(const char* value, char* host, size_t host_size, uint16_t* port) {
    const std::u16string t = wide(value);
    *port = 80;
    // The port is settled before apply_host, which may leave it alone: "cam" gives 80, "cam:"
    // gives 0 and "cam:8080" gives 8080.
    if (t.find(u':') != std::u16string::npos) *port = 0;
    apply_host(t, host, host_size, port);
}

// 40 hexadecimal digits: 16, 4, 16 and 4; a shorter text gives zeros.
void apply_times(u16string_view t, uint64_t& a, uint16_t& ax, uint64_t& b, uint16_t& bx) {
    if (t.size() < 40) {
        a = b = 0;
        ax = bx = 0;
        return;
    }
    // The fields have fixed widths and no separators: units 0 to 15, 16 to 19, 20 to 35 and 36 to
    // 39. Anything after the fortieth unit is ignored.
    a = nvrxml_parse_uint64(t.data(), 16, 16);
    ax = uint16_t(nvrxml_parse_uint(t.data() + 16, 4, 16));
    b = nvrxml_parse_uint64(t.data() + 20, 16, 16);
    bx = uint16_t(nvrxml_parse_uint(t.data() + 36, 4, 16));
}

// The credentials text of USER: "user:password".
void apply_user(NvrUser& u, u16string_view t) {
    // The first colon separates, so a password may contain colons but a user name may not.
    const size_t colon = t.find(u':');
    set_text(u.user, t.substr(0, colon));
    // Without a colon only the user changes and the stored password stays.
    if (colon == u16string_view::npos) return;
    const u16string_view pw = t.substr(colon + 1);
    // Hidden takes precedence over encoded: the password is emptied whatever the text holds. The
    // flags must already be set from the start tag, which is why the text is applied at the
    // element's end.
    if (u.flags & kNvrUserHidden)
        u.password[0] = 0;
    else if (u.flags & kNvrUserEncoded)
        set_text(u.password, nvrxml_decode_password(pw));
    else
        set_text(u.password, pw);
}

// Language selection of NAME: 0 English (or none), 1 Japanese, -1 ignored.
int32_t language(const XML_Char** attrs) {
    // The language names are compared exactly. Another language gives -1, which makes name_start
    // drop the element instead of overwriting one of the two names.
    const char* lang = attr(attrs, "language");
    if (!lang || std::strcmp(lang, "English") == 0) return 0;
    if (std::strcmp(lang, "Japanese") == 0) return 1;
    return -1;
}

// An indexed child ("id" 1..max, absent meaning 1); -1 to ignore it.
int32_t child_index(const XML_Char** attrs, uint32_t max, bool zero_is_first) {
    // With `max` 3, "1" gives index 0, "3" gives 2 and "4" gives -1. An id of 0, or one that is no
    // number, is refused unless `zero_is_first` maps it to the first record.
    if (!attr(attrs, "id")) return 0;
    const uint32_t id = uattr(attrs, "id");
    if (id == 0 && zero_is_first) return 0;
    return id >= 1 && id <= max ? int32_t(id - 1) : -1;
}

// A leaf that keeps its parent's target.
bool same_target(Parse&, Frame& parent, Frame& self, const XML_Char**) {
    // Suits an element that fills fields of the record its parent already selected.
    self.target = parent.target;
    return true;
}

// The body becomes a lambda without captures, with the frame as `f` and the text as `t`. It is
// taken as variadic arguments so that it may contain commas and several statements.
#define LEAF(name, ...)                                                                                     \
    {                                                                                                       \
        name, nullptr, same_target, [](Parse&, Frame& f, u16string_view t) { __VA_ARGS__; }, nullptr, false \
    }

// ---- recording-mode blocks -------------------------------------------------

void mode_start_values(NvrRecMode& m) {
    // Resets the listed fields only. Flags, rates, light, the pan, tilt and zoom numbers, event
    // times, options and outputs keep what the record already holds, zero in a new document or the
    // template's values.
    m.priority = 0;
    m.q = -1;
    m.r = -1;
    m.mp4_vga = 0;
    // -2 means no preset. PRESET stores its number minus 1, and PTZ sets -1, so the start value
    // must differ from both a real index and an explicit position.
    m.preset = -2;
    m.night = -1;
    m.set_outputs = 2;
    m.photometry = 0;
    m.exposure_mode = 0;
    m.exposure_iris = 8;
    m.shutter_speed = 100;
    m.exposure_gain = 128;
    m.white_balance = -1;
    m.red_gain = 0;
    m.blue_gain = 0;
    m.focus_mode = -1;
    m.focus_value = 0;
    m.pt_speed = 1;
    m.zoom_speed = 0;
    m.shade_value = 0;
    m.audio = 0;
    m.tour_on = 0;
    m.tour_return_focus = 0;
    m.tour_count = 0;
    std::memset(static_cast<void*>(m.tour), 0, sizeof m.tour);
}

bool mode_start(Parse&, Frame&, Frame& self, const XML_Char** attrs) {
    // Needs self.target set by the caller; the parent is not used, so every kind of mode block can
    // share this function.
    NvrRecMode& m = target<NvrRecMode>(self);
    flag_attr(m.flags, attrs, "enabled", kNvrModeEnabled);
    // A mode with a trigger counts as enabled too: trigger="1" alone sets both bits, giving 3.
    flag_attr(m.flags, attrs, "trigger", kNvrModeEnabled | kNvrModeTrigger);
    mode_start_values(m);
    return true;
}

void apply_ptz(int32_t& preset, int32_t& pan, int32_t& tilt, int32_t& zoom, u16string_view t) {
    // Marks the position as explicit even if the text is incomplete. When a block has both PTZ and
    // PRESET, the later element decides `preset`.
    preset = -1;
    const auto parts = split(t, u'/');
    int32_t* fields[] = {&pan, &tilt, &zoom};
    // "12.5/-3/100" gives 1250, -300 and 10000. Missing parts leave their fields unchanged and a
    // fourth part is ignored.
    for (size_t i = 0; i < parts.size() && i < 3; ++i) *fields[i] = hundredths(trimmed(parts[i]));
}

// A tour stop: "preset/name/a/b/cdN", the name itself possibly holding "/".
void apply_tour_stop(NvrTourStop& s, u16string_view t) {
    // The value when the text carries no "d". For "3/Gate/2/5/10d4" the steps below give preset 3,
    // d 4, then c 10, b 5, a 2, and what remains is the name "Gate".
    s.d = 1;
    const size_t first = t.find(u'/');
    s.preset = i32(t.substr(0, first));
    // A bare preset number ends here, so the name and a, b and c are not touched.
    if (first == u16string_view::npos) return;
    u16string_view rest = t.substr(first + 1);
    // Scanning from the end: "d" and its number close the last part.
    const size_t last_slash = rest.rfind(u'/');
    const size_t d = rest.rfind(u'd');
    // Only a "d" behind the last slash is a marker. In "Yard/2/5/10" the last "d" belongs to the
    // name and must stay there.
    if (d != u16string_view::npos && (last_slash == u16string_view::npos || d > last_slash)) {
        s.d = i32(rest.substr(d + 1));
        rest = rest.substr(0, d);
    }
    // Read from right to left because the name is the one part that may contain slashes:
    // "A/B/2/5/10" leaves "A/B" as the name.
    int32_t* values[] = {&s.c, &s.b, &s.a};
    for (int32_t* v : values) {
        const size_t slash = rest.rfind(u'/');
        // With too few parts the remaining text is taken as the number, and the name ends up
        // empty.
        if (slash == u16string_view::npos) {
            *v = i32(rest);
            rest = {};
            break;
        }
        *v = i32(rest.substr(slash + 1));
        rest = rest.substr(0, slash);
    }
    // Raises a and b to at least 1, also when the text gave no number for them.
    if (s.a < 1) s.a = 1;
    if (s.b < 1) s.b = 1;
    set_text(s.name, rest);
}

// For plain integers stored without a range check beyond the saturation of the 32-bit parser.
#define MODE_INT(tag, member) LEAF(tag, target<NvrRecMode>(f).member = i32(t))

// Shared by BASE, OPERATOR and the EVENT blocks of sensors and motion, so every row works on an
// NvrRecMode. PRESET subtracts in 64 bits, because the smallest int32_t minus 1 would overflow;
// "1" becomes 0 and "20" becomes 19.
const Rule kModeChildren[] = {
    LEAF("Q", target<NvrRecMode>(f).q = qvalue(t)),
    LEAF("R", target<NvrRecMode>(f).r = rvalue(t)),
    LEAF("PRI", target<NvrRecMode>(f).priority = umax(t, 5)),
    LEAF("RATE", target<NvrRecMode>(f).rate = frange(t, 0, 30)),
    LEAF("PRE", target<NvrRecMode>(f).pre_event = irange(t, 0, 30)),
    LEAF("POST", target<NvrRecMode>(f).post_event = irange(t, 0, 999)),
    LEAF("PRESET", target<NvrRecMode>(f).preset = std::clamp(int64_t(i32(t)) - 1, int64_t(-2), int64_t(19))),
    LEAF("PTZ", auto& m = target<NvrRecMode>(f); apply_ptz(m.preset, m.pan, m.tilt, m.zoom, t)),
    LEAF("LIGHT", target<NvrRecMode>(f).light = irange(t, -1, 6)),
    LEAF("NIGHT", target<NvrRecMode>(f).night = irange(t, -1, 4)),
    {"OUTPUT", nullptr,
     [](Parse&, Frame& parent, Frame& self, const XML_Char** attrs) {
         self.target = parent.target;
         self.extra = child_index(attrs, 3, false);
         // Refusing the element is what keeps the array access in its text function in range,
         // since that uses `extra` unchecked.
         return self.extra >= 0;
     },
     [](Parse&, Frame& f, u16string_view t) {
         // An unrecognised state text is stored as 0, "dontcare".
         target<NvrRecMode>(f).outputs[f.extra] = nvrxml_sensor_state_index(t);
     },
     nullptr, false},
    MODE_INT("SETOUTPUTS", set_outputs),
    MODE_INT("OPTIONFOCUS", option_focus),
    MODE_INT("OPTIONEXPOSE", option_expose),
    MODE_INT("OPTIONWB", option_wb),
    MODE_INT("OPTIONSHADE", option_shade),
    MODE_INT("PHOTOMETRY", photometry),
    MODE_INT("EXPOSUREMODE", exposure_mode),
    MODE_INT("EXPOSUREIRIS", exposure_iris),
    MODE_INT("EXPOSURESHUTTERSPEED", shutter_speed),
    MODE_INT("EXPOSUREGAIN", exposure_gain),
    MODE_INT("WHITEBALANCE", white_balance),
    MODE_INT("WHITEBALANCERGAIN", red_gain),
    MODE_INT("WHITEBALANCEBGAIN", blue_gain),
    MODE_INT("FOCUSMODE", focus_mode),
    MODE_INT("FOCUSMODEVALUE", focus_value),
    MODE_INT("PTSPEED", pt_speed),
    MODE_INT("ZOOMSPEED", zoom_speed),
    MODE_INT("SHADEVALUE", shade_value),
    MODE_INT("AUDIO", audio),
    MODE_INT("SETROUNDPRESETS", tour_on),
    MODE_INT("ROUNDPRESETS_RETURNDEFFOCUS", tour_return_focus),
    MODE_INT("ROUNDPRESETS_COUNT", tour_count),
    {"ROUNDPRESETS", nullptr,
     [](Parse&, Frame& parent, Frame& self, const XML_Char** attrs) {
         self.target = parent.target;
         // The 20 must not exceed the length of the tour array, kNvrTourStops.
         self.extra = child_index(attrs, 20, false);
         return self.extra >= 0;
     },
     [](Parse&, Frame& f, u16string_view t) { apply_tour_stop(target<NvrRecMode>(f).tour[f.extra], t); },
     nullptr, false},
    LEAF("MP4RATE", target<NvrRecMode>(f).mp4_rate = frange(t, 0, 30)),
    LEAF("MP4VGA", target<NvrRecMode>(f).mp4_vga = i32(t)),
    {nullptr, nullptr, nullptr, nullptr, nullptr, false},
};

// ---- names -----------------------------------------------------------------

// NAME with a language: the selected name is cleared at the start tag and
// takes the element's text. `Owner` has name_en and name_ja.
template <typename Owner>
bool name_start(Parse&, Frame& parent, Frame& self, const XML_Char** attrs) {
    self.target = parent.target;
    self.extra = language(attrs);
    // Returning false skips the text as well, so a name in a third language changes nothing.
    if (self.extra < 0) return false;
    // The name is cleared at the start tag because the text function is not called for an empty
    // element. An empty NAME thus erases a name that came from a template.
    Owner& o = target<Owner>(self);
    (self.extra ? o.name_ja : o.name_en)[0] = 0;
    return true;
}
template <typename Owner>
void name_text(Parse&, Frame& f, u16string_view t) {
    Owner& o = target<Owner>(f);
    if (f.extra)
        set_text(o.name_ja, t);
    else
        set_text(o.name_en, t);
}
template <typename Owner>
constexpr Rule name_rule() {
    // The owner type is fixed at compile time, so each table must use the instance for the record
    // its elements target.
    return {"NAME", nullptr, name_start<Owner>, name_text<Owner>, nullptr, false};
}

// ---- sensors, motion, schedules, days --------------------------------------

bool sensor_event_start(Parse& p, Frame& parent, Frame& self, const XML_Char** attrs) {
    // Must come before mode_start, which takes the record from self.target.
    self.target = &target<NvrSensor>(parent).event;
    return mode_start(p, parent, self, attrs);
}

const Rule kSensorChildren[] = {
    name_rule<NvrSensor>(),
    {"EVENT", kModeChildren, sensor_event_start, nullptr, nullptr, false},
    {nullptr, nullptr, nullptr, nullptr, nullptr, false},
};

// SENSOR of a camera server or a schedule: the next of two records.
template <typename Owner>
bool sensor_start(Parse&, Frame& parent, Frame& self, const XML_Char** attrs) {
    Owner& o = target<Owner>(parent);
    // A third sensor is dropped with its whole subtree; the count never passes the two slots of
    // the array.
    if (o.sensor_count >= 2) return false;
    NvrSensor& s = o.sensors[o.sensor_count++];
    self.target = &s;
    // Without an id the slot keeps the one it has.
    if (attr(attrs, "id")) s.id = iattr(attrs, "id");
    flag_attr(s.flags, attrs, "invert", 1);
    return true;
}

// REGION "((x1,y1),(x2,y2))", normalised into the 80 x 60 grid.
void apply_region(NvrMotion& m, u16string_view t) {
    // A tolerant scanner for the fixed shape. It stops at the first mismatch; numbers read so far
    // stay, later ones keep the record's values, and the closing brackets of the second pair are
    // not checked.
    size_t i = 0;
    auto skip_space = [&] {
        while (i < t.size() && nvrxml_is_space(t[i])) ++i;
    };
    // Skips leading spaces and moves on only if the character is there.
    auto expect = [&](char16_t c) {
        skip_space();
        if (i < t.size() && t[i] == c) {
            ++i;
            return true;
        }
        return false;
    };
    auto number = [&](int32_t& out) {
        skip_space();
        // Looks ahead with `j`, so a sign without digits leaves both the position and the output
        // number unchanged.
        size_t j = i;
        if (j < t.size() && (t[j] == u'-' || t[j] == u'+')) ++j;
        if (j >= t.size() || t[j] < u'0' || t[j] > u'9') return false;
        while (j < t.size() && t[j] >= u'0' && t[j] <= u'9') ++j;
        out = nvrxml_parse_int(t.data() + i, j - i, 10);
        i = j;
        return true;
    };
    (void)(expect(u'(') && expect(u'(') && number(m.x1) && expect(u',') && number(m.y1) && expect(u')') &&
           expect(u',') && expect(u'(') && number(m.x2) && expect(u',') && number(m.y2));
    if (m.x2 > 80) m.x2 = 80;
    // An empty or reversed span is widened to the whole axis. "((70,10),(20,50))" has x1 above x2,
    // so x becomes 0 to 80 while y stays 10 to 50.
    if (m.x1 >= m.x2) {
        m.x1 = 0;
        m.x2 = 80;
    }
    if (m.y2 > 60) m.y2 = 60;
    if (m.y1 >= m.y2) {
        m.y1 = 0;
        m.y2 = 60;
    }
}

const Rule kMotionChildren[] = {
    LEAF("REGION", apply_region(target<NvrMotion>(f), t)),
    LEAF("RATE", target<NvrMotion>(f).rate = f64(t)),
    LEAF("BLOCK", target<NvrMotion>(f).block = i32(t)),
    LEAF("AREA", target<NvrMotion>(f).area = f64(t)),
    LEAF("TIME", target<NvrMotion>(f).time = f64(t)),
    LEAF("DETAIL", target<NvrMotion>(f).detail = int32_t(u32(t))),
    LEAF("PART", target<NvrMotion>(f).part = int32_t(u32(t))),
    {"EVENT", kModeChildren,
     [](Parse& p, Frame& parent, Frame& self, const XML_Char** attrs) {
         // An id of 0 and an id of 1 both select the first event; 4 is the highest accepted.
         const int32_t index = child_index(attrs, 4, true);
         if (index < 0) return false;
         self.target = &target<NvrMotion>(parent).events[index];
         return mode_start(p, parent, self, attrs);
     },
     nullptr, nullptr, false},
    {nullptr, nullptr, nullptr, nullptr, nullptr, false},
};

const Rule kSchedChildren[] = {
    {"BASE", kModeChildren,
     [](Parse& p, Frame& parent, Frame& self, const XML_Char** attrs) {
         // BASE and OPERATOR are single records inside the schedule, so a repeated element fills
         // the same block again.
         self.target = &target<NvrSchedule>(parent).base;
         return mode_start(p, parent, self, attrs);
     },
     nullptr, nullptr, false},
    {"OPERATOR", kModeChildren,
     [](Parse& p, Frame& parent, Frame& self, const XML_Char** attrs) {
         self.target = &target<NvrSchedule>(parent).op;
         return mode_start(p, parent, self, attrs);
     },
     nullptr, nullptr, false},
    {"MOTION", kMotionChildren,
     [](Parse&, Frame& parent, Frame& self, const XML_Char** attrs) {
         NvrMotion& m = target<NvrSchedule>(parent).motion;
         self.target = &m;
         flag_attr(m.flags, attrs, "enabled", kNvrMotionEnabled);
         // Either attribute name may carry the choice; the value "camsvr" in one of them is
         // enough.
         for (const char* name : {"where", "engine"}) {
             const char* v = attr(attrs, name);
             if (v && std::strcmp(v, "camsvr") == 0) m.flags |= kNvrMotionByCamsvr;
         }
         // Set at the start tag so that a DETAIL child can replace it.
         m.detail = 1;
         return true;
     },
     nullptr, nullptr, false},
    {"SENSOR", kSensorChildren, sensor_start<NvrSchedule>, nullptr, nullptr, false},
    {nullptr, nullptr, nullptr, nullptr, nullptr, false},
};

void apply_date(Parse& p, NvrDay& day, u16string_view t) {
    const auto parts = split(t, u'-');
    // Text with fewer than three parts adds no node.
    if (parts.size() < 3 || p.dates >= kMaxDates) return;
    auto* d = static_cast<NvrDate*>(std::calloc(1, sizeof(NvrDate)));
    // Without memory the date is dropped and the parse continues.
    if (!d) return;
    ++p.dates;
    // Follows the C calendar convention: years count from 1900 and months from 0, so month 3 is
    // stored as 2. The numbers are not checked against a calendar.
    d->tm_year = i32(parts[0]) - 1900;
    d->tm_mon = i32(parts[1]) - 1;
    d->tm_mday = i32(parts[2]);
    // Inserted at the head, so the list runs in the reverse of the document's order. Days and
    // schedules are linked the same way.
    d->next = day.dates;
    day.dates = d;
}

const Rule kDayChildren[] = {
    LEAF("NAME", set_text(target<NvrDay>(f).name, t)),
    {"DATE", nullptr, same_target,
     [](Parse& p, Frame& f, u16string_view t) { apply_date(p, target<NvrDay>(f), t); }, nullptr, false},
    {"SCHED", kSchedChildren,
     [](Parse& p, Frame& parent, Frame& self, const XML_Char** attrs) {
         // Returning false makes on_start ignore the entire SCHED subtree.
         if (p.schedules >= kMaxSchedules) return false;
         // calloc gives zeroed modes and sensor counts, which matters because mode_start_values
         // sets only part of a mode and sensor_start counts up from the stored number.
         auto* s = static_cast<NvrSchedule*>(std::calloc(1, sizeof(NvrSchedule)));
         if (!s) return false;
         ++p.schedules;
         NvrDay& day = target<NvrDay>(parent);
         // Linked before anything is filled in, so the node already belongs to the document if the
         // parse stops inside it.
         s->next = day.schedules;
         day.schedules = s;
         s->weekdays = uattr(attrs, "weekdays");
         // Read as plain decimal, so "0830" is kept as 830. A missing attribute gives 0.
         s->start = uattr(attrs, "start");
         s->end = uattr(attrs, "end");
         self.target = s;
         return true;
     },
     nullptr, nullptr, false},
    {nullptr, nullptr, nullptr, nullptr, nullptr, false},
};

// ---- cameras ---------------------------------------------------------------

const Rule kStateChildren[] = {
    LEAF("STATUS", target<NvrCameraState>(f).status = nvrxml_camera_status_index(t)),
    LEAF("MODE", target<NvrCameraState>(f).mode = u32(t)),
    LEAF("Q", target<NvrCameraState>(f).q = qvalue(t)),
    LEAF("R", target<NvrCameraState>(f).r = rvalue(t)),
    LEAF("DIM", auto& s = target<NvrCameraState>(f); const size_t x = t.find(u'x');
         s.width = i32(t.substr(0, x)); if (x != u16string_view::npos) s.height = i32(t.substr(x + 1))),
    LEAF("RATE", target<NvrCameraState>(f).rate = f64(t)),
    LEAF("BUFFER", target<NvrCameraState>(f).buffer = u32(t)),
    LEAF("ERRORCODE", target<NvrCameraState>(f).error_code = u32(t)),
    LEAF("WAITFRAMES", target<NvrCameraState>(f).wait_frames = i32(t)),
    LEAF("RECRATE", target<NvrCameraState>(f).rec_rate = f64(t)),
    {nullptr, nullptr, nullptr, nullptr, nullptr, false},
};

void apply_slash3(u16string_view t, uint64_t& a, uint64_t lo_a, uint64_t hi_a, uint64_t& b, uint64_t lo_b,
                  uint64_t hi_b, uint64_t& c) {
    // For FREE, "0/2000000000/5" gives 192 MiB, then 1 GiB because the second number is above that
    // limit, then 5. The third value has no limits, and missing parts leave their fields
    // unchanged.
    const auto parts = split(t, u'/');
    if (parts.size() > 0) a = u64range(trimmed(parts[0]), lo_a, hi_a);
    if (parts.size() > 1) b = u64range(trimmed(parts[1]), lo_b, hi_b);
    if (parts.size() > 2) c = u64(trimmed(parts[2]));
}

// Unsigned 64-bit constants, so that products such as 9999 * kGiB are not computed in 32 bits.
constexpr uint64_t kMiB = 1ull << 20;
constexpr uint64_t kGiB = 1ull << 30;

// Serves both DRIVE and DIR, which fill the same record type. The first number in FREE and USED
// goes to the field ending in 1.
const Rule kDriveChildren[] = {
    LEAF("FREE", auto& d = target<NvrDrive>(f);
         apply_slash3(t, d.free1, 192 * kMiB, kGiB, d.free2, 128 * kMiB, kGiB, d.free3)),
    LEAF("USED", auto& d = target<NvrDrive>(f);
         apply_slash3(t, d.used1, 24 * kMiB, 7500 * kGiB, d.used2, 32 * kMiB, 9999 * kGiB, d.used3)),
    LEAF("SIZE", target<NvrDrive>(f).size_limit = u64range(t, 32 * kMiB, kGiB)),
    LEAF("TIME", target<NvrDrive>(f).time_limit = std::clamp(u32(t), 3600u, 86400u)),
    LEAF("HISTORY", target<NvrDrive>(f).history = std::max(u32(t), 86400u)),
    LEAF("TOTAL", target<NvrDrive>(f).total = u64(t)),
    LEAF("WAITINGFRAMES", target<NvrDrive>(f).waiting_frames = i32(t)),
    {nullptr, nullptr, nullptr, nullptr, nullptr, false},
};

// DRIVE and DIR: the attributes, then the element-start values.
void drive_start(NvrDrive& d, const XML_Char** attrs) {
    // Path, network path, type and credentials change only when their attribute is present.
    if (const char* v = attr(attrs, "path")) set_text(d.path, wide(v));
    flag_attr(d.flags, attrs, "primary", kNvrDrivePrimary);
    flag_attr(d.flags, attrs, "limit", kNvrDriveLimit);
    flag_attr(d.flags, attrs, "system", kNvrDriveSystem);
    if (const char* v = attr(attrs, "type")) {
        const uint32_t type = nvrxml_drive_type_index(wide(v));
        // Drive types above network, which are "cdrom" and "ramdisk", are stored as unknown.
        d.type = type <= NVR_DRIVE_NETWORK ? type : NVR_DRIVE_UNKNOWN;
    }
    if (const char* v = attr(attrs, "netpath")) set_text(d.netpath, wide(v));
    // One attribute carries both parts, so the decoder fills the user and the password field
    // together.
    if (const char* v = attr(attrs, "user")) nvrxml_decode_credentials(wide(v), d.net_user, d.net_password);
    // These four are set on every start tag, replacing values copied from a template, and before
    // the children are read, so FREE and USED can still override them.
    d.free2 = 128 * kMiB;
    d.free1 = 192 * kMiB;
    d.used2 = 32 * kGiB;
    d.used1 = 96 * kMiB;
}

// Used for cameras inside a CAMSVR and for those directly below the root; both put an NvrCamera
// into the target.
const Rule kCameraChildren[] = {
    name_rule<NvrCamera>(),
    LEAF("TYPE", set_text(target<NvrCamera>(f).model_type, t)),
    {"DIR", kDriveChildren,
     [](Parse&, Frame& parent, Frame& self, const XML_Char** attrs) {
         NvrDrive& d = target<NvrCamera>(parent).dir;
         self.target = &d;
         drive_start(d, attrs);
         return true;
     },
     nullptr, nullptr, false},
    {"DAY", kDayChildren,
     [](Parse& p, Frame& parent, Frame& self, const XML_Char** attrs) {
         // The counter spans all cameras of the document, so one camera with many days leaves
         // fewer for the others.
         if (p.days >= kMaxDays) return false;
         auto* d = static_cast<NvrDay*>(std::calloc(1, sizeof(NvrDay)));
         if (!d) return false;
         ++p.days;
         NvrCamera& cam = target<NvrCamera>(parent);
         // Linked in at once, so the camera's list owns the day from here on.
         d->next = cam.days;
         cam.days = d;
         d->camera_id = hex64attr(attrs, "cameraid");
         // A NAME child, read later, replaces this name.
         if (const char* v = attr(attrs, "name")) set_text(d->name, wide(v));
         self.target = d;
         return true;
     },
     nullptr, nullptr, false},
    {"STATE", kStateChildren,
     [](Parse&, Frame& parent, Frame& self, const XML_Char**) {
         self.target = &target<NvrCamera>(parent).state;
         return true;
     },
     nullptr, nullptr, false},
    LEAF("Q", target<NvrCamera>(f).q = qvalue(t)),
    LEAF("R", target<NvrCamera>(f).r = rvalue(t)),
    LEAF("LASTWRITETIME", auto& c = target<NvrCamera>(f);
         apply_times(t, c.last_write1, c.last_write1_extra, c.last_write2, c.last_write2_extra)),
    {nullptr, nullptr, nullptr, nullptr, nullptr, false},
};

void camera_start(NvrCamera& c, const XML_Char** attrs) {
    // Shared by both kinds of CAMERA element. The two -1 values stand until a Q or R child is
    // read.
    c.q = -1;
    c.r = -1;
    // The camera id is hexadecimal, while the server id further down is decimal.
    if (attr(attrs, "id")) c.id = hex64attr(attrs, "id");
    if (const char* v = attr(attrs, "type")) set_text(c.model_type, wide(v));
    if (const char* v = attr(attrs, "server"))
        apply_server(v, c.server_host, sizeof c.server_host, &c.server_port);
    if (attr(attrs, "serverid")) c.server_id = iattr(attrs, "serverid");
}

// ---- camera servers --------------------------------------------------------

void fill_live(NvrCameraServer& s) {
    // Live viewing falls back to the main host. Host and port are completed separately, so a LIVE
    // text of ":9000" keeps port 9000 and takes only the host. Once filled, the live host is not
    // changed by a later HOST.
    if (!s.live_host[0]) std::memcpy(s.live_host, s.host, sizeof s.host);
    if (s.live_port == 0) s.live_port = s.port;
}

const Rule kCamsvrChildren[] = {
    name_rule<NvrCameraServer>(),
    {"HOST", nullptr,
     [](Parse&, Frame& parent, Frame& self, const XML_Char** attrs) {
         self.target = parent.target;
         const char* rename = attr(attrs, "rename");
         // Remembers in `extra` which of the two addresses the text belongs to; values other than
         // "new" mean the current one.
         self.extra = rename && std::strcmp(rename, "new") == 0;
         return true;
     },
     [](Parse&, Frame& f, u16string_view t) {
         auto& s = target<NvrCameraServer>(f);
         if (f.extra)
             apply_host(t, s.new_host, sizeof s.new_host, &s.new_port);
         else
             apply_host(t, s.host, sizeof s.host, &s.port);
         // Repeated after each address and once more when CAMSVR ends, so the result doesn't
         // depend on whether LIVE or HOST comes first.
         fill_live(s);
     },
     nullptr, false},
    LEAF("LIVE", auto& s = target<NvrCameraServer>(f);
         apply_host(t, s.live_host, sizeof s.live_host, &s.live_port); fill_live(s)),
    {"USER", nullptr,
     [](Parse&, Frame& parent, Frame& self, const XML_Char** attrs) {
         NvrUser& u = target<NvrCameraServer>(parent).credentials;
         self.target = &u;
         // Read here because apply_user needs both flags when the text arrives at the end tag.
         flag_attr(u.flags, attrs, "hidden", kNvrUserHidden);
         flag_attr(u.flags, attrs, "encoded", kNvrUserEncoded);
         return true;
     },
     [](Parse&, Frame& f, u16string_view t) { apply_user(target<NvrUser>(f), t); }, nullptr, true},
    {"CAMERA", kCameraChildren,
     [](Parse&, Frame& parent, Frame& self, const XML_Char** attrs) {
         NvrCameraServer& s = target<NvrCameraServer>(parent);
         // These cameras go into the server's own array of four, not into the document's camera
         // list.
         if (s.camera_count >= 4) return false;
         NvrCamera& c = s.cameras[s.camera_count++];
         self.target = &c;
         camera_start(c, attrs);
         return true;
     },
     nullptr, nullptr, false},
    {"SENSOR", kSensorChildren, sensor_start<NvrCameraServer>, nullptr, nullptr, false},
    LEAF("RECSTREAM", target<NvrCameraServer>(f).rec_stream = umax(t, 1)),
    {nullptr, nullptr, nullptr, nullptr, nullptr, false},
};

// ---- general record --------------------------------------------------------

bool user_start(Parse&, Frame&, Frame& self, const XML_Char** attrs) {
    // Needs self.target set to the credentials beforehand, as the USER row of SMTP does.
    NvrUser& u = target<NvrUser>(self);
    flag_attr(u.flags, attrs, "hidden", kNvrUserHidden);
    flag_attr(u.flags, attrs, "encoded", kNvrUserEncoded);
    return true;
}

// FROM and TO: "name <address>", the angle brackets arriving as entities;
// a text without "<" is all address.
void apply_mailbox(char16_t (&name)[101], char16_t (&address)[101], u16string_view t) {
    // "Front Desk <desk>" gives the name "Front Desk" and the address "desk".
    const size_t lt = t.find(u'<');
    if (lt == u16string_view::npos) {
        // The name field is left as it was in this case.
        set_text(address, trimmed(t));
        return;
    }
    set_text(name, trimmed(t.substr(0, lt)));
    u16string_view rest = t.substr(lt + 1);
    // Without a closing bracket `find` gives npos and the rest of the text becomes the address.
    set_text(address, trimmed(rest.substr(0, rest.find(u'>'))));
}

const Rule kSmtpChildren[] = {
    LEAF("HOST", auto& e = target<NvrEmail>(f); apply_host(t, e.smtp_host, sizeof e.smtp_host, &e.smtp_port)),
    LEAF("POP", auto& e = target<NvrEmail>(f); apply_host(t, e.pop_host, sizeof e.pop_host, &e.pop_port)),
    {"USER", nullptr,
     [](Parse& p, Frame& parent, Frame& self, const XML_Char** attrs) {
         // The target must be narrowed from the mail record to its credentials before user_start
         // casts it.
         self.target = &target<NvrEmail>(parent).credentials;
         return user_start(p, parent, self, attrs);
     },
     [](Parse&, Frame& f, u16string_view t) { apply_user(target<NvrUser>(f), t); }, nullptr, true},
    {nullptr, nullptr, nullptr, nullptr, nullptr, false},
};

const Rule kEmailChildren[] = {
    {"SUBJECT", nullptr,
     [](Parse&, Frame& parent, Frame& self, const XML_Char**) {
         self.target = parent.target;
         // Cleared here because an empty SUBJECT never reaches the text function. The row also
         // keeps spaces, so a subject is stored untrimmed.
         target<NvrEmail>(self).subject[0] = 0;
         return true;
     },
     [](Parse&, Frame& f, u16string_view t) { set_text(target<NvrEmail>(f).subject, t); }, nullptr, true},
    LEAF("FROM", auto& e = target<NvrEmail>(f); apply_mailbox(e.from_name, e.from_address, t)),
    LEAF("TO", auto& e = target<NvrEmail>(f); apply_mailbox(e.to_name, e.to_address, t)),
    LEAF("PRI", target<NvrEmail>(f).priority = umax(t, 5)),
    {"SMTP", kSmtpChildren,
     [](Parse&, Frame& parent, Frame& self, const XML_Char** attrs) {
         // SMTP has no record of its own: its hosts, ports and credentials are fields of the mail
         // record, which therefore stays the target.
         NvrEmail& e = target<NvrEmail>(parent);
         self.target = &e;
         if (const char* v = attr(attrs, "auth")) {
             // Another value changes nothing, leaving the 0 that the EMAIL start tag stored.
             if (std::strcmp(v, "smtp") == 0) e.smtp_auth = 1;
             if (std::strcmp(v, "pop") == 0) e.smtp_auth = 2;
         }
         return true;
     },
     nullptr, nullptr, false},
    {nullptr, nullptr, nullptr, nullptr, nullptr, false},
};

const Rule kProxyChildren[] = {
    LEAF("HOST", auto& x = target<NvrProxy>(f); apply_host(t, x.host, sizeof x.host, &x.port)),
    {nullptr, nullptr, nullptr, nullptr, nullptr, false},
};

const Rule kLimiterChildren[] = {
    LEAF("SIZE", target<NvrLimiter>(f).size = u64range(t, 32 * kMiB, kGiB)),
    LEAF("TIME", target<NvrLimiter>(f).time = std::clamp(u32(t), 3600u, 86400u)),
    {nullptr, nullptr, nullptr, nullptr, nullptr, false},
};

// CAMn: address/id/number/times.
void apply_camip(NvrCamIpEntry& e, u16string_view t) {
    const auto parts = split(t, u'/');
    // Safe to index without a test, because split returns at least one part.
    set_text(e.address, parts[0]);
    // In "host/1A/3" the id is hexadecimal, giving 26, and the number 3 is decimal. Parts that are
    // missing leave the zeros of the new node.
    if (parts.size() > 1) e.camera_id = hex64(parts[1]);
    if (parts.size() > 2) e.number = i32(parts[2]);
    if (parts.size() > 3) apply_times(parts[3], e.time1, e.time1_extra, e.time2, e.time2_extra);
}

bool camip_name(const char* name) {
    // Accepts "CAM1" and "CAM007" but not "CAM", "CAM0" or "CAMERA". The number only has to be
    // non-zero; it is not stored, and the list order comes from the document.
    if (std::strncmp(name, "CAM", 3) != 0 || !name[3]) return false;
    bool nonzero = false;
    for (const char* p = name + 3; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        nonzero |= *p != '0';
    }
    return nonzero;
}

// Chosen by on_start through camip_name, not by looking up its name, which with its "#" can't
// occur as an XML element name.
const Rule kCamIpEntry = {
    "CAM#",
    nullptr,
    [](Parse& p, Frame& parent, Frame& self, const XML_Char**) {
        if (p.camip_entries >= kMaxCamIpEntries) return false;
        auto* e = static_cast<NvrCamIpEntry*>(std::calloc(1, sizeof(NvrCamIpEntry)));
        if (!e) return false;
        ++p.camip_entries;
        // Walks to the end to append, so this list keeps the document's order, unlike the days and
        // dates. Starting from the address of the list head makes the empty list no special case.
        NvrCamIpEntry** tail = &target<NvrGeneral>(parent).camip_list;
        while (*tail) tail = &(*tail)->next;
        *tail = e;
        self.target = e;
        return true;
    },
    [](Parse&, Frame& f, u16string_view t) { apply_camip(target<NvrCamIpEntry>(f), t); },
    nullptr,
    false};

// CAMIPLIST's children are matched by camip_name, not by this table.
const Rule kCamIpChildren[] = {{nullptr, nullptr, nullptr, nullptr, nullptr, false}};
// Elements whose children are all ignored.
const Rule kNoChildren[] = {{nullptr, nullptr, nullptr, nullptr, nullptr, false}};

const Rule kGeneralChildren[] = {
    LEAF("NEXTID", target<NvrGeneral>(f).next_id = hex64(t)),
    {"NAME", nullptr,
     [](Parse& p, Frame& parent, Frame& self, const XML_Char** attrs) {
         // Runs first because it sets `extra`, on which the next step depends.
         if (!name_start<NvrGeneral>(p, parent, self, attrs)) return false;
         // `extra` is 0 for English and for a missing language; the Japanese name is still
         // trimmed.
         self.keep_spaces = self.extra == 0;  // the English server name is taken as it comes
         return true;
     },
     name_text<NvrGeneral>, nullptr, false},
    LEAF("SSCVER", target<NvrGeneral>(f).sscver = int32_t(u32(t))),
    LEAF("SSCLITE", target<NvrGeneral>(f).ssclite = umax(t, 1)),
    LEAF("SSCAUTH", target<NvrGeneral>(f).ssc_auth = umax(t, 1)),
    {"EMAIL", kEmailChildren,
     [](Parse&, Frame& parent, Frame& self, const XML_Char** attrs) {
         NvrEmail& e = target<NvrGeneral>(parent).email;
         self.target = &e;
         flag_attr(e.flags, attrs, "enabled", 1);
         // Set before the children are read. The ports stay at 25 and 110 when HOST or POP gives
         // no port, and values from a template are replaced.
         e.smtp_auth = 0;
         e.smtp_port = 25;
         e.pop_port = 110;
         e.priority = 0;
         return true;
     },
     nullptr, nullptr, false},
    {"PROXY", kProxyChildren,
     [](Parse&, Frame& parent, Frame& self, const XML_Char** attrs) {
         NvrProxy& x = target<NvrGeneral>(parent).proxy;
         self.target = &x;
         flag_attr(x.flags, attrs, "enabled", 1);
         return true;
     },
     nullptr, nullptr, false},
    {"DRIVE", kDriveChildren,
     [](Parse&, Frame& parent, Frame& self, const XML_Char** attrs) {
         NvrGeneral& g = target<NvrGeneral>(parent);
         // Accepts 64 drives, although the array has one more slot.
         if (g.drive_count >= kNvrMaxDrives) return false;
         NvrDrive& d = g.drives[g.drive_count++];
         self.target = &d;
         drive_start(d, attrs);
         return true;
     },
     nullptr, nullptr, false},
    {"LIMITER", kLimiterChildren,
     [](Parse&, Frame& parent, Frame& self, const XML_Char** attrs) {
         NvrLimiter& l = target<NvrGeneral>(parent).limiter;
         self.target = &l;
         flag_attr(l.flags, attrs, "bysize", kNvrLimiterBySize);
         flag_attr(l.flags, attrs, "bytime", kNvrLimiterByTime);
         flag_attr(l.flags, attrs, "bydiskused", kNvrLimiterByDiskUsed);
         return true;
     },
     nullptr, nullptr, false},
    {"HISTORY", nullptr,
     [](Parse&, Frame& parent, Frame& self, const XML_Char** attrs) {
         self.target = parent.target;
         NvrGeneral& g = target<NvrGeneral>(self);
         // Works the opposite way to flag_attr: history is on unless `enabled` is present and
         // reads as 0.
         g.history_flags |= 1;
         if (attr(attrs, "enabled") && uattr(attrs, "enabled") == 0) g.history_flags &= ~1u;
         return true;
     },
     [](Parse&, Frame& f, u16string_view t) {
         // Not less than one day, 86400 seconds; text without a number ends there as well.
         target<NvrGeneral>(f).history_seconds = std::max(u32(t), 86400u);
     },
     nullptr, false},
    LEAF("LOWDISKNOTIFY", target<NvrGeneral>(f).low_disk_percent = umax(t, 100)),
    LEAF("FRAMERATECONTROL", target<NvrGeneral>(f).frame_rate_control = umax(t, 1)),
    {"PRIORITY", nullptr,
     [](Parse&, Frame& parent, Frame& self, const XML_Char** attrs) {
         self.target = parent.target;
         const char* code = attr(attrs, "type");
         // "event" is consulted only when "type" is absent.
         if (!code) code = attr(attrs, "event");
         if (!code) return false;
         self.extra = int32_t(nvrxml_event_code_index(wide(code)));
         // Code 0 covers "XXXX" and unknown names. Refusing it keeps the first priority untouched
         // and the index within 1 to 19.
         return self.extra != 0;
     },
     [](Parse&, Frame& f, u16string_view t) { target<NvrGeneral>(f).priorities[f.extra] = umax(t, 5); },
     nullptr, false},
    LEAF("TOTALUSEBAND", target<NvrGeneral>(f).total_use_band = f64(t)),
    LEAF("PQWAITFRAMES", target<NvrGeneral>(f).pq_wait_frames = int32_t(u32(t))),
    LEAF("ERRORSNUM", target<NvrGeneral>(f).errors_num = int32_t(u32(t))),
    {"CAMIPLIST", kCamIpChildren, same_target, nullptr, nullptr, false},
    {nullptr, nullptr, nullptr, nullptr, nullptr, false},
};

// ---- trigger ---------------------------------------------------------------

const Rule kTriggerChildren[] = {
    LEAF("PRI", target<NvrTrigger>(f).priority = umax(t, 5)),
    LEAF("TIME", target<NvrTrigger>(f).time = irange(t, 0, 999)),
    LEAF("RATE", target<NvrTrigger>(f).rate = frange(t, 0, 30)),
    LEAF("R", target<NvrTrigger>(f).r = rvalue(t)),
    LEAF("Q", target<NvrTrigger>(f).q = irange(t, -1, 90)),
    LEAF("PRESET", target<NvrTrigger>(f).preset = std::clamp(int64_t(i32(t)) - 1, int64_t(-2), int64_t(19))),
    LEAF("PTZ", auto& g = target<NvrTrigger>(f); apply_ptz(g.preset, g.pan, g.tilt, g.zoom, t)),
    LEAF("LIGHT", target<NvrTrigger>(f).light = irange(t, -1, 6)),
    LEAF("DESCRIPTION", set_text(target<NvrTrigger>(f).description, t)),
    LEAF("NIGHTMODE", const int32_t v = irange(t, -1, 4); target<NvrTrigger>(f).night_mode = v == 3 ? 4 : v),
    LEAF("WHITEBALANCE", auto& g = target<NvrTrigger>(f); g.white_balance_mode = -1; g.red_gain = 0;
         g.blue_gain = 0; const auto parts = split(t, u'/');
         if (parts.size() > 0) g.white_balance_mode = irange(trimmed(parts[0]), -1, 7);
         if (parts.size() > 1) g.red_gain = irange(trimmed(parts[1]), 0, 1023);
         if (parts.size() > 2) g.blue_gain = irange(trimmed(parts[2]), 0, 1023)),
    LEAF("EXPOSURE", auto& g = target<NvrTrigger>(f); g.iris = 5; g.shutter_speed = 1; g.gain = 0;
         const auto parts = split(t, u'/');
         if (parts.size() > 0) g.exposure_mode = irange(trimmed(parts[0]), -1, 3);
         if (parts.size() > 1) g.iris = irange(trimmed(parts[1]), 5, 36);
         if (parts.size() > 2) g.shutter_speed = irange(trimmed(parts[2]), 1, 65535);
         if (parts.size() > 3) g.gain = irange(trimmed(parts[3]), 0, 256)),
    LEAF("FOCUSMODE", auto& g = target<NvrTrigger>(f); g.focus_mode = -1; g.focus_value = 0;
         const auto parts = split(t, u'/');
         if (parts.size() > 0) g.focus_mode = irange(trimmed(parts[0]), -1, 3);
         if (parts.size() > 1) g.focus_value = irange(trimmed(parts[1]), 0, 65535)),
    LEAF("PHOTOMETRY", target<NvrTrigger>(f).photometry = irange(t, -1, 2)),
    LEAF("PREEVENT", const int32_t v = irange(t, 0, 30); target<NvrTrigger>(f).pre_event = v == 0 ? -1 : v),
    LEAF("AUDIO", target<NvrTrigger>(f).audio = umax(t, 1)),
    LEAF("CAMSHADE", auto& g = target<NvrTrigger>(f); g.shade_on = 0; g.shade_value = 1;
         const auto parts = split(t, u'/'); if (parts.size() > 0) g.shade_on = i32(trimmed(parts[0])) != 0;
         if (parts.size() > 1) g.shade_value = irange(trimmed(parts[1]), 1, 7)),
    LEAF("RECNOW", target<NvrTrigger>(f).record_now = umax(t, 1)),
    {nullptr, nullptr, nullptr, nullptr, nullptr, false},
};

bool trigger_start(Parse& p, Frame&, Frame& self, const XML_Char** attrs) {
    // The type was settled by the root's start tag. A TRIGGER inside another kind of document is
    // skipped, just as GENERAL, CAMSVR and CAMERA are skipped in a trigger document.
    if (p.doc->type != NVR_DOC_TRIGGER) return false;
    NvrTrigger& g = p.doc->trigger;
    self.target = &g;
    // The defaults for a request that leaves elements out. They are written before any child is
    // read, so an element that is present overrides them.
    g.priority = 0;
    g.preset = -2;
    g.pan = g.tilt = g.zoom = 0;
    g.light = -1;
    g.night_mode = -1;
    g.rate = -1.0;
    g.q = -1;
    g.r = -1;
    // Stands unless a TIME element gives a value, which is held within 0 to 999.
    g.time = 60;
    g.record_now = 0;
    g.exposure_mode = -1;
    g.white_balance_mode = -1;
    g.focus_mode = -1;
    if (attr(attrs, "id")) g.camera_id = hex64attr(attrs, "id");
    if (const char* v = attr(attrs, "name")) set_text(g.camera_name, wide(v));
    if (const char* v = attr(attrs, "server"))
        apply_server(v, g.server_host, sizeof g.server_host, &g.server_port);
    if (attr(attrs, "serverid")) g.server_id = iattr(attrs, "serverid");
    return true;
}

// ---- root ------------------------------------------------------------------

const Rule kRootChildren[] = {
    {"TRIGGER", kTriggerChildren, trigger_start, nullptr, nullptr, false},
    {"GENERAL", kGeneralChildren,
     [](Parse& p, Frame&, Frame& self, const XML_Char**) {
         if (p.doc->type == NVR_DOC_TRIGGER) return false;
         NvrGeneral& g = p.doc->general;
         self.target = &g;
         // Resets the low half to 1 and keeps the high half: 0x500000009 becomes 0x500000001. A
         // NEXTID element then replaces the whole number.
         g.next_id = (g.next_id & ~0xFFFFFFFFull) | 1;
         return true;
     },
     nullptr, nullptr, false},
    {"CAMSVR", kCamsvrChildren,
     [](Parse& p, Frame&, Frame& self, const XML_Char** attrs) {
         NvrDocument& d = *p.doc;
         // The count is tested before the slot is taken; a server beyond the sixty-fourth is
         // ignored with everything inside it.
         if (d.type == NVR_DOC_TRIGGER || d.camsvr_count >= kNvrMaxCamsvrs) return false;
         NvrCameraServer& s = d.camsvrs[d.camsvr_count++];
         self.target = &s;
         s.rec_stream = 0;
         // An unknown type text stores 0, while a missing attribute leaves the slot's type as it
         // is.
         if (const char* v = attr(attrs, "type")) s.type = nvrxml_camsvr_type_index(wide(v));
         return true;
     },
     nullptr, [](Parse&, Frame& self) { fill_live(target<NvrCameraServer>(self)); }, false},
    {"CAMERA", kCameraChildren,
     [](Parse& p, Frame&, Frame& self, const XML_Char** attrs) {
         NvrDocument& d = *p.doc;
         if (d.type == NVR_DOC_TRIGGER || d.camera_count >= kNvrMaxCameras) return false;
         // Cameras directly below the root are kept apart from those nested in a CAMSVR.
         NvrCamera& c = d.cameras[d.camera_count++];
         self.target = &c;
         camera_start(c, attrs);
         return true;
     },
     nullptr, nullptr, false},
    {nullptr, nullptr, nullptr, nullptr, nullptr, false},
};

bool root_start(Parse& p, Frame&, Frame& self, const XML_Char** attrs) {
    self.target = p.doc;
    // Must be stored before any child starts, since the children test the type to decide whether
    // they apply. Without the attribute the type stays as the document had it.
    if (const char* v = attr(attrs, "type")) p.doc->type = nvrxml_doctype_index(wide(v));
    if (const char* v = attr(attrs, "action")) p.doc->action = nvrxml_action_index(wide(v));
    return true;
}

bool status_start(Parse& p, Frame&, Frame& self, const XML_Char**) {
    self.target = p.doc;
    // A status root has no type attribute to read, so the element name itself decides the type.
    p.doc->type = NVR_DOC_STATUS;
    p.doc->status_text[0] = 0;
    return true;
}

void status_text(Parse& p, Frame&, u16string_view t) {
    // Stored uncut by trimming, up to 30 units. The result code below is then looked up from this
    // stored copy and is 18 for an unknown name.
    set_text(p.doc->status_text, t);
    // Surrounding white space (a line break after the name) is no part of the code.
    p.doc->action = nvrxml_result_code_index(trimmed(p.doc->status_text));
}

// Two pairs of root names share their rules, so the rest of the reader doesn't know which was
// used. Another root is ignored as a whole, leaving the document as it was.
const Rule kTopLevel[] = {
    {"DAZ", kRootChildren, root_start, nullptr, nullptr, false},
    {"HNV", kRootChildren, root_start, nullptr, nullptr, false},
    {"DAZ-STATUS", kNoChildren, status_start, status_text, nullptr, true},
    {"HNV-STATUS", kNoChildren, status_start, status_text, nullptr, true},
    {nullptr, nullptr, nullptr, nullptr, nullptr, false},
};

// ---------------------------------------------------------------------------
// expat handlers
// ---------------------------------------------------------------------------

const Rule* find_rule(const Rule* table, const char* name) {
    // A null table, as leaves have, simply finds nothing, so their child elements are ignored.
    for (const Rule* r = table; r && r->name; ++r)
        if (std::strcmp(r->name, name) == 0) return r;
    return nullptr;
}

void XMLCALL on_start(void* user, const XML_Char* name, const XML_Char** attrs) {
    Parse& p = *static_cast<Parse*>(user);
    // Nested elements are counted without a lookup, so a known name inside an ignored element has
    // no effect.
    if (p.ignore_depth > 0) {
        ++p.ignore_depth;
        return;
    }
    // A C++ exception must not travel through expat's C code, so it is caught here and turned into
    // a stop.
    try {
        const Rule* rule = nullptr;
        if (p.stack.empty()) {
            rule = find_rule(kTopLevel, name);
        } else {
            const Rule* parent = p.stack.back().rule;
            // The CAMn names can't be listed in a table, so the parent's table address marks the
            // one place where they are tried.
            if (parent->children == kCamIpChildren && camip_name(name))
                rule = &kCamIpEntry;
            else
                rule = find_rule(parent->children, name);
        }
        if (!rule) {
            // Counts the refused element itself; its own end tag brings the depth back to 0.
            p.ignore_depth = 1;
            return;
        }
        Frame self;
        self.rule = rule;
        self.keep_spaces = rule->keep_spaces;
        // Gives the root elements a parent to pass along. Its target is null, and their start
        // functions don't use it.
        Frame dummy;
        // A reference into the vector, valid only until the push_back below, which may move the
        // frames.
        Frame& parent = p.stack.empty() ? dummy : p.stack.back();
        if (!rule->start(p, parent, self, attrs)) {
            p.ignore_depth = 1;
            return;
        }
        // Pushed only after the start function accepted it, so on_end finds a matching frame for
        // every element that isn't being ignored.
        p.stack.push_back(std::move(self));
    } catch (...) {
        // Out of memory: stop here and keep what was read.
        XML_StopParser(p.xml, XML_FALSE);
    }
}

void XMLCALL on_end(void* user, const XML_Char*) {
    Parse& p = *static_cast<Parse*>(user);
    // Mirrors on_start: an end tag belongs either to the ignored depth or to the top frame, never
    // to both.
    if (p.ignore_depth > 0) {
        --p.ignore_depth;
        return;
    }
    if (p.stack.empty()) return;
    try {
        Frame& f = p.stack.back();
        if (f.rule->text && f.got_text) {
            // Converted once, over the complete text. The view passed on refers to this local
            // string, so text functions must copy what they keep.
            const std::u16string t = text::utf8_to_utf16(f.text);
            f.rule->text(p, f, f.keep_spaces ? u16string_view(t) : trimmed(t));
        }
        // Comes after the text and after the children, which is what lets CAMSVR complete its live
        // address from everything read.
        if (f.rule->end) f.rule->end(p, f);
    } catch (...) {
        XML_StopParser(p.xml, XML_FALSE);
    }
    // Outside the try block, so the frame is removed even when applying its text failed.
    p.stack.pop_back();
}

// expat may deliver one text in several calls, and `s` is not zero-terminated. The pieces are
// gathered in the innermost frame until its end tag.
void XMLCALL on_text(void* user, const XML_Char* s, int len) {
    Parse& p = *static_cast<Parse*>(user);
    if (p.ignore_depth > 0 || p.stack.empty()) return;
    Frame& f = p.stack.back();
    if (!f.rule->text) return;
    // Set before the length limits, so an element whose text is only white space still has its
    // text function run, with an empty view if it is trimmed.
    f.got_text = true;
    // A full buffer drops further text without ending the parse.
    if (f.text.size() >= kMaxTextBytes || len <= 0) return;
    const std::string_view piece(s, size_t(len));
    // expat hands over whole characters; the cut keeps it that way.
    f.text.append(piece.substr(0, text::utf8_boundary(piece, kMaxTextBytes - f.text.size())));
}

}  // namespace

// Holds Parse by value, so the address given to expat stays the same for as long as this heap
// object lives.
struct NvrParser {
    Parse parse;
};

// The document stays the caller's and must outlive the parser, which nvrxml_parse_finish releases.
// Null means no document was given or memory ran out.
NvrParser* nvrxml_parser_create(NvrDocument* doc) {
    if (!doc) return nullptr;
    auto* parser = new (std::nothrow) NvrParser;
    if (!parser) return nullptr;
    // The encoding is named here, so that a declaration in the document
    // (encoding="UTF-8", "UTF-16", ...) cannot contradict what is fed.
    parser->parse.xml = XML_ParserCreate("UTF-8");
    if (!parser->parse.xml) {
        delete parser;
        return nullptr;
    }
    parser->parse.doc = doc;
    // The callbacks receive this pointer as `user` and cast it back to Parse, so it must be the
    // inner member, not the NvrParser.
    XML_SetUserData(parser->parse.xml, &parser->parse);
    XML_SetElementHandler(parser->parse.xml, on_start, on_end);
    XML_SetCharacterDataHandler(parser->parse.xml, on_text);
    return parser;
}

int nvrxml_parse_utf8(NvrParser* parser, const char* bytes, size_t count) {
    if (!parser) return -1;
    Parse& p = parser->parse;
    XML_Parser xml = p.xml;
    // After an error or an oversized input every later call fails too, so a caller may feed on and
    // look at the outcome at the end.
    if (p.too_large || XML_GetErrorCode(xml) != XML_ERROR_NONE) return -1;
    // Compares with the room that is left: with 33554430 of 33554432 bytes used, a count of 3 is
    // refused. The whole call is refused before expat sees any of it.
    if (count > kMaxDocumentBytes - std::min<uint64_t>(p.fed_bytes, kMaxDocumentBytes)) {
        p.too_large = true;
        return -1;
    }
    p.fed_bytes += count;
    // expat takes an int length: feed large inputs in slices.
    constexpr size_t kSlice = 1 << 20;
    for (size_t done = 0; done < count;) {
        const size_t n = std::min(kSlice, count - done);
        // XML_FALSE says more input may follow; the final call is left to nvrxml_parse_finish.
        if (XML_Parse(xml, bytes + done, int(n), XML_FALSE) != XML_STATUS_OK) return -1;
        done += n;
    }
    return 0;
}

int nvrxml_parse_chunk(NvrParser* parser, const char16_t* s, size_t count) {
    if (!parser) return -1;
    // With nothing to add the call only reports the current state, and a waiting surrogate stays
    // waiting.
    if (!s || count == 0) return XML_GetErrorCode(parser->parse.xml) == XML_ERROR_NONE ? 0 : -1;
    std::u16string units;
    units.reserve(count + 1);
    // A character such as D83D DE00 may be split between two calls. The first call keeps D83D
    // back, and here it is put in front of DE00 so that both are converted together.
    if (parser->parse.pending_high) units.push_back(parser->parse.pending_high);
    units.append(s, count);
    parser->parse.pending_high = 0;
    // A high surrogate at the end may be completed by the next call.
    if (!units.empty() && units.back() >= 0xD800 && units.back() <= 0xDBFF) {
        parser->parse.pending_high = units.back();
        units.pop_back();
    }
    // Every chunk goes through the UTF-8 entry point, so its size limit and slicing apply here
    // too.
    const std::string utf8 = text::utf16_to_utf8(units);
    return nvrxml_parse_utf8(parser, utf8.data(), utf8.size());
}

// Ends the parse and frees the parser in every case, so the pointer must not be used again. The
// return value is always 0; success or failure is found only in `error`.
int nvrxml_parse_finish(NvrParser* parser, const char16_t* last, NvrParseError* error) {
    if (!parser) return 0;
    Parse& p = parser->parse;
    // `last` is zero-terminated. A failure here is not lost, because the parser keeps its error
    // state for the report below.
    if (last) (void)nvrxml_parse_chunk(parser, last, text::u16len(last));
    if (p.pending_high) {
        // Cleared first; its place is taken by the replacement character U+FFFD, written as three
        // UTF-8 bytes.
        p.pending_high = 0;
        (void)nvrxml_parse_utf8(parser, "\xEF\xBF\xBD", 3);  // a lone high surrogate
    }
    // The closing call is what makes expat notice elements still open or a missing root. It is
    // skipped after an earlier failure, so that the first error is the one reported.
    if (!p.too_large && XML_GetErrorCode(p.xml) == XML_ERROR_NONE) (void)XML_Parse(p.xml, "", 0, XML_TRUE);
    // Tested before expat's own code, which may show no error when the input was refused for its
    // size.
    if (error && p.too_large) {
        error->code = -2;
        error->line = error->column = 0;
        error->message = "document too large";
    } else if (error) {
        const XML_Error code = XML_GetErrorCode(p.xml);
        error->code = int(code);
        // Position and message have to be fetched before the parser is freed.
        error->line = code == XML_ERROR_NONE ? 0 : uint64_t(XML_GetCurrentLineNumber(p.xml));
        error->column = code == XML_ERROR_NONE ? 0 : uint64_t(XML_GetCurrentColumnNumber(p.xml));
        error->message = code == XML_ERROR_NONE ? std::string() : std::string(XML_ErrorString(code));
        // The loader feeds trimmed lines: its own count names the file's line.
        if (code != XML_ERROR_NONE && p.file_line != 0) {
            error->line = p.file_line;
            // The column counts within the joined text and would not fit the line of the file.
            error->column = 0;
        }
    }
    // The inner parser goes first, because its handle is stored in the object deleted next.
    XML_ParserFree(p.xml);
    delete parser;
    return 0;
}

// ---------------------------------------------------------------------------
// Lines and files
// ---------------------------------------------------------------------------

namespace {

// Next byte of the input, or -1 at its end (or on a read error).
int next_byte(NvrLineReader& r) {
    if (r.pos == r.len) {
        // Reached only once the buffer is used up, so bytes that came with the last refill are
        // still handed out after `eof` is set.
        if (r.eof || r.error) return -1;
        r.pos = r.len = 0;
        if (r.mem) {
            // Memory input passes through the same buffer as a file, so the code above it needs no
            // second path.
            const size_t n = std::min(sizeof r.buf, r.mem_size);
            std::memcpy(r.buf, r.mem, n);
            r.mem += n;
            r.mem_size -= n;
            r.len = n;
            if (r.mem_size == 0) r.eof = true;
        } else {
            ssize_t n;
            // A read interrupted by a signal is repeated and not taken for an error.
            do {
                n = ::read(r.fd, r.buf, sizeof r.buf);
            } while (n < 0 && errno == EINTR);
            // An error also sets `eof`. The caller sees an ordinary end and has to test `error`,
            // as load does.
            if (n < 0) r.error = true;
            if (n <= 0) r.eof = true;
            if (n > 0) r.len = size_t(n);
        }
        if (r.len == 0) return -1;
    }
    // A byte comes out as 0 to 255 and can't be confused with the -1 for the end.
    return r.buf[r.pos++];
}

void sniff(NvrLineReader& r) {
    uint8_t head[3] = {};
    size_t n = 0;
    // Shorter inputs stop early, and `n` tells how many bytes are real; the tests below check it
    // before trusting the array.
    for (; n < 3; ++n) {
        const int b = next_byte(r);
        if (b < 0) break;
        head[n] = uint8_t(b);
    }
    // Counts only the bytes of a mark. For FF FE 3C it becomes 2, and 3C is put back as the first
    // byte of text.
    size_t consumed = 0;
    if (n >= 2 && head[0] == 0xFF && head[1] == 0xFE) {
        r.code_page = kNvrCodePageUtf16LE;
        consumed = 2;
    } else if (n >= 2 && head[0] == 0xFE && head[1] == 0xFF) {
        r.code_page = kNvrCodePageUtf16BE;
        consumed = 2;
    } else if (n == 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) {
        r.code_page = kNvrCodePageUtf8;
        consumed = 3;
    } else if (n >= 2 && head[0] == '<' && head[1] == 0) {
        // A "<" followed by a zero byte shows the byte order without a mark. Nothing is consumed,
        // since both bytes are content.
        r.code_page = kNvrCodePageUtf16LE;  // UTF-16 without a byte-order mark
    } else if (n >= 2 && head[0] == 0 && head[1] == '<') {
        r.code_page = kNvrCodePageUtf16BE;
    } else {
        // nvrxml_read_line decodes this case exactly like UTF-8; only the two UTF-16 pages take
        // another path.
        r.code_page = kNvrCodePageAnsi;
    }
    // Whatever is not a mark is read again.
    r.carry.assign(reinterpret_cast<const char*>(head) + consumed, n - consumed);
}

// Length of the prefix of s that holds only whole UTF-8 characters (an
// incomplete sequence at the end stays for the next piece).
size_t complete_utf8(std::string_view s) {
    // Counts the continuation bytes at the end to find the lead byte before them. For a text
    // ending in E3 81, `back` is 1 and E3 needs 3 bytes, so the last two are left for later.
    size_t back = 0;
    while (back < 4 && back < s.size() && (uint8_t(s[s.size() - 1 - back]) & 0xC0) == 0x80) ++back;
    // Nothing but continuation bytes: there is no lead byte to wait for, so all are passed on.
    if (back == s.size()) return s.size();
    const uint8_t lead = uint8_t(s[s.size() - 1 - back]);
    // Stays 1 for ASCII and for bytes that can't begin a sequence, which are therefore never held
    // back.
    size_t need = 1;
    if (lead >= 0xF0 && lead <= 0xF4)
        need = 4;
    else if (lead >= 0xE0 && lead <= 0xEF)
        need = 3;
    else if (lead >= 0xC2 && lead <= 0xDF)
        need = 2;
    if (need > 1 && back + 1 < need) return s.size() - 1 - back;
    return s.size();
}

}  // namespace

// Returns one line with its line feed, or a piece of it when it doesn't fit; the caller sees a
// piece by the missing line feed. Null means the end of the input or unusable arguments.
const char16_t* nvrxml_read_line(NvrLineReader* r, char16_t* line, size_t capacity, size_t* count) {
    if (count) *count = 0;
    if (!r || !line || capacity <= 3) return nullptr;
    // A negative code page means the encoding has not been determined, so this happens on the
    // first call.
    if (r->code_page < 0) sniff(*r);
    // Bytes put back earlier come before new ones; every read has to respect this order.
    auto take = [r]() -> int {
        if (!r->carry.empty()) {
            const int b = uint8_t(r->carry.front());
            r->carry.erase(0, 1);
            return b;
        }
        return next_byte(*r);
    };
    size_t n = 0;
    if (r->code_page == kNvrCodePageUtf16LE || r->code_page == kNvrCodePageUtf16BE) {
        const bool be = r->code_page == kNvrCodePageUtf16BE;
        // One unit is kept free for the terminating zero.
        while (n < capacity - 1) {
            const int a = take();
            if (a < 0) break;
            const int b = take();
            if (b < 0) {
                line[n++] = u'\uFFFD';  // an odd byte at the end
                break;
            }
            // For little-endian input the second byte is the high one: 3C 00 gives 0x003C, "<".
            const char16_t c = be ? char16_t(a << 8 | b) : char16_t(b << 8 | a);
            // Only the last free unit is critical. Both bytes go back to the front of `carry`, in
            // their original order, and begin the next piece together with their partner.
            if (n == capacity - 2 && c >= 0xD800 && c <= 0xDBFF) {
                // Half a pair does not fit: it starts the next piece.
                r->carry.insert(0, 1, char(a));
                r->carry.insert(1, 1, char(b));
                break;
            }
            line[n++] = c;
            if (c == u'\n') break;
        }
    } else {
        std::string bytes;
        bytes.reserve(capacity);
        while (bytes.size() < capacity - 1) {
            // The fast path is open only while `carry` is empty, since it reads the buffer
            // directly and would otherwise overtake the bytes put back.
            if (r->carry.empty() && r->pos < r->len) {
                // Whole runs out of the buffer, up to a line feed.
                const size_t want = std::min(capacity - 1 - bytes.size(), r->len - r->pos);
                const uint8_t* from = r->buf + r->pos;
                const void* lf = std::memchr(from, '\n', want);
                // Includes the line feed itself. This `n` is local to the block and hides the unit
                // count of the function.
                const size_t n = lf ? size_t(static_cast<const uint8_t*>(lf) - from) + 1 : want;
                bytes.append(reinterpret_cast<const char*>(from), n);
                r->pos += n;
                if (lf) break;
                continue;
            }
            // Reached when bytes are carried over or the buffer is empty; next_byte then refills
            // it and the fast path can continue.
            const int b = take();
            if (b < 0) break;
            bytes.push_back(char(b));
            if (b == '\n') break;
        }
        // The piece ended because it was full, perhaps inside a character. The incomplete tail
        // goes back to `carry`, so that each piece can be converted by itself.
        if (bytes.size() == capacity - 1 && bytes.back() != '\n') {
            const size_t keep = complete_utf8(bytes);
            r->carry.insert(0, bytes.substr(keep));
            bytes.resize(keep);
        }
        const std::u16string units = text::utf8_to_utf16(bytes);
        n = std::min(units.size(), capacity - 1);
        std::copy_n(units.data(), n, line);
    }
    // An empty result is reported as the end, so a returned line has at least one unit;
    // collect_lines reads line[n - 1] on that basis.
    if (n == 0) return nullptr;
    line[n] = 0;
    if (count) *count = n;
    return line;
}

namespace {

// Collects the lines of a file for one parse. Each line is trimmed at its
// ends, so text continued over lines is joined without separators; a line
// break inside markup becomes one space, so that attributes on separate lines
// stay apart. The text is fed to expat in one piece: many small pieces of one
// long token would make expat scan it again for each piece.
struct CollectedText {
    std::string utf8;
    // Begins with 0 for the first line. Entry i is where file line i + 1 starts in the joined
    // text, which is what load needs to turn a byte position into a line number.
    std::vector<size_t> line_starts{0};  // byte offset of each file line
    bool too_large = false;
};

CollectedText collect_lines(NvrLineReader& reader) {
    CollectedText out;
    // Longer lines arrive in several pieces, which is why the two flags below outlive one turn of
    // the loop.
    char16_t line[512];
    size_t n = 0;
    // Leading spaces are trimmed only on the first piece of a line and trailing ones only on the
    // last; spaces where two pieces meet belong to the text.
    bool at_line_start = true;
    // Carried across lines, since a start tag may extend over several of them.
    bool in_markup = false;
    while (nvrxml_read_line(&reader, line, std::size(line), &n)) {
        const bool ends_line = line[n - 1] == u'\n';
        const char16_t* p = line;
        size_t c = n;
        if (at_line_start)
            while (c > 0 && nvrxml_is_space(*p)) ++p, --c;
        if (ends_line)
            while (c > 0 && nvrxml_is_space(p[c - 1])) --c;
        at_line_start = ends_line;
        for (size_t i = 0; i < c; ++i) {
            if (p[i] == u'<') in_markup = true;
            if (p[i] == u'>') in_markup = false;
        }
        // Converting piece by piece works because nvrxml_read_line never divides a character
        // between pieces.
        out.utf8 += text::utf16_to_utf8({p, c});
        // A tag "<A" with its attribute on the next line becomes "<A b=...". Without the space the
        // name and the attribute would run together.
        if (ends_line && in_markup) out.utf8 += ' ';
        // Recorded after the added space, so that the space still counts as part of the line it
        // ends.
        if (ends_line) out.line_starts.push_back(out.utf8.size());
        // Checked after each piece, so the text exceeds the limit by no more than one piece before
        // reading stops.
        if (out.utf8.size() > kMaxDocumentBytes) {
            out.too_large = true;
            break;
        }
    }
    return out;
}

NvrDocument* new_document(const NvrDocument* templ) {
    NvrDocument* doc = nvrxml_alloc_document();
    // Without a template the zero-filled block is already the starting state.
    if (!doc || !templ) return doc;
    // Copies every fixed field, the counts included, but also the list pointers, which are dealt
    // with next.
    std::memcpy(static_cast<void*>(doc), templ, sizeof *doc);
    // The template's lists stay the template's: the copy starts without any.
    doc->general.camip_list = nullptr;
    // Days hang off cameras in two places, here and inside the camera servers. A pointer left in
    // either would make both documents free the same nodes.
    for (NvrCamera& c : doc->cameras) c.days = nullptr;
    for (NvrCameraServer& s : doc->camsvrs)
        for (NvrCamera& c : s.cameras) c.days = nullptr;
    return doc;
}

// A parse error still returns the document with what was read up to that point; null means only
// that memory ran out. Callers that need a complete document must look at `error`.
NvrDocument* load(NvrLineReader& reader, const NvrDocument* templ, NvrParseError* error) {
    NvrDocument* doc = new_document(templ);
    if (!doc) return nullptr;
    NvrParser* parser = nvrxml_parser_create(doc);
    if (!parser) {
        nvrxml_free_document(doc, 1);
        return nullptr;
    }
    const CollectedText lines = collect_lines(reader);
    if (lines.too_large) {
        // Nothing has been parsed in this case. The flag makes nvrxml_parse_finish report the size
        // error, and the document keeps its starting values.
        parser->parse.too_large = true;
    } else if (nvrxml_parse_utf8(parser, lines.utf8.data(), lines.utf8.size()) != 0) {
        // expat sees the joined lines: its byte position names the file's line.
        const XML_Index at = XML_GetCurrentByteIndex(parser->parse.xml);
        // expat gives a negative index when it has no position.
        if (at >= 0) {
            // Finds the first line starting after the position. With starts 0, 10 and 25 and
            // position 12 that is entry 2, and 2 is also the line number counted from 1.
            const auto it = std::upper_bound(lines.line_starts.begin(), lines.line_starts.end(), size_t(at));
            parser->parse.file_line = uint64_t(it - lines.line_starts.begin());
        }
    }
    // Frees the parser, so its file_line had to be stored before this call.
    nvrxml_parse_finish(parser, nullptr, error);
    // A failed read looks like a normal end to the parser. It is reported only if the parse found
    // no error of its own.
    if (error && reader.error && error->code == 0) {
        error->code = -1;
        error->message = "read error";
    }
    return doc;
}

}  // namespace

NvrDocument* nvrxml_load_file(const char* path, const NvrDocument* templ, NvrParseError* error) {
    if (!path) return nullptr;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    // Returns null without writing to `error`, so a caller sees a file that can't be opened by the
    // null result alone.
    if (fd < 0) return nullptr;
    NvrLineReader reader;
    reader.fd = fd;
    // The descriptor is needed only during this call, as load reads the input to its end or to the
    // size limit before parsing.
    NvrDocument* doc = load(reader, templ, error);
    ::close(fd);
    return doc;
}

NvrDocument* nvrxml_load_memory(const void* bytes, size_t size, const NvrDocument* templ,
                                NvrParseError* error) {
    NvrLineReader reader;
    reader.mem = static_cast<const uint8_t*>(bytes);
    // A null pointer counts as empty input whatever size is given.
    reader.mem_size = bytes ? size : 0;
    // Marks empty input as finished from the start. With a null pointer next_byte would otherwise
    // take the file branch and read from the descriptor.
    reader.eof = reader.mem_size == 0;
    return load(reader, templ, error);
}
