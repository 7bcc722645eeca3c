// A second, deliberately plain rendering of a "file" document, line by line from the
// documented line formats of the configuration documents, with the name tables written out
// here: the golden file is made from it, never from the writer, so a writer that strays
// from the format fails against it. It covers what the fixture holds (no status, trigger or
// forbidden characters).
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

#include "nvr/lib/recording/document/credentials.h"
#include "nvr/lib/recording/document/document.h"
#include "platform/text/utf.h"

namespace nvrdoc_test::reference {

// Builds the expected XML text in memory from a filled NvrDocument, for comparison with what the
// real writer produces. file_document creates one Layout, stores the flags in it, and calls
// general, camsvr and camera in output order. Each of these appends to the same string through
// line or raw, and the nested blocks (days, schedules, modes) are reached from camera by walking
// its lists. The tables below are indexed directly by the numeric fields of the records, so the
// order of their entries is part of the format. The flag word decides how passwords look, whether
// a byte order mark leads and whether cameras carry a state block.
inline const char* const kCamsvrTypes[] = {"unknown",   "kx-r1", "kxp2",      "kxp5",  "kx-r5",    "kx-r5F",
                                           "kx-r5FSi",  "snc-df40n", "snc-df70n", "snc-p5", "snc-df40p", "kx-r3",
                                           "kxp1",      "axis-241q", "axis-241qa", "kx-r6"};
// Indexed by the drive's type without a range check, so a fixture may use only 0 to 6. Entry 4,
// "network", is the value general tests before it writes the network path.
inline const char* const kDriveTypes[] = {"unknown", "norootdir", "removable", "fixed", "network", "cdrom", "ramdisk"};
// Serves outputs as well as sensors: outputs looks its values up here and leaves out entry 0.
inline const char* const kSensorStates[] = {"dontcare", "off", "off-on", "on", "on-off", "link"};
inline const char* const kCameraStatuses[] = {"unknown", "error",      "disconnected", "idle",
                                              "starting", "monitoring", "recording",    "disabled"};
// The position is the index into the priorities array of the general record, so the 20 entries
// must match the loop bound there.
inline const char* const kEventCodes[] = {"XXXX", "NVRR", "NVRA", "SENS", "MOTN", "OPER", "RECD",
                                          "FILE", "USER", "DISK", "DNOT", "DTHR", "DLIM", "DELE",
                                          "COMM", "RFCH", "NDMF", "NDAF", "COMA", "RCNT"};

// Ampersand, double quote, less-than and greater-than become entities; nothing else changes.
inline std::string esc(const std::string& s) {
    std::string o;
    for (char c : s) {
        // Each source character is looked at once and the result goes to a separate string, so the
        // ampersand of a new entity is never escaped again. For example, a&b becomes a&amp;b.
        // Bytes of multi-byte UTF-8 characters never equal these four ASCII characters and pass
        // through whole.
        if (c == '&')
            o += "&amp;";
        else if (c == '"')
            o += "&quot;";
        else if (c == '<')
            o += "&lt;";
        else if (c == '>')
            o += "&gt;";
        else
            o += c;
    }
    return o;
}
inline std::string esc(const char16_t* s) {
    // Conversion comes first, because the escaping works on UTF-8 bytes.
    return esc(platform::text::utf16_to_utf8(s));
}

class Layout {
  public:
    // One line in printf form; every line but the generation comment ends in CR LF.
    void line(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        // Bounds one formatted line to 2047 bytes plus the terminator; longer text is cut, and the
        // line end is still added. Fixture strings must therefore stay short enough for their
        // whole line to fit.
        char buf[2048];
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(buf, sizeof buf, fmt, ap);
        va_end(ap);
        out_ += buf;
        out_ += "\r\n";
    }
    // Appends the text unchanged, with no formatting and no line end, for the byte order mark and
    // the generation comment.
    void raw(const std::string& s) { out_ += s; }
    const std::string& text() const { return out_; }

    void names(const char16_t* en, const char16_t* ja) {
        // Both languages are written in this order even when a name is empty.
        line("<NAME language=\"English\">%s</NAME>", esc(en).c_str());
        line("<NAME language=\"Japanese\">%s</NAME>", esc(ja).c_str());
    }

