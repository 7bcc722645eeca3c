// The document writer: one line at a time, formatted with the system's fixed
// format texts, escaped, converted to UTF-8 and handed to the callback.
#include "nvr/lib/recording/document/writer.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "nvr/lib/recording/document/credentials.h"
#include "platform/text/utf.h"

namespace text = platform::text;

namespace {

// Judges one code point by the XML 1.0 character ranges. nvrxml_escape passes it single UTF-16
// units, so surrogates that form a proper pair must be taken out before the call: both halves
// would be refused here.
bool xml_allowed(char32_t c) {
    if (c == 0x9 || c == 0xA || c == 0xD) return true;
    if (c < 0x20) return false;
    if (c >= 0xD800 && c <= 0xDFFF) return false;
    return c != 0xFFFE && c != 0xFFFF;
}

// One writer run: collects a line, hands it on at its end, keeps the total
// and stops at the first failure of the callback.
class LineWriter {
  public:
    LineWriter(NvrOutputFn cb, void* user) : cb_(cb), user_(user) {}

    // A small printf: integer conversions as in C; %s an escaped UTF-16 text
    // (const char16_t*); %S an escaped UTF-8 host text (const char*); %.Nf a
    // double with N decimals, independent of the process's locale.
    void emit(const char* fmt, ...) {
        // After a failure nothing more is formatted or sent, so the functions below can emit line
        // after line without checking results.
        if (failed()) return;
        va_list ap;
        va_start(ap, fmt);
        format(fmt, ap);
        va_end(ap);
        // Pieces without a newline stay in line_, so one line can be built by several calls.
        // Escaped arguments can't end a line, because a newline in them has become &#10;. There is
        // no flush on destruction, so the last piece of a line must end in \n to reach the
        // callback.
        if (!line_.empty() && line_.back() == '\n') flush();
    }

    // Sends the bytes unformatted and unescaped, at once and without waiting for a newline;
    // anything still pending in line_ goes out in front of them.
    void raw(std::string_view bytes) {
        if (failed()) return;
        line_.append(bytes);
        flush();
    }

    // Only a negative result counts as failure; a callback that returns 0 lets the run go on.
    bool failed() const { return result_ < 0; }
    int64_t result() const { return result_; }

  private:
    // Copies plain characters and replaces each conversion by the next argument. The argument
    // types must match the format exactly: %s reads a char16_t pointer, unlike C's printf, so
    // narrow text has to go through %S.
    void format(const char* fmt, va_list ap) {
        for (const char* p = fmt; *p; ++p) {
            if (*p != '%') {
                line_.push_back(*p);
                continue;
            }
            const char* start = p++;
            if (*p == '%') {
                line_.push_back('%');
                continue;
            }
            while (*p && std::strchr("0123456789.-", *p)) ++p;
            // Holds the percent sign with its digits, dot and minus, such as "%04" or "%.2". The
            // number branches use it; for %s and %S a width or precision has no effect.
            std::string conversion(start, size_t(p - start));
            if (*p == 's') {
                const char16_t* s = va_arg(ap, const char16_t*);
                // A null pointer is written as empty text. Escaping is done on UTF-16 and comes
                // before the conversion to UTF-8.
                line_ +=
                    text::utf16_to_utf8(nvrxml_escape(s ? std::u16string_view(s) : std::u16string_view()));
            } else if (*p == 'S') {
                const char* s = va_arg(ap, const char*);
                // Host text is widened to UTF-16 and back so that it passes through the same
                // escaping as %s.
                line_ += text::utf16_to_utf8(nvrxml_escape(text::utf8_to_utf16(s ? s : "")));
            } else if (*p == 'f') {
                const double v = va_arg(ap, double);
                const char* dot = std::strchr(conversion.c_str(), '.');
                // The precision is read from the digits after the dot: "%.2" gives 2. Without a
                // dot it is 6, as in C.
                const int precision = dot ? std::atoi(dot + 1) : 6;
                char buf[64];
                // std::to_chars writes a dot as the decimal separator in any locale, where
                // snprintf could write a comma. A number that needs more than the 64 characters
                // adds nothing to the line.
                auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, precision);
                line_.append(buf, r.ec == std::errc() ? size_t(r.ptr - buf) : 0);
            } else {
                // Integers: h, l, ll length modifiers followed by d, u or x.
                while (*p == 'h' || *p == 'l') conversion.push_back(*p++);
                conversion.push_back(*p);
                char buf[64];
                // The width of the read must match what the caller passed: ll takes 64 bits, while
                // h values arrive widened to int and are read as unsigned int. This is why callers
                // cast 64-bit fields to unsigned long long.
                const bool ll = conversion.find("ll") != std::string::npos;
                if (ll)
                    std::snprintf(buf, sizeof buf, conversion.c_str(), va_arg(ap, unsigned long long));
                else
                    std::snprintf(buf, sizeof buf, conversion.c_str(), va_arg(ap, unsigned int));
                line_ += buf;
            }
            // A format that ends inside a conversion leaves p on the terminator; stopping here
            // keeps the loop's ++p from stepping past it.
            if (!*p) break;
        }
    }

