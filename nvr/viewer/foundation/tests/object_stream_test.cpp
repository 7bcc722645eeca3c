// The byte streams' two encodings and the stream header, against bytes taken
// from the format's description.
#include "nvr/viewer/foundation/objectstore/object_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "nvr/viewer/foundation/objectstore/class_factory.h"
#include "nvr/viewer/foundation/objectstore/memory_stream.h"
#include "nvr/viewer/foundation/tests/stream_test_util.h"

namespace {

// A persistent class with no fields.
class Tiny : public Pobject {
  public:
    static constexpr uint16_t kClassId = 0x0a03;
    Tiny() = default;
    explicit Tiny(ObjInputStream&) {}
    uint16_t classId() const override { return kClassId; }
};

// One value with its bytes in both encodings. `write` and `check` run for each encoding, so
// `check` must allow for tokens that exist only in text.
struct EncodingCase {
    const char* name;
    std::function<void(OutputStream&)> write;
    std::string binary;
    std::string text;
    std::function<void(InputStream&)> check;  // reads the value back
};

// The lengths on both sides of the limit for the one-byte prefix. They must stay above the table,
// which copies them while it is initialised; objects of one file are initialised in order.
const std::string k127(127, 'a'), k128(128, 'b');

// Numbers go high byte first, but units of wide strings go low byte first: "A" is 4100. In text
// each unit is its low and high byte as characters, with "_" for a zero byte. A real byte 5F
// therefore needs a backslash, so the unit 005F becomes \__, and quotes and backslashes are
// escaped too. The length prefix of a wide string counts units: the emoji's two surrogates make 6
// out of five characters.
const EncodingCase kEncodings[] = {
    {"string of 127 bytes: one-byte prefix", [](OutputStream& s) { s.writeString(k127); }, "\x7f" + k127,
     "\r\n\"" + k127 + "\"\r\n", [](InputStream& s) { EXPECT_EQ(s.readString(), k127); }},
    {"string of 128 bytes: FF and an int32", [](OutputStream& s) { s.writeString(k128); },
     FromHex("ff 00 00 00 80") + k128, "\r\n\"" + k128 + "\"\r\n",
     [](InputStream& s) { EXPECT_EQ(s.readString(), k128); }},
    {"empty string", [](OutputStream& s) { s.writeString(""); }, FromHex("00"), "\r\n\"\"\r\n",
     [](InputStream& s) { EXPECT_EQ(s.readString(), ""); }},
    {"quote and backslash", [](OutputStream& s) { s.writeString("a\"b\\c"); },
     "\x05"
     "a\"b\\c",
     "\r\n\"a\\\"b\\\\c\"\r\n", [](InputStream& s) { EXPECT_EQ(s.readString(), "a\"b\\c"); }},
    {"wide AB", [](OutputStream& s) { s.writeWideString(u"AB"); }, FromHex("02 4100 4200"), "\r\n^A_B_\"\r\n",
     [](InputStream& s) { EXPECT_EQ(s.readWideString(), u"AB"); }},
    {"wide unit 005F", [](OutputStream& s) { s.writeWideString(u"_"); }, FromHex("01 5f00"),
     "\r\n^\\__\"\r\n", [](InputStream& s) { EXPECT_EQ(s.readWideString(), u"_"); }},
    {"wide non-ASCII, backslash, quote, surrogates",
     [](OutputStream& s) { s.writeWideString(u"\u00e9\u6771\\\"\U0001F600"); },
     FromHex("06 e900 7167 5c00 2200 3dd8 00de"), "\r\n^\xe9_qg\\\\_\\\"_=\xd8_\xde\"\r\n",
     [](InputStream& s) { EXPECT_EQ(s.readWideString(), u"\u00e9\u6771\\\"\U0001F600"); }},
    {"block 1F A0", [](OutputStream& s) { s.writeBlock("\x1f\xa0", 2); }, FromHex("00000002 1fa0"),
     "\r\n[00000002 00 1FA0]\r\n",
     [](InputStream& s) {
         EXPECT_EQ(s.readBlock(), (std::vector<uint8_t>{0x1F, 0xA0}));
     }},
    {"empty block: no buffer", [](OutputStream& s) { s.writeBlock(nullptr, 0); }, FromHex("00000000"),
     "\r\n[00000000 00 ]\r\n", [](InputStream& s) { EXPECT_TRUE(s.readBlock().empty()); }},
    {"int -2", [](OutputStream& s) { s.writeInt(-2); }, FromHex("fffffffe"), "fffffffe ",
     [](InputStream& s) { EXPECT_EQ(s.readInt(), -2); }},
    {"numbers of every width",
     [](OutputStream& s) {
         s.writeByte(0x7f);
         s.writeChar(-1);
         s.writeShort(-2);
         s.writeUShort(0xbeef);
         s.writeUInt(0xdeadbeef);
         // The low word is the first argument, yet the high word is written first, giving 01234567
         // 89abcdef.
         s.writeLongLong(0x89abcdef, 0x01234567);
     },
     FromHex("7f ff fffe beef deadbeef 01234567 89abcdef"), "7f ff fffe beef deadbeef 01234567 89abcdef ",
     [](InputStream& s) {
         EXPECT_EQ(s.readByte(), 0x7f);
         EXPECT_EQ(s.readChar(), -1);
         EXPECT_EQ(s.readShort(), -2);
         EXPECT_EQ(s.readUShort(), 0xbeef);
         EXPECT_EQ(s.readUInt(), 0xdeadbeefu);
         EXPECT_EQ(s.readLongLong(), 0x0123456789abcdefLL);
     }},
    {"text structure: comment, braces, indent",
     [](OutputStream& s) {
         // Comments and braces exist in text only. Binary keeps just the two numbers, six bytes,
         // while in text each open brace indents what follows by one tab.
         s.writeComment("c");
         s.writeBrace(true);
         s.writeInt(1);
         s.writeBrace(true);
         s.writeShort(2);
         s.writeBrace(false);
         s.writeBrace(false);
     },
     FromHex("00000001 0002"), "/c/ \r\n{\r\n\t00000001 \r\n\t{\r\n\t\t0002 \r\n\t}\r\n}\r\n",
     [](InputStream& s) {
         // In binary there are no brace tokens to read, so nextToken is called for text alone;
         // calling it on binary would disturb the numbers that follow.
         const bool text = s.isText();
         EXPECT_EQ(text ? s.nextToken() : TOKEN_OPEN_BRACE, TOKEN_OPEN_BRACE);
         EXPECT_EQ(s.readInt(), 1);
         EXPECT_EQ(text ? s.nextToken() : TOKEN_OPEN_BRACE, TOKEN_OPEN_BRACE);
         EXPECT_EQ(s.readShort(), 2);
         EXPECT_EQ(text ? s.nextToken() : TOKEN_CLOSE_BRACE, TOKEN_CLOSE_BRACE);
     }},
};

TEST(ByteStream, EncodesAsDescribedAndReadsBack) {
    for (const auto& c : kEncodings) {
        for (bool text : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (text ? " (text)" : " (binary)"));
            MemoryOutputStream out(text);
            c.write(out);
            const std::string& expected = text ? c.text : c.binary;
            EXPECT_EQ(out.data(), expected);
            // Reads the expected bytes and not the ones just written, so a mistake made alike in
            // writer and reader cannot cancel out.
            MemoryInputStream in(expected, text);
            c.check(in);
            EXPECT_TRUE(in.good());
            // Reading up to the exact end is not truncation; the flag is for input that lacks
            // something it announced.
            EXPECT_FALSE(in.truncated());
        }
    }
}

