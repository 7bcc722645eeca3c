// The recording device context.
#include "nvr/viewer/foundation/slate/recording_dc.h"

#include <cstdio>
#include <utility>

#include "platform/text/utf.h"

namespace {

std::string Color(SaColor c) {
    char buf[16];
    // The value is written as it stands, padded to six digits: 0xff gives "#0000ff".
    std::snprintf(buf, sizeof buf, "#%06x", unsigned(c));
    return buf;
}

std::string Point(SaPoint p) {
    return std::to_string(p.x) + " " + std::to_string(p.y);
}

}  // namespace

std::string SaRectText(const SaRect& r) {
    return std::to_string(r.left) + " " + std::to_string(r.top) + " " + std::to_string(r.right) + " " +
           std::to_string(r.bottom);
}

RecordingDc::RecordingDc(const SaRect& deviceClip, SaOverlay* overlay)
    : deviceClip_(deviceClip), overlay_(overlay) {}

std::vector<std::string> RecordingDc::TakeCalls() {
    // Just the lines are forgotten; draws_ goes on counting.
    return std::exchange(calls_, {});
}

void RecordingDc::Note(std::string line) {
    Record(std::move(line));
}

// Counts one drawing call and tells whether to write it down, so a drawing method must call it
// exactly once. With recording off the callers skip building the text, which keeps its cost out of
// benchmarks.
bool RecordingDc::Draws() {
    ++draws_;
    return recording_;
}

void RecordingDc::Record(std::string line) {
    // The check is needed for callers that do not ask Draws() first: the state changes,
    // ExcludeClipRect and Note. Those lines do not count as drawing calls.
    if (recording_) calls_.push_back(std::move(line));
}

int RecordingDc::SaveDC() {
    Record("save");
    // The base class does the actual saving and gives the level; this class just adds the line.
    return Dc::SaveDC();
}

void RecordingDc::RestoreDC(int level) {
    Record("restore");
    Dc::RestoreDC(level);
}

int RecordingDc::SetBkMode(int mode) {
    Record("bkmode " + std::to_string(mode));
    return Dc::SetBkMode(mode);
}

int RecordingDc::SetROP2(int rop) {
    Record("rop " + std::to_string(rop));
    return Dc::SetROP2(rop);
}

void RecordingDc::FillSolidRect(const SaRect& r, SaColor color) {
    if (Draws()) Record("fill " + SaRectText(LPtoDP(r)) + " " + Color(color));
}

void RecordingDc::FrameRect(const SaRect& r, SaColor color) {
    if (Draws()) Record("frame " + SaRectText(LPtoDP(r)) + " " + Color(color));
}

void RecordingDc::Rectangle(const SaRect& r, SaColor pen, int32_t penWidth, std::optional<SaColor> fill) {
    // The corners are mapped to device units, while the pen width is written as given.
    if (Draws())
        Record("rect " + SaRectText(LPtoDP(r)) + " pen " + Color(pen) + " " + std::to_string(penWidth) +
               " fill " + (fill ? Color(*fill) : std::string("hollow")));
}

void RecordingDc::DrawEdge(const SaRect& r, SaEdge edge) {
    if (Draws())
        Record(std::string("edge ") + (edge == SaEdge::kSunken ? "sunken " : "raised ") +
               SaRectText(LPtoDP(r)));
}

void RecordingDc::Line(SaPoint from, SaPoint to, SaColor color, int32_t width) {
    if (Draws())
        Record("line " + Point(LPtoDP(from)) + " " + Point(LPtoDP(to)) + " " + Color(color) + " " +
               std::to_string(width));
}

void RecordingDc::SetPixel(SaPoint p, SaColor color) {
    if (Draws()) Record("pixel " + Point(LPtoDP(p)) + " " + Color(color));
}

void RecordingDc::TextOut(SaPoint p, std::u16string_view text) {
    if (Draws()) Record("text " + Point(LPtoDP(p)) + " " + platform::text::utf16_to_utf8(text));
}

void RecordingDc::DrawText(const SaRect& r, std::u16string_view text, uint32_t format) {
    if (Draws())
        Record("drawtext " + SaRectText(LPtoDP(r)) + " " + std::to_string(format) + " " +
               platform::text::utf16_to_utf8(text));
}

SaSize RecordingDc::GetTextExtent(std::u16string_view text) {
    // UTF-16 units are counted, so five letters give 30 x 13 pixels and a surrogate pair counts as
    // two characters.
    return DPtoLP(SaSize{int32_t(text.size()) * 6, 13});
}

int32_t RecordingDc::GetTextAscent() {
    return DPtoLP(SaSize{0, 10}).cy;
}

void RecordingDc::BitBlt(SaPoint to, const SaBitmapView& image, const SaRect& from) {
    (void)image;
    // The source rectangle lies in the image and is not mapped; the target point is.
    if (Draws()) Record("blit " + Point(LPtoDP(to)) + " from " + SaRectText(from));
}

void RecordingDc::StretchBlt(const SaRect& to, const SaBitmapView& image, const SaRect& from) {
    (void)image;
    if (Draws()) Record("stretch " + SaRectText(LPtoDP(to)) + " from " + SaRectText(from));
}

void RecordingDc::DrawFocusRect(const SaRect& r) {
    // The answer is kept instead of returning early, because the overlay must toggle even with
    // recording off.
    const bool record = Draws();
    const SaRect device = LPtoDP(r);
    if (overlay_) overlay_->Toggle(device);
    if (record) Record("focus " + SaRectText(device));
}

void RecordingDc::ExcludeClipRect(const SaRect& r) {
    // The exclusion is written down but not applied: GetClipBox still answers from the whole
    // deviceClip_.
    Record("exclude " + SaRectText(LPtoDP(r)));
}

void RecordingDc::DrawPicture(SaPoint p, uint32_t id) {
    if (Draws()) Record("picture " + Point(LPtoDP(p)) + " " + std::to_string(id));
}