    // Hands the collected line to the callback and adds its return value to the total. A negative
    // value replaces the total, so the bytes counted until then are no longer reported.
    void flush() {
        if (line_.empty() || failed()) return;
        const int64_t n = cb_(line_.data(), line_.size(), user_);
        if (n < 0)
            result_ = n;
        else
            result_ += n;
        line_.clear();
    }

    NvrOutputFn cb_;
    void* user_;
    std::string line_;
    int64_t result_ = 0;
};

// Writes everything up to and including the root start tag, which stays open until a closing tag
// is emitted elsewhere. Of the flags only NVR_WRITE_BOM matters here, and the mark has to come
// first because it is valid only as the first bytes of the output.
void write_prologue(LineWriter& w, uint32_t type, uint32_t action, uint32_t flags, time_t now) {
    if (flags & NVR_WRITE_BOM) w.raw("\xEF\xBB\xBF");
    w.emit("<?xml version=\"1.0\"?>\r\n");
    w.emit("<?xml-stylesheet type=\"text/xsl\" href=\"nvr.xsl\"?>\r\n");
    w.emit("<!-- xml generated %S -->\n", nvrxml_date_text(now).c_str());
    // The root tag is put together from up to three pieces and leaves as one line when the closing
    // bracket brings the newline.
    w.emit("<DAZ type=\"%s\"", nvrxml_doctype_name(type));
    if (action != 0) w.emit(" action=\"%s\"", nvrxml_action_name(action));
    w.emit(">\r\n");
}

void write_names(LineWriter& w, const char16_t* en, const char16_t* ja) {
    w.emit("<NAME language=\"English\">%s</NAME>\r\n", en);
    w.emit("<NAME language=\"Japanese\">%s</NAME>\r\n", ja);
}

// Writes user name and password into one element, joined by a colon. Hiding takes precedence over
// encoding and puts one star for each UTF-16 unit of the password, so "abc" becomes "***".
void write_user(LineWriter& w, const NvrUser& u, uint32_t flags) {
    const bool hide = flags & NVR_WRITE_HIDE_PASSWORDS;
    const std::u16string_view password(u.password, text::u16len(u.password));
    // The 7-bit encoding keeps only ASCII: any other password is written in
    // the clear (escaped) and marked so, rather than silently changed.
    const bool encode = (flags & NVR_WRITE_ENCODE_PASSWORDS) && (hide || nvrxml_password_encodable(password));
    w.emit("<USER hidden=\"%d\" encoded=\"%d\">%s:", hide ? 1 : 0, encode ? 1 : 0, u.user);
    if (hide) {
        const std::u16string stars(password.size(), u'*');
        w.emit("%s", stars.c_str());
    } else if (encode) {
        w.emit("%s", nvrxml_encode_password(password).c_str());
    } else {
        w.emit("%s", u.password);
    }
    w.emit("</USER>\r\n");
}

void write_outputs(LineWriter& w, const NvrRecMode& m) {
    // Ids count from 1 and a zero state writes nothing, so if only outputs[1] is set the result is
    // a single element with id 2.
    for (uint32_t i = 0; i < 3; ++i)
        if (m.outputs[i] != 0)
            w.emit("<OUTPUT id=\"%u\">%s</OUTPUT>\r\n", i + 1, nvrxml_sensor_state_name(m.outputs[i]));
}

// A preset of -1 means a free position, held in hundredths: a pan of 1250 is written as 12.50. Any
// other preset is written counting from 1, so preset 0 appears as 1.
void write_position(LineWriter& w, const NvrRecMode& m) {
    if (m.preset == -1)
        w.emit("<PTZ>%.2f/%.2f/%.2f</PTZ>\r\n", m.pan / 100.0, m.tilt / 100.0, m.zoom / 100.0);
    else
        w.emit("<PRESET>%d</PRESET>\r\n", m.preset + 1);
}

// Pairs a tag with a pointer to an int32_t member of NvrRecMode, so that a run of plain integer
// elements can be given as a table.
struct IntField {
    const char* tag;
    int32_t NvrRecMode::*field;
};

// Elements come out in the order of the list. The tag is passed twice, for the start and the end
// tag, and needs %S because it is narrow text.
void write_ints(LineWriter& w, const NvrRecMode& m, std::initializer_list<IntField> fields) {
    for (const IntField& f : fields) w.emit("<%S>%d</%S>\r\n", f.tag, m.*(f.field), f.tag);
}

