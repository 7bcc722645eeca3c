// The main frame's texts, without a toolkit: the clock, the frame rate, the sizes, the hold pane
// and the title, from the tool's string table.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// String 61234 and " %02d:%02d:%02d" of the elapsed milliseconds.
std::u16string MS_ElapsedTimeText(int64_t elapsed_ms);
// String 61259, then for values from 0 string 61301 with value / 10 and value % 10 (99.9 from 1000).
std::u16string MS_FrameRateText(int32_t tenths);
// String 61273 (video mode) or 61260, then 61302 with the size when both values are non-zero.
std::u16string MS_ReceivingSizeText(bool video_mode, int32_t width, int32_t height);
// String 61261, then 61302 with the display size when it is known.
std::u16string MS_DisplaySizeText(bool known, int32_t width, int32_t height);
// 61232 for bit 0, else 61233 for bit 1, else empty.
std::u16string MS_HoldText(uint32_t flags);
// String 61212 + " - " + the host while connected with a host, else + " - " + string 61213.
std::u16string MS_FrameTitle(bool connected, const std::u16string* host);
// The message pane's idle text (string 57345).
std::u16string MS_IdleText();
