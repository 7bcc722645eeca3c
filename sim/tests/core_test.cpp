// Simulator building blocks: request parsing, Base64, profiles, mu-law, the
// JPEG test frame with its "KX" segment and the SHA-256 of the frame log.
#include <gtest/gtest.h>
#include <jpeglib.h>

#include <cmath>
#include <csetjmp>
#include <cstring>

#include "platform/endian/endian.h"
#include "sim/http.h"
#include "sim/media.h"
#include "sim/observe.h"
#include "sim/profile.h"

namespace camsim {
namespace {

TEST(HttpParse, OriginAbsoluteAndBareLfForms) {
    struct Case {
        const char* text;
        const char* path;
        const char* query;
    };
    const Case cases[] = {
        {"GET /-qvhttp-01-/GetSystemInfo HTTP/1.0\r\nHost: a\r\n\r\n", "/-qvhttp-01-/GetSystemInfo", ""},
        {"GET http://127.0.0.2:8080/-qvhttp-01-/GetNotice?connection_id=AB&timeout=90 HTTP/1.0\r\nHost: "
         "a\r\n\r\n",
         "/-qvhttp-01-/GetNotice", "connection_id=AB&timeout=90"},
        {"GET /mjpeg?interval=100 HTTP/1.0\nHost: a\n\n", "/mjpeg", "interval=100"},
        {"\r\nGET /x HTTP/1.0\r\n\r\n", "/x", ""},
    };
    for (const auto& c : cases) {
        HttpRequest req;
        size_t used = 0;
        ASSERT_EQ(http_parse_request(c.text, req, used), ParseStatus::Complete) << c.text;
        EXPECT_EQ(req.path, c.path);
        EXPECT_EQ(req.query, c.query);
        EXPECT_EQ(used, std::string(c.text).size());
    }
}

TEST(HttpParse, IncompleteAndBadRequests) {
    HttpRequest req;
    size_t used = 0;
    EXPECT_EQ(http_parse_request("GET /x HTTP/1.0\r\nHost: a\r\n", req, used), ParseStatus::Incomplete);
    EXPECT_EQ(http_parse_request("GARBAGE\r\n\r\n", req, used), ParseStatus::Bad);
    EXPECT_EQ(http_parse_request("GET x HTTP/1.0\r\n\r\n", req, used), ParseStatus::Bad);
    EXPECT_EQ(http_parse_request("GET /x HTTP/1.0\r\nNoColon\r\n\r\n", req, used), ParseStatus::Bad);
    EXPECT_EQ(http_parse_request(std::string(70000, 'a'), req, used), ParseStatus::Bad);
}

TEST(HttpParse, QueryDecodingAndHeaders) {
    HttpRequest req;
    size_t used = 0;
    ASSERT_EQ(http_parse_request(
                  "GET /a?name=A%2fb+c&flag&bad=%zz&c.1.wb=auto HTTP/1.0\r\nCONNECTION: keep-alive\r\n\r\n",
                  req, used),
              ParseStatus::Complete);
    ASSERT_NE(req.param("name"), nullptr);
    EXPECT_EQ(*req.param("name"), "A/b c");
    EXPECT_TRUE(req.hasParam("flag"));
    EXPECT_EQ(*req.param("bad"), "%zz");
    EXPECT_EQ(*req.param("c.1.wb"), "auto");
    ASSERT_NE(req.header("connection"), nullptr);
    EXPECT_EQ(*req.header("Connection"), "keep-alive");
}

TEST(Base64, RoundTripAndRejects) {
    for (std::string s : {"", "a", "ab", "abc", "admin:admin", "user:p\xc3\xa4ss"}) {
        auto d = base64_decode(base64_encode(s));
        ASSERT_TRUE(d.has_value());
        EXPECT_EQ(*d, s);
    }
    EXPECT_EQ(base64_encode("admin:admin"), "YWRtaW46YWRtaW4=");
    EXPECT_FALSE(base64_decode("YW!t").has_value());
    EXPECT_FALSE(base64_decode("YQ==YQ").has_value());
}

TEST(ReplyHead, LineEnds) {
    ReplyHead h(401);
    h.add("Moonfield-Status", 0);
    EXPECT_EQ(h.text(), "HTTP/1.0 401 Unauthorized\r\nMoonfield-Status: 0\r\n\r\n");
    EXPECT_EQ(h.text(true), "HTTP/1.0 401 Unauthorized\nMoonfield-Status: 0\n\n");
}

TEST(Profile, ParsesServersAndCameras) {
    std::string error;
    auto p = profile_parse(
        "# two servers\n[server]\nfamily = kx-r3\naddress = 127.0.0.7\nport = 8080\ncameras = 2\n"
        "camera.2.enabled = 0\nimage_sizes = 160x120, 320x240, 640x480\naudio = yes\n"
        "[server]\nfamily = axis\nauth = digest\n",
        error);
    ASSERT_TRUE(p) << error;
    ASSERT_EQ(p->size(), 2u);
    EXPECT_EQ((*p)[0].family, Family::KxR3);
    EXPECT_EQ((*p)[0].port, 8080);
    ASSERT_EQ((*p)[0].cameras.size(), 2u);
    EXPECT_FALSE((*p)[0].cameras[1].enabled);
    EXPECT_EQ((*p)[0].imageSizes.size(), 3u);
    EXPECT_TRUE((*p)[0].audio);
    EXPECT_EQ((*p)[1].auth, AuthMode::Digest);
    EXPECT_EQ((*p)[1].model_or_default(), "AXIS 241Q");
}

TEST(Profile, RejectsFaultsWithTheirLine) {
    struct Case {
        const char* text;
        const char* expect;
    };
    const Case cases[] = {
        {"family = sony\n", "line 1"},
        {"[server]\naddress = 10.0.0.1\n", "loopback"},
        {"[server]\nfamily = nvr\n", "unknown family"},
        {"[server]\ncameras = 5\n", "1 to 4"},
        {"[server]\ncamera.9.enabled = 1\n", "camera number"},
        {"[server]\nport = 70000\n", "port"},
        {"[server]\nimage_sizes = 640x\n", "WxH"},
        {"[server]\nwhatever = 1\n", "unknown key"},
        {"", "no [server]"},
        {"[server]\n[server]\n[server]\n[server]\n[server]\n", "at most 4"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(profile_parse(c.text, error)) << c.text;
        EXPECT_NE(error.find(c.expect), std::string::npos) << c.text << " -> " << error;
    }
}

TEST(MuLaw, KnownCodesAndRoundTrip) {
    // Reference points of G.711 mu-law.
    EXPECT_EQ(mulaw_encode(0), 0xFF);
    EXPECT_EQ(mulaw_encode(-1), 0x7F);
    EXPECT_EQ(mulaw_encode(32767), 0x80);
    EXPECT_EQ(mulaw_encode(-32768), 0x00);
    EXPECT_EQ(mulaw_decode(0xFF), 0);
    EXPECT_EQ(mulaw_decode(0x80), 32124);
    EXPECT_EQ(mulaw_decode(0x00), -32124);
    for (int code = 0; code < 256; ++code) {
        if (code == 0x7F) continue;  // negative zero encodes as positive zero
        EXPECT_EQ(mulaw_encode(mulaw_decode(uint8_t(code))), code) << code;
    }
}

TEST(MuLaw, ToneHasItsFrequency) {
    // One second of blocks; a 1000 Hz tone crosses zero 2000 times.
    int crossings = 0;
    int16_t prev = 0;
    for (uint64_t block = 0; block < 100; ++block) {
        uint8_t samples[80];
        mulaw_tone_block(block * 80, 1000.0, samples);
        for (uint8_t s : samples) {
            int16_t v = mulaw_decode(s);
            if ((prev < 0 && v >= 0) || (prev >= 0 && v < 0)) ++crossings;
            prev = v;
        }
    }
    EXPECT_NEAR(crossings, 2000, 4);
}

namespace {
struct DecodeError {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};
void on_error(j_common_ptr c) {
    longjmp(reinterpret_cast<DecodeError*>(c->err)->jump, 1);
}

// Decodes a JPEG with libjpeg-turbo; false when it is not a valid image.
bool decode(const Bytes& jpeg, int& width, int& height, std::vector<uint8_t>& gray) {
    jpeg_decompress_struct d{};
    DecodeError err;
    d.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = on_error;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&d);
        return false;
    }
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&d, TRUE);
    d.out_color_space = JCS_GRAYSCALE;
    jpeg_start_decompress(&d);
    width = int(d.output_width);
    height = int(d.output_height);
    gray.resize(size_t(width) * height);
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = &gray[size_t(d.output_scanline) * width];
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return true;
}
}  // namespace

