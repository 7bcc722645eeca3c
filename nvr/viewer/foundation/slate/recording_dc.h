// RecordingDc: a device context for tests and benchmarks that draws nothing
// and writes down every call, one line each, in device units (what lands
// where on the window):
//   fill L T R B #color | frame L T R B #color | rect L T R B pen #color W fill #color|hollow
//   edge sunken|raised L T R B | line X1 Y1 X2 Y2 #color W | pixel X Y #color
//   text X Y <text> | drawtext L T R B <flags> <text> | blit X Y from L T R B
//   stretch L T R B from L T R B | focus L T R B | bkmode N | rop N | save | restore
// With recording off it only counts the drawing calls (a counting dc for
// benchmarks). Bound to an overlay, its focus rectangles toggle there (the
// window's own dc); otherwise they are only written down (a painting dc).
// Text is measured as 6 × 13 pixels per character, 10 of them above the base line (answered in
// logical units).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "nvr/viewer/foundation/slate/dc.h"
#include "nvr/viewer/foundation/slate/overlay.h"

class RecordingDc : public Dc {
  public:
    explicit RecordingDc(const SaRect& deviceClip = SaRect{0, 0, 1000, 1000}, SaOverlay* overlay = nullptr);

    void SetRecording(bool on) { recording_ = on; }
    void SetPixelsPerInch(int x, int y) {
        ppiX_ = x;
        ppiY_ = y;
    }
    void SetDeviceClip(const SaRect& r) { deviceClip_ = r; }
    const std::vector<std::string>& Calls() const { return calls_; }
    // The calls recorded so far, forgetting them.
    std::vector<std::string> TakeCalls();
    // Drawing calls made (recorded or not).
    uint64_t DrawCount() const { return draws_; }
    // Adds a line of the test's own (what a window drew on its own).
    void Note(std::string line);

    int PixelsPerInchX() const override { return ppiX_; }
    int PixelsPerInchY() const override { return ppiY_; }
    SaRect GetClipBox() const override { return DPtoLP(deviceClip_); }
    int SaveDC() override;
    void RestoreDC(int level) override;
    int SetBkMode(int mode) override;
    int SetROP2(int rop) override;

    void FillSolidRect(const SaRect& r, SaColor color) override;
    void FrameRect(const SaRect& r, SaColor color) override;
    void Rectangle(const SaRect& r, SaColor pen, int32_t penWidth, std::optional<SaColor> fill) override;
    void DrawEdge(const SaRect& r, SaEdge edge) override;
    void Line(SaPoint from, SaPoint to, SaColor color, int32_t width) override;
    void SetPixel(SaPoint p, SaColor color) override;
    void TextOut(SaPoint p, std::u16string_view text) override;
    void DrawText(const SaRect& r, std::u16string_view text, uint32_t format) override;
    SaSize GetTextExtent(std::u16string_view text) override;
    // A fixed 10 of the 13 pixels of a line (in logical units).
    int32_t GetTextAscent() override;
    void BitBlt(SaPoint to, const SaBitmapView& image, const SaRect& from) override;
    void StretchBlt(const SaRect& to, const SaBitmapView& image, const SaRect& from) override;
    void DrawFocusRect(const SaRect& r) override;
    void ExcludeClipRect(const SaRect& r) override;
    void DrawPicture(SaPoint p, uint32_t id) override;

  private:
    bool Draws();
    void Record(std::string line);

    SaRect deviceClip_;
    SaOverlay* overlay_;
    bool recording_ = true;
    int ppiX_ = SA_DEFAULT_PIXELS_PER_INCH;
    int ppiY_ = SA_DEFAULT_PIXELS_PER_INCH;
    uint64_t draws_ = 0;
    std::vector<std::string> calls_;
};

// "L T R B" of a rectangle, as the recorded lines write it.
std::string SaRectText(const SaRect& r);
