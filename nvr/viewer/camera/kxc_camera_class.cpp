// Camera type, head class, server class and backlight kind (see kxc_camera_class.h).
#include "kxc_camera_class.h"

#include <array>
#include <mutex>

#include "kxc_camera_records.h"

namespace {

// Turns model texts into class numbers by walking ordered rule tables, where the first matching
// rule decides and each caller supplies its own fallback. The camera type, head class and server
// class tables share one matcher but differ in their texts and in how strictly they compare.
// KXC_GetServerClass joins the table result with the shared record: it may change the cameras'
// head classes, refreshes the caller's copy, and falls back to a head class when there is no model
// text. Record texts are copied out under the record lock and classified after it is released.
// Case folding covers a to z only.
char16_t upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; }

bool equals_no_case(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i])) return false;
    return true;
}

// The first four characters, upper-cased, against a four-letter family word.
bool family_is(std::u16string_view model, std::u16string_view family) {
    // Shorter texts are refused first, as the loop reads four characters without a further check.
    // Only the model is upper-cased, so a family word must be written in capitals and have at
    // least four characters.
    if (model.size() < 4) return false;
    for (size_t i = 0; i < 4; ++i)
        if (upper(model[i]) != family[i]) return false;
    return true;
}

// Exact and Family ignore case, while Prefix compares case as written. So "kx-r1" is still found
// by an Exact rule, but "kx-r9" misses its Prefix rule and gets the table's fallback.
enum class Match { Exact, Prefix, Family };

// The result is a plain number so that one rule type serves three different enums. The text is
// only a view, so it must refer to something that outlives the table, as the literals do.
struct Rule {
    Match match;
    std::u16string_view text;
    int32_t result;
};

bool matches(const Rule& r, std::u16string_view model) {
    switch (r.match) {
    case Match::Exact: return equals_no_case(model, r.text);
    case Match::Prefix: return model.starts_with(r.text);
    case Match::Family: return family_is(model, r.text);
    }
    return false;
}

template <size_t N>
int32_t first_match(const std::array<Rule, N>& rules, std::u16string_view model, int32_t otherwise) {
    // Table order is part of the rule: a narrow entry has to stand before a wider one that would
    // also match.
    for (const Rule& r : rules)
        if (matches(r, model)) return r.result;
    return otherwise;
}

using Type = KXC_CameraType;
constexpr int32_t t(Type type) { return static_cast<int32_t>(type); }

// The array size must equal the number of entries. A spare slot would be an Exact rule with an
// empty text and result 0, and would catch an empty model. The named SNC and AXIS models precede
// their family rules: "SNC-DF40N" gives 7, while an unlisted "SNC-" model falls through to the
// family rule and gives 9.
constexpr std::array<Rule, 22> kTypeRules = {{
    {Match::Exact, u"KXP1", t(Type::KXP1)},
    {Match::Exact, u"KXP2", t(Type::KXP2)},
    {Match::Exact, u"KXP5", t(Type::KXP5)},
    {Match::Exact, u"KX-R1", t(Type::KX_R1)},
    {Match::Exact, u"KX-R1R", t(Type::KX_R1)},
    {Match::Exact, u"KX-R5i", t(Type::KX_R5i)},
    {Match::Exact, u"KX-R5iR", t(Type::KX_R5i)},
    {Match::Exact, u"KX-R5Fi", t(Type::KX_R5Fi)},
    {Match::Exact, u"KX-R5FSi", t(Type::KX_R5FSi)},
    {Match::Exact, u"KX-R3", t(Type::KX_R3)},
    {Match::Prefix, u"R61", t(Type::KX_R3)},
    {Match::Prefix, u"TQ004", t(Type::Protocol2008)},
    {Match::Prefix, u"KX-R9", t(Type::Protocol2008)},
    {Match::Prefix, u"KX-R6", t(Type::Protocol2008)},
    {Match::Exact, u"SNC-DF40N", t(Type::SNC_DF40N)},
    {Match::Exact, u"SNC-DF70N", t(Type::SNC_DF70N)},
    {Match::Exact, u"SNC-P5", t(Type::SNC_P5)},
    {Match::Exact, u"SNC-DF40P", t(Type::SNC_DF40P)},
    {Match::Family, u"SNC-", t(Type::SNC_P5)},
    {Match::Exact, u"AXIS 241QA", t(Type::AXIS_241QA)},
    {Match::Exact, u"AXIS 241Q", t(Type::AXIS_241Q)},
    {Match::Family, u"AXIS", t(Type::AXIS_241Q)},
}};