void write_base(LineWriter& w, const NvrRecMode& m) {
    w.emit("<BASE>\r\n");
    w.emit("<RATE>%.1f</RATE>\r\n", m.rate);
    w.emit("<Q>%d</Q>\r\n", m.q);
    w.emit("<R>%d</R>\r\n", m.r);
    write_position(w, m);
    w.emit("<LIGHT>%d</LIGHT>\r\n", m.light);
    // A night value of -1 leaves the element out; 0 is still written.
    if (m.night != -1) w.emit("<NIGHT>%d</NIGHT>\r\n", m.night);
    write_ints(w, m,
               {{"OPTIONFOCUS", &NvrRecMode::option_focus},
                {"FOCUSMODE", &NvrRecMode::focus_mode},
                {"FOCUSMODEVALUE", &NvrRecMode::focus_value},
                {"PTSPEED", &NvrRecMode::pt_speed},
                {"ZOOMSPEED", &NvrRecMode::zoom_speed},
                {"OPTIONEXPOSE", &NvrRecMode::option_expose},
                {"PHOTOMETRY", &NvrRecMode::photometry},
                {"EXPOSUREMODE", &NvrRecMode::exposure_mode},
                {"EXPOSUREIRIS", &NvrRecMode::exposure_iris},
                {"EXPOSURESHUTTERSPEED", &NvrRecMode::shutter_speed},
                {"EXPOSUREGAIN", &NvrRecMode::exposure_gain},
                {"OPTIONWB", &NvrRecMode::option_wb},
                {"WHITEBALANCE", &NvrRecMode::white_balance},
                {"WHITEBALANCERGAIN", &NvrRecMode::red_gain},
                {"WHITEBALANCEBGAIN", &NvrRecMode::blue_gain},
                {"OPTIONSHADE", &NvrRecMode::option_shade},
                {"SHADEVALUE", &NvrRecMode::shade_value},
                {"SETOUTPUTS", &NvrRecMode::set_outputs}});
    write_outputs(w, m);
    write_ints(w, m,
               {{"AUDIO", &NvrRecMode::audio},
                {"SETROUNDPRESETS", &NvrRecMode::tour_on},
                {"ROUNDPRESETS_RETURNDEFFOCUS", &NvrRecMode::tour_return_focus},
                {"ROUNDPRESETS_COUNT", &NvrRecMode::tour_count}});
    // Keeps the index into m.tour within 0 to 19 whatever tour_count holds: -3 gives no stops, 25
    // gives 20.
    const int32_t stops = m.tour_count < 0 ? 0 : (m.tour_count > 20 ? 20 : m.tour_count);
    for (int32_t i = 0; i < stops; ++i) {
        const NvrTourStop& t = m.tour[i];
        // The second d in "%dd%d" is a literal letter between two numbers: c = 3 and d = 4 give
        // "3d4". Here t.preset is written as stored, without the 1 that write_position adds.
        w.emit("<ROUNDPRESETS id=\"%u\">%d/%s/%d/%d/%dd%d</ROUNDPRESETS>\r\n", unsigned(i + 1), t.preset,
               t.name, t.a, t.b, t.c, t.d);
    }
    w.emit("<MP4RATE>%.1f</MP4RATE>\r\n", m.mp4_rate);
    w.emit("<MP4VGA>%d</MP4VGA>\r\n", m.mp4_vga);
    w.emit("</BASE>\r\n");
}

void write_motion(LineWriter& w, const NvrMotion& m) {
    // Writes no element at all unless motion is enabled with a positive rate. Put as a negated
    // comparison, the test also turns away a rate that is not a number.
    if (!(m.flags & kNvrMotionEnabled) || !(m.rate > 0)) return;
    w.emit("<MOTION enabled=\"%d\" engine=\"%S\">\r\n", 1, (m.flags & kNvrMotionByCamsvr) ? "camsvr" : "re");
    w.emit("<REGION>((%d,%d),(%d,%d))</REGION>\r\n", m.x1, m.y1, m.x2, m.y2);
    w.emit("<PART>%d</PART>\r\n", m.part);
    w.emit("<RATE>%.1f</RATE>\r\n", m.rate);
    w.emit("<BLOCK>%d</BLOCK>\r\n", m.block);
    w.emit("<AREA>%.1f</AREA>\r\n", m.area);
    w.emit("<TIME>%.1f</TIME>\r\n", m.time);
    w.emit("<DETAIL>%d</DETAIL>\r\n", m.detail);
    // The id is the slot number, not a running count: with only slots 0 and 2 enabled, the ids are
    // 1 and 3.
    for (int i = 0; i < 4; ++i) {
        const NvrRecMode& e = m.events[i];
        if (!(e.flags & kNvrModeEnabled)) continue;
        w.emit("<EVENT id=\"%d\" enabled=\"1\" trigger=\"%d\">\r\n", i + 1,
               (e.flags & kNvrModeTrigger) ? 1 : 0);
        w.emit("<PRI>%d</PRI>\r\n", e.priority);
        w.emit("<RATE>%.1f</RATE>\r\n", e.rate);
        w.emit("<PRE>%d</PRE>\r\n", e.pre_event);
        w.emit("<POST>%d</POST>\r\n", e.post_event);
        w.emit("<SETOUTPUTS>%d</SETOUTPUTS>\r\n", e.set_outputs);
        write_outputs(w, e);
        w.emit("</EVENT>\r\n");
    }
    w.emit("</MOTION>\r\n");
}

