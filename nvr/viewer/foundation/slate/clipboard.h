// The clipboard as the slate framework sees it: blocks of bytes under
// registered formats, reached through the window services
// (WindowServices::Clipboard). Opening, emptying, setting and closing follow
// the window system's clipboard; the Qt window implements it over
// QClipboard, tests over MemoryClipboard (memory_clipboard.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The slate format: a block of int32 n (little-endian), n bytes of a binary
// object stream (magic 0x102FEEDA, version 0x7FFF: an int16 count, then
// that many objects), then 26 zero bytes.
inline constexpr const char* SA_CLIPBOARD_FORMAT_NAME = "MarlinLib Object";
inline constexpr int32_t SA_CLIPBOARD_MAGIC = 0x102FEEDA;
inline constexpr int16_t SA_CLIPBOARD_VERSION = 0x7FFF;
inline constexpr size_t SA_CLIPBOARD_TAIL = 26;

// Registers a clipboard format by name; the same name always answers the
// same number (0xC000 upwards), from any thread.
uint32_t SaRegisterClipboardFormat(std::string_view name);
// The name a format was registered under; "" when unknown.
std::string SaClipboardFormatName(uint32_t format);

class ClipboardService {
  public:
    virtual ~ClipboardService() = default;
    // False when another owner holds it open.
    [[nodiscard]] virtual bool Open() = 0;
    virtual void Close() = 0;
    // Only while open.
    virtual bool Empty() = 0;
    virtual bool SetData(uint32_t format, std::string bytes) = 0;
    virtual std::optional<std::string> GetData(uint32_t format) = 0;
    // Whether a block of that format is there; needs no opening.
    virtual bool IsFormatAvailable(uint32_t format) = 0;
};