    void user(const NvrUser& u, uint32_t flags) {
        // The flags come in as a parameter, but both callers pass flags_. Hiding wins over
        // encoding: with both bits set, a password of abc is shown as three asterisks, yet both
        // attributes read 1, since each reports its own bit.
        const bool hide = flags & 0x10000, encode = flags & 0x80000;
        const std::u16string pw = u.password;
        std::string shown;
        if (hide)
            shown.assign(pw.size(), '*');
        else if (encode)
            shown = platform::text::utf16_to_utf8(nvrxml_encode_password(pw));
        else
            shown = esc(u.password);
        line("<USER hidden=\"%d\" encoded=\"%d\">%s:%s</USER>", hide ? 1 : 0, encode ? 1 : 0, esc(u.user).c_str(),
             shown.c_str());
    }

    void outputs(const NvrRecMode& m) {
        // Ids count from 1 and keep the slot's position when others are left out: values 0, 3, 1
        // give id 2 "on" and id 3 "off".
        for (unsigned i = 0; i < 3; ++i)
            if (m.outputs[i] != 0) line("<OUTPUT id=\"%u\">%s</OUTPUT>", i + 1, kSensorStates[m.outputs[i]]);
    }

    void position(const NvrRecMode& m) {
        // A preset of -1 means that no preset is chosen, so the position itself is written, from
        // hundredths: a pan of 1250 prints as 12.50. Otherwise the zero-based preset is written
        // counting from 1, so 0 prints as 1.
        if (m.preset == -1)
            line("<PTZ>%0.2f/%0.2f/%0.2f</PTZ>", m.pan / 100.0, m.tilt / 100.0, m.zoom / 100.0);
        else
            line("<PRESET>%d</PRESET>", m.preset + 1);
    }

