// The two encodings of the byte streams: writers and the text tokenizer.
#include "nvr/viewer/foundation/objectstore/byte_stream.h"

#include <cstdio>
#include <cstring>
#include <limits>

#include "nvr/viewer/foundation/objectstore/vesta_exception.h"

namespace {

// Writes and reads values, strings and blocks in a binary or a text encoding, chosen once per
// stream. Writers funnel through writeBytes and readers through readBytes or readRawCharTo, so
// both sides keep the same running checksum. In text, numbers become words that the tokenizer
// splits at white space and parseHex converts; in binary, wider numbers are built from narrower
// ones, high part first. Reads don't throw at the end of the input: they yield zeros or empty
// values and set a flag, so callers check good() or truncated() afterwards.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The -1 for any other character lets callers use the sign as their end-of-number test.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Hexadecimal as the C library's "%x" takes it: leading white space, an
// optional sign, an optional "0x"; no digits give 0.
uint64_t parseHex(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && isSpace(s[i])) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    // The prefix is skipped only when a hex digit follows it; otherwise the "0" itself is the
    // number and parsing stops at the "x".
    if (i + 2 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X') && hexDigit(s[i + 2]) >= 0)
        i += 2;
    uint64_t v = 0;
    for (; i < s.size() && hexDigit(s[i]) >= 0; ++i) v = v * 16 + uint64_t(hexDigit(s[i]));
    // Unsigned negation wraps, so "-1" gives all bits set and becomes 0xFFFFFFFF once cut to 32
    // bits.
    return negative ? uint64_t(0) - v : v;
}

}  // namespace

// ---- writing ----

void OutputStream::writeComment(std::string_view text) {
    if (!text_) return;
    writeIndent();
    writeText("/");
    writeText(text);
    writeText("/ ");
}

void OutputStream::newLine() {
    // At a line start nothing is written, so callers may ask for a line end both before and after
    // an item without making blank lines.
    if (!text_ || atLineStart_) return;
    writeText("\r\n");
    atLineStart_ = true;
}

void OutputStream::writeBrace(bool open) {
    if (!text_) return;
    newLine();
    // The level drops before the indent is written, so a closing brace stands under its opening
    // one.
    if (!open) outdent();
    writeIndent();
    if (open) {
        writeText("{");
        indent();
    } else {
        writeText("}");
    }
    newLine();
}

void OutputStream::writeIndent() {
    if (text_ && atLineStart_ && indent_ > 0) writeText(std::string(size_t(indent_), '\t'));
    // Only this clears the flag, since writeText leaves it alone. Text put at a line start without
    // this call would lose its indent, and the next newLine would write nothing.
    atLineStart_ = false;
}

size_t OutputStream::writeBytes(const void* data, size_t count) {
    const auto* p = static_cast<const int8_t*>(data);
    // Each byte is sign-extended, so 0xFF counts as -1. Adding as unsigned makes an overflow wrap
    // instead of being undefined.
    for (size_t i = 0; i < count; ++i) sum_ = int32_t(uint32_t(sum_) + uint32_t(int32_t(p[i])));
    if (count) putBytes(data, count);
    return count;
}

void OutputStream::writeHex(uint32_t v, int digits) {
    writeIndent();
    // The widest word is eight digits, a space and the terminating NUL, ten bytes. The count from
    // snprintf leaves out the NUL, so it does not reach the stream.
    char buf[16];
    int n = std::snprintf(buf, sizeof buf, "%0*x ", digits, v);
    writeBytes(buf, size_t(n));
}

void OutputStream::writeLength(uint32_t length) {
    // The reader takes the prefix as a signed byte and -1 announces the long form, so one byte
    // serves up to 127 only. A length of 200 is written as FF 00 00 00 C8.
    if (length <= 127) {
        writeByte(uint8_t(length));
    } else {
        writeByte(0xFF);
        writeInt(int32_t(length));
    }
}