TEST(JpegFrame, KxSegmentIsTheFirstApp0) {
    KxSegment kx;
    kx.cameraNumber = 3;
    kx.cameraTime = 1700000000;
    kx.timeZone = -540;
    kx.sensitivity = 4;
    kx.millis = 789;
    Bytes jpeg = jpeg_test_frame(320, 240, 7, 50, &kx);
    ASSERT_GT(jpeg.size(), 100u);
    namespace e = platform::endian;
    ASSERT_EQ(jpeg[0], 0xFF);
    ASSERT_EQ(jpeg[1], 0xD8);
    const uint8_t* seg = &jpeg[2];  // the first segment after SOI
    ASSERT_EQ(seg[0], 0xFF);
    ASSERT_EQ(seg[1], 0xE0);
    EXPECT_EQ(seg[4], 'K');
    EXPECT_EQ(seg[5], 'X');
    EXPECT_EQ(seg[7], 3);
    EXPECT_EQ(e::load_be32(seg + 16), 1700000000u);
    EXPECT_EQ(int16_t(e::load_be16(seg + 20)), -540);
    EXPECT_EQ(seg[22], 4);
    EXPECT_EQ(seg[32], 0);
    EXPECT_EQ(e::load_be16(seg + 38), 789);
    EXPECT_EQ(jpeg[jpeg.size() - 2], 0xFF);
    EXPECT_EQ(jpeg[jpeg.size() - 1], 0xD9);
    int w = 0, h = 0;
    std::vector<uint8_t> gray;
    ASSERT_TRUE(decode(jpeg, w, h, gray));
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
}