    void general(const NvrGeneral& g) {
        line("<GENERAL>");
        line("<SSCVER>%d</SSCVER>", g.sscver);
        line("<SSCLITE>%d</SSCLITE>", int(g.ssclite));
        names(g.name_en, g.name_ja);
        line("<SSCAUTH>%d</SSCAUTH>", int(g.ssc_auth));
        // Hexadecimal without a prefix; zero drops the whole line.
        if (g.next_id != 0) line("<NEXTID>%llx</NEXTID>", (unsigned long long)g.next_id);
        line("<PROXY enabled=\"%d\">", int(g.proxy.flags & 1));
        line("<HOST>%s:%hu</HOST>", esc(g.proxy.host).c_str(), g.proxy.port);
        line("</PROXY>");
        const NvrEmail& e = g.email;
        line("<EMAIL enabled=\"%d\">", int(e.flags & 1));
        // Only 1 and 2 have names of their own; every other value is written as "none".
        line("<SMTP auth=\"%s\">", e.smtp_auth == 1 ? "smtp" : e.smtp_auth == 2 ? "pop" : "none");
        line("<HOST>%s:%hu</HOST>", esc(e.smtp_host).c_str(), e.smtp_port);
        line("<POP>%s:%hu</POP>", esc(e.pop_host).c_str(), e.pop_port);
        user(e.credentials, flags_);
        line("</SMTP>");
        if (e.subject[0] != 0) line("<SUBJECT>%s</SUBJECT>", esc(e.subject).c_str());
        // The brackets around the address are entities typed into the format, because esc sees
        // only the name and the address, not the text between them.
        line("<FROM>%s &lt;%s&gt;</FROM>", esc(e.from_name).c_str(), esc(e.from_address).c_str());
        line("<TO>%s &lt;%s&gt;</TO>", esc(e.to_name).c_str(), esc(e.to_address).c_str());
        line("<PRI>%d</PRI>", int(e.priority));
        line("</EMAIL>");
        // Three separate bits of one word: flags of 5 give bysize 1, bytime 0 and bydiskused 1.
        line("<LIMITER bysize=\"%d\" bytime=\"%d\" bydiskused=\"%d\">", int(g.limiter.flags & 1),
             int(g.limiter.flags >> 1 & 1), int(g.limiter.flags >> 2 & 1));
        line("<SIZE>%lluB</SIZE>", (unsigned long long)g.limiter.size);
        line("<TIME>%us</TIME>", g.limiter.time);
        line("</LIMITER>");
        line("<HISTORY enabled=\"%d\">%us</HISTORY>", int(g.history_flags & 1), g.history_seconds);
        line("<LOWDISKNOTIFY>%u%%</LOWDISKNOTIFY>", g.low_disk_percent);
        // Any nonzero value is written as 1.
        line("<FRAMERATECONTROL>%u</FRAMERATECONTROL>", g.frame_rate_control != 0 ? 1u : 0u);
        for (uint32_t i = 0; i < g.drive_count; ++i) {
            const NvrDrive& d = g.drives[i];
            std::string head = "<DRIVE path=\"" + esc(d.path) + "\" type=\"" + kDriveTypes[d.type] + "\"";
            // The attributes appear as limit, primary, system, which is not the order of their
            // bits (2, 1, 4). Each is left out entirely when its bit is clear, so rearranging
            // these tests changes the expected text.
            if (d.flags & 2) head += " limit=\"1\"";
            if (d.flags & 1) head += " primary=\"1\"";
            if (d.flags & 4) head += " system=\"1\"";
            // Only a network drive with a nonempty path gets these two attributes. The user
            // attribute always holds the encoded credentials, whatever flags_ says, and is escaped
            // because it sits inside quotes.
            if (d.type == 4 && d.netpath[0] != 0)
                head += " netpath=\"" + esc(d.netpath) + "\" user=\"" +
                        esc(platform::text::utf16_to_utf8(nvrxml_encode_credentials(d.net_user, d.net_password))) +
                        "\"";
            // The assembled text is passed as an argument rather than as the format, so a percent
            // sign in a path is printed and not interpreted.
            line("%s>", head.c_str());
            line("<FREE>%lluB/%lluB/%lluB</FREE>", (unsigned long long)d.free1, (unsigned long long)d.free2,
                 (unsigned long long)d.free3);
            line("<TOTAL>%lluB</TOTAL>", (unsigned long long)d.total);
            line("<WAITINGFRAMES>%d</WAITINGFRAMES>", d.waiting_frames);
            line("<USED>%lluB/%lluB/%lluB</USED>", (unsigned long long)d.used1, (unsigned long long)d.used2,
                 (unsigned long long)d.used3);
            line("</DRIVE>");
        }
        // Events with priority 0 are left out; the rest follow table order.
        for (unsigned i = 0; i < 20; ++i)
            if (g.priorities[i] != 0) line("<PRIORITY event=\"%s\">%u</PRIORITY>", kEventCodes[i], g.priorities[i]);
        line("<TOTALUSEBAND>%.3f</TOTALUSEBAND>", g.total_use_band);
        line("<PQWAITFRAMES>%d</PQWAITFRAMES>", g.pq_wait_frames);
        line("<ERRORSNUM>%d</ERRORSNUM>", g.errors_num);
        line("<CAMIPLIST>");
        int n = 1;
        // The running number is part of the tag name, so it is passed twice, for the opening and
        // the closing tag. Each time is 16 hexadecimal digits followed by 4 for its extra part,
        // and the two times run together as 40 digits. An empty list still leaves the surrounding
        // CAMIPLIST pair.
        for (const NvrCamIpEntry* c = g.camip_list; c != nullptr; c = c->next, ++n)
            line("<CAM%d>%s/%llx/%d/%016llx%04hx%016llx%04hx</CAM%d>", n, esc(c->address).c_str(),
                 (unsigned long long)c->camera_id, c->number, (unsigned long long)c->time1, c->time1_extra,
                 (unsigned long long)c->time2, c->time2_extra, n);
        line("</CAMIPLIST>");
        line("</GENERAL>");
    }

