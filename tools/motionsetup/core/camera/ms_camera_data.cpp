// The camera data line parser.
#include "tools/motionsetup/core/camera/ms_camera_data.h"

#include "platform/text/ascii.h"

namespace {

// The value after `key` when the line starts with it.
bool value_of(std::u16string_view line, std::u16string_view key, std::u16string_view* value) {
    // A mismatch leaves `*value` untouched, which lets callers chain several calls on one variable
    // with ||. The keys include the "=", so "pan=" does not take a "pan_current_value=" line.
    if (!line.starts_with(key)) return false;
    *value = line.substr(key.size());
    return true;
}

std::u16string_view trimmed(std::u16string_view line) {
    while (!line.empty() && (line.back() == u'\n' || line.back() == u'\r')) line.remove_suffix(1);
    return line;
}

int32_t number(std::u16string_view v) {
    return platform::text::ascii_atoi32(v);
}

// The index of the matching key is also the slot in `values`, so each key table must keep the
// order that CQVHttpCameraRange documents. "tilt_up_end=120" matches keys[2] and stores 120 in
// values[2].
bool range_line(std::u16string_view line, const std::u16string_view (&keys)[6], CQVHttpCameraRange* range) {
    std::u16string_view v;
    for (int i = 0; i < 6; ++i) {
        if (value_of(line, keys[i], &v)) {
            range->values[i] = number(v);
            return true;
        }
    }
    return false;
}

}  // namespace

// Each call writes at most one field, so a record builds up over the lines of a reply. The order
// of the lines matters for focus: a focus value is stored only when `focus_mode` already holds 3,
// whether from an earlier line or from what the caller left in the record.
bool MS_ParseOperationLine(std::u16string_view line, CQVDataCamOpe* o) {
    std::u16string_view v;
    if (value_of(line, u"camera_id=", &v)) {
        o->camera = number(v);
    } else if (value_of(line, u"pan=", &v) || value_of(line, u"pan_current_value=", &v)) {
        o->pan = number(v);
    } else if (value_of(line, u"tilt=", &v) || value_of(line, u"tilt_current_value=", &v)) {
        o->tilt = number(v);
    } else if (value_of(line, u"zoom=", &v) || value_of(line, u"zoom_current_value=", &v)) {
        o->zoom = number(v);
    } else if (value_of(line, u"back_light=", &v)) {
        o->back_light = v.starts_with(u"ON") ? 1 : 0;
    } else if (value_of(line, u"focus_mode=", &v)) {
        // An unknown mode word leaves the former mode in place.
        if (v.starts_with(u"auto"))
            o->focus_mode = 0;
        else if (v.starts_with(u"far_fix"))
            o->focus_mode = 1;
        else if (v.starts_with(u"manual"))
            o->focus_mode = 3;
    } else if (value_of(line, u"focus_value=", &v) || value_of(line, u"focus_current_value=", &v)) {
        // Only a manual focus has a value.
        if (o->focus_mode == 3) o->focus_value = number(v);
    } else {
        return false;
    }
    // True means that the key was known, not that something was stored: a focus value without
    // manual mode also ends here, so the caller does not try its other rules on it.
    return true;
}

bool CQVHttpCameraData::ParseLine(std::u16string_view line) {
    line = trimmed(line);
    // The three tables go to range_line in turn; a match has already stored its number while the
    // condition is evaluated, which is why that branch has an empty body.
    static constexpr std::u16string_view kEnds[6] = {u"pan_left_end=",  u"pan_right_end=", u"tilt_up_end=",
                                                     u"tilt_down_end=", u"zoom_tele_end=", u"zoom_wide_end="};
    static constexpr std::u16string_view kLimits[6] = {u"pan_left_limit=",  u"pan_right_limit=",
                                                       u"tilt_up_limit=",   u"tilt_down_limit=",
                                                       u"zoom_tele_limit=", u"zoom_wide_limit="};
    static constexpr std::u16string_view kBoundaries[6] = {u"view_left_boundary=", u"view_right_boundary=",
                                                           u"view_up_boundary=",   u"view_down_boundary=",
                                                           u"view_tele_boundary=", u"view_wide_boundary="};
    std::u16string_view v;
    if (value_of(line, u"camera_type=", &v)) {
        // "camera_type=" with nothing behind it stores an empty text, which still differs from a
        // type that was never sent; ToCameraInfo turns both into an empty string.
        type = std::u16string(v);
    } else if (value_of(line, u"camera_status=", &v)) {
        status = std::u16string(v);
    } else if (MS_ParseOperationLine(line, &operation) || range_line(line, kEnds, &ends) ||
               range_line(line, kLimits, &limits) || range_line(line, kBoundaries, &boundaries)) {
    } else if (value_of(line, u"view_focus_mode=", &v)) {
        view_focus_mode = std::u16string(v);
    } else {
        return false;
    }
    return true;
}

// The ranges lose the difference between an absent value and a reported 0, while the operation
// record keeps its optionals. `view_focus_mode` is not handed on.
void CQVHttpCameraData::ToCameraInfo(CQVCameraInfo* info) const {
    info->type = type.value_or(u"");
    info->status = status.value_or(u"");
    info->operation = operation;
    ends.ToValues(info->ends);
    limits.ToValues(info->limits);
    boundaries.ToValues(info->boundaries);
}

bool CQVHttpCameraDataEx::ParseLine(std::u16string_view line) {
    std::u16string_view v;
    if (!value_of(trimmed(line), u"digital_zoom_boundary=", &v)) return false;
    data.digital_zoom_boundary = number(v);
    return true;
}
