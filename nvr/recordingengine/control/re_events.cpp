// Engine events: records, per-code priorities and texts, formatting and dispatch.
#include "nvr/recordingengine/control/re_events.h"

#include <mutex>
#include <span>
#include <vector>

#include "nvr/lib/support/log.h"
#include "nvr/recordingengine/storage/re_filereq.h"
#include "nvr/recordingengine/control/re_registry.h"
#include "nvr/recordingengine/re_resources.h"
#include "platform/text/format.h"
#include "platform/text/utf.h"

namespace {

// Turns things that happen in the engine into reference-counted event records and passes them to
// the mail hook and the file requests. re_EventNew builds a record and settles its priority,
// re_EventFormat writes the text from the template that code and state select, and
// re_EventDispatch sends it on; re_EngineEvent runs the three in that order for events without a
// camera. One table is indexed by event code, the other searched by communication error code. The
// current priorities and the mail hook are shared state, each behind its own mutex.
struct CodeRow {
    const char* name;
    // A default, copied into g_priority, where re_SetEventPriority can change it. Lower numbers
    // pass the mail threshold more easily; 0 passes any threshold.
    int32_t priority;
    // text0 serves state 0, text1 any other state. Where both are the same id, as 802 for SENS,
    // the state word from word0 or word1 tells the two apart.
    uint32_t text0, text1;  // 0: no text
    uint32_t word0, word1;
};

// Indexed by event code; row 0 is the unknown code.
constexpr CodeRow kCodes[] = {
    {"XXXX", 0, 0, 0, 0, 0},         {"NVRR", 5, 800, 800, 854, 855}, {"NVRA", 5, 0, 0, 0, 0},
    {"SENS", 0, 802, 802, 850, 851}, {"MOTN", 0, 803, 803, 850, 851}, {"OPER", 5, 804, 804, 854, 855},
    {"RECD", 5, 806, 107, 854, 855}, {"FILE", 5, 805, 805, 856, 857}, {"USER", 5, 807, 807, 850, 851},
    {"DISK", 0, 0, 0, 0, 0},         {"DNOT", 3, 809, 809, 852, 860}, {"DTHR", 2, 810, 810, 858, 859},
    {"DLIM", 1, 811, 811, 858, 859}, {"DELE", 0, 0, 0, 0, 0},         {"COMM", 1, 808, 808, 852, 853},
    {"RFCH", 1, 813, 813, 858, 859}, {"NDMF", 1, 814, 814, 852, 853}, {"NDAF", 1, 815, 815, 852, 853},
    {"COMA", 1, 816, 816, 852, 853}, {"RCNT", 5, 812, 812, 855, 854},
};

// Found by a linear search, so the rows need no order. Codes may share a text, as 11001 and 11004
// do.
struct ErrorRow {
    uint32_t code;
    uint32_t text_id;
};
constexpr ErrorRow kErrors[] = {
    {10048, 1000}, {10050, 1001}, {10051, 1002}, {10054, 1003}, {10060, 1004}, {10061, 1005},
    {10064, 1006}, {10065, 1007}, {10091, 1008}, {11001, 1009}, {11004, 1009}, {20401, 1012},
    {20403, 1011}, {20502, 1014}, {20503, 1016}, {20504, 1015}, {30407, 1018}, {30408, 1019},
    {30503, 1010}, {40101, 1010}, {30508, 1013}, {30601, 819},  {31000, 1020}, {40102, 1017},
};

std::mutex g_prio_lock;
int32_t g_priority[RE_EVENT_CODES + 1];
bool g_prio_ready = false;
std::mutex g_mail_lock;
ReMailHook g_mail;

// Call with g_prio_lock held: neither the flag nor the array is atomic. re_EventPrioritiesReset
// clears the flag to have the defaults loaded again.
void ensure_priorities() {
    if (g_prio_ready) return;
    for (int32_t i = 0; i <= RE_EVENT_CODES; ++i) g_priority[i] = kCodes[i].priority;
    g_prio_ready = true;
}

// Takes a value counted in tenths: 125 becomes "12.5", 300 becomes "30.0".
std::u16string tenths(int64_t v) {
    return platform::text::utf8_to_utf16(std::to_string(v / 10) + "." + std::to_string(v % 10));
}

std::u16string sensor_name(const ReCamsvrSensor& s) {
    if (re_UserLanguage() != RE_LANG_ENGLISH && !s.name_ja.empty()) return s.name_ja;
    return s.name_en;
}

// Strips line breaks: trigger texts come from clients and end up in event
// files and mails, where a line break would forge a line.
std::u16string one_line(std::u16string s) {
    for (char16_t& c : s)
        if (c == u'\r' || c == u'\n') c = u' ';
    return s;
}

void set_text(EngineEvent* e, std::u16string_view text) {
    platform::text::copy_utf16(e->text, RE_EVENT_TEXT_MAX + 1, text);
}

}  // namespace