using Head = KXC_HeadClass;
constexpr int32_t h(Head head) { return static_cast<int32_t>(head); }

// Head texts are matched whole, maker's name included, so an entry for the bare model would not
// match them. The 2008 heads are Exact here although the type table uses prefixes: "Halvi KX-R9"
// gives 5, but the same text with a suffix falls back to 4.
constexpr std::array<Rule, 26> kHeadRules = {{
    {Match::Exact, u"Halvi KH-1", h(Head::Older)},
    {Match::Exact, u"Halvi KH-3", h(Head::Older)},
    {Match::Exact, u"Halvi KH-4", h(Head::Older)},
    {Match::Exact, u"Halvi KX-R1", h(Head::Older)},
    {Match::Exact, u"Halvi KXP1", h(Head::Older)},
    {Match::Exact, u"Halvi KXP2", h(Head::Older)},
    {Match::Exact, u"Halvi KXP5", h(Head::Older)},
    {Match::Exact, u"Halvi KX-R1R", h(Head::Older)},
    {Match::Exact, u"Halvi KX-R5iR", h(Head::Older)},
    {Match::Exact, u"Halvi KX-R5Fi", h(Head::Older)},
    {Match::Exact, u"Halvi KX-R5FSi", h(Head::Older)},
    {Match::Exact, u"Halvi KX-R5i", h(Head::Older)},
    {Match::Exact, u"Halvi KX-R3", h(Head::R61)},
    {Match::Prefix, u"Halvi R61", h(Head::R61)},
    {Match::Exact, u"Halvi TQ004", h(Head::Protocol2008)},
    {Match::Exact, u"Halvi KX-R9", h(Head::Protocol2008)},
    {Match::Exact, u"Halvi KX-R6", h(Head::Protocol2008)},
    {Match::Exact, u"(none)", h(Head::NoHead)},
    {Match::Exact, u"SNC-DF40N", h(Head::SonyDF)},
    {Match::Exact, u"SNC-DF40P", h(Head::SonyDF)},
    {Match::Exact, u"SNC-DF70N", h(Head::SonyDF)},
    {Match::Exact, u"SNC-P5", h(Head::Sony)},
    {Match::Family, u"SNC-", h(Head::Sony)},
    {Match::Exact, u"AXIS 241QA", h(Head::Axis)},
    {Match::Exact, u"AXIS 241Q", h(Head::Axis)},
    {Match::Family, u"AXIS", h(Head::Axis)},
}};

using Server = KXC_ServerClass;
constexpr int32_t s(Server cls) { return static_cast<int32_t>(cls); }

// Server class prefixes, case-sensitive, first match wins.
constexpr std::array<Rule, 18> kServerRules = {{
    {Match::Prefix, u"KX-R1", s(Server::Older)},
    {Match::Prefix, u"KXP1", s(Server::Older)},
    {Match::Prefix, u"KXP2", s(Server::Older)},
    {Match::Prefix, u"KXP5", s(Server::Older)},
    {Match::Prefix, u"KX-R5i", s(Server::Older)},
    {Match::Prefix, u"KX-R3", s(Server::R61)},
    {Match::Prefix, u"R61", s(Server::R61)},
    {Match::Prefix, u"KX-R5FSi", s(Server::OlderR5F)},
    {Match::Prefix, u"KX-R5Fi", s(Server::OlderR5F)},
    {Match::Prefix, u"SNC-P5", s(Server::Sony)},
    {Match::Prefix, u"SNC-DF40N", s(Server::SonyDF)},
    {Match::Prefix, u"SNC-DF40P", s(Server::SonyDF)},
    {Match::Prefix, u"AXIS 241QA", s(Server::Axis)},
    {Match::Prefix, u"AXIS 241Q", s(Server::Axis)},
    {Match::Prefix, u"AXIS", s(Server::Axis)},
    {Match::Prefix, u"TQ004", s(Server::Protocol2008)},
    {Match::Prefix, u"KX-R9", s(Server::Protocol2008)},
    {Match::Prefix, u"KX-R6", s(Server::Protocol2008)},
}};

}  // namespace

