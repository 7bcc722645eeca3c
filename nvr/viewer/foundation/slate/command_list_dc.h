// CommandListDc: a device context that draws nothing and writes down, in a
// compact form, every drawing call with the state it draws under (device
// units, colours, modes, font). It measures text on another dc, so a drawing
// lays out on it as it would there. Two drawings that write down the same
// list draw the same pixels on a like device: a drawing kept as a picture
// (Dc::DrawLayer) can be keyed by its list.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "nvr/viewer/foundation/slate/dc.h"

class CommandListDc final : public Dc {
  public:
    // Starts with `measure`'s mapping, modes, colours and font; `deviceClip` is its clip.
    // `measure` gets its own state back when this dc goes.
    CommandListDc(Dc& measure, const SaRect& deviceClip);
    ~CommandListDc() override;
    CommandListDc(const CommandListDc&) = delete;
    CommandListDc& operator=(const CommandListDc&) = delete;

    const std::string& List() const { return list_; }
    // False once a call was made whose pixels the list cannot name (a picture's bits).
    bool Complete() const { return complete_; }

    int PixelsPerInchX() const override { return measure_.PixelsPerInchX(); }
    int PixelsPerInchY() const override { return measure_.PixelsPerInchY(); }
    SaRect GetClipBox() const override { return DPtoLP(deviceClip_); }

    void FillSolidRect(const SaRect& r, SaColor color) override;
    void FrameRect(const SaRect& r, SaColor color) override;
    void Rectangle(const SaRect& r, SaColor pen, int32_t penWidth, std::optional<SaColor> fill) override;
    void DrawEdge(const SaRect& r, SaEdge edge) override;
    void Line(SaPoint from, SaPoint to, SaColor color, int32_t width) override;
    void SetPixel(SaPoint p, SaColor color) override;
    void TextOut(SaPoint p, std::u16string_view text) override;
    void DrawText(const SaRect& r, std::u16string_view text, uint32_t format) override;
    SaSize GetTextExtent(std::u16string_view text) override;
    int32_t GetTextAscent() override;
    void BitBlt(SaPoint to, const SaBitmapView& image, const SaRect& from) override;
    void StretchBlt(const SaRect& to, const SaBitmapView& image, const SaRect& from) override;
    void DrawFocusRect(const SaRect& r) override;
    void ExcludeClipRect(const SaRect& r) override;
    void RoundRect(const SaRect& r, SaSize corner, SaColor fill) override;
    void DrawPicture(SaPoint p, uint32_t id) override;
    // Written down by its key and area; `paint` is not called.
    void DrawLayer(std::unique_ptr<DcLayer>& layer, std::string_view key, const SaRect& area,
                   const std::function<void(Dc&)>& paint) override;

  private:
    void Put(char op, std::initializer_list<int64_t> values);
    void PutRect(const SaRect& logical);
    void PutBytes(std::string_view bytes);
    // The text colour, background, modes and font.
    void PutTextState();
    // `measure_` takes this dc's mapping and font.
    void SyncMeasure();

    Dc& measure_;
    // The state taken from `measure_`, given back to it.
    State start_;
    bool synced_ = false;
    SaRect deviceClip_;
    std::string list_;
    bool complete_ = true;
};
