// Preset lists (the maker's UTF-16 and 2008 forms, Sony's preset inquiry)
// with the view-restriction filter, the panorama list and panorama pictures.
#include <algorithm>

#include "nvr/lib/support/log.h"
#include "nvr/viewer/camera/kxc_camera_records.h"
#include "nvr/viewer/camera/kxc_http_command.h"
#include "nvr/viewer/camera/kxc_http_text.h"
#include "platform/text/utf.h"

using kxc_text::narrow;
using kxc_text::iequals;

namespace {

// Reads preset lists, panorama lists and panorama pictures from a camera server over one HTTP
// connection. Each public VH_ call refuses to start without a connection or while a request is
// open, then holds exchange_lock_ for the whole exchange, and by the server's class picks what to
// send and how to parse the reply. The readers fill slots the caller owns and report failure as 0,
// which the VH_ call turns into a kxc_UserException that it catches and logs itself. Preset lists
// that set the filter flag then pass through filter_presets before the caller sees them.
constexpr std::u16string_view kPresetKeys[] = {u"camera_id=", u"pan=",        u"tilt=",       u"zoom=",
                                               u"back_light=", u"focus_mode=", u"focus_value="};

// Stores a preset key's value; `k` indexes kPresetKeys.
void store_preset_value(KXC_PresetInfo& slot, size_t k, std::u16string_view value) {
    // Parsed up front for the numeric keys; the back light and focus mode cases compare the text
    // instead and ignore n.
    const int32_t n = kxc_text::atoi(value);
    switch (k) {
        case 0: slot.camera_id = n; break;
        case 1: slot.pan = n; break;
        case 2: slot.tilt = n; break;
        case 3: slot.zoom = n; break;
        case 4: slot.backlight = iequals(value, u"ON") ? 1 : 0; break;
        case 5: {
            // A name outside this table leaves focus_mode as it was, though bit 5 of valid is
            // still set below.
            static constexpr std::pair<std::u16string_view, int32_t> kModes[] = {
                {u"auto", 0}, {u"manual", 1}, {u"dome", 2}, {u"far_fix", 3}};
            for (const auto& [name, mode] : kModes)
                if (iequals(value, name)) slot.focus_mode = mode;
            break;
        }
        case 6: slot.focus_value = n; break;
        default: break;
    }
    // Bit k records that key k arrived, so camera_id is bit 0, pan bit 1, tilt bit 2 and zoom bit
    // 3. Reordering kPresetKeys would shift these bits, and with them the 0x0E set in
    // vh_ReadSNCPresetList and the flags tested in filter_presets.
    slot.valid = uint16_t(slot.valid | (1u << k));
}

// "%" and two hexadecimal digits become the character of that code.
std::u16string percent_decoded(std::u16string_view s) {
    auto hex = [](char16_t c) -> int {
        if (c >= u'0' && c <= u'9') return c - u'0';
        if (c >= u'a' && c <= u'f') return c - u'a' + 10;
        if (c >= u'A' && c <= u'F') return c - u'A' + 10;
        return -1;
    };
    std::u16string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // Both digits must lie inside the string, so "%4" at the end or "%zz" is copied through
        // unchanged. Every escape gives one character of its own: "%41" becomes "A", and "%C3%A9"
        // becomes two characters, not one.
        if (s[i] == u'%' && i + 2 < s.size() + 0 && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
            out.push_back(char16_t(hex(s[i + 1]) * 16 + hex(s[i + 2])));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// Keeps the presets the cameras' view restrictions allow, moved to the front.
void filter_presets(std::array<KXC_PresetInfo, 20>& presets, int32_t count,
                    const std::array<KXC_CameraInfo, 4>& cameras) {
    size_t kept = 0;
    for (int32_t i = 0; i < count && i < 20; ++i) {
        const KXC_PresetInfo& p = presets[size_t(i)];
        // A slot for which no key was stored has valid 0 and goes. The camera range check must
        // come first, because camera_id - 1 indexes cameras below.
        bool keep = p.valid != 0 && p.camera_id >= 1 && p.camera_id <= 4;
        if (keep) {
            const KXC_CameraInfo& c = cameras[size_t(p.camera_id - 1)];
            // The camera entry counts only if its own id matches the preset's. With no match
            // nothing is known about the camera, and the preset is kept.
            if (c.camera_id == p.camera_id && !c.present) keep = false;
            if (keep && c.camera_id == p.camera_id && c.present && c.restricted) {
                // Zoom serves as the width of the view, and the height is three quarters of it, so
                // half the height is zoom * 3 / 8. A zoom of 4000 reaches 2000 to either side of
                // pan and 1500 above and below tilt.
                const int32_t half = p.zoom / 2, quarter = p.zoom * 3 / 8;
                const uint16_t m = c.restricted_mask;
                // The whole picture has to fit, not just its centre. With pan 1000 and zoom 4000
                // the view spans -1000 to 3000: a view_left of -1500 allows it, while a view_right
                // of 2500 drops it. Each edge is tested only if its bit is set in restricted_mask.
                if (p.valid & VH_OPE_PAN) {
                    if ((m & KXC_LIMIT_LEFT) && !(p.pan - half >= c.view_left)) keep = false;
                    if ((m & KXC_LIMIT_RIGHT) && !(p.pan + half <= c.view_right)) keep = false;
                }
                if (p.valid & VH_OPE_TILT) {
                    if ((m & KXC_LIMIT_UP) && !(p.tilt + quarter <= c.view_up)) keep = false;
                    if ((m & KXC_LIMIT_DOWN) && !(p.tilt - quarter >= c.view_down)) keep = false;
                }
                // A smaller zoom value means a narrower view, so the tele limit is the lower bound
                // and the wide limit the upper one.
                if (p.valid & VH_OPE_ZOOM) {
                    if ((m & KXC_LIMIT_ZOOM_TELE) && !(p.zoom >= c.limits.zoom_tele)) keep = false;
                    if ((m & KXC_LIMIT_ZOOM_WIDE) && !(p.zoom <= c.limits.zoom_wide)) keep = false;
                }
            }
        }
        if (!keep) continue;
        // kept never runs ahead of i, so a move overwrites only slots already examined, and the
        // order of the presets is preserved.
        if (kept != size_t(i)) KXC_CopyPresetInfo(presets[size_t(i)], presets[kept]);
        ++kept;
    }
    // Clears everything behind the kept presets, including slots past count. The count does not
    // leave VH_GetPresetList, so the array alone has to show which presets remain.
    for (size_t i = kept; i < presets.size(); ++i) KXC_ResetPresetInfo(presets[i]);
}

}  // namespace

// Skips ahead to the line with the number of positions, then reads one slot per position: a
// "position_" line followed by its key lines. It returns 1 on success and 0 on a malformed or
// truncated list; slots filled before a failure keep their contents.
int32_t kxc_HttpCommand::vh_ReadPresetList(std::array<KXC_PresetInfo, 20>& presets, int32_t language,
                                           bool with_focus, int32_t& count, bool& filter) {
    filter = false;
    if (!request_) {
        vh_LogError("kxc_HttpCommand", "vh_ReadPresetList", nullptr, "m_pHttpFile is closed.", "");
        return 0;
    }
    std::u16string line, value;
    for (;;) {
        if (!vh_ReadLineUnicode(line)) return 0;
        if (vh_MatchKey(line, u"number_of_camera_positions=", value)) break;
    }
    // The cap of 20 is the size of presets, which i indexes below. A count of 0 is a valid empty
    // list and leaves presets untouched.
    count = std::min(kxc_text::atoi(std::u16string_view(value)), 20);
    if (count < 0) return 0;
    if (count == 0) return 1;
    // Without focus support only the first five keys are looked for, which is why the two focus
    // keys must stay last in kPresetKeys.
    const size_t keys = with_focus ? 7 : 5;
    bool separator = true;
    for (int32_t i = 0; i < count; ++i) {
        // One line stands between slots. It has to be dropped here only when the previous slot
        // stopped at its last expected key; a slot ended by a non-key line has already consumed
        // it.
        if (separator) {
            std::u16string dropped;
            if (!vh_ReadLine(dropped)) return 0;
        }
        separator = false;
        if (!vh_ReadLineUnicode(line) || !line.starts_with(u"position_")) return 0;
        KXC_PresetInfo& slot = presets[size_t(i)];
        // Nine is the length of "position_". For "position_3=Gate" rest is "3=Gate", which gives
        // number 3 and the name "Gate".
        const std::u16string_view rest = std::u16string_view(line).substr(9);
        slot.number = kxc_text::atoi(rest);
        // A slot whose number is not positive still has its key lines read, but nothing is stored
        // from them. That keeps the reader in step with the text for the next slot.
        const bool valid = slot.number > 0;
        if (valid) {
            const size_t eq = rest.size() < 2 ? std::u16string_view::npos : rest.find(u'=', 1);
            if (eq == std::u16string_view::npos) return 0;
            (language == 1041 ? slot.name2 : slot.name1) = std::u16string(rest.substr(eq + 1));
        }
        // Keys may be missing but must come in table order, since the search starts at k and does
        // not look back. After "zoom=" k is 4, so a "pan=" line no longer matches and ends the
        // slot.
        for (size_t k = 0; k < keys;) {
            // The body may end inside the last slot, whose remaining keys are then simply absent.
            // In an earlier slot it means that announced positions are missing, and the read
            // fails.
            if (!vh_ReadLineUnicode(line)) return i == count - 1 ? 1 : 0;
            size_t j = k;
            while (j < keys && !line.starts_with(kPresetKeys[j])) ++j;
            if (j == keys) break;  // not a key: the slot ends, the line is dropped
            if (valid) store_preset_value(slot, j, std::u16string_view(line).substr(kPresetKeys[j].size()));
            k = j + 1;
            // A focus_value line is expected only after manual focus (mode 1); with other modes
            // the slot is complete at focus_mode. The mode of an invalid slot was not stored, so
            // it cannot be tested here.
            if (k == keys || (with_focus && j == 5 && valid && slot.focus_mode != 1)) {
                separator = true;
                break;
            }
        }
    }
    filter = true;
    return 1;
}

// Reads the same keys as vh_ReadPresetList, but from raw lines and without counting separators: it
// skips forward until a line starts with "position_". All seven keys are looked for.
int32_t kxc_HttpCommand::vh_ReadHalvi2008PresetList(std::array<KXC_PresetInfo, 20>& presets, int32_t language,
                                                    int32_t& count, bool& filter) {
    filter = false;
    if (!request_) {
        vh_LogError("kxc_HttpCommand", "vh_ReadPresetList", nullptr, "m_pHttpFile is closed.", "");
        return 0;
    }
    std::u16string line, value;
    for (;;) {
        if (!vh_ReadRawLine(line)) return 0;
        if (vh_MatchKey(line, u"number_of_camera_positions=", value)) break;
    }
    count = std::min(kxc_text::atoi(std::u16string_view(value)), 20);
    if (count < 0) return 0;
    if (count == 0) return 1;
    // When a slot is cut short by the next position line, that line is still in `line`, and this
    // flag stops the loop below from reading past it.
    bool pending = false;  // a position line already read
    for (int32_t i = 0; i < count; ++i) {
        while (!pending) {
            if (!vh_ReadRawLine(line)) return 1;  // the body ended: what was read stays
            pending = line.starts_with(u"position_");
        }
        pending = false;
        KXC_PresetInfo& slot = presets[size_t(i)];
        const std::u16string_view rest = std::u16string_view(line).substr(9);
        slot.number = kxc_text::atoi(rest);
        const bool valid = slot.number > 0;
        if (valid) {
            // The search starts at 1 because at least one digit precedes the equals sign. A
            // numbered position without one fails the whole list.
            const size_t eq = rest.size() < 2 ? std::u16string_view::npos : rest.find(u'=', 1);
            if (eq == std::u16string_view::npos) return 0;
            std::u16string name(rest.substr(eq + 1));
            // Raw lines can still carry the carriage return, which would otherwise become part of
            // the name.
            if (name.ends_with(u'\r')) name.pop_back();
            if (language == 1041) {
                slot.name2.clear();
                // Here the name still holds one UTF-8 byte per character and has to be decoded;
                // for other languages it is stored as read.
                slot.name2 = kxc_text::from_utf8_bytes(name);
            } else {
                slot.name1 = name;
            }
        }
        for (size_t k = 0; k < 7;) {
            // Ending inside an earlier slot is a failure, unlike ending between slots, which the
            // search for a position line above accepts.
            if (!vh_ReadRawLine(line)) return i == count - 1 ? 1 : 0;
            size_t j = k;
            while (j < 7 && !line.starts_with(kPresetKeys[j])) ++j;
            // The line is no expected key. If it opens the next position it is kept for the next
            // round, otherwise it is dropped.
            if (j == 7) {
                pending = line.starts_with(u"position_");
                break;
            }
            if (valid) store_preset_value(slot, j, std::u16string_view(line).substr(kPresetKeys[j].size()));
            k = j + 1;
            if (j == 5 && valid && slot.focus_mode != 1) break;
        }
    }
    filter = true;
    return 1;
}

// Takes the whole body as one text and looks up the items "PrePos1=" to "PrePos8=" in it, so their
// order in the reply does not matter. It fails only when no request is open.
int32_t kxc_HttpCommand::vh_ReadSNCPresetList(std::array<KXC_PresetInfo, 20>& presets) {
    std::u16string text;
    if (!ReadStrUnicodeToSJIS(text)) return request_ ? 1 : 0;  // an empty body: no presets
    size_t slot = 0;
    for (int32_t i = 1; i <= 8; ++i) {
        const std::u16string key = u"PrePos" + kxc_text::ascii(std::to_string(i)) + u"=";
        const size_t at = text.find(key);
        if (at == std::u16string::npos) continue;
        const size_t start = at + key.size();
        // An empty item ("PrePos3=&...") or one without a name ("PrePos4=,...")
        // is no preset: the name ends at the comma, or at the item's end.
        const size_t item_end = std::min(text.find(u'&', start), text.find_first_of(u"\r\n", start));
        const size_t end = item_end == std::u16string::npos ? text.size() : item_end;
        if (start >= end || text[start] == u',') continue;
        const size_t found = text.find(u',', start);
        // A comma beyond the end belongs to a later item and must not split this one.
        const size_t comma = found < end ? found : std::u16string::npos;
        const size_t name_end = comma == std::u16string::npos ? end : comma;
        // Slots are filled without gaps while number keeps the camera's own numbering: with only
        // PrePos2 and PrePos5 named, presets[0] has number 2 and presets[1] has number 5.
        KXC_PresetInfo& p = presets[slot++];
        p.name1 = p.name2 = percent_decoded(std::u16string_view(text).substr(start, name_end - start));
        p.number = i;
        p.camera_id = 1;
        p.backlight = 0;
        // Fifteen characters are the comma plus three groups of four hexadecimal digits with a
        // separator between them, hence the offsets 1, 6 and 11. An item without them remains a
        // preset with just a name and number.
        if (comma != std::u16string::npos && comma + 15 <= end && text[comma + 1] != u',') {
            // The four digits are a signed 16-bit value, so the narrowing restores the sign: FF38
            // is 65336 unsigned and becomes -200, while 0064 stays 100.
            auto value = [&](size_t pos) { return int32_t(int16_t(uint16_t(vh_HexToInt(std::u16string_view(text).substr(pos, 4))))); };
            p.pan = value(comma + 1);
            p.tilt = value(comma + 6);
            p.zoom = value(comma + 11);
            // Bits 1, 2 and 3: pan, tilt and zoom, numbered as in store_preset_value.
            p.valid = 0x0E;
        }
    }
    return 1;
}

// Returns 1 when presets holds the server's answer, which may be an empty list, and 0 when the
// call was refused or failed. After a failed read presets may be partly filled, so go by the
// result.
int32_t kxc_HttpCommand::VH_GetPresetList(KXC_CameraServerInfo& server, std::array<KXC_PresetInfo, 20>& presets,
                                          int32_t language, const std::array<KXC_CameraInfo, 4>& cameras) {
    const int32_t cls = GetServerClass(server);
    if (cls == 7 || cls == 8 || !connection_ || has_request()) return 0;
    // The connection carries one request at a time, so the lock covers everything from sending to
    // closing.
    std::lock_guard exchange(exchange_lock_);
    int32_t result = 0;
    std::u16string message;
    try {
        exchange_step(server, cls, builder_.MakeReqMsgGetPresetList(build_context(cls), language),
                      "GetPresetList(): Open Request for Get Preset List Error", "GetPresetList: Add request headers Error",
                      "GetPresetList(): Send Request for Get Preset List Headers Error");
        if (!vh_IsStatusOK(message)) {
            // The header name has 16 characters, and 18 also skips the colon and space:
            // "Moonfield-Status: 210" yields 210. For classes up to 5, status 210 or 401 is
            // answered with an empty list rather than an error.
            const bool none = kxc_text::istarts_with(std::u16string_view(message), u"Moonfield-Status") &&
                              (kxc_text::atoi(std::u16string_view(message).substr(18)) == 210 ||
                               kxc_text::atoi(std::u16string_view(message).substr(18)) == 401);
            if (!none || cls > 5) throw kxc_UserException{narrow(message)};
            // Clears what the caller passed in, so that an earlier list is not taken for the
            // answer.
            KXC_ResetPresetInfos(presets);
            log_info("VH_GetPresetList() received %s\n", narrow(message).c_str());
            // This return bypasses the common close at the end, and a request left open would make
            // has_request() refuse the next call.
            vh_CloseRequest();
            return 1;
        }
        int32_t count = 0;
        bool filter = false;
        int32_t ok = 0;
        // The class decides the reply's format: 6 sends PrePos items and 5 the raw-line form,
        // while the rest use the UTF-16 form, with focus keys only for class 4.
        if (cls == 6)
            ok = vh_ReadSNCPresetList(presets);
        else if (cls == 5)
            ok = vh_ReadHalvi2008PresetList(presets, language, count, filter);
        else
            ok = vh_ReadPresetList(presets, language, cls == 4, count, filter);
        if (ok == 0) throw kxc_UserException{"VH_GetPresetList: Preset List Read Error"};
        if (filter) filter_presets(presets, count, cameras);
        result = 1;
    } catch (const kxc_UserException& e) {
        log_info("kxc_HttpCommand(Excep): VH_GetPresetList() : %s\n", e.message.c_str());
    } catch (const kxc_InternetException&) {
        log_info("kxc_HttpCommand(Excep): VH_GetPresetList()\n");
    }
    // Reached after success and after either caught exception, so the connection is free for the
    // next request.
    vh_CloseRequest();
    return result;
}

// Parses "key=value" lines until the body ends, which is the normal way out. Each camera_id line
// selects the entry that the following lines fill. For class 5 a line with the server's error text
// makes the read fail.
int32_t kxc_HttpCommand::vh_ReadPanoramaList(int32_t server_class, int32_t& count,
                                             std::array<KXC_PanoramaInfo, 4>& entries) {
    if (!request_) return 0;
    size_t current = 0;
    // Remembered here because the panorama_id line comes before the camera_id line that tells
    // which entry it belongs to.
    int32_t panorama_id = 0;
    std::u16string line, v;
    while (vh_ReadRawLine(line)) {
        if (line.ends_with(u'\r')) line.pop_back();
        // Reads v when called, so it is meaningful only after vh_MatchKey has matched and stored a
        // value.
        const auto num = [&] { return kxc_text::atoi(std::u16string_view(v)); };
        // Bound before the line is examined, so it is the entry chosen by an earlier camera_id
        // line, or entry 0 if there was none. The camera_id branch therefore indexes entries again
        // after changing current.
        KXC_PanoramaInfo& e = entries[current];
        if (vh_MatchKey(line, u"number_of_panorama_images=", v)) count = num();
        else if (vh_MatchKey(line, u"panorama_id=", v)) panorama_id = num();
        else if (vh_MatchKey(line, u"camera_id=", v)) {
            const int32_t n = num();
            // Camera numbers 1 to 4 map to entries 0 to 3. Any other number stops the parsing but
            // keeps the entries read so far as a success.
            if (n < 1 || n > 4) return 1;
            current = size_t(n - 1);
            entries[current].camera_id = n;
            entries[current].panorama_id = panorama_id;
        } else if (vh_MatchKey(line, u"pano_left=", v)) e.left = num();
        else if (vh_MatchKey(line, u"pano_top=", v)) e.top = num();
        else if (vh_MatchKey(line, u"pano_width=", v)) e.width = num();
        else if (vh_MatchKey(line, u"pano_height=", v)) e.height = num();
        else if (vh_MatchKey(line, u"image_width=", v)) e.image_width = num();
        else if (vh_MatchKey(line, u"image_height=", v)) e.image_height = num();
        else if (vh_MatchKey(line, u"image_quality=", v)) e.image_quality = num();
        else if (vh_MatchKey(line, u"image_size=", v)) e.image_bytes = num();
        else if (vh_MatchKey(line, u"date_and_time=", v)) e.date_and_time = v;
        else if (vh_MatchKey(line, u"year=", v)) e.year = num();
        else if (vh_MatchKey(line, u"month=", v)) e.month = num();
        else if (vh_MatchKey(line, u"day_of_week=", v)) e.day_of_week = num();
        else if (vh_MatchKey(line, u"day=", v)) e.day = num();
        else if (vh_MatchKey(line, u"hour=", v)) e.hour = num();
        else if (vh_MatchKey(line, u"minute=", v)) e.minute = num();
        else if (vh_MatchKey(line, u"second=", v)) e.second = num();
        else if (vh_MatchKey(line, u"time_zone=", v)) e.time_zone = num();
        else if (server_class == 5 && line.starts_with(u"Pelorin Moonfield Http Server Error")) return 0;
    }
    return 1;
}

// Returns 1 for a list that was read and also for status 210 or 401, where count and entries stay
// as the caller passed them. Classes 6 and up are refused.
int32_t kxc_HttpCommand::VH_GetPanoramaList(KXC_CameraServerInfo& server, int32_t& count,
                                            std::array<KXC_PanoramaInfo, 4>& entries) {
    const int32_t cls = GetServerClass(server);
    if (cls >= 6 || !connection_ || has_request()) return 0;
    std::lock_guard exchange(exchange_lock_);
    int32_t result = 0;
    std::u16string message;
    try {
        exchange_step(server, cls, builder_.MakeReqMsgGetPanoramaList(build_context(cls)),
                      "VH_GetPanoramaList(): Open Request for Get Panorama List Error",
                      "VH_GetPanoramaList(): Add Request Headers for Get Panorama List Headers Error",
                      "VH_GetPanoramaList(): Send Request for Get Panorama List Headers Error");
        if (!vh_IsStatusOK(message)) {
            // A reply without the status header gets -1, which matches neither accepted code and
            // so ends as an error.
            const int32_t status = kxc_text::istarts_with(std::u16string_view(message), u"Moonfield-Status")
                                       ? kxc_text::atoi(std::u16string_view(message).substr(18))
                                       : -1;
            if (status != 210 && status != 401) throw kxc_UserException{narrow(message)};
            log_info("VH_GetPanoramaList() received %s\n", narrow(message).c_str());
            vh_CloseRequest();
            return 1;
        }
        if (vh_ReadPanoramaList(cls, count, entries) == 0)
            throw kxc_UserException{"VH_GetPanoramaList: Camera Panorama List Read Error"};
        result = 1;
    } catch (const kxc_UserException& e) {
        log_warn("kxc_HttpCommand(Excep): VH_GetPanoramaList() : %s\n", e.message.c_str());
    } catch (const kxc_InternetException&) {
        log_info("kxc_HttpCommand(Excep): VH_GetPanoramaList()\n");
    }
    vh_CloseRequest();
    return result;
}

// On success the caller owns the picture in bytes, with its length in size. A result of 1 can also
// mean that there is no picture (status 210 or 401), so check size as well.
int32_t kxc_HttpCommand::VH_GetPanoramaImage(KXC_CameraServerInfo& server, int32_t camera,
                                             std::unique_ptr<uint8_t[]>& bytes, int32_t& size) {
    const int32_t cls = GetServerClass(server);
    if (cls >= 6 || !connection_ || has_request()) return 0;
    // Cleared only once the call is accepted; a refused call leaves the caller's old picture and
    // size alone.
    bytes.reset();
    size = 0;
    std::lock_guard exchange(exchange_lock_);
    int32_t result = 0;
    std::u16string message;
    try {
        exchange_step(server, cls, builder_.MakeReqMsgGetPanorama(build_context(cls), camera),
                      "VH_GetPanoramaImage(): Open Request for Get Panorama Error",
                      "VH_GetPanoramaImage(): Add Request Headers for Get Panorama Headers Error",
                      "VH_GetPanoramaImage(): Send Request for Get Panorama Headers Error");
        if (!vh_IsStatusOK(message)) {
            const int32_t status = kxc_text::istarts_with(std::u16string_view(message), u"Moonfield-Status")
                                       ? kxc_text::atoi(std::u16string_view(message).substr(18))
                                       : -1;
            if (status != 210 && status != 401) throw kxc_UserException{narrow(message)};
            log_info("VH_GetPanoramaImage() received %s\n", narrow(message).c_str());
            vh_CloseRequest();
            return 1;
        }
        int32_t length = 0;
        // Read into a local length first, so size stays 0 unless the whole body has arrived.
        if (!vh_ReadBody(bytes, length)) {
            bytes.reset();
            throw kxc_UserException{"VH_GetPanoramaImage: Camera Panorama Read Error"};
        }
        size = length;
        result = 1;
    } catch (const kxc_UserException& e) {
        log_warn("kxc_HttpCommand(Excep): VH_GetPanoramaImage() : %s\n", e.message.c_str());
    } catch (const kxc_InternetException&) {
        // The connection can fail while the body is being read, so a buffer already allocated is
        // released to match the size of 0.
        bytes.reset();
        log_info("kxc_HttpCommand(Excep): VH_GetPanoramaImage()\n");
    }
    vh_CloseRequest();
    return result;
}
