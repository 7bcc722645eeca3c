// Control base types, sample codec tables and the file writer base.
#include <gtest/gtest.h>

#include <string>

#include "nvr/soundport/http/base_types.h"
#include "nvr/soundport/media_file_writer.h"
#include "nvr/soundport/sample_codec.h"

namespace soundport {
namespace {

TEST(BaseTypes, BigEndianFieldsAtAnyOffset) {
    uint8_t buf[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    // Offset 3 is odd, so the helpers may not rely on aligned access; the high byte goes to the
    // lower index.
    PutU16(buf, 3, 0x1234);
    EXPECT_EQ(buf[3], 0x12);
    EXPECT_EQ(buf[4], 0x34);
    const uint8_t rate[] = {0x00, 0x00, 0x1F, 0x40};
    uint32_t out = 0;
    EXPECT_EQ(GetU32(rate, 0, &out), 8000u);
    EXPECT_EQ(out, 8000u);
    // The four bytes land at 1..4 and overwrite the 0x12 and 0x34 left there, so the 16-bit read
    // at offset 2 sees the middle pair, B2 C3.
    PutU32(buf, 1, 0xA1B2C3D4);
    EXPECT_EQ(GetU16(buf, 2), 0xB2C3);
    PutU8(buf, 7, 0xEE);
    EXPECT_EQ(GetU8(buf, 7), 0xEE);
}

TEST(BaseTypes, SampleFormatDefaultsAndValueOrder) {
    const SampleFormat def;
    EXPECT_EQ(def.format_tag, 1);
    EXPECT_EQ(def.bytes_per_sample, 2);
    EXPECT_EQ(def.SampleRate(), 8000);
    EXPECT_EQ(def.Channels(), 1);
    // Four different values, so two swapped constructor arguments cannot pass unnoticed.
    const SampleFormat f(7, 16000, 1, 2);  // tag, rate, bytes, channels
    EXPECT_EQ(f.format_tag, 7);
    EXPECT_EQ(f.sample_rate, 16000);
    EXPECT_EQ(f.bytes_per_sample, 1);
    EXPECT_EQ(f.channels, 2);
}

TEST(BaseTypes, SampleBlockFreeTwice) {
    SampleBlock block(SampleFormat(), std::vector<int16_t>(80, 5), true);
    EXPECT_EQ(block.Count(), 80);
    EXPECT_TRUE(block.IsGenerated());
    block.Free();
    EXPECT_EQ(block.Samples(), nullptr);
    // A second Free must find the block already empty and leave it so: null samples and a count of
    // 0.
    block.Free();
    EXPECT_EQ(block.Samples(), nullptr);
    EXPECT_EQ(block.Count(), 0);
}

TEST(BaseTypes, SerialsGrowAndLockIsReentrant) {
    LockableObject a, b;
    EXPECT_GT(b.Serial(), a.Serial());
    EXPECT_TRUE(a.Alive());
    // Two nested locks on one thread, each paired with its own Unlock; a plain mutex could hang at
    // the second.
    a.Lock();
    a.Lock();
    a.Unlock();
    a.Unlock();
}

TEST(SampleCodec, LinearTableEdges) {
    struct Case {
        int16_t sample;
        uint8_t byte;
    };
    // Encoding divides by 256 and rounds toward zero: -255 gives 0, where an arithmetic shift
    // would give -1 (0xFF). Only at -256 does the byte become 0xFF.
    for (const Case& c : {Case{-32768, 0x80}, Case{32767, 0x7F}, Case{255, 0x00}, Case{-255, 0x00},
                          Case{-256, 0xFF}, Case{256, 0x01}}) {
        uint8_t out = 0;
        int len = 0;
        kLinear8Codec.encode(&c.sample, 1, &out, &len);
        EXPECT_EQ(out, c.byte) << c.sample;
        EXPECT_EQ(len, 1);
    }
    struct Back {
        uint8_t byte;
        int16_t sample;
    };
    // Decoding multiplies the signed byte by 256, so the low part is lost: 32767 encodes to 0x7F
    // and comes back as 127 * 256 = 32512.
    for (const Back& c : {Back{0x80, -32768}, Back{0x7F, 32512}, Back{0xFF, -256}, Back{0x00, 0}}) {
        // Starts at 1 so that the expected 0 for byte 0x00 proves that decode wrote it.
        int16_t out = 1;
        kLinear8Codec.decode(&c.byte, 1, &out, nullptr);
        EXPECT_EQ(out, c.sample) << int(c.byte);
    }
}

TEST(SampleCodec, TablesByIdAndSizes) {
    EXPECT_EQ(CodecForId(1), &kLinear8Codec);
    EXPECT_EQ(CodecForId(2), &kMuLawCodec);
    EXPECT_EQ(CodecForId(3), &kALawCodec);
    EXPECT_EQ(CodecForId(0), nullptr);
    EXPECT_EQ(CodecForId(4), nullptr);
    EXPECT_EQ(kMuLawCodec.encoded_size(80), 80);
    EXPECT_EQ(kALawCodec.decoded_size(80), 80);
    // Silence is not a zero byte in either companded code, so a buffer cleared to 0 would not be
    // silent.
    const int16_t zero = 0;
    uint8_t code = 0;
    kMuLawCodec.encode(&zero, 1, &code, nullptr);
    EXPECT_EQ(code, 0xFF);
    kALawCodec.encode(&zero, 1, &code, nullptr);
    EXPECT_EQ(code, 0xD5);
}

TEST(SampleCodec, FileSoundFormat) {
    const SoundFileFormat f;
    EXPECT_EQ(f.format_tag, 7);
    EXPECT_EQ(f.channels, 1);
    EXPECT_EQ(f.samples_per_sec, 8000u);
    // Must agree with the neighbouring fields: 8000 samples a second times a block of 1 byte.
    EXPECT_EQ(f.avg_bytes_per_sec, 8000u);
    EXPECT_EQ(f.block_align, 1);
    EXPECT_EQ(f.bits_per_sample, 8);
    EXPECT_EQ(f.extra_size, 0);
}

// The least a concrete writer needs. Open reports success without opening anything, and the write
// methods fail for as long as the base class says the writer is not open.
class NullWriter final : public MediaFileWriter {
  public:
    int Open(const MediaPicture*, const SoundFileFormat&, int, int, int, int) override { return 0; }
    void Close() override {}
    int WritePicture(const MediaPicture*) override { return IsOpen() ? 0 : kMediaFailed; }
    int WriteSound(const uint8_t*, int) override { return IsOpen() ? 0 : kMediaFailed; }
};

TEST(MediaFileWriter, PathLimitAndTemporaryDefault) {
    NullWriter w;
    EXPECT_FALSE(w.IsOpen());
    EXPECT_EQ(w.WritePicture(nullptr), kMediaFailed);
    // 260 characters is the longest path taken. The refused 261 must leave the earlier path in
    // place, which the Path check after it shows.
    EXPECT_TRUE(w.SetPath(std::string(260, 'a')));
    EXPECT_FALSE(w.SetPath(std::string(261, 'a')));
    EXPECT_EQ(w.Path(), std::string(260, 'a'));
    EXPECT_TRUE(w.SetPath(""));
    EXPECT_EQ(w.Path(), std::filesystem::temp_directory_path());
    EXPECT_TRUE(w.SetPath("/data/out/a.wav"));
    EXPECT_EQ(w.Folder(), "/data/out");
}

}  // namespace
}  // namespace soundport
