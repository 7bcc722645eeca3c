// The byte streams under the object streams. One stream format, two
// encodings fixed when a stream is made:
// - binary: numbers big-endian, strings and wide strings behind a length
//   prefix (one byte up to 127, else 0xFF and an int32), wide text as 16-bit
//   units low byte first, blocks behind a uint32 length;
// - text: lowercase hexadecimal numbers of fixed width with a space behind
//   each, strings and wide strings quoted on lines of their own, blocks as
//   "[%08x 00 <HEX>]", comments "/text/ " and braces, lines ending in CR LF
//   and indented by one tab per level.
// Both encodings are byte-exact: model caches cross to the master server and
// to other viewers. The concrete streams (file_stream.h, memory_stream.h)
// only move bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Token kinds of the text reader.
inline constexpr int TOKEN_END = 0;
inline constexpr int TOKEN_COMMENT = 1;
inline constexpr int TOKEN_QUOTED = 2;
inline constexpr int TOKEN_WIDE = 3;
inline constexpr int TOKEN_OPEN_BRACKET = 4;
inline constexpr int TOKEN_CLOSE_BRACKET = 5;
inline constexpr int TOKEN_OPEN_BRACE = 6;
inline constexpr int TOKEN_CLOSE_BRACE = 7;
inline constexpr int TOKEN_WORD = 8;

class OutputStream {
  public:
    explicit OutputStream(bool text) : text_(text) {}
    virtual ~OutputStream() = default;
    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;

    // The sum of every byte written, each taken as a signed byte.
    int32_t checksum() const { return sum_; }
    // Usable: open, no write failed and the writer did not give up.
    bool good() const { return !failed_ && streamGood(); }
    bool isText() const { return text_; }
    // Marks the output as unfinished: a writer that stopped half-way (an
    // exception) calls it, and a file stream then keeps the old file.
    void fail() { failed_ = true; }

    int32_t indentLevel() const { return indent_; }
    void indent() { ++indent_; }
    void outdent() { --indent_; }

    // Text encoding only: "/text/ " (text must not hold "/"), a line end, a
    // brace on a line of its own (changing the indent level), the indent of
    // a new line.
    void writeComment(std::string_view text);
    void newLine();
    void writeBrace(bool open);
    void writeIndent();

    // Raw bytes, summed into the checksum; answers `count`.
    size_t writeBytes(const void* data, size_t count);

    // Strings end at their first NUL in both encodings (they are C strings
    // in every file); an empty string is written like an absent one.
    void writeString(std::string_view s);
    void writeWideString(std::u16string_view s);
    void writeBlock(const void* data, uint32_t length);

    void writeByte(uint8_t v);
    void writeChar(char v);
    void writeShort(int16_t v);
    void writeUShort(uint16_t v);
    void writeInt(int32_t v);
    void writeUInt(uint32_t v);
    void writeLongLong(uint32_t low, int32_t high);

  protected:
    // Moves the bytes on; a failure shows in streamGood().
    virtual void putBytes(const void* data, size_t count) = 0;
    virtual bool streamGood() const = 0;

  private:
    void writeText(std::string_view s) { writeBytes(s.data(), s.size()); }
    void writeHex(uint32_t v, int digits);
    void writeLength(uint32_t length);

    const bool text_;
    int32_t sum_ = 0;
    int32_t indent_ = 0;
    bool atLineStart_ = false;
    bool failed_ = false;
};

class InputStream {
  public:
    explicit InputStream(bool text) : text_(text) {}
    virtual ~InputStream() = default;
    InputStream(const InputStream&) = delete;
    InputStream& operator=(const InputStream&) = delete;

    int32_t checksum() const { return sum_; }
    bool isText() const { return text_; }
    // Usable: open, no read has met the end of the input or an error, and no
    // length read from the input was beyond what is left of it.
    bool good() const { return !failed_ && !ended_ && streamGood(); }
    // True once a read needed bytes the input did not have (a word of the
    // text encoding needs the white space behind it), or a length in the
    // input was beyond its end: what was read since is not the data.
    bool truncated() const { return ended_ || failed_; }
    // Bytes left to read (an upper bound for any length the input announces).
    virtual uint64_t remaining() const = 0;

    // Raw bytes, summed into the checksum; a short read fills the rest with
    // zeros and ends the stream. Answers the count read.
    size_t readBytes(void* data, size_t count);
    char readRawChar();
    // Two raw bytes, the first the low byte.
    uint16_t readRawShort();

    // The text reader. nextToken skips comments and gives back a token that
    // was pushed back; tokenText holds the last token's bytes (a wide
    // token's units low byte first).
    int readToken();
    int nextToken();
    void pushBackToken() { pushedBack_ = true; }
    const std::string& tokenText() const { return token_; }

    // Binary: the length-prefixed forms; text: the next token's text. A
    // length beyond the rest of the input reads as empty and makes the
    // stream not good, without allocating.
    std::string readString();
    std::u16string readWideString();
    // An empty block reads as no bytes.
    std::vector<uint8_t> readBlock();

    char readChar();
    uint8_t readByte();
    int16_t readShort();
    uint16_t readUShort();
    int32_t readInt();
    uint32_t readUInt();
    int64_t readLongLong();

    // Marks the input as damaged (good() and truncated() answer so from now on).
    void fail() { failed_ = true; }

  protected:
    // Reads up to `count` bytes; fewer only at the end of the input or on an error.
    virtual size_t getBytes(void* data, size_t count) = 0;
    virtual bool streamGood() const = 0;

  private:
    bool readRawCharTo(char& c);
    uint32_t readHexToken();
    bool lengthFits(uint64_t bytes);

    const bool text_;
    int32_t sum_ = 0;
    std::string token_;
    int lastKind_ = TOKEN_WORD;
    bool pushedBack_ = false;
    bool ended_ = false;  // a read met the end of the input
    bool failed_ = false;
};