TEST(JpegFrame, PatternMovesWithTheCounter) {
    Bytes a = jpeg_test_frame(160, 120, 1, 75, nullptr), b = jpeg_test_frame(160, 120, 2, 75, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(a, jpeg_test_frame(160, 120, 1, 75, nullptr));  // the same counter gives the same bytes
    int w, h;
    std::vector<uint8_t> ga, gb;
    ASSERT_TRUE(decode(a, w, h, ga));
    ASSERT_TRUE(decode(b, w, h, gb));
    EXPECT_NE(ga, gb);
    EXPECT_TRUE(jpeg_test_frame(0, 10, 1, 75, nullptr).empty());
}

// A box: 32-bit size, type, payload.
Bytes box(const char* type, const Bytes& payload) {
    Bytes out(8);
    platform::endian::store_be32(&out[0], uint32_t(8 + payload.size()));
    std::memcpy(&out[4], type, 4);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
Bytes be32(uint32_t v) {
    Bytes b(4);
    platform::endian::store_be32(b.data(), v);
    return b;
}

TEST(Mpeg4ClipParse, LoopsMoveSequenceAndDecodeTime) {
    // One fragment of two samples of 100 ticks each (default duration in tfhd).
    Bytes traf =
        box("traf", cat({box("tfhd", cat({be32(0x8), be32(1), be32(100)})),
                         box("tfdt", cat({be32(0), be32(0)})), box("trun", cat({be32(0), be32(2)}))}));
    Bytes file =
        cat({box("ftyp", {'i', 's', 'o', 'm'}), box("moov", {}),
             box("moof", cat({box("mfhd", cat({be32(0), be32(1)})), traf})), box("mdat", {1, 2, 3, 4})});
    std::string error;
    auto clip = Mpeg4Clip::parse(file, error);
    ASSERT_TRUE(clip) << error;
    EXPECT_EQ(clip->fragmentCount(), 1u);
    EXPECT_EQ(clip->samplesPerLoop(), 2u);
    Bytes again = clip->fragment(3);  // the fourth loop
    std::string text(again.begin(), again.end());
    size_t mfhd = text.find("mfhd"), tfdt = text.find("tfdt");
    EXPECT_EQ(platform::endian::load_be32(&again[mfhd + 8]), 4u);
    EXPECT_EQ(platform::endian::load_be32(&again[tfdt + 8]), 600u);
}

TEST(Mpeg4ClipParse, RefusesOrToleratesDamagedFiles) {
    std::string error;
    EXPECT_FALSE(Mpeg4Clip::parse(Bytes{0, 0, 0, 9, 'f', 'r', 'e', 'e'}, error));
    EXPECT_FALSE(Mpeg4Clip::parse(cat({box("ftyp", {}), box("moov", {})}), error));
    EXPECT_NE(error.find("no fragments"), std::string::npos);
    // A run that claims 1000 samples with no room for them, and boxes too short for their fields.
    Bytes traf =
        box("traf", cat({box("tfhd", {}), box("tfdt", {1}), box("trun", cat({be32(0x100), be32(1000)}))}));
    Bytes file = cat({box("moov", {}), box("moof", cat({box("mfhd", {}), traf})), box("mdat", {})});
    auto clip = Mpeg4Clip::parse(file, error);
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->fragment(5).size(), clip->fragment(0).size());
}

TEST(Observation, Sha256OfFrames) {
    EXPECT_EQ(sha256_hex(reinterpret_cast<const uint8_t*>("abc"), 3),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    Observation o;
    Bytes data{'a', 'b', 'c'};
    auto first = o.addFrame(2, MediaKind::Jpeg, data, 5, 1);
    auto second = o.addFrame(1, MediaKind::Audio, data, 0, 1);
    EXPECT_EQ(first.sequence, 1u);
    EXPECT_EQ(second.sequence, 2u);
    EXPECT_EQ(o.frames().at(0).sha256, first.sha256);
    EXPECT_EQ(o.frames().at(0).length, 3u);
}

TEST(Observation, CredentialsAreMasked) {
    EXPECT_EQ(mask_credentials("GET / HTTP/1.0\r\nauthorization: Basic YWRtaW46YWRtaW4=\r\nHost: a\r\n\r\n"),
              "GET / HTTP/1.0\r\nAuthorization: Basic ***\r\nHost: a\r\n\r\n");
    EXPECT_EQ(mask_credentials("GET / HTTP/1.0\nAuthorization: Digest username=\"a\", response=\"b\"\n\n"),
              "GET / HTTP/1.0\nAuthorization: Digest ***\n\n");
}

}  // namespace
}  // namespace camsim