TEST(ByteStream, ChecksumIsTheSumOfSignedBytes) {
    for (bool text : {false, true}) {
        MemoryOutputStream out(text);
        // Bytes on both sides of the sign change: 80, 7f and ff add -128, 127 and -1. In binary
        // the length 03 brings the string to 1, and fffffffe adds -5, so the sum is -4.
        out.writeString("\x80\x7f\xff");
        out.writeInt(-2);
        int32_t sum = 0;
        for (char c : out.data()) sum += int8_t(c);
        EXPECT_EQ(out.checksum(), sum);
        MemoryInputStream in(out.data(), text);
        in.readString();
        in.readInt();
        // The reader must reach the same sum, so in text it also has to count the line ends around
        // the string and the space after the number.
        EXPECT_EQ(in.checksum(), sum);
    }
}

TEST(ByteStream, TextReadersSkipCommentsAndParseLikeHexScanf) {
    MemoryInputStream in(
        "/a/ 7f /b/ \"x\" /c/ ^A_\" /d/ [/e/ 00000001 /f/ 00 41/g/ ] /h/ -2 0x1F zz 00000000000000007 ",
        true);
    EXPECT_EQ(in.readByte(), 0x7f);
    EXPECT_EQ(in.readString(), "x");
    EXPECT_EQ(in.readWideString(), u"A");
    EXPECT_EQ(in.readBlock(), std::vector<uint8_t>{0x41});
    // A sign and a 0x prefix are accepted, though the writer produces neither.
    EXPECT_EQ(in.readInt(), -2);
    EXPECT_EQ(in.readInt(), 0x1f);
    // The word "zz" is consumed and gives 0 without making the stream not good, so the next read
    // starts at the following word.
    EXPECT_EQ(in.readInt(), 0);  // not a number
    EXPECT_EQ(in.readInt(), 7);  // a word longer than any field
    EXPECT_TRUE(in.good());
    // Reading the last value leaves the stream good; only asking for something beyond it gives
    // TOKEN_END and ends that.
    EXPECT_EQ(in.nextToken(), TOKEN_END);
    EXPECT_FALSE(in.good());
}

