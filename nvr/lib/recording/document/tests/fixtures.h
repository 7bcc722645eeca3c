// A fixture document that fills every field the writer writes, and helpers to
// write documents into memory and compare them.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>

#include "nvr/lib/recording/document/credentials.h"
#include "nvr/lib/recording/document/document.h"
#include "nvr/lib/recording/document/writer.h"
#include "platform/text/utf.h"

namespace nvrdoc_test {

// Builds a richly filled document in memory, turns documents into text, loads text back and tells
// whether two documents are the same. The fill helpers derive values from a seed, id or name, so
// neighbouring blocks differ and a mix-up shows. A round trip runs from make_fixture_document
// through write_to_string and load_text to reverse_document_lists and then same_document; the
// reversal must precede the comparison because the reader prepends to some lists. The clock value
// here goes into the header, which keeps the text repeatable. List nodes come from calloc and
// belong to the document they are linked into.
inline constexpr time_t kFixedClock = 1218284815;  // Sat Aug 09 12:26:55 2008 UTC

// N is deduced from the array, so the capacity passed on cannot drift from the field's real size;
// a plain pointer would not compile.
template <size_t N>
void set(char16_t (&field)[N], std::u16string_view v) {
    platform::text::copy_utf16(field, N, v);
}
template <size_t N>
void set(char (&field)[N], const char* v) {
    // strncpy fills the rest of the field with zeros, which same_document relies on when it
    // compares whole blocks.
    std::strncpy(field, v, N - 1);
    // strncpy leaves no terminator when the text has N - 1 or more characters.
    field[N - 1] = 0;
}

// The element-start values of a recording-mode block, then distinct values.
inline void fill_mode(NvrRecMode& m, int seed) {
    // An odd seed adds the trigger flag and, below, picks -1 for preset and night; an even one
    // gives 4 and 2. Passing seed and seed + 1 covers both variants.
    m.flags = kNvrModeEnabled | (seed % 2 ? kNvrModeTrigger : 0);
    // Stays within 0 to 5: the reader lowers larger priorities to 5, so they would not survive a
    // round trip.
    m.priority = uint32_t(seed % 6);
    m.q = 10 + seed;
    m.r = seed % 3;
    m.mp4_rate = 7.5;
    m.mp4_vga = seed;
    m.preset = seed % 2 ? -1 : 4;
    m.pan = 12345 + seed;
    // Positions are held in hundredths, so -29 is -0.29. In a double, 0.29 * 100 falls just short
    // of 29, and a reader that truncated would return -28.
    m.tilt = -29;
    m.zoom = 100;
    m.rate = 2.5 + seed;
    m.light = 3;
    m.pre_event = 5;
    m.post_event = 30 + seed;
    m.night = seed % 2 ? -1 : 2;
    m.set_outputs = 2;
    m.option_focus = 1;
    m.option_expose = 1;
    m.option_wb = 0;
    m.option_shade = 1;
    m.photometry = 1;
    m.exposure_mode = 2;
    m.exposure_iris = 8;
    m.shutter_speed = 100;
    m.exposure_gain = 128;
    m.white_balance = -1;
    m.red_gain = 11;
    m.blue_gain = 22;
    m.focus_mode = -1;
    m.focus_value = 0;
    m.pt_speed = 1;
    m.zoom_speed = 3;
    m.shade_value = 4;
    m.audio = 1;
    m.tour_on = 1;
    m.tour_return_focus = 0;
    m.tour_count = 2;
    // The name stays empty until the set call that follows. "Gate/East" contains the slash that
    // also separates the parts of a tour stop's text.
    m.tour[0] = {3, {}, 5, 1, 7, 30};
    set(m.tour[0].name, u"Gate/East");
    m.tour[1] = {9, {}, 2, 2, 0, 1};
    set(m.tour[1].name, u"Hall");
    // 3, 0 and 5 are "on", "dontcare" and "link" in the sensor state table. The zero in the middle
    // shows whether the third output keeps its slot.
    m.outputs[0] = 3;
    m.outputs[1] = 0;
    m.outputs[2] = 5;
}

inline NvrSchedule* make_schedule(uint32_t start, uint32_t end, uint32_t weekdays, int seed) {
    // Zeroed memory leaves next null and gives padding and unused slots known contents.
    auto* s = static_cast<NvrSchedule*>(std::calloc(1, sizeof(NvrSchedule)));
    s->start = start;
    s->end = end;
    s->weekdays = weekdays;
    fill_mode(s->base, seed);
    fill_mode(s->op, seed + 1);
    s->motion.flags = kNvrMotionEnabled | (seed % 2 ? kNvrMotionByCamsvr : 0);
    s->motion.rate = 1.5;
    s->motion.block = 8;
    s->motion.area = 12.5;
    s->motion.time = 3.0;
    s->motion.detail = 2;
    // Each start lies below its end and within 80 by 60, so the reader keeps this rectangle as
    // written.
    s->motion.x1 = 4;
    s->motion.y1 = 5;
    s->motion.x2 = 70;
    s->motion.y2 = 50;
    s->motion.part = 1;
    fill_mode(s->motion.events[0], seed);
    // events[1] stays zero between two filled ones, so an event has to keep its slot across a
    // round trip.
    fill_mode(s->motion.events[2], seed + 1);
    s->sensor_count = 1;
    s->sensors[0].id = 2;
    set(s->sensors[0].name_en, u"Door");
    set(s->sensors[0].name_ja, u"ドア");
    fill_mode(s->sensors[0].event, seed + 2);
    return s;
}

// Puts the new day at the head of the list, so the day added last comes first. It copies the
// camera's id, which must be set before the call.
inline void add_day(NvrCamera& cam, std::u16string_view name, bool with_dates) {
    auto* d = static_cast<NvrDay*>(std::calloc(1, sizeof(NvrDay)));
    set(d->name, name);
    d->camera_id = cam.id;
    if (with_dates) {
        for (int i = 0; i < 2; ++i) {
            auto* date = static_cast<NvrDate*>(std::calloc(1, sizeof(NvrDate)));
            // Years count from 1900 and months from 0: 108 and 2 mean March 2008. Prepending puts
            // 2009-03-06 ahead of 2008-03-05.
            date->tm_year = 108 + i;
            date->tm_mon = 2;
            date->tm_mday = 5 + i;
            date->next = d->dates;
            d->dates = date;
        }
    }
    NvrSchedule* a = make_schedule(830, 1700, 62, 1);
    NvrSchedule* b = make_schedule(1700, 2400, 0, 2);
    // Schedules are linked in order, 830 before 1700, unlike the prepended days and dates.
    a->next = b;
    d->schedules = a;
    d->next = cam.days;
    cam.days = d;
}

inline void fill_camera(NvrCamera& c, uint64_t id, const char16_t* name, bool with_days) {
    c.id = id;
    c.server_id = 7;
    set(c.model_type, u"kx-r5F");
    set(c.server_host, "192.168.0.20");
    c.server_port = 8080;
    set(c.name_en, name);
    set(c.name_ja, u"玄関カメラ");
    set(c.dir.path, u"D:\\rec\\");
    c.q = 50;
    c.r = 16;
    c.state.status = 6;
    c.state.mode = 3;
    c.state.error_code = 42;
    c.state.rec_rate = 4.125;
    c.state.wait_frames = 9;
    c.state.rate = 5.5;
    c.state.q = 30;
    c.state.r = 1;
    c.state.width = 640;
    c.state.height = 480;
    c.state.buffer = 12;
    // This value has eight leading zero digits and last_write2 fills all 64 bits, so a lost zero
    // or a cut to 32 bits would show.
    c.last_write1 = 0x0000000048a29c0full;
    c.last_write1_extra = 0x01f4;
    c.last_write2 = 0x123456789abcdef0ull;
    c.last_write2_extra = 0xffff;
    if (with_days) {
        add_day(c, u"Special & <day>", true);
        add_day(c, u"Monday", false);
    }
}

// Fills everything the writer writes of a "file" document.
inline NvrDocumentPtr make_fixture_document() {
    NvrDocumentPtr doc(nvrxml_alloc_document());
    // Defaults go in first so that the values below replace them.
    nvrxml_init_defaults(doc.get(), kNvrLangEnglish);
    // write_to_string writes GENERAL for the file and general types alone; another type would drop
    // the settings below from the text.
    doc->type = NVR_DOC_FILE;
    NvrGeneral& g = doc->general;
    g.sscver = 121;
    g.ssclite = 1;
    set(g.name_en, u"Depot \"North\" & <East>");
    set(g.name_ja, u"録画サーバー北");
    g.ssc_auth = 1;
    // Differs from 1, which the reader gives the low half at GENERAL's start tag, so a NEXTID that
    // was not read would show.
    g.next_id = 0x1a2b;
    g.proxy.flags = 1;
    set(g.proxy.host, "proxy.example.net");
    g.proxy.port = 3128;
    g.email.flags = 1;
    g.email.smtp_auth = 2;
    set(g.email.smtp_host, "mail.example.net");
    g.email.smtp_port = 587;
    set(g.email.pop_host, "pop.example.net");
    g.email.pop_port = 995;
    set(g.email.credentials.user, u"mailer");
    set(g.email.credentials.password, u"s3cret&<x>");
    set(g.email.subject, u"Event at depot");
    set(g.email.from_name, u"Depot North");
    set(g.email.from_address, u"depot@example.net");
    set(g.email.to_name, u"Operator");
    set(g.email.to_address, u"ops@example.net");
    g.email.priority = 3;
    g.limiter.flags = kNvrLimiterBySize | kNvrLimiterByDiskUsed;
    g.limiter.size = 33554432;
    g.limiter.time = 21600;
    g.history_flags = 1;
    // 14 days of 86400 seconds, above the one-day floor the reader applies.
    g.history_seconds = 1209600;
    g.low_disk_percent = 15;
    g.frame_rate_control = 1;
    g.drive_count = 2;
    NvrDrive& d0 = g.drives[0];
    set(d0.path, u"C:\\");
    d0.type = NVR_DRIVE_FIXED;
    d0.flags = kNvrDrivePrimary | kNvrDriveSystem;
    // The lowest value the reader lets through; it raises a smaller one to this number.
    d0.free1 = 201326592;
    d0.free2 = 134217728;
    // Larger than 32 bits can hold, as are used2 and total, so a narrow step on the way would
    // spoil it.
    d0.free3 = 5000000000ull;
    d0.used1 = 100663296;
    d0.used2 = 34359738368ull;
    d0.used3 = 123456789;
    d0.total = 500107862016ull;
    d0.waiting_frames = 3;
    NvrDrive& d1 = g.drives[1];
    set(d1.path, u"Z:\\");
    d1.type = NVR_DRIVE_NETWORK;
    d1.flags = kNvrDriveLimit;
    set(d1.netpath, u"\\\\nas\\video");
    set(d1.net_user, u"nasuser");
    set(d1.net_password, u"näs-pass");
    d1.free1 = 1073741824;
    d1.free2 = 134217728;
    d1.used1 = 25165824;
    d1.used2 = 33554432;
    d1.total = 0;
    g.priorities[NVR_EVENT_MOTN] = 4;
    g.priorities[NVR_EVENT_NVRR] = 0;
    g.total_use_band = 12.375;
    g.pq_wait_frames = 6;
    g.errors_num = 2;
    // tail points at the link to fill next, so entries are appended. The reader keeps this list in
    // file order too, which is why reverse_document_lists leaves it alone.
    NvrCamIpEntry** tail = &g.camip_list;
    for (int i = 0; i < 2; ++i) {
        auto* e = static_cast<NvrCamIpEntry*>(std::calloc(1, sizeof(NvrCamIpEntry)));
        set(e->address, i ? u"192.168.0.21" : u"192.168.0.20");
        e->camera_id = 0xc0a8001400000001ull + uint64_t(i);
        e->number = i + 1;
        e->time1 = 0x48a29c0full;
        e->time1_extra = uint16_t(i);
        e->time2 = 0x48a29c10ull;
        e->time2_extra = 0x0abc;
        *tail = e;
        tail = &e->next;
    }

    doc->camsvr_count = 2;
    NvrCameraServer& s0 = doc->camsvrs[0];
    s0.type = 6;  // "kx-r5FSi"
    set(s0.name_en, u"Server <A>");
    set(s0.name_ja, u"サーバーA");
    set(s0.host, "192.168.0.20");
    s0.port = 80;
    set(s0.new_host, "192.168.0.30");
    s0.new_port = 8080;
    set(s0.live_host, "live.example.net");
    s0.live_port = 554;
    set(s0.credentials.user, u"admin");
    set(s0.credentials.password, u"pass word");
    s0.sensor_count = 2;
    s0.sensors[0].id = 1;
    s0.sensors[0].flags = 1;
    set(s0.sensors[0].name_en, u"Gate");
    set(s0.sensors[0].name_ja, u"門");
    s0.sensors[1].id = 2;
    set(s0.sensors[1].name_en, u"Door");
    s0.camera_count = 1;
    // Has the same id as doc->cameras[0], but sits inside the server and has no days.
    fill_camera(s0.cameras[0], 0xc0a8001400000001ull, u"Inner", false);
    s0.preset_count = 1;
    s0.presets[0].index = 0;
    set(s0.presets[0].name_en, u"Home");
    s0.presets[0].camera = 1;
    s0.presets[0].pan = 12345;
    s0.presets[0].tilt = -29;
    s0.presets[0].zoom = 100;
    s0.rec_stream = 1;
    NvrCameraServer& s1 = doc->camsvrs[1];
    s1.type = 0;
    set(s1.host, "cam2.example.net");
    s1.port = 80;
    set(s1.live_host, "cam2.example.net");
    s1.live_port = 80;

    doc->camera_count = 2;
    fill_camera(doc->cameras[0], 0xc0a8001400000001ull, u"Front & back", true);
    fill_camera(doc->cameras[1], 0xc0a8001400000002ull, u"Yard", false);
    return doc;
}

// The writer's text for a whole document, with a fixed clock.
inline std::string write_to_string(const NvrDocument& doc, uint32_t flags) {
    NvrMemoryBuffer buf;
    int64_t n = nvrxml_write_header_at(nvrxml_write_to_memory, doc.type, doc.action, &buf,
                                       flags & (NVR_WRITE_BOM | NVR_WRITE_PROLOGUE), kFixedClock);
    // The document-level bits come out here because the element writers run once per element; bits
    // such as NVR_WRITE_STATE pass through.
    const uint32_t element = flags & ~uint32_t(NVR_WRITE_PROLOGUE | NVR_WRITE_BOM | NVR_WRITE_FOOTER);
    if (n >= 0 && (doc.type == NVR_DOC_FILE || doc.type == NVR_DOC_GENERAL))
        n = nvrxml_write_general(&doc.general, nvrxml_write_to_memory, &buf, element);
    // n holds the latest result. A negative one ends this loop and skips the later steps, so the
    // first failure decides the outcome.
    for (uint32_t i = 0; n >= 0 && i < doc.camsvr_count; ++i)
        n = nvrxml_write_camsvr(&doc.camsvrs[i], nvrxml_write_to_memory, &buf, element);
    for (uint32_t i = 0; n >= 0 && i < doc.camera_count; ++i)
        n = nvrxml_write_camera(&doc.cameras[i], nvrxml_write_to_memory, &buf, element);
    // Written whether or not flags holds NVR_WRITE_FOOTER, so the root element is closed in any
    // case.
    if (n >= 0) n = nvrxml_write_footer(nvrxml_write_to_memory, &buf, 0);
    // Copied by length, and before the buffer is freed.
    std::string out = n >= 0 ? std::string(buf.data, buf.used) : std::string("write failed");
    nvrxml_memory_free(&buf);
    return out;
}

// The reader puts days, dates and schedules at the head of their lists:
// reversing them gives back the written order.
template <typename T>
T* reverse_list(T* head) {
    // prev is the part already turned round, head the part still to do: a, b, c ends as c, b, a,
    // and null gives null. It works in place, so a second call restores the old order.
    T* prev = nullptr;
    while (head) {
        T* next = head->next;
        head->next = prev;
        prev = head;
        head = next;
    }
    return prev;
}

// The days are turned first so that the loop starts at the new head. The old head has become the
// tail, and starting there would reach a single day.
inline void reverse_camera_lists(NvrCamera& c) {
    c.days = reverse_list(c.days);
    for (NvrDay* d = c.days; d; d = d->next) {
        d->dates = reverse_list(d->dates);
        d->schedules = reverse_list(d->schedules);
    }
}

inline void reverse_document_lists(NvrDocument& doc) {
    // Walks the whole arrays rather than the counts; an unused slot has null lists, which come
    // back null.
    for (auto& c : doc.cameras) reverse_camera_lists(c);
    for (auto& s : doc.camsvrs)
        for (auto& c : s.cameras) reverse_camera_lists(c);
}

}  // namespace nvrdoc_test