void write_sched_sensor(LineWriter& w, const NvrSensor& s) {
    const NvrRecMode& e = s.event;
    w.emit("<SENSOR id=\"%d\" enabled=\"1\">\r\n", s.id);
    write_names(w, s.name_en, s.name_ja);
    w.emit("<EVENT trigger=\"%d\">\r\n", (e.flags & kNvrModeTrigger) ? 1 : 0);
    w.emit("<PRI>%d</PRI>\r\n", e.priority);
    w.emit("<RATE>%.1f</RATE>\r\n", e.rate);
    w.emit("<PRE>%d</PRE>\r\n", e.pre_event);
    w.emit("<POST>%d</POST>\r\n", e.post_event);
    write_position(w, e);
    w.emit("<LIGHT>%d</LIGHT>\r\n", e.light);
    if (e.night != -1) w.emit("<NIGHT>%d</NIGHT>\r\n", e.night);
    // Much the same fields as in write_base but in another order, with the four OPTION fields
    // first; sharing one list would reorder the output.
    write_ints(w, e,
               {{"OPTIONFOCUS", &NvrRecMode::option_focus},
                {"OPTIONEXPOSE", &NvrRecMode::option_expose},
                {"OPTIONWB", &NvrRecMode::option_wb},
                {"OPTIONSHADE", &NvrRecMode::option_shade},
                {"FOCUSMODE", &NvrRecMode::focus_mode},
                {"FOCUSMODEVALUE", &NvrRecMode::focus_value},
                {"PTSPEED", &NvrRecMode::pt_speed},
                {"ZOOMSPEED", &NvrRecMode::zoom_speed},
                {"PHOTOMETRY", &NvrRecMode::photometry},
                {"EXPOSUREMODE", &NvrRecMode::exposure_mode},
                {"EXPOSUREIRIS", &NvrRecMode::exposure_iris},
                {"EXPOSURESHUTTERSPEED", &NvrRecMode::shutter_speed},
                {"EXPOSUREGAIN", &NvrRecMode::exposure_gain},
                {"WHITEBALANCE", &NvrRecMode::white_balance},
                {"WHITEBALANCERGAIN", &NvrRecMode::red_gain},
                {"WHITEBALANCEBGAIN", &NvrRecMode::blue_gain},
                {"SHADEVALUE", &NvrRecMode::shade_value},
                {"SETOUTPUTS", &NvrRecMode::set_outputs}});
    write_outputs(w, e);
    w.emit("</EVENT>\r\n");
    w.emit("</SENSOR>\r\n");
}

void sched(LineWriter& w, const NvrSchedule& s) {
    // Without weekdays the attribute is omitted rather than written as 0. Start and end are padded
    // to four digits, so 830 becomes 0830.
    if (s.weekdays != 0)
        w.emit("<SCHED weekdays=\"%u\" start=\"%04u\" end=\"%04u\">\r\n", s.weekdays, s.start, s.end);
    else
        w.emit("<SCHED start=\"%04u\" end=\"%04u\">\r\n", s.start, s.end);
    write_base(w, s.base);
    write_motion(w, s.motion);
    // At most two sensors are read, however large the stored count is.
    const uint32_t sensors = s.sensor_count > 2 ? 2 : s.sensor_count;
    for (uint32_t i = 0; i < sensors; ++i) write_sched_sensor(w, s.sensors[i]);
    const NvrRecMode& op = s.op;
    w.emit("<OPERATOR trigger=\"%d\">\r\n", (op.flags & kNvrModeTrigger) ? 1 : 0);
    w.emit("<PRI>%d</PRI>\r\n", op.priority);
    w.emit("<RATE>%.1f</RATE>\r\n", op.rate);
    w.emit("<PRE>%d</PRE>\r\n", op.pre_event);
    w.emit("<POST>%d</POST>\r\n", op.post_event);
    write_outputs(w, op);
    w.emit("</OPERATOR>\r\n");
    w.emit("</SCHED>\r\n");
}

void day(LineWriter& w, const NvrCamera& cam, const NvrDay& d) {
    w.emit("<DAY cameraid=\"%llx\" name=\"%s\">\r\n", (unsigned long long)cam.id, d.name);
    // The dates use the struct tm conventions, years from 1900 and months from 0: 108, 7 and 9 are
    // written as 2008-08-09.
    for (const NvrDate* date = d.dates; date; date = date->next)
        w.emit("<DATE>%u-%.2u-%.2u</DATE>\r\n", unsigned(date->tm_year + 1900), unsigned(date->tm_mon + 1),
               unsigned(date->tm_mday));
    for (const NvrSchedule* s = d.schedules; s; s = s->next) sched(w, *s);
    w.emit("</DAY>\r\n");
}

