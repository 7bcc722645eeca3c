// The document reader: XML configuration files and message bodies into an
// NvrDocument. Lenient by design: unknown elements are skipped, numbers are
// clamped, long texts cut, and a parse error keeps what was read before it
// (the error is offered through an optional out value for the log).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "nvr/lib/recording/document/document.h"

struct NvrParser;  // one parse: the expat parser, the handler stack, the work buffers

struct NvrParseError {
    int code = 0;  // expat's error code; 0 when the document was well-formed
    uint64_t line = 0;
    uint64_t column = 0;
    std::string message;
};

// Creates a parser that fills `doc` (which must outlive it). Nothing when
// memory runs out.
[[nodiscard]] NvrParser* nvrxml_parser_create(NvrDocument* doc);
// Feeds UTF-16 text (a surrogate pair may be split between calls). A call
// without text feeds nothing. 0, or -1 once the parser has stopped on an error.
[[nodiscard]] int nvrxml_parse_chunk(NvrParser* parser, const char16_t* text, size_t count);
// Feeds UTF-8 bytes, as request bodies arrive (in as few pieces as the caller
// can: expat scans an unfinished token again with each piece). More than
// 32 MiB in all is refused: the parse ends with error -2.
[[nodiscard]] int nvrxml_parse_utf8(NvrParser* parser, const char* bytes, size_t count);
// Feeds `last` when given, ends the parse and frees the parser. 0.
int nvrxml_parse_finish(NvrParser* parser, const char16_t* last, NvrParseError* error = nullptr);

// Reads a configuration file (at most 32 MiB of text) into a new document, starting from a copy of
// `templ` (its lists are not copied) or from zeros. Nothing when the block
// cannot be allocated or the file cannot be opened.
[[nodiscard]] NvrDocument* nvrxml_load_file(const char* path, const NvrDocument* templ,
                                            NvrParseError* error = nullptr);
// The same for a file's bytes in memory, with the same encoding detection.
[[nodiscard]] NvrDocument* nvrxml_load_memory(const void* bytes, size_t size, const NvrDocument* templ,
                                              NvrParseError* error = nullptr);

// Line reader with encoding detection: FF FE UTF-16LE, FE FF UTF-16BE, EF BB
// BF UTF-8, "<" as UTF-16 without a mark, anything else the ANSI code page
// (UTF-8) from byte 0. A line longer than the buffer comes in pieces that
// never split a character.
struct NvrLineReader {
    int fd = -1;
    const uint8_t* mem = nullptr;
    size_t mem_size = 0;
    int32_t code_page = -1;  // -1 not yet known, kNvrCodePage*
    uint8_t buf[4096];
    size_t pos = 0;
    size_t len = 0;
    bool eof = false;
    bool error = false;
    std::string carry;  // bytes of a character cut at the end of the last piece
};

inline constexpr int32_t kNvrCodePageAnsi = 0;
inline constexpr int32_t kNvrCodePageUtf8 = 65001;
inline constexpr int32_t kNvrCodePageUtf16LE = 1200;
inline constexpr int32_t kNvrCodePageUtf16BE = 1201;

// Reads one line (up to and including its line feed) of at most capacity-1
// UTF-16 units into `line`, zero-terminated; `*count` gets its length. Nothing
// at the end of the input, on a read error, or when the capacity is 3 or less.
const char16_t* nvrxml_read_line(NvrLineReader* reader, char16_t* line, size_t capacity, size_t* count);

// Moves *text past leading white space and lowers *count past trailing white space.
void nvrxml_trim(const char16_t** text, size_t* count);
bool nvrxml_is_space(char16_t c);

// Number parsers over counted UTF-16 text: leading white space and a sign are
// accepted, parsing stops at the first character that is no digit ("1024B" is
// 1024), text without a number gives 0, and results saturate at their width.
double nvrxml_parse_double(const char16_t* text, size_t count);
uint32_t nvrxml_parse_uint(const char16_t* text, size_t count, int base);  // "-1" gives 0xFFFFFFFF
int32_t nvrxml_parse_int(const char16_t* text, size_t count, int base);
uint64_t nvrxml_parse_uint64(const char16_t* text, size_t count, int base);  // base 8, 10 or 16
int64_t nvrxml_parse_int64(const char16_t* text, size_t count, int base);    // base 8, 10 or 16
uint16_t nvrxml_parse_ushort(const char16_t* text, size_t count, int base);  // base 8, 10 or 16