#include "nvr/lib/recording/document/reader.h"

namespace nvrdoc_test {

// Equal texts, or the first line where they differ.
inline ::testing::AssertionResult same_text(const std::string& a, const std::string& b) {
    if (a == b) return ::testing::AssertionSuccess();
    size_t line = 1, i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) line += a[i++] == '\n';
    // The search starts before i, so a difference that falls on a newline still reports the line
    // it ends. For "x\nab" and "x\nac", i is 3, line is 2 and from is 2, which shows "ab" versus
    // "ac".
    const size_t start = a.rfind('\n', i == 0 ? 0 : i - 1);
    const size_t from = start == std::string::npos ? 0 : start + 1;
    return ::testing::AssertionFailure()
           << "line " << line << ": \"" << a.substr(from, a.find('\n', i) - from) << "\" versus \""
           << b.substr(from, b.find('\n', i) - from) << "\"";
}

// The length comes from the view, so the zero bytes in UTF-16 text do not end the input.
inline NvrDocumentPtr load_text(std::string_view bytes, const NvrDocument* templ = nullptr,
                                NvrParseError* error = nullptr) {
    return NvrDocumentPtr(nvrxml_load_memory(bytes.data(), bytes.size(), templ, error));
}

// Two documents are the same when their blocks are equal byte for byte
// (list pointers aside) and their lists write the same text.
inline ::testing::AssertionResult same_document(const NvrDocument& a, const NvrDocument& b) {
    const uint32_t all = NVR_WRITE_STATE | NVR_WRITE_ENCODE_PASSWORDS;
    const std::string wa = write_to_string(a, all), wb = write_to_string(b, all);
    // Texts are compared first because a text difference can be pinned to a line; the byte
    // comparison below can just say that something differs.
    if (wa != wb) return same_text(wa, wb);
    auto strip = [](const NvrDocument& d) {
        NvrDocumentPtr copy(nvrxml_alloc_document());
        // This copies the list pointers too, so for a moment two documents hold the same nodes.
        // They must be cleared before the copy is destroyed, or both owners would free them.
        std::memcpy(static_cast<void*>(copy.get()), &d, sizeof d);
        copy->general.camip_list = nullptr;
        for (auto& c : copy->cameras) c.days = nullptr;
        for (auto& s : copy->camsvrs)
            for (auto& c : s.cameras) c.days = nullptr;
        return copy;
    };
    NvrDocumentPtr sa = strip(a), sb = strip(b);
    // Also covers fields the writer leaves out, padding, and bytes after a text's end, so both
    // documents have to start from zeroed memory.
    if (std::memcmp(sa.get(), sb.get(), sizeof(NvrDocument)) != 0)
        return ::testing::AssertionFailure() << "document blocks differ";
    return ::testing::AssertionSuccess();
}

// UTF-16 bytes of a UTF-8 text, with or without a byte-order mark.
inline std::string to_utf16_bytes(std::string_view utf8, bool big_endian, bool bom) {
    std::u16string units = platform::text::utf8_to_utf16(utf8);
    // Inserted before the split, so the mark comes out in the chosen order: FE FF for big-endian,
    // FF FE for little-endian.
    if (bom) units.insert(units.begin(), u'\uFEFF');
    std::string out;
    for (char16_t c : units) {
        const char hi = char(c >> 8), lo = char(c & 0xFF);
        out.push_back(big_endian ? hi : lo);
        out.push_back(big_endian ? lo : hi);
    }
    return out;
}

}  // namespace nvrdoc_test
