/*
 * Works out the camera control window's decisions, numbers and texts and returns them as plain
 * values; nothing is drawn or sent here. PanoramaGeometry is the part that carries state between
 * calls: ranges, current view and client size are set first, then a press, its moves and the
 * release work on them in that order. ZoomSliderMapping converts from the fields its caller fills,
 * with stops in the form ccw_ZoomStops gives. The list functions come in groups that share entry
 * order and value tables, so a list and its lookups change together. Texts are fetched by id with
 * an English text passed along, and ccw_Insert puts values into them.
 */
#include "nvr/viewer/video/control_window/ccw_models.h"

#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "nvr/viewer/foundation/nvr_helpers.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace {

// Saturates instead of wrapping, so an extreme camera value ends at the int32 limit and keeps its
// sign.
int32_t clamp32(int64_t v) {
    return int32_t(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// Takes the difference already widened to 64 bits; the distance between two int32 values can
// exceed int32.
int64_t abs64(int64_t v) { return v < 0 ? -v : v; }

}  // namespace

bool ccw_IsDome(int32_t type) { return type == 5 || type == 6; }
bool ccw_IsSony(int32_t type) { return type >= 7 && type <= 10; }
bool ccw_IsAxis(int32_t type) { return type == 13 || type == 14; }
bool ccw_IsKxR3OrR61(int32_t type) { return type == 11 || type == 15; }
bool ccw_IsKxR5OrNewer(int32_t type) { return (type >= 4 && type <= 6) || type == 11 || type == 15; }

// Types 7-10, 13 and 14 are left out, so Evaluate returns the all-off set for them even when
// connected and held.
static bool IsKxType(int32_t type) { return (type >= 1 && type <= 6) || type == 11 || type == 12 || type == 15; }

// ---- enabling rules ----

CameraControlEnables CameraControlState::Evaluate(const CameraControlInputs& in) {
    CameraControlEnables e;  // DisableControls: everything off, the panorama cleared
    if (!in.bound || !in.connected || !IsKxType(in.type)) return e;

    // The right alone enables the controls, except in a main view window whose observed selection
    // is not exactly one camera. Without a subject the selection count is ignored and the right
    // decides.
    bool enable = in.held;
    if (in.owner == CCW_Owner::MainView) {
        e.get_control = in.has_subject && in.selection_count == 1;
        if (in.has_subject && in.selection_count != 1) enable = false;
    } else {
        e.get_control = !in.held;
    }
    e.pictures = !in.held                            ? CCW_GetControlPictures::NotHeld
                 : in.owner == CCW_Owner::MainView ? CCW_GetControlPictures::HeldMainView
                                                     : CCW_GetControlPictures::HeldSettingDialog;
    // Presets follow the right itself and not `enable`, so they stay on when a selection of
    // several cameras switches the other controls off.
    e.presets = in.held;
    e.outputs = enable;
    e.day_night = enable;
    // This return has to come after the outputs, day/night, presets and pictures are set and
    // before everything that follows, which stays off for a camera without a head.
    if (in.head_class == 3) return e;  // headless: Get Control and the outputs only

    const bool dome = ccw_IsDome(in.type);
    e.panorama_shown = !dome;
    e.panorama_active = !dome && enable;
    e.directions = !dome && enable;
    e.home = enable;
    e.zoom = enable;
    e.focus_section = enable;
    e.pan_tilt_speed = enable && !dome;
    e.zoom_speed = enable;
    // The two cases use different type sets: with control enabled only types 11 and 15 qualify,
    // otherwise 4-6 do as well. Type 5, for example, gives false when enabled and true when not.
    e.exposure_ranges = enable ? ccw_IsKxR3OrR61(in.type) : ccw_IsKxR5OrNewer(in.type);
    e.exposure_control = enable;
    e.white_balance = enable && ccw_IsKxR3OrR61(in.type) && !in.night_selected;
    e.smart_shade = enable && in.type == 15;
    return e;
}

// ---- zoom slider ----

CCW_ZoomStops ccw_ZoomStops(int32_t lo, int32_t hi) {
    CCW_ZoomStops t{};
    // The added 1 keeps the step at least 1 when hi >= lo. For 0..1000 the step is 101, so the
    // stops are 0, 101, 202 up to 909; a tenth step would give 1010, which is why the last stop is
    // set to hi itself.
    const int64_t step = (int64_t(hi) - lo) / 10 + 1;
    for (int k = 0; k < 10; ++k) t[size_t(k)] = clamp32(lo + k * step);
    t[10] = hi;
    return t;
}

bool ZoomSliderMapping::DigitalInUse() const {
    return digital_available && stops[0] < boundary && boundary < stops[10];
}

std::pair<int32_t, int32_t> ZoomSliderMapping::Range(bool extend) const {
    // Moving the lower end to 10 * t[0] - 9 * B makes the digital part ten times as long while B
    // stays where it is. With t[0] = 100 and B = 200 the slider starts at -800, so the 100 digital
    // zoom values cover 1000 positions.
    if (extend && type == 15 && DigitalInUse())
        return {clamp32(10 * int64_t(stops[0]) - 9 * int64_t(boundary)), stops[10]};
    return {stops[0], stops[10]};
}

bool ZoomSliderMapping::Converts(int32_t value) const {
    // A min below the first stop is the sign that the slider was given the extended range. With
    // the plain range min equals stops[0], and positions are zoom values already.
    return type == 15 && digital_available && value <= boundary && min < stops[0];
}

int32_t ZoomSliderMapping::ToZoom(int32_t p) const {
    if (!Converts(p) || boundary == min) return p;
    const int64_t t0 = stops[0];
    // Linear from [min, B] onto [t[0], B]. With min = -800, t[0] = 100 and B = 200, position -300
    // gives 100 + 100 * 500 / 1000 = 150, and ToPosition(150) gives -300 again. Both scales meet
    // at B, so the identity above it joins without a jump.
    return clamp32(t0 + (int64_t(boundary) - t0) * (int64_t(p) - min) / (int64_t(boundary) - min));
}

int32_t ZoomSliderMapping::ToPosition(int32_t z) const {
    if (!Converts(z) || boundary == stops[0]) return z;
    const int64_t t0 = stops[0];
    return clamp32(min + (int64_t(z) - t0) * (int64_t(boundary) - min) / (int64_t(boundary) - t0));
}

bool ZoomSliderMapping::MarkerShown() const { return digital_available && min < boundary && boundary < max; }

bool ZoomSliderMapping::DigitalPictures(int32_t position) const {
    return digital_available && position < boundary;
}

int32_t ZoomSliderMapping::WheelTarget(int32_t position, int32_t delta) const {
    // The stops are zoom values, so a position in the digital part is converted before it is
    // compared with them. B is the same number on both scales and can be tested against the
    // position directly.
    const int64_t d = position < boundary ? ToZoom(position) : position;
    size_t i = 0;
    // Finds the nearest stop; the strict comparison lets the lower index win a tie.
    for (size_t k = 1; k < stops.size(); ++k)
        if (abs64(stops[k] - d) < abs64(stops[i] - d)) i = k;
    // Smaller values lie towards the telephoto end. If the nearest stop already lies more than 1
    // away in the wheel's direction, it is the target, otherwise its neighbour is; a distance of 1
    // counts as being on the stop, which absorbs rounding in the conversion. With stops 0, 101,
    // 202 and a zoom of 150, the nearest is 101: a positive delta lands on 101, any other on 202.
    // At either end the stop stays.
    int32_t target;
    if (delta > 0)
        target = d - stops[i] > 1 ? stops[i] : stops[i == 0 ? 0 : i - 1];
    else
        target = stops[i] - d > 1 ? stops[i] : stops[i == 10 ? 10 : i + 1];
    // std::clamp needs its lower bound not above the upper one, so a max below min is replaced by
    // min.
    target = std::clamp(target, min, std::max(min, max));
    return ToPosition(target);
}

// ---- panorama ----

void PanoramaGeometry::SetRanges(const Ranges& r) {
    r_ = r;
    // The extents reach half the widest view beyond the pan and tilt ends, because a view centred
    // on an end shows that much more. With pan ends -1000..1000 and zoom_wide 400 the extents run
    // from -1200 to 1200; the tilt side grows by 150, three quarters of 200.
    const int64_t a = r.zoom_wide / 2;
    const int64_t b = int64_t(0.75 * double(a));
    ext_ = {clamp32(r.pan_left - a), clamp32(r.tilt_up + b), clamp32(r.pan_right + a), clamp32(r.tilt_down - b)};
}

std::pair<int32_t, int32_t> PanoramaGeometry::ViewHalfSize(int32_t zoom) {
    // A zoom value is used as the width of the view. 1001 gives a half-width of 2 * 250 = 500 and
    // a half-height of 375; below 200 the half-width stays at 100, so the frame keeps a minimum
    // size.
    const int32_t d = zoom >= 200 ? 2 * (zoom / 4) : 100;
    return {d, int32_t(0.75 * double(d))};
}

void PanoramaGeometry::SetCurrentView(int32_t pan, int32_t tilt, int32_t zoom) {
    const auto [d, h] = ViewHalfSize(zoom);
    frame_ = {clamp32(int64_t(pan) - d), clamp32(int64_t(tilt) + h), clamp32(int64_t(pan) + d),
              clamp32(int64_t(tilt) - h)};
    cx_ = pan, cy_ = tilt;
}

CCW_Rect PanoramaGeometry::Fit(const CCW_Rect& placement, int32_t w, int32_t h) {
    if (w <= 0 || h <= 0) return {};
    const double ratio = double(w) / double(h);
    const int32_t pw = placement.width(), ph = placement.height();
    // A picture narrower in shape than the placement takes the full height and is centred across;
    // otherwise it takes the full width and is centred vertically. A 200 x 100 picture in a 400 x
    // 100 placement at 0 has ratio 2 against 4, so it becomes 200 wide from 100 to 300. The height
    // test keeps the division from a zero divisor.
    if (ph > 0 && ratio < double(pw) / double(ph)) {
        const int32_t nw = int32_t(ratio * ph);
        const int32_t left = placement.left + pw / 2 - nw / 2;
        return {left, placement.top, left + nw, placement.bottom};
    }
    const int32_t nh = int32_t(double(pw) / ratio);
    const int32_t top = placement.top + ph / 2 - nh / 2;
    return {placement.left, top, placement.right, top + nh};
}

std::optional<std::pair<int32_t, int32_t>> PanoramaGeometry::ToCamera(int32_t x, int32_t y) const {
    if (!HasSize()) return std::nullopt;
    const int64_t L = ext_.left, T = ext_.top, R = ext_.right, B = ext_.bottom;
    // The pixel first becomes whole thousandths of the client size, then that share of the
    // extents. In a client 200 wide with extents -1200..1200, x = 50 is 250 thousandths and gives
    // 600 - 1200 = -600. Tilt is subtracted from the top, as pixel rows grow downwards and tilt
    // upwards.
    const int64_t xc = (int64_t(x) * 1000 / w_) * abs64(R - L) / 1000 + L;
    const int64_t yc = T - (int64_t(y) * 1000 / h_) * abs64(B - T) / 1000;
    return std::pair{clamp32(xc), clamp32(yc)};
}

std::optional<std::pair<int32_t, int32_t>> PanoramaGeometry::ToPixel(int32_t x, int32_t y) const {
    const int64_t L = ext_.left, T = ext_.top, R = ext_.right, B = ext_.bottom;
    // The extents are the divisors here, so empty ones give no result; the client size is only a
    // factor.
    if (abs64(R - L) < 1 || abs64(B - T) < 1) return std::nullopt;
    const int64_t xp = ((x - L) * 1000 / abs64(R - L)) * w_ / 1000;
    const int64_t yp = ((T - y) * 1000 / abs64(B - T)) * h_ / 1000;
    return std::pair{clamp32(xp), clamp32(yp)};
}

std::optional<CCW_Rect> PanoramaGeometry::FrameInPixels() const {
    const auto a = ToPixel(frame_.left, frame_.top);
    const auto b = ToPixel(frame_.right, frame_.bottom);
    if (!a || !b) return std::nullopt;
    return CCW_Rect{std::min(a->first, b->first), std::min(a->second, b->second), std::max(a->first, b->first),
                    std::max(a->second, b->second)};
}

std::optional<CCW_Rect> PanoramaGeometry::RubberBand() const {
    if (!rubber_) return std::nullopt;
    return band_;
}

// The click tolerance is two pixels expressed in camera units, so it follows the client size and
// the extents. 200 pixels over a span of 2400 give 10 thousandths, which is 24 units.
std::pair<int32_t, int32_t> PanoramaGeometry::ClickSize() const {
    const auto a = ToCamera(0, 0);
    const auto b = ToCamera(2, 2);
    if (!a || !b) return {0, 0};
    return {int32_t(abs64(int64_t(b->first) - a->first)), int32_t(abs64(int64_t(b->second) - a->second))};
}

bool PanoramaGeometry::WithinClick(int32_t x, int32_t y) const {
    const auto [dx, dy] = ClickSize();
    return abs64(int64_t(x) - px_) <= dx && abs64(int64_t(y) - py_) <= dy;
}

void PanoramaGeometry::Recentre(int32_t x, int32_t y) {
    // The centre is stored before the limits are tested: with both limit ranges empty the frame
    // stays put, but the centre still takes the new point.
    cx_ = x, cy_ = y;
    if (r_.limit_left == r_.limit_right && r_.limit_top == r_.limit_bottom) return;
    const int64_t w = int64_t(frame_.right) - frame_.left;
    const int64_t h = int64_t(frame_.top) - frame_.bottom;
    // Width and height are taken from the old frame, so recentring moves the view without changing
    // its zoom.
    const int64_t left = x - w / 2, top = y + h / 2;
    frame_ = {clamp32(left), clamp32(top), clamp32(left + w), clamp32(top - h)};
}

void PanoramaGeometry::Press(int32_t x, int32_t y) {
    if (!active_ || !HasSize()) return;
    // Dereferencing is valid because HasSize was tested above, the only condition under which
    // ToCamera gives nothing.
    const auto p = *ToCamera(x, y);
    band_ = {p.first, p.second, p.first, p.second};
    // The frame has precedence over the limits: a press on it drags the view, and only a press
    // beside it but within the limits can start a rubber band.
    if (frame_.left <= p.first && p.first <= frame_.right && frame_.bottom <= p.second && p.second <= frame_.top) {
        moving_ = true;
        // Keeps the grip point, so the frame does not jump under the pointer. With the centre at
        // 100 and a press at 130 the offset is -30, and moving to 150 puts the centre at 120.
        off_x_ = cx_ - p.first, off_y_ = cy_ - p.second;
    } else if (r_.limit_left <= p.first && p.first <= r_.limit_right && r_.limit_bottom <= p.second &&
               p.second <= r_.limit_top) {
        pending_ = true;
    } else {
        return;
    }
    px_ = p.first, py_ = p.second;
}

void PanoramaGeometry::MoveTo(int32_t x, int32_t y) {
    if (!active_ || !Dragging() || !HasSize()) return;
    const auto p = *ToCamera(x, y);
    // A press beside the frame becomes a rubber band only after leaving the click tolerance. It
    // then remains one even if the pointer returns, though Release still judges the end point as a
    // click.
    if (pending_ && !WithinClick(p.first, p.second)) pending_ = false, rubber_ = true;
    if (rubber_) {
        // e is the half-width of a 4:3 band centred on the press point, taken from whichever axis
        // allows less. For a pointer 200 across and 300 up, min(200, 400) gives 200 and f is 150.
        // The full width 2 * e is then held between the tele and wide limits, the wide limit being
        // applied last.
        int64_t e = std::min<int64_t>(abs64(int64_t(p.first) - px_), int64_t(4.0 / 3.0 * double(abs64(int64_t(p.second) - py_))));
        if (2 * e < r_.zoom_limit_tele) e = r_.zoom_limit_tele / 2;
        if (2 * e > r_.zoom_limit_wide) e = r_.zoom_limit_wide / 2;
        const int64_t f = int64_t(0.75 * double(e));
        band_ = {clamp32(px_ - e), clamp32(py_ + f), clamp32(px_ + e), clamp32(py_ - f)};
    } else if (moving_) {
        // The limits bound the view's centre, not its edges. std::max keeps std::clamp's bounds in
        // order when a limit pair is reversed.
        const int32_t nx = std::clamp(clamp32(int64_t(p.first) + off_x_), r_.limit_left, std::max(r_.limit_left, r_.limit_right));
        const int32_t ny = std::clamp(clamp32(int64_t(p.second) + off_y_), r_.limit_bottom, std::max(r_.limit_bottom, r_.limit_top));
        Recentre(nx, ny);
    }
}

std::optional<CCW_PanoramaNotice> PanoramaGeometry::Release(int32_t x, int32_t y) {
    std::optional<CCW_PanoramaNotice> notice;
    // The drag flags are tested beside active_, so a drag that was under way still ends with its
    // notice if the panorama was set inactive meanwhile.
    if ((active_ || rubber_ || moving_) && HasSize()) {
        const auto p = *ToCamera(x, y);
        // An end point near the press is a click whatever the drag did before: the view centres on
        // that point and a band is dropped.
        if (WithinClick(p.first, p.second)) {
            Recentre(p.first, p.second);
            notice = CCW_PanoramaNotice{16, p.first, p.second, 0};
        } else {
            // A band becomes the new view around the press point. A frame drag needs nothing here,
            // since MoveTo has already moved the frame and centre.
            if (rubber_) {
                frame_ = band_;
                cx_ = px_, cy_ = py_;
            }
            notice = CCW_PanoramaNotice{3, cx_, cy_, frame_.width()};
        }
    }
    rubber_ = moving_ = pending_ = false;
    return notice;
}

std::optional<CCW_PanoramaNotice> PanoramaGeometry::DoubleClick(int32_t x, int32_t y) {
    if (active_ || !HasSize()) return std::nullopt;
    const auto p = *ToCamera(x, y);
    return CCW_PanoramaNotice{17, p.first, p.second, 0};
}

// A dragged frame stays where the last move put it, and no notice is returned.
void PanoramaGeometry::LoseFocus() { rubber_ = moving_ = false; }

// ---- focus and speed ----

int32_t ccw_PanSpeedClass(int32_t s, int32_t z, int32_t type) {
    const int64_t fast = type == 11 ? abs64(int64_t(s) - 9000) : abs64(int64_t(s) - 2 * int64_t(z));
    const int64_t normal = abs64(int64_t(s) - z);
    const int64_t slow = abs64(int64_t(s) - z / 2);
    // The second comparison matters for type 11, whose fast speed does not follow z. At z = 30000
    // and s = 13000 the distances are 4000 fast, 17000 normal and 2000 slow, so the result is 2.
    if (fast < normal) return fast < slow ? 0 : 2;
    return normal >= slow ? 2 : 1;
}

// The change lies between 3 and 4: for 3 the distances are 4 and 3, giving 1; for 4 they are 3 and
// 4, giving 0.
int32_t ccw_ZoomSpeedRadio(int32_t f) { return abs64(int64_t(f) - 7) >= abs64(f) ? 1 : 0; }

int32_t ccw_FocusRadioOfMode(int32_t mode) {
    switch (mode) {
        case 0: return 0;
        case 2: return 1;
        case 3: return 2;
        case 1:
        case 4: return 3;
        default: return -1;
    }
}

// Not a full inverse of ccw_FocusRadioOfMode: mode 4 shows radio 3, which sends mode 1. A radio
// outside 0..3 sends mode 0.
int32_t ccw_FocusModeOfRadio(int32_t radio) {
    static constexpr int32_t kModes[] = {0, 2, 3, 1};
    return radio >= 0 && radio < 4 ? kModes[radio] : 0;
}

bool ccw_OneShotAfEnabled(int32_t type, bool manual, bool enable) {
    return enable && manual && ccw_IsKxR3OrR61(type);
}

// ---- texts ----

std::u16string ccw_Insert(std::u16string_view text, std::u16string_view insert) {
    std::u16string out;
    out.reserve(text.size() + insert.size());
    bool inserted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'%' && i + 1 < text.size()) {
            const char16_t next = text[i + 1];
            if (next == u'%') {
                out += u'%';
                ++i;
                continue;
            }
            if (!inserted && (next == u's' || next == u'd')) {
                out += insert;
                inserted = true;
                ++i;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::u16string ccw_ShutterValueText(int32_t speed) {
    const std::string digits = std::to_string(speed);
    return ccw_Insert(GetViewerString(kCcwStringShutterValue, u"1/%dsec"),
                      std::u16string(digits.begin(), digits.end()));
}

std::u16string ccw_AutoText() { return GetViewerString(kCcwStringAuto, u"auto"); }

// ---- exposure view ----

CCW_ExposureModeNames ccw_LoadExposureModeNames() {
    return {GetViewerString(181, u"Auto"), GetViewerString(502, u"Auto (Flickerless)"),
            GetViewerString(511, u"Auto (shutter priority)"), GetViewerString(185, u"Manual")};
}

// In the short list entry 1 is mode 3, so an entry's index is not its mode; ccw_ExposureModeOfName
// goes back by the text.
std::vector<std::u16string> ccw_ExposureModeList(const CCW_ExposureModeNames& names, bool extended) {
    if (extended) return {names.begin(), names.end()};
    return {names[0], names[3]};
}

// If two modes have the same text, the lower mode is found.
int32_t ccw_ExposureModeOfName(const CCW_ExposureModeNames& names, const std::u16string& name) {
    for (int32_t m = 0; m < 4; ++m)
        if (names[size_t(m)] == name) return m;
    return -1;
}

CCW_CompensationList ccw_CompensationList(int32_t kind) {
    const std::u16string not_specified = GetViewerString(530, u"Not Specified");
    const std::u16string off = GetViewerString(434, u"Off");
    if (kind == 4)
        return {{not_specified, off, GetViewerString(477, u"Low"), GetViewerString(478, u"Medium"),
                 GetViewerString(479, u"High")},
                {0, 4, 5, 6, 7}};
    if (kind == 7) {
        static constexpr const char16_t* kSteps[] = {u"-3", u"-2", u"-1", u"0", u"+1", u"+2", u"+3"};
        // Here value and entry index are equal: 0 is not specified, 1 is the -3 step, 4 the 0 step
        // and 7 the +3 step.
        CCW_CompensationList list{{not_specified}, {0, 1, 2, 3, 4, 5, 6, 7}};
        for (uint32_t k = 0; k < 7; ++k) list.entries.push_back(GetViewerString(531 + k, kSteps[k]));
        return list;
    }
    return {{not_specified, off, GetViewerString(433, u"On")}, {0, 4, 6}};
}

int32_t ccw_CompensationEntry(int32_t kind, int32_t value) {
    const size_t n = ccw_CompensationList(kind).entries.size();
    int32_t entry;
    if (kind == 4)
        entry = value == 0 ? 0 : value - 3;
    else if (kind == 7)
        entry = value;
    else
        entry = value == 0 ? 0 : value == 4 ? 1 : 2;
    return entry >= 0 && size_t(entry) < n ? entry : -1;
}

// The list is recognised by its length alone, so a change to the number of entries in
// ccw_CompensationList needs one here too. The five- and eight-entry lists expect a valid entry;
// the three-entry list answers 0 for one out of range.
int32_t ccw_CompensationValue(size_t entries, int32_t entry) {
    if (entries == 5) return entry == 0 ? 0 : entry + 3;
    if (entries == 8) return entry;
    static constexpr int32_t kThree[] = {0, 4, 6};
    return entry >= 0 && entry < 3 ? kThree[entry] : 0;
}

CCW_ShutterRow ccw_ShutterRow(const std::vector<int32_t>& camera_list) {
    CCW_ShutterRow row;
    for (int32_t v : camera_list) {
        if (v == 0) break;
        row.list.push_back(v);
    }
    return row;
}

static std::u16string OneOver(int32_t v) {
    std::string s = "1/" + std::to_string(v);
    return {s.begin(), s.end()};
}

std::u16string CCW_ShutterRow::LowLabel() const { return list.empty() ? u"" : OneOver(list.front()); }
std::u16string CCW_ShutterRow::HighLabel() const { return list.empty() ? u"" : OneOver(list.back()); }

int32_t CCW_ShutterRow::Speed(int32_t index) const {
    const int32_t n = int32_t(list.size());
    // For the list 60, 100, 250 index 1 gives 100, index 3 gives 0 and index 4 gives 250.
    if (n < 2 || index < 0 || index > n) return 250;
    return index == n ? 0 : list[size_t(index)];
}

int32_t CCW_ShutterRow::IndexOf(int32_t speed) const {
    const auto it = std::find(list.begin(), list.end(), speed);
    return it == list.end() ? -1 : int32_t(it - list.begin());
}

CCW_ExposureApply ccw_ApplyExposure(int32_t m, int32_t current, int32_t read_iris, int32_t read_shutter,
                                    int32_t read_gain, int32_t view_iris, int32_t view_shutter, int32_t view_gain) {
    // The view's values go along only when the camera is already in the chosen mode; on a change
    // of mode they are replaced by -1. Mode 2 passes on the shutter alone.
    if (m == 2) return {m, -1, current == 2 ? view_shutter : -1, -1, false};
    if (m == 3) return current == 3 ? CCW_ExposureApply{m, view_iris, view_shutter, view_gain, false}
                                    : CCW_ExposureApply{m, -1, -1, -1, false};
    // The remaining modes return the values read, not the view's, and ask for the automatic post.
    return {m, read_iris, read_shutter, read_gain, true};
}

// ---- white balance view ----

namespace {
// Each list's text as a string id with its English text; the older list shares the newer one's
// where they read the same.
struct WbText {
    uint32_t id = 0;  // 0: not in that list
    const char16_t* english = nullptr;
};
struct WbEntry {
    WbText newer;
    WbText older;
    int32_t mode;
};
// The row order is the list order. The older list has no text for row 3, and the two lookups below
// rely on that position and on the count of eight, so moving or adding a row means changing them
// as well.
constexpr WbEntry kWb[] = {
    {{175, u"Auto"}, {175, u"Auto"}, 0},
    {{561, u"Daylight Fluorescent"}, {244, u"fluorescent"}, 2},
    {{562, u"White Fluorescent"}, {245, u"fluorescent H"}, 3},
    {{563, u"Warm Fluorescent"}, {}, 9},
    {{176, u"Mercury Lamp"}, {176, u"Mercury Lamp"}, 4},
    {{178, u"Sodium Lamp"}, {178, u"Sodium Lamp"}, 5},
    {{177, u"Halogen Lamp"}, {177, u"Halogen Lamp"}, 6},
    {{180, u"Manual"}, {180, u"Manual"}, 8},
};
}  // namespace

std::vector<std::u16string> ccw_WhiteBalanceNames(bool newer) {
    std::vector<std::u16string> names;
    for (const WbEntry& e : kWb) {
        const WbText& t = newer ? e.newer : e.older;
        if (t.id != 0) names.push_back(GetViewerString(t.id, t.english));
    }
    return names;
}

int32_t ccw_WhiteBalanceModeOfEntry(bool newer, int32_t entry) {
    // Steps over row 3, which the older list lacks: its entry 3 is row 4, mode 4.
    if (!newer && entry > 2) ++entry;
    return entry >= 0 && entry < 8 ? kWb[entry].mode : 0;
}

int32_t ccw_WhiteBalanceEntryOfMode(bool newer, int32_t mode) {
    if (mode == 1) mode = 8;  // shown as Manual with both gains 0
    for (int32_t e = 0; e < 8; ++e)
        if (kWb[e].mode == mode) return !newer && e > 2 ? e - 1 : e;
    return -1;
}

// ---- title ----

CCW_ControlNoticeEffect ccw_ControlNotice(int32_t state, bool activity) {
    // activity_after starts false, so each of the states 0 to 4 uses up the flag; another value
    // hands it back unchanged.
    CCW_ControlNoticeEffect e;
    switch (state) {
        // Falls through because an obtained right shows the same pictures as a renewed one,
        // whether or not the controls are enabled.
        case 1: e.enable = !activity; [[fallthrough]];
        case 4: e.held_pictures = true; break;
        case 0:
        case 2:
        case 3: e.disable = true; break;
        default: e.activity_after = activity; break;  // not a state: only the pictures
    }
    return e;
}

std::vector<std::u16string> ccw_ViewerShadeNames() {
    return {GetViewerString(132, u"Off"), GetViewerString(150, u"Low"), GetViewerString(135, u"Medium"),
            GetViewerString(133, u"High"), GetViewerString(140, u"Very high")};
}

std::u16string ccw_Title(int32_t selection_count, const std::u16string& name) {
    const std::u16string what =
        selection_count <= 0   ? GetViewerString(kCcwStringNoCameras, u"No Cameras Selected")
        : selection_count == 1 ? name
                               : GetViewerString(kCcwStringMultipleCameras, u"Multiple Cameras Selected");
    // The camera's name is passed as the inserted value, never as the format, so a "%s" within a
    // name appears as written.
    return ccw_Insert(GetViewerString(kCcwStringTitle, u"Camera Control - %s"), what);
}

// ---- tabs and the window's place ----

int32_t ccw_ToggleView(int32_t shown_kind, int32_t tab_kind) { return shown_kind == tab_kind ? 0 : tab_kind; }

CCW_WindowPlace CCW_WindowPlace::From(const nvr_ClientSettings& settings) {
    CCW_WindowPlace p;
    p.x = settings.CameraControlWindowX.load();
    p.y = settings.CameraControlWindowY.load();
    p.shown = settings.ShowCameraControlWindow.load() != 0;
    // The kind is checked on reading, as the stored setting can hold any number; WriteTo stores
    // view_kind as it is.
    const int32_t kind = settings.ExpandCameraControlWindow.load();
    p.view_kind = kind >= 0 && kind <= 4 ? kind : 0;
    return p;
}

void CCW_WindowPlace::WriteTo(nvr_ClientSettings& settings) const {
    settings.CameraControlWindowX = x;
    settings.CameraControlWindowY = y;
    settings.ShowCameraControlWindow = shown ? 1 : 0;
    settings.ExpandCameraControlWindow = view_kind;
}