// The record keeps one camera reference for its whole life, however many event references exist;
// re_EventRelease gives it back at the end. refs is the starting count: 0 suits an event that goes
// straight to re_EventDispatch, which takes its own. Null for a bad code or a failed allocation,
// with no camera reference taken.
EngineEvent* re_EventNew(CameraEntry* camera, const ReTime* time, int32_t code, int32_t value,
                         int32_t priority, int32_t state, int32_t refs) {
    if (code < 1 || code > RE_EVENT_CODES) return nullptr;
    auto* e = new (std::nothrow) EngineEvent;
    if (e == nullptr) return nullptr;
    e->camera = camera;
    if (camera != nullptr) re_CameraHold(camera);
    e->time = time != nullptr ? *time : re_Now();
    e->code = code;
    e->value = value;
    e->state = state;
    e->priority = priority != 0 ? priority : re_EventPriority(code);
    e->refs.store(refs);
    return e;
}

void re_EventHold(EngineEvent* e) {
    e->refs.fetch_add(1);
}

void re_EventRelease(EngineEvent* e) {
    // fetch_sub returns the count before the decrement, so 1 means the last reference. An event
    // still at its starting count of 0 is deleted here too.
    if (e->refs.fetch_sub(1) > 1) return;
    if (e->camera != nullptr) re_CameraRelease(e->camera);
    delete e;
}

std::string re_CommErrorText(uint32_t code) {
    for (const ErrorRow& r : kErrors)
        if (r.code == code) return re_LoadString(r.text_id);
    return "";
}

// The range of the code picks the form, tested from the top down, so the order matters: 40101
// gives "(SN101 : reason)", 31000 just "(reason)", 30407 "(QV407 : reason)", 20401 "(HT401 :
// reason)" and 10060 "(10060 : reason)". A code that kErrors lacks keeps its number with an empty
// reason.
std::string re_CommErrorDetail(uint32_t c) {
    if (c == 0) return "";
    const std::string reason = re_CommErrorText(c);
    if (c >= 40000) return "(SN" + std::to_string(c - 40000) + " : " + reason + ")";
    if (c >= 31000) return "(" + reason + ")";
    if (c >= 30000) return "(QV" + std::to_string(c - 30000) + " : " + reason + ")";
    if (c < 20000) return "(" + std::to_string(c) + " : " + reason + ")";
    return "(HT" + std::to_string(c - 20000) + " : " + reason + ")";
}