TEST(ByteStream, TokensLongerThanTheOldBufferReadWhole) {
    std::string big(20000, 'q');
    // A quote in the middle is escaped in text, so an escape is met deep inside a long token too.
    big[7000] = '"';
    MemoryOutputStream out(true);
    out.writeString(big);
    out.writeWideString(std::u16string(9000, u'\u6771'));
    MemoryInputStream in(out.data(), true);
    EXPECT_EQ(in.readString(), big);
    EXPECT_EQ(in.readWideString(), std::u16string(9000, u'\u6771'));
    // 12001 digits with the 5 at the very end: a word cut at some fixed length would give 0.
    MemoryInputStream word(std::string(12000, '0') + "5 ", true);
    EXPECT_EQ(word.readInt(), 5);
}

// Lengths read from the input are checked against what is left of it
// before anything is allocated.
TEST(ByteStream, LengthsBeyondTheInputMakeItNotGood) {
    struct Case {
        const char* name;
        std::string bytes;
        bool text;
        std::function<bool(InputStream&)> readsEmpty;
    };
    // FF announces a 32-bit length, and 80000000 is negative there. A first byte of 80 is negative
    // as well but is not the FF marker, so it is no length at all. 40000000 wide units are 2 GiB
    // of bytes, which no longer fits a signed 32-bit number, so doubling the count before checking
    // it could overflow. A block's length is unsigned, so ffffffff is very large and not -1.
    const Case cases[] = {
        {"string of 2 GiB", FromHex("ff 7fffffff 616263"), false,
         [](InputStream& s) { return s.readString().empty(); }},
        {"string of negative length", FromHex("ff 80000000 61"), false,
         [](InputStream& s) { return s.readString().empty(); }},
        {"short prefix with the sign bit", FromHex("80 61"), false,
         [](InputStream& s) { return s.readString().empty(); }},
        {"wide string of 1 Gi units", FromHex("ff 40000000 4100"), false,
         [](InputStream& s) { return s.readWideString().empty(); }},
        {"block of 4 GiB", FromHex("ffffffff 00"), false,
         [](InputStream& s) { return s.readBlock().empty(); }},
        {"block one byte short", FromHex("00000003 4142"), false,
         [](InputStream& s) { return s.readBlock().empty(); }},
        {"text block of 2 GiB", "[7fffffff 00 4142]", true,
         [](InputStream& s) { return s.readBlock().empty(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryInputStream in(c.bytes, c.text);
        EXPECT_TRUE(c.readsEmpty(in));
        EXPECT_FALSE(in.good());
        // Distinguishes input that ends too early from the other reasons for a stream not being
        // good.
        EXPECT_TRUE(in.truncated());
    }
}

TEST(ObjectStream, HeaderAloneOnTheFirstLineAndMagicChecked) {
    static const PersistentClass tiny[] = {{Tiny::kClassId, "Tiny", &ReadNew<Tiny>}};
    ASSERT_TRUE(RegisterPersistentClasses(tiny));
    for (bool text : {false, true}) {
        SCOPED_TRACE(text ? "text" : "binary");
        auto bytes = std::make_unique<MemoryOutputStream>(text);
        auto* raw = bytes.get();
        Tiny root;
        // The magic has its top bit set and does not fit a positive int32_t, hence the cast here
        // and the unsigned comparison further down.
        ObjOutputStream out(std::move(bytes), int32_t(0xca95a523), 4);
        ASSERT_TRUE(out.good());
        out.writeObject(&root);
        if (text) {
            // The header does not end its own line. The line break comes with the object's opening
            // comment; plain values written after a header follow it on the same line.
            EXPECT_EQ(raw->data(),
                      "ca95a523 0004 00000000 \r\n/{ class Tiny/ \r\n\t01 0a03 \r\n/} class Tiny/ \r\n");
        } else {
            EXPECT_EQ(raw->data(), FromHex("ca95a523 0004 00000000 01 0a03"));
        }
        ObjInputStream good(MemoryReader(raw->data(), text), int32_t(0xca95a523));
        EXPECT_TRUE(good.good());
        EXPECT_EQ(good.version(), 4);
        std::unique_ptr<Pobject> read(good.readObject());
        ASSERT_NE(dynamic_cast<Tiny*>(read.get()), nullptr);

        // A different magic makes the stream not good, but the header is still read to its end, so
        // a caller can report what it found.
        ObjInputStream other(MemoryReader(raw->data(), text), 0x12345678);
        EXPECT_FALSE(other.good());
        EXPECT_EQ(other.version(), 4);  // read all the same
        EXPECT_EQ(uint32_t(other.magic()), 0xca95a523u);
    }
}

TEST(ObjectStream, ManagerDescriptors) {
    struct Case {
        const char* descriptor;
        bool good;
        bool uoid;
    };
    // The second row names a manager with ids and carries nine more bytes, among them the next id,
    // 7. In the third row the same low bytes do not count because of the top byte, so an index
    // manager is made and no further bytes are expected.
    const Case cases[] = {
        {"00000000", true, false},
        {"00000101 00000000 00000007 00", true, true},
        {"01000101", true, false},   // a top byte set counts as 0
        {"00000200", false, false},  // no such manager kind
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.descriptor);
        ObjInputStream in(MemoryReader(FromHex(std::string("0000abcd 0001 ") + c.descriptor), false), 0xabcd);
        EXPECT_EQ(in.good(), c.good);
        if (!c.good) {
            // A stream whose header was refused throws on reading an object and does not return
            // null.
            EXPECT_THROW(in.readObject(), VestaException);
            continue;
        }
        // The manager leaves the stream here and belongs to the test from now on.
        auto manager = in.releaseRefMgr();
        ASSERT_TRUE(manager);
        EXPECT_EQ(manager->isUoidBased(), c.uoid);
        if (c.uoid) {
            // The cast is right only for a manager with ids, which is why it stays behind this
            // condition.
            EXPECT_EQ(static_cast<UoidRefMgr*>(manager.get())->nextUoid(), 7);
        }
    }
}

TEST(ObjectStream, TypedOperatorsRoundTrip) {
    for (bool text : {false, true}) {
        SCOPED_TRACE(text ? "text" : "binary");
        auto bytes = std::make_unique<MemoryOutputStream>(text);
        auto* raw = bytes.get();
        ObjOutputStream out(std::move(bytes), 1, 1);
        {
            // The type of each operand chooses its width, so the suffixes and casts matter: -4
            // takes four bytes, -6LL and long(7) eight each. Floating point values go out as their
            // IEEE bits, 1.0f as 3f800000 and 1.5 as 3ff80000 00000000.
            out << true << static_cast<unsigned char>(0xfe) << short(-3)
                << static_cast<unsigned short>(0xfffe) << -4 << 0xfffffffbu << 1.0f << -6LL << long(7) << 1.5;
        }
        // Skips the header: 23 characters in text, 10 bytes in binary.
        const std::string body = raw->data().substr(text ? 23 : 10);
        if (text) {
            EXPECT_EQ(
                body,
                "01 fe fffd fffe fffffffc fffffffb 3f800000 ffffffff fffffffa 00000000 00000007 3ff80000 "
                "00000000 ");
        } else {
            EXPECT_EQ(
                body,
                FromHex("01 fe fffd fffe fffffffc fffffffb 3f800000 ffffffff fffffffa 00000000 00000007 "
                        "3ff80000 00000000"));
        }
        ObjInputStream in(MemoryReader(raw->data(), text), 1);
        // The starting values all differ from the expected ones, so an operator that stored
        // nothing would be noticed.
        bool b = false;
        unsigned char uc = 0;
        short s = 0;
        unsigned short us = 0;
        int i = 0;
        unsigned u = 0;
        float f = 0;
        long long ll = 0;
        long l = 0;
        double d = 0;
        in >> b >> uc >> s >> us >> i >> u >> f >> ll >> l >> d;
        EXPECT_TRUE(b);
        EXPECT_EQ(uc, 0xfe);
        EXPECT_EQ(s, -3);
        EXPECT_EQ(us, 0xfffe);
        EXPECT_EQ(i, -4);
        EXPECT_EQ(u, 0xfffffffbu);
        EXPECT_EQ(f, 1.0f);
        EXPECT_EQ(ll, -6);
        EXPECT_EQ(l, 7);
        EXPECT_EQ(d, 1.5);
        EXPECT_TRUE(in.good());
    }
}

TEST(ObjectStream, ReadStringIntoAlwaysEndsInNul) {
    struct Case {
        int size;
        const char* expected;
    };
    // The size includes the terminating NUL: 8 has room for all six characters, 4 keeps three of
    // them, and 1 leaves just the NUL.
    for (const Case& c : {Case{8, "abcdef"}, Case{4, "abc"}, Case{1, ""}}) {
        ObjInputStream in(MemoryReader(IndexHeader(1, 1, false) + FromHex("06 616263646566"), false), 1);
        char buffer[8];
        // Filled with a visible character, so that a zero byte left in the buffer by chance cannot
        // pass for the terminator.
        std::memset(buffer, 'x', sizeof buffer);
        in.readStringInto(buffer, c.size);
        EXPECT_STREQ(buffer, c.expected);
    }
}

}  // namespace