// Writes one camera with its days and, on request, its state. The prologue and footer flags
// together make it a complete document; with neither, it is a fragment to place inside an open
// root.
void camera(LineWriter& w, const NvrCamera& c, uint32_t flags) {
    if (flags & NVR_WRITE_PROLOGUE) write_prologue(w, NVR_DOC_CAMERA, 0, flags, std::time(nullptr));
    w.emit("<CAMERA id=\"%llx\" type=\"%s\" server=\"%S:%hu\" serverid=\"%d\">\r\n", (unsigned long long)c.id,
           c.model_type, c.server_host, unsigned(c.server_port), c.server_id);
    write_names(w, c.name_en, c.name_ja);
    w.emit("<DIR path=\"%s\"></DIR>\r\n", c.dir.path);
    w.emit("<Q>%d</Q>\r\n", c.q);
    w.emit("<R>%d</R>\r\n", c.r);
    for (const NvrDay* d = c.days; d; d = d->next) day(w, c, *d);
    if (flags & NVR_WRITE_STATE) {
        const NvrCameraState& s = c.state;
        w.emit("<STATE>\r\n");
        w.emit("<STATUS>%s</STATUS>\r\n", nvrxml_camera_status_name(s.status));
        w.emit("<ERRORCODE>%05u</ERRORCODE>\r\n", s.error_code);
        w.emit("<RECRATE>%.3f</RECRATE>\r\n", s.rec_rate);
        w.emit("<WAITFRAMES>%d</WAITFRAMES>\r\n", s.wait_frames);
        w.emit("<MODE>%u</MODE>\r\n", s.mode);
        w.emit("<Q>%d</Q>\r\n", s.q);
        w.emit("<R>%d</R>\r\n", s.r);
        // One positive dimension is enough, so a width of 640 with a height of 0 is written as
        // 640x0.
        if (s.width > 0 || s.height > 0) w.emit("<DIM>%dx%d</DIM>\r\n", s.width, s.height);
        if (s.buffer != 0) w.emit("<BUFFER>%u</BUFFER>\r\n", s.buffer);
        w.emit("<RATE>%.1f</RATE>\r\n", s.rate);
        w.emit("</STATE>\r\n");
    }
    // Four hexadecimal numbers follow each other without separators, as 16, 4, 16 and 4 digits.
    // The zero padding fixes the total at 40 digits and is what marks where each number begins.
    w.emit("<LASTWRITETIME>%016llx%04hx%016llx%04hx</LASTWRITETIME>\r\n", (unsigned long long)c.last_write1,
           unsigned(c.last_write1_extra), (unsigned long long)c.last_write2, unsigned(c.last_write2_extra));
    w.emit("</CAMERA>\r\n");
    if (flags & NVR_WRITE_FOOTER) w.emit("</DAZ>\r\n");
}