    void camsvr(const NvrCameraServer& s) {
        // Type 0 drops the attribute, so the table's "unknown" entry is never written here. Other
        // values must stay within the 16 entries.
        if (s.type != 0)
            line("<CAMSVR type=\"%s\">", kCamsvrTypes[s.type]);
        else
            line("<CAMSVR>");
        names(s.name_en, s.name_ja);
        // A nonempty new host marks a pending rename: the old address is written first if there is
        // one, then the new one. Without it a single plain HOST line appears, or none when both
        // hosts are empty.
        if (s.new_host[0] != 0) {
            if (s.host[0] != 0) line("<HOST rename=\"old\">%s:%d</HOST>", esc(s.host).c_str(), int(s.port));
            line("<HOST rename=\"new\">%s:%d</HOST>", esc(s.new_host).c_str(), int(s.new_port));
        } else if (s.host[0] != 0) {
            line("<HOST>%s:%d</HOST>", esc(s.host).c_str(), int(s.port));
        }
        if (s.live_host[0] != 0) line("<LIVE>%s:%d</LIVE>", esc(s.live_host).c_str(), int(s.live_port));
        user(s.credentials, flags_);
        for (uint32_t i = 0; i < s.sensor_count; ++i) {
            line("<SENSOR id=\"%d\"%s>", s.sensors[i].id, (s.sensors[i].flags & 1) ? " invert=\"1\"" : "");
            names(s.sensors[i].name_en, s.sensors[i].name_ja);
            line("</SENSOR>");
        }
        // camera takes no flags argument and reads the member, so the member is cleared around the
        // loop. It must be put back afterwards, because the next server's credentials and the
        // top-level cameras depend on it.
        const uint32_t saved = flags_;
        flags_ = 0;  // the cameras of a server: no state block
        for (uint32_t i = 0; i < s.camera_count; ++i) camera(s.cameras[i]);
        flags_ = saved;
        for (uint32_t i = 0; i < s.preset_count; ++i) {
            const NvrPreset& p = s.presets[i];
            line("<PRESET id=\"%u\">", p.index + 1);
            names(p.name_en, p.name_ja);
            line("<CAMID>%d</CAMID>", p.camera);
            // The same three numbers are written twice, first in hundredths and then raw: a pan of
            // 1250 gives 12.50 here and 1250 in PAN.
            line("<PTZ>%0.2f/%0.2f/%0.2f</PTZ>", p.pan / 100.0, p.tilt / 100.0, p.zoom / 100.0);
            line("<PAN>%d</PAN>", p.pan);
            line("<TILT>%d</TILT>", p.tilt);
            line("<ZOOM>%d</ZOOM>", p.zoom);
            line("</PRESET>");
        }
        line("<RECSTREAM>%d</RECSTREAM>", int(s.rec_stream));
        line("</CAMSVR>");
    }

    void base(const NvrRecMode& m) {
        line("<BASE>");
        line("<RATE>%.1f</RATE>", m.rate);
        line("<Q>%d</Q>", m.q);
        line("<R>%d</R>", m.r);
        position(m);
        line("<LIGHT>%d</LIGHT>", m.light);
        // -1 means not set and drops the line; 0 is a real value and is written.
        if (m.night != -1) line("<NIGHT>%d</NIGHT>", m.night);
        // The rows are in output order. The sensor events in sched write the same tags in a
        // different order, so the two tables can't be merged.
        const struct {
            const char* tag;
            int32_t value;
        } values[] = {{"OPTIONFOCUS", m.option_focus},
                      {"FOCUSMODE", m.focus_mode},
                      {"FOCUSMODEVALUE", m.focus_value},
                      {"PTSPEED", m.pt_speed},
                      {"ZOOMSPEED", m.zoom_speed},
                      {"OPTIONEXPOSE", m.option_expose},
                      {"PHOTOMETRY", m.photometry},
                      {"EXPOSUREMODE", m.exposure_mode},
                      {"EXPOSUREIRIS", m.exposure_iris},
                      {"EXPOSURESHUTTERSPEED", m.shutter_speed},
                      {"EXPOSUREGAIN", m.exposure_gain},
                      {"OPTIONWB", m.option_wb},
                      {"WHITEBALANCE", m.white_balance},
                      {"WHITEBALANCERGAIN", m.red_gain},
                      {"WHITEBALANCEBGAIN", m.blue_gain},
                      {"OPTIONSHADE", m.option_shade},
                      {"SHADEVALUE", m.shade_value},
                      {"SETOUTPUTS", m.set_outputs}};
        for (const auto& v : values) line("<%s>%d</%s>", v.tag, v.value, v.tag);
        outputs(m);
        line("<AUDIO>%d</AUDIO>", m.audio);
        line("<SETROUNDPRESETS>%d</SETROUNDPRESETS>", m.tour_on);
        line("<ROUNDPRESETS_RETURNDEFFOCUS>%d</ROUNDPRESETS_RETURNDEFFOCUS>", m.tour_return_focus);
        line("<ROUNDPRESETS_COUNT>%d</ROUNDPRESETS_COUNT>", m.tour_count);
        // At most 20 stops are written, while the COUNT line above gives tour_count as stored: 25
        // would print 25 there and 20 stops here.
        for (int i = 0; i < m.tour_count && i < 20; ++i) {
            const NvrTourStop& t = m.tour[i];
            // The letter d between the last two numbers is literal text: c of 3 and d of 5 print
            // as 3d5.
            line("<ROUNDPRESETS id=\"%u\">%d/%s/%d/%d/%dd%d</ROUNDPRESETS>", unsigned(i + 1), t.preset,
                 esc(t.name).c_str(), t.a, t.b, t.c, t.d);
        }
        line("<MP4RATE>%.1f</MP4RATE>", m.mp4_rate);
        line("<MP4VGA>%d</MP4VGA>", m.mp4_vga);
        line("</BASE>");
    }

