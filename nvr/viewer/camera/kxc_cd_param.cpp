// The camera-side motion detection parameters.
#include "nvr/viewer/camera/kxc_cd_param.h"

#include <algorithm>

#include "nvr/viewer/camera/kxc_http_text.h"
#include "nvr/viewer/camera/kxc_setting_reply.h"

namespace {

// With flag set, lo and hi are not used.
struct Range {
    int32_t lo, hi;
    bool flag = false;  // stored as read
};

// The items without index, with their word and range.
struct Plain {
    // The member pointer lets one loop in KXC_ReadCdLine store each of these items without a
    // branch per word.
    const char16_t* name;
    int32_t KXC_CdParam::*field;
    Range range;
};
// The ranges act on reading only; the request builders send the block's numbers without clamping
// them.
constexpr Plain kPlain[] = {
    {u"oa00", &KXC_CdParam::oa00, {0, 0, true}}, {u"oa01", &KXC_CdParam::oa01, {0, 0, true}},
    {u"od00", &KXC_CdParam::od00, {0, 0, true}}, {u"od01", &KXC_CdParam::od01, {0, 0, true}},
    {u"od02", &KXC_CdParam::od02, {0, 0, true}}, {u"od03", &KXC_CdParam::od03, {0, 4}},
    {u"od04", &KXC_CdParam::od04, {0, 10}},      {u"od05", &KXC_CdParam::od05, {1, 600}},
    {u"od10", &KXC_CdParam::od10, {0, 0, true}}, {u"od11", &KXC_CdParam::od11, {0, 20}},
    {u"od20", &KXC_CdParam::od20, {0, 0, true}}, {u"od21", &KXC_CdParam::od21, {0, 20}},
};

// Runs parallel to kObRanges and to the list in ob_field: index i must mean the same item in all
// three. ob01 and ob05 are requested but have no entry here, so their values are not stored.
constexpr const char16_t* kObNames[] = {u"ob00", u"ob02", u"ob03", u"ob04", u"ob06", u"ob07", u"ob08"};
constexpr Range kObRanges[] = {{0, 0, true}, {-7, 0}, {0, 23}, {0, 59}, {-7, 0}, {0, 23}, {0, 59}};
// The position is also the index into the area's oc array, so the order must stay oc00 to oc07.
constexpr const char16_t* kOcNames[] = {u"oc00", u"oc01", u"oc02", u"oc03", u"oc04", u"oc05", u"oc06", u"oc07"};
constexpr Range kOcRanges[] = {{0, 8}, {0, 59}, {0, 79}, {1, 80}, {1, 60}, {0, 256}, {0, 4800}, {0, 100}};

// The pointer leads into the area passed in and lives no longer than it does.
int32_t* ob_field(KXC_CdArea& a, size_t i) {
    int32_t* const fields[] = {&a.ob00, &a.ob02, &a.ob03, &a.ob04, &a.ob06, &a.ob07, &a.ob08};
    return fields[i];
}

// For od05, a 0 becomes 1 and 700 becomes 600. A flag read as 5 stays 5 in the block and turns
// into 1 only when it is sent.
int32_t clamped(int32_t v, Range r) { return r.flag ? v : std::clamp(v, r.lo, r.hi); }

// A negative k means an item without index. Successive calls build text such as oa00=1&ob02-3=-7,
// with the separator only between items.
void assign(std::u16string& out, std::u16string_view name, int k, int32_t value) {
    if (!out.empty()) out += u'&';
    out += name;
    if (k >= 0) out += u'-' + kxc_text::ascii(std::to_string(k));
    out += u'=' + kxc_text::ascii(std::to_string(value));
}

int32_t flag(int32_t v) { return v != 0 ? 1 : 0; }

}  // namespace

void KXC_ResetCdParam(KXC_CdParam& block) {
    block = KXC_CdParam{};
    // The one field that does not start at zero.
    block.area_count = 9;
}

std::u16string KXC_CdInfoItems() {
    return u"el=oa00,oa01,ob00,ob01,ob02,ob03,ob04,ob05,ob06,ob07,ob08,oc00,oc01,oc02,oc03,oc04,oc05,oc06,oc07,"
           u"od00,od01,od02,od03,od04,od05,od10,od11,od20,od21";
}