void general(LineWriter& w, const NvrGeneral& g, uint32_t flags) {
    if (flags & NVR_WRITE_PROLOGUE) write_prologue(w, NVR_DOC_GENERAL, 0, flags, std::time(nullptr));
    w.emit("<GENERAL>\r\n");
    w.emit("<SSCVER>%d</SSCVER>\r\n", g.sscver);
    w.emit("<SSCLITE>%d</SSCLITE>\r\n", g.ssclite);
    write_names(w, g.name_en, g.name_ja);
    w.emit("<SSCAUTH>%d</SSCAUTH>\r\n", g.ssc_auth);
    if (g.next_id != 0) w.emit("<NEXTID>%llx</NEXTID>\r\n", (unsigned long long)g.next_id);
    w.emit("<PROXY enabled=\"%d\">\r\n", g.proxy.flags & 1);
    w.emit("<HOST>%S:%hu</HOST>\r\n", g.proxy.host, unsigned(g.proxy.port));
    w.emit("</PROXY>\r\n");
    const NvrEmail& e = g.email;
    w.emit("<EMAIL enabled=\"%d\">\r\n", e.flags & 1);
    // Values other than 1 and 2 are written as "none".
    w.emit("<SMTP auth=\"%S\">\r\n", e.smtp_auth == 1 ? "smtp" : e.smtp_auth == 2 ? "pop" : "none");
    w.emit("<HOST>%S:%hu</HOST>\r\n", e.smtp_host, unsigned(e.smtp_port));
    w.emit("<POP>%S:%hu</POP>\r\n", e.pop_host, unsigned(e.pop_port));
    write_user(w, e.credentials, flags);
    w.emit("</SMTP>\r\n");
    if (e.subject[0]) w.emit("<SUBJECT>%s</SUBJECT>\r\n", e.subject);
    // The format text itself is not escaped, only the arguments are, so the angle brackets around
    // the address must stand here as entities.
    w.emit("<FROM>%s &lt;%s&gt;</FROM>\r\n", e.from_name, e.from_address);
    w.emit("<TO>%s &lt;%s&gt;</TO>\r\n", e.to_name, e.to_address);
    w.emit("<PRI>%d</PRI>\r\n", e.priority);
    w.emit("</EMAIL>\r\n");
    const NvrLimiter& l = g.limiter;
    // Bits 0, 1 and 2 are the three limits: flags of 5 give bysize 1, bytime 0 and bydiskused 1.
    w.emit("<LIMITER bysize=\"%d\" bytime=\"%d\" bydiskused=\"%d\">\r\n", l.flags & 1, (l.flags >> 1) & 1,
           (l.flags >> 2) & 1);
    w.emit("<SIZE>%lluB</SIZE>\r\n", (unsigned long long)l.size);
    w.emit("<TIME>%us</TIME>\r\n", l.time);
    w.emit("</LIMITER>\r\n");
    w.emit("<HISTORY enabled=\"%d\">%us</HISTORY>\r\n", g.history_flags & 1, g.history_seconds);
    w.emit("<LOWDISKNOTIFY>%u%%</LOWDISKNOTIFY>\r\n", g.low_disk_percent);
    w.emit("<FRAMERATECONTROL>%u</FRAMERATECONTROL>\r\n", g.frame_rate_control ? 1u : 0u);
    // The count is capped at kNvrMaxDrives so that the loop can't read past the drives a document
    // can hold.
    const uint32_t drives = g.drive_count > kNvrMaxDrives ? uint32_t(kNvrMaxDrives) : g.drive_count;
    for (uint32_t i = 0; i < drives; ++i) {
        const NvrDrive& d = g.drives[i];
        // The start tag stays open while the optional attributes are added; the line goes to the
        // callback once the closing bracket is emitted.
        w.emit("<DRIVE path=\"%s\" type=\"%s\"", d.path, nvrxml_drive_type_name(d.type));
        if (d.flags & kNvrDriveLimit) w.emit(" limit=\"1\"");
        if (d.flags & kNvrDrivePrimary) w.emit(" primary=\"1\"");
        if (d.flags & kNvrDriveSystem) w.emit(" system=\"1\"");
        // The network path and the encoded credentials are written just for a network drive that
        // has a path.
        if (d.type == NVR_DRIVE_NETWORK && d.netpath[0]) {
            const std::u16string user = nvrxml_encode_credentials(d.net_user, d.net_password);
            w.emit(" netpath=\"%s\" user=\"%s\"", d.netpath, user.c_str());
        }
        w.emit(">\r\n");
        w.emit("<FREE>%lluB/%lluB/%lluB</FREE>\r\n", (unsigned long long)d.free1, (unsigned long long)d.free2,
               (unsigned long long)d.free3);
        w.emit("<TOTAL>%lluB</TOTAL>\r\n", (unsigned long long)d.total);
        w.emit("<WAITINGFRAMES>%d</WAITINGFRAMES>\r\n", d.waiting_frames);
        w.emit("<USED>%lluB/%lluB/%lluB</USED>\r\n", (unsigned long long)d.used1, (unsigned long long)d.used2,
               (unsigned long long)d.used3);
        w.emit("</DRIVE>\r\n");
    }
    // The index is itself the event code that is turned into a name. Codes with priority 0 are
    // left out.
    for (uint32_t i = 0; i < kNvrEventCodes; ++i)
        if (g.priorities[i] != 0)
            w.emit("<PRIORITY event=\"%s\">%u</PRIORITY>\r\n", nvrxml_event_code_name(i), g.priorities[i]);
    w.emit("<TOTALUSEBAND>%.3f</TOTALUSEBAND>\r\n", g.total_use_band);
    w.emit("<PQWAITFRAMES>%d</PQWAITFRAMES>\r\n", g.pq_wait_frames);
    w.emit("<ERRORSNUM>%d</ERRORSNUM>\r\n", g.errors_num);
    w.emit("<CAMIPLIST>\r\n");
    // The number is part of the tag name, CAM1, CAM2 and so on, so n is passed twice to make the
    // end tag match the start tag.
    int n = 1;
    for (const NvrCamIpEntry* c = g.camip_list; c; c = c->next, ++n)
        w.emit("<CAM%d>%s/%llx/%d/%016llx%04hx%016llx%04hx</CAM%d>\r\n", n, c->address,
               (unsigned long long)c->camera_id, c->number, (unsigned long long)c->time1,
               unsigned(c->time1_extra), (unsigned long long)c->time2, unsigned(c->time2_extra), n);
    w.emit("</CAMIPLIST>\r\n");
    w.emit("</GENERAL>\r\n");
    if (flags & NVR_WRITE_FOOTER) w.emit("</DAZ>\r\n");
}