// Indexes kCodes unchecked and relies on re_EventNew having refused codes outside 1..19. The
// switch may swap the template and fill %5 and %6. Where the template id stays 0, as for DISK, the
// text stays empty.
void re_EventFormat(EngineEvent* e, const ReEventValues& v) {
    const CodeRow& row = kCodes[e->code];
    uint32_t templ = e->state ? row.text1 : row.text0;
    const std::u16string word =
        platform::text::utf8_to_utf16(re_LoadString(e->state ? row.word1 : row.word0));
    std::u16string display, v5, v6;
    std::string host;
    uint32_t port = 0;
    CameraEntry* c = e->camera;
    if (c != nullptr) {
        display = re_CameraDisplayName(c);
        host = c->server->host;
        port = c->server->port;
    }
    switch (e->code) {
        case NVR_EVENT_SENS:
            // The value becomes an array index, so the range test must come first; -1, the value
            // of events without one, keeps the general template.
            if (c != nullptr && e->value >= 0 && e->value < static_cast<int32_t>(RE_SENSORS)) {
                const std::u16string name = sensor_name(c->server->sensors[e->value]);
                if (!name.empty()) {
                    templ = 818;
                    v5 = name;
                }
            }
            break;
        case NVR_EVENT_MOTN:
            // Areas 1..4 of the camera server's own detection may have names.
            if (c != nullptr && c->motion_by_camsvr.load() && e->value >= 1 && e->value <= 4) {
                std::u16string name;
                {
                    // n points into the server's own strings, so the name is copied out while the
                    // lock is held. Area 1 is element 0.
                    std::lock_guard slock(c->server->lock);
                    const std::u16string* n = c->server->motion_names[e->value - 1];
                    name = (re_UserLanguage() != RE_LANG_ENGLISH && !n[1].empty()) ? n[1] : n[0];
                }
                if (!name.empty()) {
                    templ = 817;
                    v5 = name;
                }
            }
            break;
        case NVR_EVENT_OPER:
            v5 = one_line(v.s1);
            // A trigger text replaces the template altogether. If both parts are too long, the
            // trigger text is cut and the state word kept: a tail of 6 characters leaves 249 for
            // the text.
            if (!v.s2.empty()) {
                const std::u16string tail = u" : " + word;
                std::u16string text = one_line(v.s2);
                if (text.size() + tail.size() > RE_EVENT_TEXT_MAX)
                    text.resize(RE_EVENT_TEXT_MAX - tail.size());
                set_text(e, text + tail);
                return;
            }
            break;
        case NVR_EVENT_RECD:
            if (e->state == 1) {
                // v1 counts thousandths and is cut, not rounded, to one decimal: 29970 becomes
                // "29.9".
                v5 = platform::text::utf8_to_utf16(std::to_string(v.v1 / 1000) + "." +
                                                   std::to_string(v.v1 % 1000 / 100));
                v6 = platform::text::utf8_to_utf16(std::to_string(v.v2));
                if (c != nullptr && c->mpeg4) {
                    templ = 108;
                    v5.clear();
                }
            }
            break;
        case NVR_EVENT_FILE:
        case NVR_EVENT_USER:
        case NVR_EVENT_DNOT:
        case NVR_EVENT_DTHR:
        case NVR_EVENT_DLIM:
            v5 = v.s1.empty() ? platform::text::utf8_to_utf16(std::to_string(v.v1)) : v.s1;
            break;
        case NVR_EVENT_COMM:
        case NVR_EVENT_COMA:
            v5 = platform::text::utf8_to_utf16(re_CommErrorDetail(static_cast<uint32_t>(v.v1)));
            break;
        case NVR_EVENT_RFCH:
            v5 = tenths(v.v1) + u" -> " + tenths(v.v2);
            break;
        case NVR_EVENT_NDMF:
        case NVR_EVENT_NDAF:
            // v1 carries a character code: 67 gives "(C:)".
            v5 = u"(" + std::u16string(1, static_cast<char16_t>(v.v1)) + u":)";
            break;
        default:
            break;
    }
    if (templ == 0) return;
    // %5 of FILE and %6 of RECD are numbers ("!d!"); every other insert is text.
    using platform::text::MessageArg;
    const std::u16string t = platform::text::utf8_to_utf16(re_LoadString(templ));
    // The order is fixed by the string resources: %1 state word, %2 camera name, %3 host, %4 port.
    // Without a camera the names are empty and the port is 0.
    std::vector<MessageArg> args = {MessageArg(word), MessageArg(display), MessageArg(host),
                                    MessageArg(static_cast<uint64_t>(port))};
    args.push_back(e->code == NVR_EVENT_FILE ? MessageArg(static_cast<int64_t>(v.v1)) : MessageArg(v5));
    args.push_back(e->code == NVR_EVENT_RECD ? MessageArg(static_cast<int64_t>(v.v2)) : MessageArg(v6));
    const auto out = platform::text::format_messagew(t, std::span<const MessageArg>(args));
    // When formatting fails the raw template is stored, so the event still has a text.
    set_text(e, out ? *out : t);
}

