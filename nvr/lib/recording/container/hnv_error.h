// Error codes of the video container library and their messages, plus the
// library's allocation helpers. One table defines both names and texts.
#pragma once

#include <cstddef>
#include <cstdint>

// X(name, value, message). 0x20020003 (a data file of a kind the library does
// not handle) deliberately has no entry: it prints as an unknown code.
#define HNV_ERROR_LIST(X)                                                                          \
    X(HNV_OK, 0x00000000u, "Success")                                                              \
    X(HNV_E_ATOM_POINTER, 0x20010001u, "Bad atom pointer")                                         \
    X(HNV_E_ATOM_OFFSET, 0x20010002u, "Bad atom offset")                                           \
    X(HNV_E_ATOM_SIZE, 0x20010003u, "Bad atom size")                                               \
    X(HNV_E_ATOM_WRITE, 0x20010004u, "Bad atom write")                                             \
    X(HNV_E_ATOM_CONTAINER, 0x20010005u, "Leaf atom operation attempted on container atom")        \
    X(HNV_E_ATOM_FLAGS, 0x20010006u, "Conflicting atom flags")                                     \
    X(HNV_E_DAT_POINTER, 0x20020001u, "Bad data file descriptor pointer")                          \
    X(HNV_E_DAT_DESCRIPTOR, 0x20020002u, "Bad data file descriptor")                               \
    X(HNV_E_DAT_PATH, 0x20020004u, "Bad data file path")                                           \
    X(HNV_E_DAT_FILE, 0x20020005u, "Bad data file")                                                \
    X(HNV_E_DAT_FULL, 0x20020006u, "Data file is full")                                            \
    X(HNV_E_TRACK_POINTER, 0x20030001u, "Bad track pointer")                                       \
    X(HNV_E_TRACK_CODEC, 0x20030002u, "Bad track codec")                                           \
    X(HNV_E_TRACK_CAPACITY, 0x20030003u, "Attempt to add samples to track beyond its capacity")    \
    X(HNV_E_TRACK_NO_TEXT, 0x20030004u, "Text track not found")                                    \
    X(HNV_E_TRACK_NO_VIDEO, 0x20030005u, "Video track not found")                                  \
    X(HNV_E_TRACK_ORDER, 0x20030006u, "Attempt to add sample before last sample in track")         \
    X(HNV_E_INDEX_POINTER, 0x20040001u, "Bad index pointer")                                       \
    X(HNV_E_INDEX_PERMISSION, 0x20040002u, "Permission denied on index operation")                 \
    X(HNV_E_INDEX_FORMAT, 0x20040003u, "Not a valid QuickTime index file")                         \
    X(HNV_E_SAMPLE_POINTER, 0x20050001u, "Bad sample pointer")                                     \
    X(HNV_E_SAMPLE_NOT_FOUND, 0x20050002u, "A sample containing the requested data was not found") \
    X(HNV_E_SAMPLE_FORMAT, 0x20050003u, "The sample data does not conform to the specified format")

enum hnv_error_code : uint32_t {
#define HNV_ERROR_ENUM(name, value, text) name = value,
    HNV_ERROR_LIST(HNV_ERROR_ENUM)
#undef HNV_ERROR_ENUM
    // A data file of a kind the library does not handle (no message of its own).
    HNV_E_DAT_KIND = 0x20020003u,
};

// Codes with this bit are the library's own; any other non-zero code is errno.
inline constexpr uint32_t HNV_LIBRARY_CODE_BIT = 0x20000000u;

// Stores code into *err when err is given.
inline void hnv_set_error(uint32_t* err, uint32_t code) {
    if (err) *err = code;
}

// Message text of a code: the table text, "Unknown error: 0x%.8x" for an
// unknown library code, else the system's English message without trailing
// line breaks. The text lives in a buffer of the calling thread and stays
// valid until that thread's next call.
const char16_t* hnv_strerror(uint32_t code);
// The same text in UTF-8 (for logs); a buffer of the calling thread too.
const char* hnv_strerror_utf8(uint32_t code);

// The library's allocation functions. The tag names the calling operation; it
// is accepted for the callers' sake and not used. Memory is zeroed by
// hnv_malloc. A failure leaves errno set (ENOMEM).
[[nodiscard]] void* hnv_malloc(size_t size, const char* tag);
[[nodiscard]] void* hnv_realloc(void* p, size_t size, const char* tag);
void hnv_free(void* p, const char* tag);
[[nodiscard]] char16_t* hnv_wcsdup(const char16_t* s, const char* tag);