    // PRI, RATE, PRE and POST of an event block.
    void event_head(const NvrRecMode& m) {
        // Shared by the motion, sensor and operator events, which each open their own element
        // first and add their remaining lines after it.
        line("<PRI>%d</PRI>", int(m.priority));
        line("<RATE>%.1f</RATE>", m.rate);
        line("<PRE>%d</PRE>", m.pre_event);
        line("<POST>%d</POST>", m.post_event);
    }

    void sched(const NvrSchedule& s) {
        // Zero weekdays drops the attribute. Start and end are padded to four digits, so 830
        // prints as 0830.
        if (s.weekdays != 0)
            line("<SCHED weekdays=\"%u\" start=\"%04u\" end=\"%04u\">", s.weekdays, s.start, s.end);
        else
            line("<SCHED start=\"%04u\" end=\"%04u\">", s.start, s.end);
        base(s.base);
        const NvrMotion& mo = s.motion;
        // Motion needs both its enable bit and a positive rate; otherwise the whole block is
        // missing. That is why enabled is a fixed 1 in the line below.
        if ((mo.flags & 1) && mo.rate > 0) {
            line("<MOTION enabled=\"1\" engine=\"%s\">", (mo.flags & 2) ? "camsvr" : "re");
            line("<REGION>((%d,%d),(%d,%d))</REGION>", mo.x1, mo.y1, mo.x2, mo.y2);
            line("<PART>%d</PART>", mo.part);
            line("<RATE>%.1f</RATE>", mo.rate);
            line("<BLOCK>%d</BLOCK>", mo.block);
            line("<AREA>%.1f</AREA>", mo.area);
            line("<TIME>%.1f</TIME>", mo.time);
            line("<DETAIL>%d</DETAIL>", mo.detail);
            for (int i = 0; i < 4; ++i) {
                const NvrRecMode& ev = mo.events[i];
                // Disabled events are skipped but the ids keep their slot numbers: with only slots
                // 0 and 2 enabled, the ids are 1 and 3.
                if (!(ev.flags & 1)) continue;
                line("<EVENT id=\"%d\" enabled=\"1\" trigger=\"%d\">", i + 1, int(ev.flags >> 1 & 1));
                event_head(ev);
                line("<SETOUTPUTS>%d</SETOUTPUTS>", ev.set_outputs);
                outputs(ev);
                line("</EVENT>");
            }
            line("</MOTION>");
        }
        for (uint32_t i = 0; i < s.sensor_count; ++i) {
            const NvrSensor& se = s.sensors[i];
            const NvrRecMode& m = se.event;
            line("<SENSOR id=\"%d\" enabled=\"1\">", se.id);
            names(se.name_en, se.name_ja);
            line("<EVENT trigger=\"%d\">", int(m.flags >> 1 & 1));
            event_head(m);
            position(m);
            line("<LIGHT>%d</LIGHT>", m.light);
            if (m.night != -1) line("<NIGHT>%d</NIGHT>", m.night);
            // Here the four OPTION tags come first as a group, whereas base places each one before
            // the settings it goes with.
            const struct {
                const char* tag;
                int32_t value;
            } values[] = {{"OPTIONFOCUS", m.option_focus},
                          {"OPTIONEXPOSE", m.option_expose},
                          {"OPTIONWB", m.option_wb},
                          {"OPTIONSHADE", m.option_shade},
                          {"FOCUSMODE", m.focus_mode},
                          {"FOCUSMODEVALUE", m.focus_value},
                          {"PTSPEED", m.pt_speed},
                          {"ZOOMSPEED", m.zoom_speed},
                          {"PHOTOMETRY", m.photometry},
                          {"EXPOSUREMODE", m.exposure_mode},
                          {"EXPOSUREIRIS", m.exposure_iris},
                          {"EXPOSURESHUTTERSPEED", m.shutter_speed},
                          {"EXPOSUREGAIN", m.exposure_gain},
                          {"WHITEBALANCE", m.white_balance},
                          {"WHITEBALANCERGAIN", m.red_gain},
                          {"WHITEBALANCEBGAIN", m.blue_gain},
                          {"SHADEVALUE", m.shade_value},
                          {"SETOUTPUTS", m.set_outputs}};
            for (const auto& v : values) line("<%s>%d</%s>", v.tag, v.value, v.tag);
            outputs(m);
            line("</EVENT>");
            line("</SENSOR>");
        }
        // Written for every schedule, with no enable test, unlike the motion block.
        line("<OPERATOR trigger=\"%d\">", int(s.op.flags >> 1 & 1));
        event_head(s.op);
        outputs(s.op);
        line("</OPERATOR>");
        line("</SCHED>");
    }