void camsvr(LineWriter& w, const NvrCameraServer& s, uint32_t flags) {
    if (flags & NVR_WRITE_PROLOGUE) write_prologue(w, NVR_DOC_CAMSVR, 0, flags, std::time(nullptr));
    if (s.type != 0)
        w.emit("<CAMSVR type=\"%s\">\r\n", nvrxml_camsvr_type_name(s.type));
    else
        w.emit("<CAMSVR>\r\n");
    write_names(w, s.name_en, s.name_ja);
    // A new host name means a rename: the old host, if there is one, is written before the new
    // one, each marked by the rename attribute. Without a new name the current host is written
    // plainly, or not at all if empty.
    if (s.new_host[0]) {
        if (s.host[0]) w.emit("<HOST rename=\"old\">%S:%d</HOST>\r\n", s.host, int(s.port));
        w.emit("<HOST rename=\"new\">%S:%d</HOST>\r\n", s.new_host, int(s.new_port));
    } else if (s.host[0]) {
        w.emit("<HOST>%S:%d</HOST>\r\n", s.host, int(s.port));
    }
    if (s.live_host[0]) w.emit("<LIVE>%S:%d</LIVE>\r\n", s.live_host, int(s.live_port));
    write_user(w, s.credentials, flags);
    const uint32_t sensors = s.sensor_count > 2 ? 2 : s.sensor_count;
    for (uint32_t i = 0; i < sensors; ++i) {
        const NvrSensor& sn = s.sensors[i];
        w.emit("<SENSOR id=\"%d\"", sn.id);
        if (sn.flags & 1) w.emit(" invert=\"1\"");
        w.emit(">\r\n");
        write_names(w, sn.name_en, sn.name_ja);
        w.emit("</SENSOR>\r\n");
    }
    const uint32_t cameras = s.camera_count > 4 ? 4 : s.camera_count;
    // Flags of 0 keep the nested cameras from writing a prologue or closing the root, and also
    // leave out their state, even if the caller asked for it.
    for (uint32_t i = 0; i < cameras; ++i) camera(w, s.cameras[i], 0);
    const uint32_t presets = s.preset_count > kNvrPresets ? uint32_t(kNvrPresets) : s.preset_count;
    for (uint32_t i = 0; i < presets; ++i) {
        const NvrPreset& p = s.presets[i];
        // The id comes from the preset's own index plus 1, not from its place in the array.
        w.emit("<PRESET id=\"%u\">\r\n", p.index + 1);
        write_names(w, p.name_en, p.name_ja);
        w.emit("<CAMID>%d</CAMID>\r\n", p.camera);
        // The position is written twice: here in units, and below as the stored hundredths, so a
        // pan of 1250 appears as 12.50 and as 1250.
        w.emit("<PTZ>%.2f/%.2f/%.2f</PTZ>\r\n", p.pan / 100.0, p.tilt / 100.0, p.zoom / 100.0);
        w.emit("<PAN>%d</PAN>\r\n", p.pan);
        w.emit("<TILT>%d</TILT>\r\n", p.tilt);
        w.emit("<ZOOM>%d</ZOOM>\r\n", p.zoom);
        w.emit("</PRESET>\r\n");
    }
    w.emit("<RECSTREAM>%d</RECSTREAM>\r\n", s.rec_stream);
    w.emit("</CAMSVR>\r\n");
    if (flags & NVR_WRITE_FOOTER) w.emit("</DAZ>\r\n");
}

}  // namespace

// Works through the input once, unit by unit, and never looks again at what it has written, so the
// ampersand of an entity it adds is not escaped a second time. Text that is already escaped does
// get escaped again: "&lt;" becomes "&amp;lt;".
std::u16string nvrxml_escape(std::u16string_view in) {
    std::u16string out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        const char16_t c = in[i];
        switch (c) {
            case u'&':
                out += u"&amp;";
                // The continue applies to the for loop, so a replaced character skips the
                // surrogate and range checks after the switch.
                continue;
            case u'"':
                out += u"&quot;";
                continue;
            case u'<':
                out += u"&lt;";
                continue;
            case u'>':
                out += u"&gt;";
                continue;
            case u'\t':
                out += u"&#9;";
                continue;
            case u'\n':
                out += u"&#10;";
                continue;
            case u'\r':
                out += u"&#13;";
                continue;
            default:
                break;
        }
        // A high surrogate followed by a low one is copied whole, and ++i steps over the second
        // half: U+1F600 is the pair D83D DE00. The bound on i + 1 keeps a high surrogate at the
        // end of the text from reading beyond it.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
            out.push_back(c);
            out.push_back(in[++i]);
        } else {
            // A surrogate that gets this far has no partner; xml_allowed refuses it and U+FFFD
            // takes its place.
            out.push_back(xml_allowed(c) ? c : u'\uFFFD');
        }
    }
    return out;
}

std::string nvrxml_date_text(time_t t) {
    // Fixed English names keep the text the same in any locale.
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    struct tm tm {};
    // If the time can't be converted, 24 spaces keep the text at its usual length.
    if (!localtime_r(&t, &tm)) return std::string(24, ' ');
    char buf[64];
    // The double remainder keeps the array index in range even for a negative value: -1 gives 6
    // for the weekday.
    std::snprintf(buf, sizeof buf, "%s %s %02d %02d:%02d:%02d %04d", kDays[(tm.tm_wday % 7 + 7) % 7],
                  kMonths[(tm.tm_mon % 12 + 12) % 12], tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  tm.tm_year + 1900);
    // A four-digit year fills exactly 24 characters; anything longer is cut.
    return std::string(buf).substr(0, 24);
}

