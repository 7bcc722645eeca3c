// Camera type, head class, server class and backlight kind (see kxc_camera_class.h).
#include "kxc_camera_class.h"

#include <array>
#include <mutex>

#include "kxc_camera_records.h"

namespace {

char16_t upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; }

bool equals_no_case(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i])) return false;
    return true;
}

// The first four characters, upper-cased, against a four-letter family word.
bool family_is(std::u16string_view model, std::u16string_view family) {
    if (model.size() < 4) return false;
    for (size_t i = 0; i < 4; ++i)
        if (upper(model[i]) != family[i]) return false;
    return true;
}

enum class Match { Exact, Prefix, Family };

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
    for (const Rule& r : rules)
        if (matches(r, model)) return r.result;
    return otherwise;
}

using T = KXC_CameraType;
constexpr int32_t t(T type) { return static_cast<int32_t>(type); }

constexpr std::array<Rule, 22> kTypeRules = {{
    {Match::Exact, u"KXP1", t(T::KXP1)},
    {Match::Exact, u"KXP2", t(T::KXP2)},
    {Match::Exact, u"KXP5", t(T::KXP5)},
    {Match::Exact, u"KX-R1", t(T::KX_R1)},
    {Match::Exact, u"KX-R1R", t(T::KX_R1)},
    {Match::Exact, u"KX-R5i", t(T::KX_R5i)},
    {Match::Exact, u"KX-R5iR", t(T::KX_R5i)},
    {Match::Exact, u"KX-R5Fi", t(T::KX_R5Fi)},
    {Match::Exact, u"KX-R5FSi", t(T::KX_R5FSi)},
    {Match::Exact, u"KX-R3", t(T::KX_R3)},
    {Match::Prefix, u"R61", t(T::KX_R3)},
    {Match::Prefix, u"TQ004", t(T::Protocol2008)},
    {Match::Prefix, u"KX-R9", t(T::Protocol2008)},
    {Match::Prefix, u"KX-R6", t(T::Protocol2008)},
    {Match::Exact, u"SNC-DF40N", t(T::SNC_DF40N)},
    {Match::Exact, u"SNC-DF70N", t(T::SNC_DF70N)},
    {Match::Exact, u"SNC-P5", t(T::SNC_P5)},
    {Match::Exact, u"SNC-DF40P", t(T::SNC_DF40P)},
    {Match::Family, u"SNC-", t(T::SNC_P5)},
    {Match::Exact, u"AXIS 241QA", t(T::AXIS_241QA)},
    {Match::Exact, u"AXIS 241Q", t(T::AXIS_241Q)},
    {Match::Family, u"AXIS", t(T::AXIS_241Q)},
}};

using H = KXC_HeadClass;
constexpr int32_t h(H head) { return static_cast<int32_t>(head); }

constexpr std::array<Rule, 26> kHeadRules = {{
    {Match::Exact, u"Halvi KH-1", h(H::Older)},
    {Match::Exact, u"Halvi KH-3", h(H::Older)},
    {Match::Exact, u"Halvi KH-4", h(H::Older)},
    {Match::Exact, u"Halvi KX-R1", h(H::Older)},
    {Match::Exact, u"Halvi KXP1", h(H::Older)},
    {Match::Exact, u"Halvi KXP2", h(H::Older)},
    {Match::Exact, u"Halvi KXP5", h(H::Older)},
    {Match::Exact, u"Halvi KX-R1R", h(H::Older)},
    {Match::Exact, u"Halvi KX-R5iR", h(H::Older)},
    {Match::Exact, u"Halvi KX-R5Fi", h(H::Older)},
    {Match::Exact, u"Halvi KX-R5FSi", h(H::Older)},
    {Match::Exact, u"Halvi KX-R5i", h(H::Older)},
    {Match::Exact, u"Halvi KX-R3", h(H::R61)},
    {Match::Prefix, u"Halvi R61", h(H::R61)},
    {Match::Exact, u"Halvi TQ004", h(H::Protocol2008)},
    {Match::Exact, u"Halvi KX-R9", h(H::Protocol2008)},
    {Match::Exact, u"Halvi KX-R6", h(H::Protocol2008)},
    {Match::Exact, u"(none)", h(H::NoHead)},
    {Match::Exact, u"SNC-DF40N", h(H::SonyDF)},
    {Match::Exact, u"SNC-DF40P", h(H::SonyDF)},
    {Match::Exact, u"SNC-DF70N", h(H::SonyDF)},
    {Match::Exact, u"SNC-P5", h(H::Sony)},
    {Match::Family, u"SNC-", h(H::Sony)},
    {Match::Exact, u"AXIS 241QA", h(H::Axis)},
    {Match::Exact, u"AXIS 241Q", h(H::Axis)},
    {Match::Family, u"AXIS", h(H::Axis)},
}};

