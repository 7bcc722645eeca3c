// The device context that writes down what a drawing draws (see command_list_dc.h).
#include "nvr/viewer/foundation/slate/command_list_dc.h"

#include <cstring>

// Turns drawing calls into a byte string: an operation letter, then its numbers in device units,
// then any text with its length in front. State changes are not written when they are made; a
// drawing call writes the state it depends on, so a colour set but never used leaves the list
// unchanged. Text is measured on the borrowed dc, which first takes over this one's mapping and
// font and gets its own back in the destructor.
CommandListDc::CommandListDc(Dc& measure, const SaRect& deviceClip) : measure_(measure), deviceClip_(deviceClip) {
    // The mode goes first: extents are refused under the text mapping, and switching to that
    // mapping resets them.
    SetMapMode(measure.GetMapMode());
    SetWindowExt(measure.GetWindowExt());
    SetViewportExt(measure.GetViewportExt());
    SetWindowOrg(measure.GetWindowOrg());
    SetViewportOrg(measure.GetViewportOrg());
    Dc::SetBkMode(measure.GetBkMode());
    Dc::SetROP2(measure.GetROP2());
    Dc::SetTextColor(measure.GetTextColor());
    Dc::SetBkColor(measure.GetBkColor());
    Dc::SelectFont(measure.GetFont());
    start_ = state();
    list_.reserve(1024);
}

CommandListDc::~CommandListDc() {
    // Back to the mapping and the font this dc took from it (all that measuring changes there).
    if (!synced_) return;
    measure_.SetMapMode(start_.mapMode);
    measure_.SetWindowExt(start_.windowExt);
    measure_.SetViewportExt(start_.viewportExt);
    measure_.SetWindowOrg(start_.windowOrg);
    measure_.SetViewportOrg(start_.viewportOrg);
    if (!(measure_.GetFont() == start_.font)) measure_.SelectFont(start_.font);
}

// Each value takes eight bytes in the machine's own byte order, so three values make an entry of
// 25 bytes with the letter. The fixed width keeps neighbouring numbers from running together.
void CommandListDc::Put(char op, std::initializer_list<int64_t> values) {
    list_ += op;
    for (int64_t v : values) list_.append(reinterpret_cast<const char*>(&v), sizeof v);
}

// Mapping to device units here means that the same logical rectangle under another origin gives a
// different entry, while different logical rectangles landing on the same pixels give the same
// one.
void CommandListDc::PutRect(const SaRect& logical) {
    const SaRect d = LPtoDP(logical);
    Put('r', {d.left, d.top, d.right, d.bottom});
}

// The length in front marks where the bytes end, so text that happens to contain operation letters
// cannot be taken for further entries.
void CommandListDc::PutBytes(std::string_view bytes) {
    Put('b', {int64_t(bytes.size())});
    list_.append(bytes);
}

void CommandListDc::PutTextState() {
    const SaFont& f = GetFont();
    Put('s', {int64_t(GetTextColor()), int64_t(GetBkColor()), GetBkMode(), GetROP2(), f.pointSize, f.weight, f.italic});
    PutBytes(std::string_view(reinterpret_cast<const char*>(f.face.data()), f.face.size() * sizeof(char16_t)));
}

// Extents and positions depend on the mapping and font of the moment, so this runs before each
// measurement. The flag tells the destructor that there is something to give back; colours and
// drawing modes are not passed on.
void CommandListDc::SyncMeasure() {
    synced_ = true;
    measure_.SetMapMode(GetMapMode());
    measure_.SetWindowExt(GetWindowExt());
    measure_.SetViewportExt(GetViewportExt());
    measure_.SetWindowOrg(GetWindowOrg());
    measure_.SetViewportOrg(GetViewportOrg());
    if (!(measure_.GetFont() == GetFont())) measure_.SelectFont(GetFont());
}

void CommandListDc::FillSolidRect(const SaRect& r, SaColor color) {
    Put('F', {int64_t(color)});
    PutRect(r);
}