void OutputStream::writeString(std::string_view s) {
    // Without a NUL find answers npos, and substr then keeps the whole text.
    s = s.substr(0, s.find('\0'));
    if (s.size() > uint64_t(std::numeric_limits<int32_t>::max()))
        throw VestaException("String too long to write");
    if (!text_) {
        writeLength(uint32_t(s.size()));
        writeBytes(s.data(), s.size());
        return;
    }
    newLine();
    writeIndent();
    std::string out;
    out.reserve(s.size() + 2);
    out += '"';
    for (char c : s) {
        // A quote or backslash gets a backslash in front, so the tokenizer does not end the string
        // early: a"b is written as "a\"b".
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    out += '"';
    writeText(out);
    newLine();
}

void OutputStream::writeWideString(std::u16string_view s) {
    s = s.substr(0, s.find(u'\0'));
    if (s.size() > uint64_t(std::numeric_limits<int32_t>::max()))
        throw VestaException("String too long to write");
    if (!text_) {
        writeLength(uint32_t(s.size()));
        std::string bytes;
        bytes.reserve(s.size() * 2);
        // Low byte first, unlike the numbers: 'A' becomes 41 00. The length written before counts
        // units, not bytes.
        for (char16_t u : s) {
            bytes += char(u & 0xFF);
            bytes += char(u >> 8);
        }
        writeBytes(bytes.data(), bytes.size());
        return;
    }
    newLine();
    writeIndent();
    // The caret alone opens wide text; there is no opening quote, only the closing one.
    std::string out = "^";
    auto put = [&out](uint8_t b) {
        // A zero byte becomes "_", which keeps NULs out of the text, so 'A' is written "A_". A
        // real 0x5F byte therefore needs the backslash below.
        if (b == 0) {
            out += '_';
            return;
        }
        if (b == '\\' || b == '"' || b == '_') out += '\\';
        out += char(b);
    };
    for (char16_t u : s) {
        put(uint8_t(u & 0xFF));
        put(uint8_t(u >> 8));
    }
    out += '"';
    writeText(out);
    newLine();
}

void OutputStream::writeBlock(const void* data, uint32_t length) {
    const auto* p = static_cast<const uint8_t*>(data);
    if (!text_) {
        writeUInt(length);
        writeBytes(p, length);
        return;
    }
    newLine();
    writeIndent();
    writeText("[");
    // The length and the zero byte go out as words with a space behind each, and the digits follow
    // without any: the bytes 0A FF give "[00000002 00 0AFF]".
    writeUInt(length);
    writeByte(0);
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(size_t(length) * 2 + 1);
    for (uint32_t i = 0; i < length; ++i) {
        hex += kHex[p[i] >> 4];
        hex += kHex[p[i] & 0xF];
    }
    hex += ']';
    writeText(hex);
    newLine();
}

void OutputStream::writeByte(uint8_t v) {
    if (text_) return writeHex(v, 2);
    writeBytes(&v, 1);
}

void OutputStream::writeChar(char v) {
    writeByte(uint8_t(v));
}

void OutputStream::writeShort(int16_t v) {
    if (text_) return writeHex(uint16_t(v), 4);
    writeByte(uint8_t(uint16_t(v) >> 8));
    writeByte(uint8_t(v));
}

void OutputStream::writeUShort(uint16_t v) {
    if (text_) return writeHex(v, 4);
    writeChar(char(v >> 8));
    writeChar(char(v));
}

void OutputStream::writeInt(int32_t v) {
    // Text has to branch off here: passing the halves on would write two four-digit words where
    // readInt expects one of eight.
    if (text_) return writeHex(uint32_t(v), 8);
    writeUShort(uint16_t(uint32_t(v) >> 16));
    writeShort(int16_t(uint16_t(v)));
}

void OutputStream::writeUInt(uint32_t v) {
    if (text_) return writeHex(v, 8);
    writeShort(int16_t(uint16_t(v >> 16)));
    writeShort(int16_t(uint16_t(v)));
}

void OutputStream::writeLongLong(uint32_t low, int32_t high) {
    // No text branch is needed: both encodings carry two 32-bit values, high first, and
    // readLongLong takes them in that order.
    writeInt(high);
    writeUInt(low);
}

// ---- reading ----

size_t InputStream::readBytes(void* data, size_t count) {
    size_t got = count ? getBytes(data, count) : 0;
    if (got < count) {
        // The caller's buffer is defined even after a short read, and the zeros add nothing to the
        // checksum below.
        std::memset(static_cast<uint8_t*>(data) + got, 0, count - got);
        ended_ = true;
    }
    const auto* p = static_cast<const int8_t*>(data);
    for (size_t i = 0; i < count; ++i) sum_ = int32_t(uint32_t(sum_) + uint32_t(int32_t(p[i])));
    return got;
}

// The result tells a real NUL byte from the end of the input, which both leave 0 in c.
bool InputStream::readRawCharTo(char& c) {
    if (getBytes(&c, 1) != 1) {
        c = 0;
        ended_ = true;
        return false;
    }
    sum_ = int32_t(uint32_t(sum_) + uint32_t(int32_t(int8_t(c))));
    return true;
}

char InputStream::readRawChar() {
    char c;
    readRawCharTo(c);
    return c;
}

uint16_t InputStream::readRawShort() {
    // Two separate statements fix the order of the reads; within one expression the operands could
    // be evaluated in either order.
    uint8_t low = uint8_t(readRawChar());
    uint8_t high = uint8_t(readRawChar());
    return uint16_t(low | high << 8);
}

int InputStream::readToken() {
    token_.clear();
    if (!good()) return TOKEN_END;
    char c;
    do {
        if (!readRawCharTo(c)) return TOKEN_END;
    } while (isSpace(c));
    if (!good()) return TOKEN_END;

    switch (c) {
        case '"':
            while (readRawCharTo(c) && c != '"') {
                // The character behind a backslash is taken as it is, so an escaped quote is added
                // to the token instead of ending it.
                if (c == '\\' && !readRawCharTo(c)) break;
                token_ += c;
            }
            return TOKEN_QUOTED;
        case '/':
            while (readRawCharTo(c) && c != '/') token_ += c;
            return TOKEN_COMMENT;
        case '[':
        case ']':
        case '{':
        case '}':
            token_ = c;
            return c == '['   ? TOKEN_OPEN_BRACKET
                   : c == ']' ? TOKEN_CLOSE_BRACKET
                   : c == '{' ? TOKEN_OPEN_BRACE
                              : TOKEN_CLOSE_BRACE;
        case '^': {
            // Units as pairs of encoded bytes, low first; a quote that opens a pair ends the text.
            auto byte = [this](char first, char& out) {
                if (first == '_') {
                    out = 0;
                    return true;
                }
                if (first == '\\') return readRawCharTo(out);
                out = first;
                return true;
            };
            char low, high;
            // Only the first byte of a pair is compared with the quote. A break drops the
            // half-read pair, so the token keeps an even number of bytes.
            while (readRawCharTo(c) && c != '"') {
                if (!byte(c, low) || !readRawCharTo(c) || !byte(c, high)) break;
                token_ += low;
                token_ += high;
            }
            return TOKEN_WIDE;
        }
        default:
            // Writers end every word with white space: a word cut by the end
            // of the input may be a cut number, so that end counts as early.
            token_ = c;
            while (readRawCharTo(c) && !isSpace(c)) token_ += c;
            return TOKEN_WORD;
    }
}

int InputStream::nextToken() {
    // The token text is still that of the last read, so only its kind has to be given again. One
    // token can be held back at a time.
    if (pushedBack_) {
        pushedBack_ = false;
        return lastKind_;
    }
    int kind;
    do {
        kind = readToken();
    } while (kind == TOKEN_COMMENT);
    lastKind_ = kind;
    return kind;
}

uint32_t InputStream::readHexToken() {
    // The kind is not looked at: a token without leading hex digits, or the empty one at the end
    // of the input, reads as 0.
    nextToken();
    return uint32_t(parseHex(token_));
}

bool InputStream::lengthFits(uint64_t bytes) {
    // Called before a buffer is sized, so a damaged length cannot cause a huge allocation.
    if (bytes <= remaining()) return true;
    fail();
    return false;
}

std::string InputStream::readString() {
    if (text_) {
        nextToken();
        return token_.substr(0, token_.find('\0'));
    }
    int8_t prefix = int8_t(readChar());
    // A prefix of 0xFF reads as -1 and means that an int32 length follows. The other negative
    // prefixes are not lengths and fail below.
    int64_t length = prefix == -1 ? readInt() : prefix;
    if (length < 0 || !lengthFits(uint64_t(length))) {
        fail();
        return {};
    }
    std::string s(size_t(length), '\0');
    readBytes(s.data(), s.size());
    return s.substr(0, s.find('\0'));
}

std::u16string InputStream::readWideString() {
    std::u16string s;
    if (text_) {
        nextToken();
        // Takes whole pairs only; an odd last byte would be left out.
        for (size_t i = 0; i + 1 < token_.size(); i += 2) {
            char16_t u = char16_t(uint8_t(token_[i]) | uint8_t(token_[i + 1]) << 8);
            if (u == 0) break;
            s += u;
        }
        return s;
    }
    int8_t prefix = int8_t(readChar());
    int64_t length = prefix == -1 ? readInt() : prefix;
    // Each unit takes two bytes, and the 64-bit product cannot overflow.
    if (length < 0 || !lengthFits(uint64_t(length) * 2)) {
        fail();
        return {};
    }
    s.resize(size_t(length));
    for (auto& u : s) u = readRawShort();
    return s.substr(0, s.find(u'\0'));
}

std::vector<uint8_t> InputStream::readBlock() {
    std::vector<uint8_t> block;
    if (!text_) {
        uint32_t length = readUInt();
        if (!lengthFits(length)) return block;
        block.resize(length);
        readBytes(block.data(), block.size());
        return block;
    }
    nextToken();  // "["
    uint32_t length = readUInt();
    // Reads the "00" word. Its trailing space is consumed with it, so the next raw character is
    // the first hex digit.
    readByte();
    // In text each byte takes two digits, so the remaining input must hold twice the length.
    if (!lengthFits(uint64_t(length) * 2)) return block;
    block.resize(length);
    for (auto& b : block) {
        // Braced initializers are evaluated left to right, so the high digit is read first: "0A"
        // gives 10.
        char pair[2] = {readRawChar(), readRawChar()};
        b = uint8_t(parseHex(std::string_view(pair, 2)));
    }
    nextToken();  // "]"
    return block;
}

char InputStream::readChar() {
    if (text_) return char(uint8_t(readHexToken()));
    char c;
    // At the end of the input readBytes sets c to 0, so the result is defined.
    readBytes(&c, 1);
    return c;
}

uint8_t InputStream::readByte() {
    return uint8_t(readChar());
}

uint16_t InputStream::readUShort() {
    if (text_) return uint16_t(readHexToken());
    uint8_t b[2];
    readBytes(b, 2);
    // High byte first: 12 34 gives 0x1234.
    return uint16_t(b[0] << 8 | b[1]);
}

int16_t InputStream::readShort() {
    return int16_t(readUShort());
}

int32_t InputStream::readInt() {
    if (text_) return int32_t(readHexToken());
    uint16_t high = readUShort();
    // Going through uint16_t drops the sign, so a low half of 0xFFFF does not spill ones into the
    // high half.
    uint16_t low = uint16_t(readShort());
    return int32_t(uint32_t(high) << 16 | low);
}

uint32_t InputStream::readUInt() {
    if (text_) return readHexToken();
    uint16_t high = uint16_t(readShort());
    uint16_t low = uint16_t(readShort());
    return uint32_t(high) << 16 | low;
}

int64_t InputStream::readLongLong() {
    // The high word comes first, in two statements that fix the order: high 1 and low 2 give
    // 0x100000002.
    int32_t high = readInt();
    uint32_t low = readUInt();
    return int64_t(uint64_t(uint32_t(high)) << 32 | low);
}