KXC_CameraType KXC_CameraTypeFromModel(std::u16string_view model) {
    return static_cast<KXC_CameraType>(first_match(kTypeRules, model, t(Type::KX_R3)));
}

KXC_CameraType KXC_CameraTypeOfServer(const KXC_CameraServerInfo& server, bool connected) {
    if (!connected) return Type::NotConnected;
    std::u16string model;
    {
        // GetDisplayName and GetShutterList call this with the same record's lock already held, so
        // that lock must stay recursive.
        std::scoped_lock lock(server.lock);
        model = server.server_model;
    }
    const std::u16string_view whole = model;
    // "KX-R9 x" is cut to "KX-R9"; without a blank, find returns npos and substr keeps the whole
    // text.
    KXC_CameraType type = KXC_CameraTypeFromModel(whole.substr(0, whole.find(u' ')));
    // The cut leaves only "AXIS" of "AXIS 241QA", which the table rates as 13, so the full text is
    // checked here to get 14. This must come before the family test below, which would match it
    // too.
    if (equals_no_case(whole, u"AXIS 241QA")) return Type::AXIS_241QA;
    if (equals_no_case(whole, u"AXIS 241Q") || family_is(whole, u"AXIS")) return Type::AXIS_241Q;
    return type;
}

KXC_HeadClass KXC_HeadClassFromModel(std::u16string_view head_model) {
    return static_cast<KXC_HeadClass>(first_match(kHeadRules, head_model, h(Head::R61)));
}

// A session that is not connected counts as type 0 and so gets 4. The default covers the KXP
// models, KX_R1 and the SNC and AXIS types.
int32_t KXC_BacklightControlKind(KXC_CameraType type) {
    switch (type) {
    case Type::NotConnected:
    case Type::KX_R5i:
    case Type::KX_R5Fi:
    case Type::KX_R5FSi:
    case Type::KX_R3: return 4;
    case Type::Protocol2008: return 7;
    default: return 2;
    }
}

bool KXC_IsNewProtocolCamera(KXC_CameraType type) { return type == Type::Protocol2008; }

KXC_ServerClassResult KXC_ServerClassFromModel(std::u16string_view model, int32_t skip_model_check) {
    if (model.empty()) return {};
    // 0 can mean "no rule matched" because the server classes start at 1.
    int32_t cls = first_match(kServerRules, model, 0);
    if (cls == s(Server::Protocol2008)) return {cls, true};
    if (cls != 0) return {cls, false};
    // Only the value 1 skips the check. An unlisted "SNC-X" then gives 6 and any other unlisted
    // model 1; with the check on, both give 4.
    if (skip_model_check == 1) return {model.starts_with(u"SNC") ? s(Server::Sony) : s(Server::Older), false};
    return {s(Server::R61), false};
}

int32_t KXC_GetServerClass(KXC_CameraServerInfo& record, KXC_CameraServerInfo& own_copy,
                           int32_t skip_model_check) {
    std::u16string model;
    {
        std::scoped_lock lock(record.lock);
        model = record.server_model;
    }
    const KXC_ServerClassResult result = KXC_ServerClassFromModel(model, skip_model_check);
    if (result.sets_head_class_5) {
        std::scoped_lock lock(record.lock);
        // A server class is stored as a head class here, which works because both enums give
        // Protocol2008 the number 5.
        for (KXC_CameraInfo& c : record.cameras) c.head_class = s(Server::Protocol2008);
    }
    // The copy is made after the head classes are changed, so own_copy carries them too; made
    // earlier, it would still hold the old ones.
    KXC_CopyServerInfo(record, own_copy);
    // Only an empty model text gets past this line, as every other text yields a class above 0.
    if (result.server_class != 0) return result.server_class;
    std::scoped_lock lock(own_copy.lock);
    int32_t camera = own_copy.selected_camera;
    const KXC_CameraInfo* info = KXC_FindCameraInfo(own_copy, camera);
    // KXC_CameraObject starts its cameras with head class 1, so a session without a model text is
    // treated as class 1 until a head class is stored.
    return (info != nullptr ? *info : own_copy.cameras[0]).head_class;
}