int64_t nvrxml_write_to_file(const void* bytes, size_t count, void* fd_ptr) {
    const int fd = *static_cast<const int*>(fd_ptr);
    const char* p = static_cast<const char*>(bytes);
    size_t done = 0;
    // Goes on after a short write from where it stopped and repeats a call interrupted by a
    // signal. The result is the full count or -1; on -1 part of the bytes may already be in the
    // file.
    while (done < count) {
        const ssize_t n = ::write(fd, p + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        done += size_t(n);
    }
    return int64_t(count);
}

int64_t nvrxml_write_to_memory(const void* bytes, size_t count, void* buffer) {
    auto* b = static_cast<NvrMemoryBuffer*>(buffer);
    // Refuses sizes for which the sum below, or its rounding up by 511, would wrap around.
    if (count > SIZE_MAX - b->used - 511) return -1;
    const size_t need = b->used + count;
    if (need > b->capacity) {
        // Rounds up to the next multiple of 512: 500 bytes used and 100 more need 600, which gives
        // 1024.
        const size_t capacity = (need + 511) / 512 * 512;
        // The result goes into its own variable because a failed realloc leaves the old block
        // valid, and b->data must keep pointing to it. For a buffer still without data, realloc
        // acts as malloc.
        void* grown = std::realloc(b->data, capacity);
        if (!grown) return -1;
        b->data = static_cast<char*>(grown);
        b->capacity = capacity;
    }
    // An empty write may meet a buffer whose data is still null, which memcpy must not be given.
    if (count) std::memcpy(b->data + b->used, bytes, count);
    b->used += count;
    return int64_t(count);
}

void nvrxml_memory_free(NvrMemoryBuffer* buffer) {
    // Freeing null does nothing, and the reset after it leaves an empty buffer that can be freed
    // again or filled anew.
    std::free(buffer->data);
    *buffer = NvrMemoryBuffer{};
}

// Takes the time as an argument, so the same input gives the same bytes on each call.
int64_t nvrxml_write_header_at(NvrOutputFn cb, uint32_t type, uint32_t action, void* user, uint32_t flags,
                               time_t now) {
    LineWriter w(cb, user);
    write_prologue(w, type, action, flags, now);
    return w.result();
}

int64_t nvrxml_write_header(NvrOutputFn cb, uint32_t type, uint32_t action, void* user, uint32_t flags) {
    return nvrxml_write_header_at(cb, type, action, user, flags, std::time(nullptr));
}

int64_t nvrxml_write_footer(NvrOutputFn cb, void* user, uint32_t) {
    LineWriter w(cb, user);
    w.emit("</DAZ>\r\n");
    return w.result();
}

int64_t nvrxml_write_general(const NvrGeneral* g, NvrOutputFn cb, void* user, uint32_t flags) {
    LineWriter w(cb, user);
    // For a null element the callback isn't called and the result is 0.
    if (g) general(w, *g, flags);
    return w.result();
}

int64_t nvrxml_write_camsvr(const NvrCameraServer* s, NvrOutputFn cb, void* user, uint32_t flags) {
    LineWriter w(cb, user);
    if (s) camsvr(w, *s, flags);
    return w.result();
}

int64_t nvrxml_write_camera(const NvrCamera* c, NvrOutputFn cb, void* user, uint32_t flags) {
    LineWriter w(cb, user);
    if (c) camera(w, *c, flags);
    return w.result();
}

int64_t nvrxml_write_day(const NvrCamera* c, const NvrDay* d, uint32_t, NvrOutputFn cb, void* user) {
    LineWriter w(cb, user);
    // The camera is needed as well as the day, because the DAY tag carries its id.
    if (c && d) day(w, *c, *d);
    return w.result();
}

int64_t nvrxml_write_sched(const NvrCamera*, const NvrSchedule* s, uint32_t, NvrOutputFn cb, void* user) {
    LineWriter w(cb, user);
    if (s) sched(w, *s);
    return w.result();
}

int64_t nvrxml_write_document(const NvrDocument* doc, NvrOutputFn cb, void* user, uint32_t flags) {
    if (!doc) return 0;
    // The element writers would otherwise each add a prologue and a closing root tag of their own
    // inside the document. The password and state flags are passed on.
    const uint32_t element_flags = flags & ~uint32_t(NVR_WRITE_PROLOGUE | NVR_WRITE_BOM | NVR_WRITE_FOOTER);
    LineWriter w(cb, user);
    // The prologue and the closing tag at the end are written whatever the flags say; just the
    // byte-order mark still depends on its flag.
    write_prologue(w, doc->type, doc->action, flags, std::time(nullptr));
    if (doc->type == NVR_DOC_FILE || doc->type == NVR_DOC_GENERAL) general(w, doc->general, element_flags);
    const uint32_t camsvrs =
        doc->camsvr_count > kNvrMaxCamsvrs ? uint32_t(kNvrMaxCamsvrs) : doc->camsvr_count;
    // After a callback failure the loops still run to their end, but nothing more is sent and the
    // first negative result is returned.
    for (uint32_t i = 0; i < camsvrs; ++i) camsvr(w, doc->camsvrs[i], element_flags);
    const uint32_t cameras =
        doc->camera_count > kNvrMaxCameras ? uint32_t(kNvrMaxCameras) : doc->camera_count;
    for (uint32_t i = 0; i < cameras; ++i) camera(w, doc->cameras[i], element_flags);
    w.emit("</DAZ>\r\n");
    return w.result();
}