std::u16string KXC_CdParamItems(const KXC_CdParam& b) {
    std::u16string out;
    assign(out, u"oa00", -1, flag(b.oa00));
    assign(out, u"oa01", -1, flag(b.oa01));
    // Area 0 gets no ob items, only oc items below: 2 + 8 * 7 + 9 * 8 makes the 130 assignments.
    for (int k = 1; k <= 8; ++k) {
        // A copy, because ob_field needs an area it may write to and the block is const.
        KXC_CdArea a = b.areas[size_t(k)];
        for (size_t i = 0; i < std::size(kObNames); ++i) {
            const int32_t v = *ob_field(a, i);
            assign(out, kObNames[i], k, kObRanges[i].flag ? flag(v) : v);
        }
    }
    for (int k = 0; k <= 8; ++k)
        for (size_t i = 0; i < std::size(kOcNames); ++i) assign(out, kOcNames[i], k, b.areas[size_t(k)].oc[i]);
    return out;
}

std::u16string KXC_CdActionItems(const KXC_CdParam& b) {
    std::u16string out;
    assign(out, u"od00", -1, flag(b.od00));
    // od02 goes out before od01; the sequence is deliberate, so do not sort it.
    assign(out, u"od02", -1, flag(b.od02));
    assign(out, u"od01", -1, flag(b.od01));
    assign(out, u"od03", -1, b.od03);
    assign(out, u"od04", -1, b.od04);
    assign(out, u"od05", -1, b.od05);
    assign(out, u"od10", -1, flag(b.od10));
    assign(out, u"od11", -1, b.od11);
    assign(out, u"od20", -1, flag(b.od20));
    assign(out, u"od21", -1, b.od21);
    return out;
}

// Tries the plain items, then ob, then oc, and stops at the first one stored. Lines can arrive one
// at a time, each changing one value of the block.
void KXC_ReadCdLine(std::u16string_view line, KXC_CdParam& block) {
    std::u16string_view rest;
    for (const Plain& p : kPlain) {
        // The emptiness test must precede the look at the first character. An item not followed by
        // an equals sign is passed over.
        if (!KXC_SettingItem(line, p.name, false, rest) || rest.empty() || rest[0] != u'=') continue;
        block.*p.field = clamped(kxc_text::atoi(rest.substr(1)), p.range);
        return;
    }
    // Splits an indexed item into area number and value text. Numbers outside 0 to 8 are refused
    // here, which is what makes the later indexing of areas valid.
    auto area_value = [&](const char16_t* name, int32_t& index, std::u16string& value) {
        if (!KXC_SettingItem(line, name, false, rest) || rest.empty() || rest[0] != u'-') return false;
        index = KXC_UrlDecodeEucJp(rest.substr(1), value);
        return index >= 0 && index <= 8 && !value.empty();
    };
    int32_t k = 0;
    std::u16string value;
    for (size_t i = 0; i < std::size(kObNames); ++i) {
        if (!area_value(kObNames[i], k, value)) continue;
        KXC_CdArea& a = block.areas[size_t(k)];
        int32_t v = clamped(kxc_text::atoi(value), kObRanges[i]);
        // ob06 depends on the ob02 already stored for the area, so the ob02 line has to be read
        // first. With ob02 at 0, an ob06 of -3 is stored as 0; with ob02 at -2, an ob06 of 0 is
        // stored as -1.
        if (kObNames[i] == std::u16string_view(u"ob06")) v = a.ob02 == 0 ? 0 : v == 0 ? -1 : v;
        *ob_field(a, i) = v;
        return;
    }
    for (size_t i = 0; i < std::size(kOcNames); ++i) {
        if (!area_value(kOcNames[i], k, value)) continue;
        block.areas[size_t(k)].oc[i] = clamped(kxc_text::atoi(value), kOcRanges[i]);
        return;
    }
}

// The message matters only after a failure. An empty one, or one without the conflict text, gives
// KXC_kCdWriting.
int32_t KXC_CdWriteStatus(bool succeeded, std::u16string_view message) {
    if (succeeded) return KXC_kCdWritten;
    // A conflicting access by another client, named after the status line's first character.
    return message.find(u"ServerError=5:Conflict+CGI+access", 1) != std::u16string_view::npos ? KXC_kCdConflict
                                                                                               : KXC_kCdWriting;
}