void CommandListDc::FrameRect(const SaRect& r, SaColor color) {
    Put('f', {int64_t(color), GetROP2()});
    PutRect(r);
}

void CommandListDc::Rectangle(const SaRect& r, SaColor pen, int32_t penWidth, std::optional<SaColor> fill) {
    // Whether there is a fill is written apart from its value, so a hollow rectangle differs from
    // one filled with colour value 0.
    Put('R', {int64_t(pen), penWidth, fill.has_value(), fill ? int64_t(*fill) : 0, GetROP2()});
    PutRect(r);
}

void CommandListDc::DrawEdge(const SaRect& r, SaEdge edge) {
    Put('E', {int64_t(edge)});
    PutRect(r);
}

void CommandListDc::Line(SaPoint from, SaPoint to, SaColor color, int32_t width) {
    const SaPoint a = LPtoDP(from), b = LPtoDP(to);
    // The width goes in unmapped because pen widths are device pixels under either mapping.
    Put('L', {a.x, a.y, b.x, b.y, int64_t(color), width, GetROP2()});
}

void CommandListDc::SetPixel(SaPoint p, SaColor color) {
    const SaPoint d = LPtoDP(p);
    Put('P', {d.x, d.y, int64_t(color)});
}

void CommandListDc::TextOut(SaPoint p, std::u16string_view text) {
    const SaPoint d = LPtoDP(p);
    Put('T', {d.x, d.y});
    PutTextState();
    PutBytes(std::string_view(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char16_t)));
}

void CommandListDc::DrawText(const SaRect& r, std::u16string_view text, uint32_t format) {
    Put('D', {int64_t(format)});
    PutRect(r);
    PutTextState();
    PutBytes(std::string_view(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char16_t)));
}

// Measuring adds nothing to the list; its result shows up only through the positions of what is
// drawn with it.
SaSize CommandListDc::GetTextExtent(std::u16string_view text) {
    SyncMeasure();
    return measure_.GetTextExtent(text);
}

int32_t CommandListDc::GetTextAscent() {
    SyncMeasure();
    return measure_.GetTextAscent();
}

void CommandListDc::BitBlt(SaPoint to, const SaBitmapView& image, const SaRect& from) {
    (void)to;
    (void)image;
    (void)from;
    // The list gets no entry, so two drawings with different pictures could have equal lists. The
    // flag never returns to true; check Complete before using the list as a key.
    complete_ = false;
}

void CommandListDc::StretchBlt(const SaRect& to, const SaBitmapView& image, const SaRect& from) {
    (void)to;
    (void)image;
    (void)from;
    complete_ = false;
}

void CommandListDc::DrawFocusRect(const SaRect& r) {
    Put('X', {});
    PutRect(r);
}

// Written down because it changes which pixels the calls after it can reach.
void CommandListDc::ExcludeClipRect(const SaRect& r) {
    Put('C', {});
    PutRect(r);
}

void CommandListDc::RoundRect(const SaRect& r, SaSize corner, SaColor fill) {
    // The corner is a length, so it is scaled by the extents without the origins: 4 units at a
    // viewport to window ratio of 2 become 8 pixels.
    const SaSize c = LPtoDP(corner);
    Put('O', {c.cx, c.cy, int64_t(fill)});
    PutRect(r);
}

// The id is enough to name the picture, so unlike the blits this leaves the list complete.
void CommandListDc::DrawPicture(SaPoint p, uint32_t id) {
    const SaPoint d = LPtoDP(p);
    Put('I', {d.x, d.y, int64_t(id)});
}

void CommandListDc::DrawLayer(std::unique_ptr<DcLayer>& layer, std::string_view key, const SaRect& area,
                              const std::function<void(Dc&)>& paint) {
    (void)layer;
    (void)paint;
    // The area is already in device units and must not go through PutRect, which would map it
    // again. Since the painting is not run, a change in what it draws shows here only if the key
    // changes.
    Put('Y', {area.left, area.top, area.right, area.bottom});
    PutBytes(key);
}
