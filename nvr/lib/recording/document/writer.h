// The document writer: XML text for the parts of a document, handed line by
// line to an output callback (a file, a memory buffer, a FastCGI reply).
// The output is UTF-8 in the grammar the reader reads; lines end in CRLF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "nvr/lib/recording/document/document.h"

// Writes `count` bytes; returns the count written (0 or more), or a negative
// value on failure, which stops the writer and becomes its result.
using NvrOutputFn = int64_t (*)(const void* bytes, size_t count, void* user);

enum NvrWriteFlags : uint32_t {
    NVR_WRITE_PROLOGUE = 0x1,  // prologue and root start tag before the element
    NVR_WRITE_BOM = 0x2,       // the prologue begins with the UTF-8 byte-order mark
    NVR_WRITE_FOOTER = 0x4,    // closing root tag after the element
    NVR_WRITE_HIDE_PASSWORDS = 0x10000,
    NVR_WRITE_CAMSVR_CAMERAS = 0x20000,  // for the engine's document builders; not read here
    NVR_WRITE_PRESETS = 0x40000,         // for the engine's document builders; not read here
    NVR_WRITE_ENCODE_PASSWORDS = 0x80000,
    NVR_WRITE_SCHEDULES = 0x100000,  // for the engine's document builders; not read here
    NVR_WRITE_STATE = 0x200000,
};

// Output callbacks. The file callback's user value points to an open file
// descriptor (int); short writes are continued.
int64_t nvrxml_write_to_file(const void* bytes, size_t count, void* fd);

// A growing memory buffer: capacity in multiples of 512 bytes. The data is
// not zero-terminated. -1 when it cannot grow (the buffer stays as it was).
struct NvrMemoryBuffer {
    char* data = nullptr;
    size_t capacity = 0;
    size_t used = 0;
};
int64_t nvrxml_write_to_memory(const void* bytes, size_t count, void* buffer);
void nvrxml_memory_free(NvrMemoryBuffer* buffer);

// Element writers. Result: the bytes written, or the first negative callback
// result. The prologue's generation comment carries the local time `now`.
[[nodiscard]] int64_t nvrxml_write_header_at(NvrOutputFn cb, uint32_t type, uint32_t action, void* user,
                                             uint32_t flags, time_t now);
[[nodiscard]] int64_t nvrxml_write_header(NvrOutputFn cb, uint32_t type, uint32_t action, void* user,
                                          uint32_t flags);
[[nodiscard]] int64_t nvrxml_write_footer(NvrOutputFn cb, void* user, uint32_t flags);
[[nodiscard]] int64_t nvrxml_write_general(const NvrGeneral* general, NvrOutputFn cb, void* user,
                                           uint32_t flags);
[[nodiscard]] int64_t nvrxml_write_camsvr(const NvrCameraServer* camsvr, NvrOutputFn cb, void* user,
                                          uint32_t flags);
[[nodiscard]] int64_t nvrxml_write_camera(const NvrCamera* camera, NvrOutputFn cb, void* user,
                                          uint32_t flags);
[[nodiscard]] int64_t nvrxml_write_day(const NvrCamera* camera, const NvrDay* day, uint32_t flags,
                                       NvrOutputFn cb, void* user);
[[nodiscard]] int64_t nvrxml_write_sched(const NvrCamera* camera, const NvrSchedule* sched, uint32_t flags,
                                         NvrOutputFn cb, void* user);

// A whole document: prologue with its type and action, GENERAL for the types
// "file" and "general", every camera server, every camera, closing tag.
// TRIGGER and status replies are not written here.
[[nodiscard]] int64_t nvrxml_write_document(const NvrDocument* doc, NvrOutputFn cb, void* user,
                                            uint32_t flags);

// Replaces & " < > with entities, writes TAB, LF and CR as character
// references (so that they survive attribute normalisation), and replaces
// what XML 1.0 forbids (other control characters, U+FFFE, U+FFFF, lone
// surrogates) with U+FFFD, so that the next load does not stop there.
std::u16string nvrxml_escape(std::u16string_view text);

// The 24-character local date text of the generation comment,
// "Sat Aug 09 12:26:55 2008" (the day zero-padded).
std::string nvrxml_date_text(time_t t);

// Writes `bytes` to `path` through a temporary file in the same folder:
// written, flushed to disk, given `mode`, then renamed over the target and
// the folder flushed. On failure the old file stays and the temporary file is
// removed. Result 0, or the errno value of the failed step.
[[nodiscard]] int nvrxml_replace_file(const char* path, std::string_view bytes, unsigned mode = 0600);