    void camera(const NvrCamera& c) {
        line("<CAMERA id=\"%llx\" type=\"%s\" server=\"%s:%hu\" serverid=\"%d\">", (unsigned long long)c.id,
             esc(c.model_type).c_str(), esc(c.server_host).c_str(), c.server_port, c.server_id);
        names(c.name_en, c.name_ja);
        line("<DIR path=\"%s\"></DIR>", esc(c.dir.path).c_str());
        line("<Q>%d</Q>", c.q);
        line("<R>%d</R>", c.r);
        // Days, their dates and their schedules are linked lists ended by null and are written in
        // list order. Within a day all dates come before the first schedule.
        for (const NvrDay* d = c.days; d != nullptr; d = d->next) {
            line("<DAY cameraid=\"%llx\" name=\"%s\">", (unsigned long long)c.id, esc(d->name).c_str());
            for (const NvrDate* t = d->dates; t != nullptr; t = t->next)
                line("<DATE>%u-%02u-%02u</DATE>", unsigned(t->tm_year + 1900), unsigned(t->tm_mon + 1),
                     unsigned(t->tm_mday));
            for (const NvrSchedule* s = d->schedules; s != nullptr; s = s->next) sched(*s);
            line("</DAY>");
        }
        // This bit asks for the live state. It can be set only for top-level cameras, since camsvr
        // clears the flags around its own.
        if (flags_ & 0x200000) {
            const NvrCameraState& st = c.state;
            line("<STATE>");
            line("<STATUS>%s</STATUS>", kCameraStatuses[st.status]);
            line("<ERRORCODE>%05u</ERRORCODE>", st.error_code);
            line("<RECRATE>%.3f</RECRATE>", st.rec_rate);
            line("<WAITFRAMES>%d</WAITFRAMES>", st.wait_frames);
            line("<MODE>%u</MODE>", st.mode);
            line("<Q>%d</Q>", st.q);
            line("<R>%d</R>", st.r);
            // One positive dimension is enough to write both.
            if (st.width > 0 || st.height > 0) line("<DIM>%dx%d</DIM>", st.width, st.height);
            if (st.buffer != 0) line("<BUFFER>%u</BUFFER>", st.buffer);
            line("<RATE>%.1f</RATE>", st.rate);
            line("</STATE>");
        }
        // Same 40-digit form as the times in the camera address list, and written even when all
        // parts are zero.
        line("<LASTWRITETIME>%016llx%04hx%016llx%04hx</LASTWRITETIME>", (unsigned long long)c.last_write1,
             c.last_write1_extra, (unsigned long long)c.last_write2, c.last_write2_extra);
        line("</CAMERA>");
    }

    // Must be set before the first record is written, since general, camsvr and camera read it as
    // they go. Its initial 0 means plain passwords and no state blocks.
    uint32_t flags_ = 0;

  private:
    std::string out_;
};

// The whole "file" document: prologue (with the mark when asked), the general record, the
// camera servers, the cameras, the closing tag. `when` is the generation time as the
// standard 24-character date text.
inline std::string file_document(const NvrDocument& doc, uint32_t flags, const char* when) {
    Layout l;
    l.flags_ = flags;
    // These three bytes are the UTF-8 byte order mark, which has to come before everything else in
    // the text.
    if (flags & 0x2) l.raw("\xEF\xBB\xBF");
    l.line("<?xml version=\"1.0\"?>");
    l.line("<?xml-stylesheet type=\"text/xsl\" href=\"nvr.xsl\"?>");
    l.raw(std::string("<!-- xml generated ") + when + " -->\n");
    l.line("<DAZ type=\"file\">");
    l.general(doc.general);
    // Server blocks come before the document's own camera list, and a server's cameras are written
    // inside its block.
    for (uint32_t i = 0; i < doc.camsvr_count; ++i) l.camsvr(doc.camsvrs[i]);
    for (uint32_t i = 0; i < doc.camera_count; ++i) l.camera(doc.cameras[i]);
    l.line("</DAZ>");
    return l.text();
}

}  // namespace nvrdoc_test::reference