using S = KXC_ServerClass;
constexpr int32_t s(S cls) { return static_cast<int32_t>(cls); }

// Server class prefixes, case-sensitive, first match wins.
constexpr std::array<Rule, 18> kServerRules = {{
    {Match::Prefix, u"KX-R1", s(S::Older)},
    {Match::Prefix, u"KXP1", s(S::Older)},
    {Match::Prefix, u"KXP2", s(S::Older)},
    {Match::Prefix, u"KXP5", s(S::Older)},
    {Match::Prefix, u"KX-R5i", s(S::Older)},
    {Match::Prefix, u"KX-R3", s(S::R61)},
    {Match::Prefix, u"R61", s(S::R61)},
    {Match::Prefix, u"KX-R5FSi", s(S::OlderR5F)},
    {Match::Prefix, u"KX-R5Fi", s(S::OlderR5F)},
    {Match::Prefix, u"SNC-P5", s(S::Sony)},
    {Match::Prefix, u"SNC-DF40N", s(S::SonyDF)},
    {Match::Prefix, u"SNC-DF40P", s(S::SonyDF)},
    {Match::Prefix, u"AXIS 241QA", s(S::Axis)},
    {Match::Prefix, u"AXIS 241Q", s(S::Axis)},
    {Match::Prefix, u"AXIS", s(S::Axis)},
    {Match::Prefix, u"TQ004", s(S::Protocol2008)},
    {Match::Prefix, u"KX-R9", s(S::Protocol2008)},
    {Match::Prefix, u"KX-R6", s(S::Protocol2008)},
}};

}  // namespace

KXC_CameraType KXC_CameraTypeFromModel(std::u16string_view model) {
    return static_cast<KXC_CameraType>(first_match(kTypeRules, model, t(T::KX_R3)));
}

KXC_CameraType KXC_CameraTypeOfServer(const KXC_CameraServerInfo& server, bool connected) {
    if (!connected) return T::NotConnected;
    std::u16string model;
    {
        std::scoped_lock lock(server.lock);
        model = server.server_model;
    }
    const std::u16string_view whole = model;
    KXC_CameraType type = KXC_CameraTypeFromModel(whole.substr(0, whole.find(u' ')));
    if (equals_no_case(whole, u"AXIS 241QA")) return T::AXIS_241QA;
    if (equals_no_case(whole, u"AXIS 241Q") || family_is(whole, u"AXIS")) return T::AXIS_241Q;
    return type;
}

KXC_HeadClass KXC_HeadClassFromModel(std::u16string_view head_model) {
    return static_cast<KXC_HeadClass>(first_match(kHeadRules, head_model, h(H::R61)));
}

int32_t KXC_BacklightControlKind(KXC_CameraType type) {
    switch (type) {
    case T::NotConnected:
    case T::KX_R5i:
    case T::KX_R5Fi:
    case T::KX_R5FSi:
    case T::KX_R3: return 4;
    case T::Protocol2008: return 7;
    default: return 2;
    }
}

bool KXC_IsNewProtocolCamera(KXC_CameraType type) { return type == T::Protocol2008; }

KXC_ServerClassResult KXC_ServerClassFromModel(std::u16string_view model, int32_t skip_model_check) {
    if (model.empty()) return {};
    int32_t cls = first_match(kServerRules, model, 0);
    if (cls == s(S::Protocol2008)) return {cls, true};
    if (cls != 0) return {cls, false};
    if (skip_model_check == 1) return {model.starts_with(u"SNC") ? s(S::Sony) : s(S::Older), false};
    return {s(S::R61), false};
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
        for (KXC_CameraInfo& c : record.cameras) c.head_class = s(S::Protocol2008);
    }
    KXC_CopyServerInfo(record, own_copy);
    if (result.server_class != 0) return result.server_class;
    std::scoped_lock lock(own_copy.lock);
    int32_t camera = own_copy.selected_camera;
    const KXC_CameraInfo* info = KXC_FindCameraInfo(own_copy, camera);
    return (info != nullptr ? *info : own_copy.cameras[0]).head_class;
}