void re_EventDispatch(EngineEvent* e) {
    {
        // The lock spans the hook's own calls, so a hook that called re_SetMailHook from inside
        // would block itself.
        std::lock_guard lock(g_mail_lock);
        uint32_t threshold = 0;
        // With a threshold of 1, a DLIM event of priority 1 is mailed and a DTHR event of priority
        // 2 is not. NDAF is mailed in either state.
        if (g_mail.enabled != nullptr && g_mail.queue != nullptr && g_mail.enabled(&threshold) &&
            (e->state == 1 || e->code == NVR_EVENT_NDAF) && static_cast<uint32_t>(e->priority) <= threshold)
            g_mail.queue(e);
    }
    // The code, state and camera are read again after the write request, which may have dropped
    // its references by then. Once this function returns, a caller without a reference of its own
    // must not touch the event.
    re_EventHold(e);
    if (re_PostFileRequest(RE_FILE_WRITE_EVENT, e->camera, e) != 0) {
        // nothing more: the request gave its references back
    }
    // Posted after the write request, so the event that reports the end is requested before the
    // close.
    if (e->code == NVR_EVENT_FILE && e->state == 0)
        (void)re_PostFileRequest(RE_FILE_CLOSE_EVENT_FILE, e->camera, nullptr);
    re_EventRelease(e);
}

void re_EngineEvent(const ReTime* time, int32_t code, int32_t value, int32_t priority, int32_t state,
                    const ReEventValues& values) {
    EngineEvent* e = re_EventNew(nullptr, time, code, value, priority, state, 0);
    if (e == nullptr) return;
    re_EventFormat(e, values);
    re_EventDispatch(e);
}

void re_EngineStateEvent(int32_t state) {
    re_EngineEvent(nullptr, NVR_EVENT_NVRR, -1, 0, state, {});
}

void re_UserEvent(int32_t state, const ReTime* time, std::u16string_view user) {
    ReEventValues v;
    v.s1 = std::u16string(user);
    re_EngineEvent(time, NVR_EVENT_USER, -1, 0, state, v);
}

// The event file request is posted ahead of the write request that the start event causes.
void re_EngineStartedEvent() {
    (void)re_PostFileRequest(RE_FILE_EVENT_FILE, nullptr, nullptr);
    re_EngineStateEvent(1);
}

int32_t re_EventPriority(int32_t code) {
    if (code < 1 || code > RE_EVENT_CODES) return 0;
    std::lock_guard lock(g_prio_lock);
    ensure_priorities();
    return g_priority[code];
}

// Affects events created from now on; existing ones keep the priority stored in them.
int re_SetEventPriority(int32_t code, int32_t priority) {
    if (code < 1 || code > RE_EVENT_CODES) return -1;
    std::lock_guard lock(g_prio_lock);
    ensure_priorities();
    g_priority[code] = priority;
    return 0;
}

void re_EventPrioritiesReset() {
    std::lock_guard lock(g_prio_lock);
    g_prio_ready = false;
    ensure_priorities();
}

// The lowest bit is the state and the rest the code: 7 is code 3 with state 1, "SENS1"; 39 is the
// last known one, "RCNT1".
std::string re_EventCodeName(uint32_t index) {
    const uint32_t code = index / 2;
    const char* name =
        index >= 40 || code > static_cast<uint32_t>(RE_EVENT_CODES) ? "XXXX" : kCodes[code].name;
    return std::string(name) + static_cast<char>('0' + (index & 1));
}

// Both pointers change together under the lock, so a dispatch sees one complete hook. An empty
// ReMailHook turns mail off.
void re_SetMailHook(const ReMailHook& hook) {
    std::lock_guard lock(g_mail_lock);
    g_mail = hook;
}
