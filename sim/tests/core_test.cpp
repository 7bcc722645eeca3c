// Simulator building blocks: request parsing, Base64, profiles, mu-law, the
// JPEG test frame with its "KX" segment and the SHA-256 of the frame log.
#include <gtest/gtest.h>
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <set>

#include "platform/endian/endian.h"
#include "sim/camera_log.h"
#include "sim/http.h"
#include "sim/media.h"
#include "sim/observe.h"
#include "sim/profile.h"
#include "sim/world.h"

namespace camsim {
namespace {

// Each text is one whole request, so `used` must come out as its full length. That includes the
// blank line in front of the last case: 2 + 15 + 4 = 21 bytes. The absolute form must lose its
// scheme, host and port, leaving the same path and query as the origin form.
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
    // The header lines are well formed but the empty line that ends them has not arrived, so the
    // parser must ask for more instead of refusing.
    EXPECT_EQ(http_parse_request("GET /x HTTP/1.0\r\nHost: a\r\n", req, used), ParseStatus::Incomplete);
    EXPECT_EQ(http_parse_request("GARBAGE\r\n\r\n", req, used), ParseStatus::Bad);
    EXPECT_EQ(http_parse_request("GET x HTTP/1.0\r\n\r\n", req, used), ParseStatus::Bad);
    EXPECT_EQ(http_parse_request("GET /x HTTP/1.0\r\nNoColon\r\n\r\n", req, used), ParseStatus::Bad);
    // 70000 bytes without a line end must be Bad, not Incomplete. Otherwise a reader that waits
    // for the rest would let its buffer grow without bound.
    EXPECT_EQ(http_parse_request(std::string(70000, 'a'), req, used), ParseStatus::Bad);
}

TEST(HttpParse, QueryDecodingAndHeaders) {
    HttpRequest req;
    size_t used = 0;
    // The query mixes a lower-case hex escape, a plus sign for a blank, a name without a value, an
    // escape whose digits are not hex and a name with dots in it.
    ASSERT_EQ(http_parse_request(
                  "GET /a?name=A%2fb+c&flag&bad=%zz&c.1.wb=auto HTTP/1.0\r\nCONNECTION: keep-alive\r\n\r\n",
                  req, used),
              ParseStatus::Complete);
    // param() and header() return pointers that are null for a missing name, so the test stops
    // here rather than dereference one.
    ASSERT_NE(req.param("name"), nullptr);
    EXPECT_EQ(*req.param("name"), "A/b c");
    EXPECT_TRUE(req.hasParam("flag"));
    // A broken escape is kept as it was sent; it neither fails the request nor loses characters.
    EXPECT_EQ(*req.param("bad"), "%zz");
    EXPECT_EQ(*req.param("c.1.wb"), "auto");
    // Header names match in any letter case: the request sends capitals, and the two lookups here
    // use different spellings.
    ASSERT_NE(req.header("connection"), nullptr);
    EXPECT_EQ(*req.header("Connection"), "keep-alive");
}

TEST(Base64, RoundTripAndRejects) {
    // Lengths 0 to 3 go through each padding case (none, two signs, one sign, none), and the last
    // text holds bytes above 0x7F, which a signed char would turn into negative table indexes.
    for (std::string s : {"", "a", "ab", "abc", "admin:admin", "user:p\xc3\xa4ss"}) {
        auto d = base64_decode(base64_encode(s));
        ASSERT_TRUE(d.has_value());
        EXPECT_EQ(*d, s);
    }
    EXPECT_EQ(base64_encode("admin:admin"), "YWRtaW46YWRtaW4=");
    // The first text has a character outside the alphabet, the second has data after its padding.
    // Both must give no value, not a partial result.
    EXPECT_FALSE(base64_decode("YW!t").has_value());
    EXPECT_FALSE(base64_decode("YQ==YQ").has_value());
}

// The same head is written with CRLF by default and with bare LF when text() is given true; the
// empty line that closes the head follows the same choice.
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
        "presets = Home@0/0/100, Gate@-300/200/500\n"
        "[server]\nfamily = axis\nauth = digest\n",
        error);
    // `p` is empty when parsing fails, so this must stop the test before the dereferences below;
    // the parser's message says why.
    ASSERT_TRUE(p) << error;
    ASSERT_EQ(p->size(), 2u);
    EXPECT_EQ((*p)[0].family, Family::KxR3);
    EXPECT_EQ((*p)[0].port, 8080);
    ASSERT_EQ((*p)[0].cameras.size(), 2u);
    // Camera and preset keys count from 1 in the text and from 0 in the vector, so
    // camera.2.enabled lands in cameras[1].
    EXPECT_FALSE((*p)[0].cameras[1].enabled);
    EXPECT_EQ((*p)[0].imageSizes.size(), 3u);
    EXPECT_TRUE((*p)[0].audio);
    ASSERT_EQ((*p)[0].presets.size(), 2u);
    EXPECT_EQ((*p)[0].presets[1].name, "Gate");
    // The three numbers after the @ are pan, tilt and zoom in that order, and a sign is allowed:
    // Gate@-300/200/500 gives -300, 200 and 500.
    EXPECT_EQ((*p)[0].presets[1].pan, -300);
    EXPECT_EQ((*p)[0].presets[1].tilt, 200);
    EXPECT_EQ((*p)[0].presets[1].zoom, 500);
    EXPECT_EQ((*p)[1].auth, AuthMode::Digest);
    // The second section sets no model, so the name comes from its family. Nothing of the first
    // section carries over into it.
    EXPECT_EQ((*p)[1].model_or_default(), "AXIS 241Q");

    p = profile_parse(
        "[server]\nfamily = kx-r6\nutc_offset = 540\nrecording_streams = 0\ncamera.1.jpeg_sampling = grey\n"
        "camera.1.jpeg_restart = 8\ncamera.1.camera_view = 1\n"
        "[server]\nfamily = sony\nmax_alarm_clients = 1\n"
        "[server]\nfamily = axis\naxis_root_names = 1\naxis_bare_boundary = yes\n",
        error);
    ASSERT_TRUE(p) << error;
    EXPECT_EQ((*p)[0].utcOffsetMinutes, 540);
    EXPECT_FALSE((*p)[0].recordingStreams);
    EXPECT_EQ((*p)[0].cameras[0].jpegForm.sampling, JpegForm::Sampling::Grey);
    EXPECT_EQ((*p)[0].cameras[0].jpegForm.restartInterval, 8);
    EXPECT_TRUE((*p)[0].cameras[0].jpegForm.cameraView);
    EXPECT_EQ((*p)[1].maxAlarmClients, 1);
    EXPECT_TRUE((*p)[2].axisRootNames);
    EXPECT_TRUE((*p)[2].axisBareBoundary);
}

// Each text has one fault, and the message must contain the given piece, so a text refused for
// some other reason fails the test. The limits are passed narrowly where that is cheap: 5 cameras
// where 4 are allowed, 9 servers where 8 are.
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
        {"[server]\npresets = Home@0/0\n", "name@pan/tilt/zoom"},
        {"[server]\nwhatever = 1\n", "unknown key"},
        {"[server]\nutc_offset = 900\n", "-720 to 840"},
        {"[server]\nrecording_streams = maybe\n", "0 or 1"},
        {"[server]\ncamera.1.jpeg_sampling = 444\n", "bad camera key"},
        {"", "no [server]"},
        {"[server]\n[server]\n[server]\n[server]\n[server]\n[server]\n[server]\n[server]\n[server]\n", "at most 8"},
    };
    for (const auto& c : cases) {
        // A fresh string for each case, so that a message left by the case before cannot satisfy
        // the search.
        std::string error;
        EXPECT_FALSE(profile_parse(c.text, error)) << c.text;
        EXPECT_NE(error.find(c.expect), std::string::npos) << c.text << " -> " << error;
    }
}

TEST(MuLaw, KnownCodesAndRoundTrip) {
    // Reference points of G.711 mu-law.
    EXPECT_EQ(mulaw_encode(0), 0xFF);
    // The sign is kept although the magnitude rounds to zero, so -1 gives negative zero, 0x7F, and
    // not 0xFF.
    EXPECT_EQ(mulaw_encode(-1), 0x7F);
    EXPECT_EQ(mulaw_encode(32767), 0x80);
    // -32768 has no positive counterpart in 16 bits, so an encoder that negates before it widens
    // or clips would overflow here. The loudest code decodes to 32124 in size, not 32767, because
    // each code stands for the middle of its step.
    EXPECT_EQ(mulaw_encode(-32768), 0x00);
    EXPECT_EQ(mulaw_decode(0xFF), 0);
    EXPECT_EQ(mulaw_decode(0x80), 32124);
    EXPECT_EQ(mulaw_decode(0x00), -32124);
    // Decoding and encoding again must return the same code for the other 255 codes, which pins
    // the step boundaries as well as the values.
    for (int code = 0; code < 256; ++code) {
        if (code == 0x7F) continue;  // negative zero encodes as positive zero
        EXPECT_EQ(mulaw_encode(mulaw_decode(uint8_t(code))), code) << code;
    }
}

TEST(MuLaw, ToneHasItsFrequency) {
    // One second of blocks; a 1000 Hz tone crosses zero 2000 times.
    int crossings = 0;
    int16_t prev = 0;
    // 100 blocks of 80 samples make the 8000 samples of one second. Each block is given its
    // absolute first sample, so the tone runs on across block edges; restarting the phase in each
    // block would only go unnoticed when a block holds whole periods, as it does at 1000 Hz.
    for (uint64_t block = 0; block < 100; ++block) {
        uint8_t samples[80];
        mulaw_tone_block(block * 80, 1000.0, samples);
        for (uint8_t s : samples) {
            int16_t v = mulaw_decode(s);
            // Zero counts as positive here, so a sample that falls exactly on the axis does not
            // add a second crossing for the same change of sign.
            if ((prev < 0 && v >= 0) || (prev >= 0 && v < 0)) ++crossings;
            prev = v;
        }
    }
    EXPECT_NEAR(crossings, 2000, 4);
}

TEST(MuLaw, ToneOffsetFindsWhereSoundStandsInTheTone) {
    uint8_t a[80], b[80];
    // At 8000 samples a second a 1000 Hz tone has 8 samples a period. Block `a` covers samples 3
    // to 82 and `b` starts at 83, so the two join without a gap.
    mulaw_tone_block(3, 1000.0, a);
    mulaw_tone_block(83, 1000.0, b);
    std::vector<uint8_t> run(a + 5, a + 80);  // from sample 8 on, then the next block
    // The run is 75 + 80 = 155 samples long and crosses the join, so the search has to match sound
    // that does not start on a block edge.
    run.insert(run.end(), b, b + 80);
    EXPECT_EQ(mulaw_tone_offset(a, 80, 1000.0), 3);
    EXPECT_EQ(mulaw_tone_offset(run.data(), run.size(), 1000.0), 0);  // 8 is a whole period
    run[40] ^= 0x55;  // one broken sample: no place in the tone gives it
    EXPECT_EQ(mulaw_tone_offset(run.data(), run.size(), 1000.0), -1);
}

namespace {
// `mgr` must stay the first member: libjpeg hands back only the pointer to it, and on_error casts
// that pointer to the whole struct to reach `jump`.
struct DecodeError {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};
// libjpeg requires error_exit not to return, and its default one ends the process. The jump goes
// back to the setjmp in decode(), which must still be running.
void on_error(j_common_ptr c) {
    longjmp(reinterpret_cast<DecodeError*>(c->err)->jump, 1);
}

// Decodes a JPEG with libjpeg-turbo; false when it is not a valid image.
bool decode(const Bytes& jpeg, int& width, int& height, std::vector<uint8_t>& gray) {
    // The struct is zeroed and its error manager set before jpeg_create_decompress, since that
    // call can itself report an error, and the cleanup after a jump must find null pointers rather
    // than garbage.
    jpeg_decompress_struct d{};
    DecodeError err;
    d.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = on_error;
    // setjmp returns 0 when first called and 1 when on_error jumps back. The jump skips
    // destructors, so no object that owns something may be created in this function between here
    // and the end. After a failure the output arguments may be partly filled.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&d);
        return false;
    }
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&d, TRUE);
    // This has to stand between the two calls: jpeg_read_header sets the default colour space, and
    // jpeg_start_decompress fixes the output form. With grey output a pixel is one byte, so pixel
    // x, y is gray[y * width + x].
    d.out_color_space = JCS_GRAYSCALE;
    jpeg_start_decompress(&d);
    width = int(d.output_width);
    height = int(d.output_height);
    gray.resize(size_t(width) * height);
    while (d.output_scanline < d.output_height) {
        // libjpeg advances output_scanline as it delivers rows, so the row pointer is worked out
        // anew on each turn and the loop ends by itself.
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
    // The segment's fields get values that differ from one another, so a field written at the
    // wrong offset shows up below.
    Bytes jpeg = jpeg_test_frame(320, 240, 7, 50, &kx);
    ASSERT_GT(jpeg.size(), 100u);
    namespace e = platform::endian;
    ASSERT_EQ(jpeg[0], 0xFF);
    ASSERT_EQ(jpeg[1], 0xD8);
    // Offsets in `seg` count from the marker's 0xFF: two marker bytes, two length bytes, then the
    // payload from offset 4. Numbers in it are big-endian.
    const uint8_t* seg = &jpeg[2];  // the first segment after SOI
    ASSERT_EQ(seg[0], 0xFF);
    ASSERT_EQ(seg[1], 0xE0);
    EXPECT_EQ(seg[4], 'K');
    EXPECT_EQ(seg[5], 'X');
    EXPECT_EQ(seg[7], 3);
    EXPECT_EQ(e::load_be32(seg + 16), 1700000000u);
    // The zone is signed: -540 is stored as 0xFDE4, which reads as 64996 without the cast.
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
    // The decoded pixels are compared too, so a difference in the file's bytes alone, such as in a
    // header, would not pass as a moving pattern.
    EXPECT_NE(ga, gb);
    // A zero width gives an empty result instead of a frame or an error from the encoder.
    EXPECT_TRUE(jpeg_test_frame(0, 10, 1, 75, nullptr).empty());
}

TEST(JpegFrame, NoiseGivesCameraSizedFramesOfTheSamePattern) {
    struct Case {
        int width, height, noise;
        size_t min_bytes, max_bytes;  // what cameras send at these sizes
    };
    for (const Case& c : {Case{640, 480, 16, 25000, 50000}, Case{1920, 1080, 26, 300000, 500000}}) {
        SCOPED_TRACE(c.width);
        JpegForm form;
        form.noise = c.noise;
        const Bytes clean = jpeg_test_frame(c.width, c.height, 3, 70, nullptr);
        const Bytes noisy = jpeg_test_frame(c.width, c.height, 3, 70, nullptr, form);
        EXPECT_GE(noisy.size(), c.min_bytes);
        EXPECT_LE(noisy.size(), c.max_bytes);
        // The noise depends on the arguments alone: the same counter repeats it byte for byte and
        // the next counter changes it, which keeps tests with noisy frames repeatable.
        EXPECT_EQ(noisy, jpeg_test_frame(c.width, c.height, 3, 70, nullptr, form));
        EXPECT_NE(noisy, jpeg_test_frame(c.width, c.height, 4, 70, nullptr, form));
        // The pattern under the noise: the mean difference stays within the noise.
        int w = 0, h = 0;
        std::vector<uint8_t> a, b;
        ASSERT_TRUE(decode(clean, w, h, a));
        ASSERT_TRUE(decode(noisy, w, h, b));
        ASSERT_EQ(a.size(), b.size());
        double diff = 0;
        // Mean absolute difference per pixel. The lower bound proves that noise is there, and the
        // upper one, 8 for noise 16 and 13 for noise 26, that it has not replaced the pattern.
        for (size_t i = 0; i < a.size(); ++i) diff += std::abs(int(a[i]) - int(b[i]));
        diff /= double(a.size());
        EXPECT_GT(diff, 1.0);
        EXPECT_LT(diff, double(c.noise) / 2);
    }
}

// The camera view: the sizes cameras send for such a scene at quality code 3, each picture of the
// car's round its own (the same counter gives the same bytes), and between two pictures the car's
// move stands out of the noise.
TEST(JpegFrame, CameraViewGivesCameraSizedPicturesWithAMovingCar) {
    struct Case {
        int width, height;
        size_t min_bytes, max_bytes;
    };
    JpegForm form;
    form.cameraView = true;
    for (const Case& c :
         {Case{320, 240, 10000, 17000}, Case{640, 480, 34000, 50000}, Case{1920, 1080, 175000, 245000}}) {
        SCOPED_TRACE(c.width);
        const Bytes a = jpeg_test_frame(c.width, c.height, 0, 70, nullptr, form);
        EXPECT_GE(a.size(), c.min_bytes);
        EXPECT_LE(a.size(), c.max_bytes);
        EXPECT_EQ(a, jpeg_test_frame(c.width, c.height, 0, 70, nullptr, form));
    }
    // Each new picture is compared with the ones before it, so by the end every pair of the round
    // has been checked.
    std::vector<Bytes> round;
    for (uint32_t i = 0; i < kCameraViewPictures; ++i) {
        round.push_back(jpeg_test_frame(320, 240, i, 70, nullptr, form));
        for (uint32_t j = 0; j < i; ++j) EXPECT_NE(round[i], round[j]) << i << " " << j;
    }
    // Half a round on, the car stands on the other side: 16 x 16 squares where it was or is
    // differ by far more than the noise does, most squares by less.
    int w = 0, h = 0;
    std::vector<uint8_t> now, later;
    ASSERT_TRUE(decode(round[0], w, h, now));
    ASSERT_TRUE(decode(round[kCameraViewPictures / 2], w, h, later));
    std::vector<double> squares;
    // A 320 x 240 picture gives 20 x 15 = 300 whole squares; the loop conditions leave out a
    // partial square at an edge.
    for (int sy = 0; sy + 16 <= h; sy += 16)
        for (int sx = 0; sx + 16 <= w; sx += 16) {
            double sum = 0;
            for (int y = sy; y < sy + 16; ++y)
                for (int x = sx; x < sx + 16; ++x)
                    sum += std::abs(int(now[size_t(y * w + x)]) - int(later[size_t(y * w + x)]));
            // Divided by the 256 pixels of a square, the sum becomes a mean difference in grey
            // levels, on the same scale as the noise figure below.
            squares.push_back(sum / 256);
        }
    // Sorted, the last entry is the square that changed most, and the middle one tells about the
    // still background, as long as the car covers less than half of the squares.
    std::sort(squares.begin(), squares.end());
    EXPECT_GT(squares.back(), 40.0);
    EXPECT_GT(squares[squares.size() / 2], 1.0);  // the noise changed
    EXPECT_LT(squares[squares.size() / 2], double(kCameraViewNoise));
}

// Frames in each form keep the "KX" segment first: sampling in the frame header, a DRI segment
// and restart markers only when asked for, never a DNL; libjpeg-turbo decodes each.
TEST(JpegFrame, SamplingFormsAndRestartSegment) {
    struct Case {
        const char* sampling;
        int restart;
        int components;
        uint8_t luma;  // sampling byte of the first component
    } cases[] = {{"420", 0, 3, 0x22},
                 {"422", 0, 3, 0x21},
                 {"grey", 0, 1, 0x11},
                 {"422", 4, 3, 0x21},
                 {"grey", 1, 1, 0x11}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.sampling) + " restart " + std::to_string(c.restart));
        JpegForm form;
        ASSERT_TRUE(jpeg_sampling_from_name(c.sampling, form.sampling));
        form.restartInterval = c.restart;
        KxSegment kx;
        const Bytes jpeg = jpeg_test_frame(160, 120, 3, 75, &kx, form);
        ASSERT_GT(jpeg.size(), 100u);
        ASSERT_EQ(jpeg[3], 0xE0);
        EXPECT_EQ(jpeg[6], 'K');
        // -1 stands for no DRI segment, which differs from a segment that holds an interval of 0.
        int dri = -1, nf = 0, restarts = 0, dnl = 0;
        uint8_t luma = 0;
        size_t p = 2;
        // Walks the segments up to the start of scan, 0xDA. A segment's length counts its own two
        // bytes but not the marker, hence the step of 2 + len.
        while (p + 4 <= jpeg.size() && jpeg[p] == 0xFF && jpeg[p + 1] != 0xDA) {
            const size_t len = size_t(jpeg[p + 2]) << 8 | jpeg[p + 3];
            if (jpeg[p + 1] == 0xDD) dri = jpeg[p + 4] << 8 | jpeg[p + 5];
            // In the baseline frame header the marker and length take 4 bytes, precision 1, height
            // and width 4, so the component count is at 9. The first component's id follows at 10
            // and its sampling byte at 11, horizontal factor in the high half: 0x21 is 2 by 1.
            if (jpeg[p + 1] == 0xC0) nf = jpeg[p + 9], luma = jpeg[p + 11];
            p += 2 + len;
        }
        // Inside scan data a 0xFF byte is followed by a stuffed 0x00, so 0xFF with D0 to D7 is a
        // real restart marker and cannot be picture data.
        for (; p + 1 < jpeg.size(); ++p) {
            if (jpeg[p] != 0xFF) continue;
            restarts += jpeg[p + 1] >= 0xD0 && jpeg[p + 1] <= 0xD7;
            dnl += jpeg[p + 1] == 0xDC;
        }
        EXPECT_EQ(nf, c.components);
        EXPECT_EQ(luma, c.luma);
        EXPECT_EQ(dri, c.restart ? c.restart : -1);
        EXPECT_EQ(restarts > 0, c.restart > 0);
        EXPECT_EQ(dnl, 0);
        int w = 0, h = 0;
        std::vector<uint8_t> gray;
        ASSERT_TRUE(decode(jpeg, w, h, gray));
        // Checks both sizes in one number: 160 * 1000 + 120.
        EXPECT_EQ(w * 1000 + h, 160120);
    }
    JpegForm::Sampling s{};
    EXPECT_FALSE(jpeg_sampling_from_name("444", s));
}

// A box: 32-bit size, type, payload.
Bytes box(const char* type, const Bytes& payload) {
    // The size field counts its own 8 header bytes, so a payload of 4 bytes makes a box of size
    // 12.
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

// Reads four bytes without a bounds check, so the caller must keep pos + 4 within the data. A
// find_box result that was not found must not be passed on to it.
uint32_t at32(const Bytes& b, size_t pos) {
    return platform::endian::load_be32(&b[pos]);
}
// Offset of the first box of that type (its size field), searched as text.
size_t find_box(const Bytes& b, const char* type) {
    // Built from iterators, so zero bytes do not end the text. The type stands 4 bytes into its
    // box, hence the step back. Sample data that happens to spell the type would match as well,
    // and the first match wins.
    std::string text(b.begin(), b.end());
    size_t p = text.find(type);
    return p == std::string::npos ? p : p - 4;
}

// An input file as ffmpeg writes it: defaults in tfhd, a group-of-pictures
// header in front of the intra picture, two groups of two samples.
Bytes ffmpeg_like_file() {
    // 76 filler bytes bring width and height to offsets 84 and 88 of the finished box. Both are
    // 16.16 fixed point, hence the shift by 16.
    Bytes tkhd = cat({Bytes(76, 0), be32(160u << 16), be32(120u << 16)});
    // Version and flags, creation time, modification time, timescale, duration, language: 10000
    // units make one second.
    Bytes mdhd = cat({be32(0), be32(0), be32(0), be32(10000), be32(0), be32(0)});
    Bytes stsd = box("stsd", cat({be32(0), be32(1), box("mp4v", Bytes(20, 7))}));
    Bytes moov = box(
        "moov", box("trak", cat({box("tkhd", tkhd),
                                 box("mdia", cat({box("mdhd", mdhd), box("minf", box("stbl", stsd))}))})));
    Bytes intra = {0, 0, 1, 0xB3, 1, 2, 3, 0, 0, 1, 0xB6, 0x10, 0xAA};  // GOV header, then an I-VOP
    // The top two bits after the 0xB6 start code give the picture type: 0x10 has 00, an intra
    // picture, and 0x50 has 01, a predicted one.
    Bytes predicted = {0, 0, 1, 0xB6, 0x50, 0xBB, 0xCC};
    // Neither sample is 99 bytes long (they are 13 and 7), so a parser that preferred the default
    // size in tfhd to the sizes in trun would cut the data wrongly.
    auto group = [&](uint32_t seq) {
        // tfhd: default duration (0x8) and size (0x10) present; trun: sizes only (0x200).
        Bytes traf = box("traf", cat({box("tfhd", cat({be32(0x18), be32(1), be32(1000), be32(99)})),
                                      box("trun", cat({be32(0x200), be32(2), be32(uint32_t(intra.size())),
                                                       be32(uint32_t(predicted.size()))}))}));
        return cat({box("moof", cat({box("mfhd", cat({be32(0), be32(seq)})), traf})),
                    box("mdat", cat({intra, predicted}))});
    };
    return cat({box("ftyp", {'i', 's', 'o', 'm'}), moov, group(1), group(2)});
}

TEST(Mpeg4Clip, TakesSamplesOutOfAnInputFile) {
    std::string error;
    auto clip = Mpeg4Clip::parse(ffmpeg_like_file(), error);
    ASSERT_TRUE(clip) << error;
    EXPECT_EQ(clip->groupCount(), 2u);
    EXPECT_EQ(clip->samplesPerLoop(), 4u);
    EXPECT_EQ(clip->timescale(), 10000u);
    // The duration comes from the tfhd default, as the runs carry none: 1000 of 10000 units, a
    // tenth of a second per sample.
    EXPECT_EQ(clip->sampleDuration(), 1000u);
    EXPECT_EQ(clip->width(), 160);
    EXPECT_EQ(clip->height(), 120);
}

TEST(Mpeg4Clip, MovieBoxListsGroupOneAndHoldsTheDefaults) {
    std::string error;
    auto clip = Mpeg4Clip::parse(ffmpeg_like_file(), error);
    ASSERT_TRUE(clip) << error;
    // Above 2^31, so a creation time that passed through a signed 32-bit number would show.
    const uint32_t created = 3000000000u;
    Bytes m = clip->movie(created);
    const size_t moovSize = at32(m, 0);
    ASSERT_EQ(std::string(m.begin() + 4, m.begin() + 8), "moov");
    EXPECT_LE(moovSize, 4096u);
    // The mdat must start right where moov ends; its type is 4 bytes after its size field.
    ASSERT_EQ(std::string(m.begin() + long(moovSize) + 4, m.begin() + long(moovSize) + 8), "mdat");
    EXPECT_EQ(m.size(), moovSize + at32(m, moovSize));  // nothing behind group 1's mdat

    size_t tkhd = find_box(m, "tkhd"), mdhd = find_box(m, "mdhd"), trex = find_box(m, "trex");
    size_t stsz = find_box(m, "stsz"), stco = find_box(m, "stco");
    EXPECT_EQ(at32(m, tkhd + 84), 160u << 16);
    EXPECT_EQ(at32(m, tkhd + 88), 120u << 16);
    EXPECT_EQ(at32(m, mdhd + 12), created);
    EXPECT_EQ(at32(m, mdhd + 20), 10000u);
    EXPECT_EQ(at32(m, mdhd + 24), 2000u);  // group 1's two samples
    EXPECT_EQ(at32(m, trex + 20), 1000u);
    // A default size of 0 gives no usable length, so each fragment has to list its own sample
    // sizes.
    EXPECT_EQ(at32(m, trex + 24), 0u);
    ASSERT_EQ(at32(m, stsz + 16), 2u);
    const uint32_t intraSize = at32(m, stsz + 20), predictedSize = at32(m, stsz + 24);
    // The input sample has 13 bytes, and 7 of them are the header in front of the picture start
    // code: 13 - 7 = 6.
    EXPECT_EQ(intraSize, 6u);  // the group-of-pictures header is dropped
    EXPECT_EQ(predictedSize, 7u);
    // The chunk offset points at the samples, each starting with a picture start code.
    const size_t data = at32(m, stco + 16);
    EXPECT_EQ(data, moovSize + 8);
    EXPECT_EQ(Bytes(m.begin() + long(data), m.begin() + long(data) + 5), (Bytes{0, 0, 1, 0xB6, 0x10}));
    EXPECT_EQ(Bytes(m.begin() + long(data + intraSize), m.begin() + long(data + intraSize) + 5),
              (Bytes{0, 0, 1, 0xB6, 0x50}));
}

TEST(Mpeg4Clip, FragmentsCarryDurationsInTheRun) {
    std::string error;
    auto clip = Mpeg4Clip::parse(ffmpeg_like_file(), error);
    ASSERT_TRUE(clip) << error;
    // Groups count from 0 and go on through the loops, while sequence numbers start at 1. Group 5
    // has sequence 6 and starts at 5 groups * 2 samples * 1000 = 10000; with two groups in the
    // file its pictures are those of group 5 % 2 = 1.
    struct Case {
        uint64_t group;
        uint32_t minSamples;
        uint32_t sequence, samples;
        uint64_t decodeTime;
    };
    const Case cases[] = {
        {1, 0, 2, 2, 2000},      // the second group of the first loop
        {5, 0, 6, 2, 10000},     // the second group of the third loop
        {1, 257, 2, 257, 2000},  // padded beyond what the engine accepts
    };
    for (const auto& c : cases) {
        Bytes f = clip->fragment(c.group, c.minSamples);
        const size_t moofSize = at32(f, 0);
        ASSERT_EQ(std::string(f.begin() + 4, f.begin() + 8), "moof");
        size_t mfhd = find_box(f, "mfhd"), tfhd = find_box(f, "tfhd"), tfdt = find_box(f, "tfdt");
        size_t trun = find_box(f, "trun");
        EXPECT_EQ(at32(f, mfhd + 12), c.sequence) << c.group;
        // 16 bytes are size, type, flags and track number, with no room for default fields.
        EXPECT_EQ(at32(f, tfhd + 0), 16u) << "no defaults in tfhd";
        EXPECT_EQ(platform::endian::load_be64(&f[tfdt + 12]), c.decodeTime) << c.group;
        // The flags announce a data offset (0x1) and, for each sample, a duration (0x100) and a
        // size (0x200). That makes entries of 8 bytes from offset 20 on, duration first, as the
        // loop below reads them.
        EXPECT_EQ(at32(f, trun + 8), 0x000301u);
        ASSERT_EQ(at32(f, trun + 12), c.samples);
        EXPECT_EQ(at32(f, trun + 16), moofSize + 8);  // data offset: the mdat payload
        uint64_t sizes = 0;
        for (uint32_t i = 0; i < c.samples; ++i) {
            EXPECT_EQ(at32(f, trun + 20 + 8 * i), 1000u);
            sizes += at32(f, trun + 24 + 8 * i);
        }
        // The mdat must hold exactly the bytes that the run lists, padding samples included, and
        // the next check allows nothing after it.
        EXPECT_EQ(at32(f, moofSize), 8 + sizes);
        EXPECT_EQ(f.size(), moofSize + 8 + sizes);
        EXPECT_EQ(Bytes(f.begin() + long(moofSize) + 8, f.begin() + long(moofSize) + 13),
                  (Bytes{0, 0, 1, 0xB6, 0x10}));  // an intra picture first
    }
}

TEST(Mpeg4Clip, MovieBoxFormsForFaults) {
    std::string error;
    auto clip = Mpeg4Clip::parse(ffmpeg_like_file(), error);
    ASSERT_TRUE(clip) << error;
    // Each form switches on one deviation, so a failed check points to a single switch.
    Mpeg4MovieForm empty, zero, over;
    empty.emptyMoov = true;
    zero.boxSizeZero = true;
    over.oversize = true;

    Bytes e = clip->movie(0, empty);
    EXPECT_EQ(e.size(), at32(e, 0));  // no mdat behind it
    EXPECT_EQ(at32(e, find_box(e, "stsz") + 16), 0u);
    EXPECT_EQ(at32(e, find_box(e, "mdhd") + 24), 0u);

    Bytes z = clip->movie(0, zero);
    const size_t zm = at32(z, 0);
    // The moov box ends in a child box whose size field is 0, which a reader that steps by box
    // size would never get past.
    EXPECT_EQ(Bytes(z.begin() + long(zm) - 8, z.begin() + long(zm)), (Bytes{0, 0, 0, 0, 'f', 'r', 'e', 'e'}));

    Bytes o = clip->movie(0, over);
    EXPECT_GT(at32(o, 0), 4096u);
}

TEST(Mpeg4Clip, RefusesOrToleratesDamagedFiles) {
    std::string error;
    // The box claims 9 bytes where 8 are present.
    EXPECT_FALSE(Mpeg4Clip::parse(Bytes{0, 0, 0, 9, 'f', 'r', 'e', 'e'}, error));
    EXPECT_FALSE(Mpeg4Clip::parse(cat({box("ftyp", {}), box("moov", {})}), error));
    EXPECT_NE(error.find("sample description"), std::string::npos);
    // A run that claims 1000 samples with room for one, and boxes too short for their fields.
    Bytes moov = box(
        "moov", box("trak", box("mdia", cat({box("mdhd", {1}), box("minf", box("stbl", box("stsd", {})))}))));
    // The run has room for one entry, 4 bytes, which is also all that the mdat below holds. The
    // parser must count the entries it can read and not trust the 1000.
    Bytes traf = box("traf", cat({box("tfhd", {}), box("trun", cat({be32(0x200), be32(1000), be32(4)}))}));
    Bytes file = cat({moov, box("moof", cat({box("mfhd", {}), traf})), box("mdat", {0, 0, 1, 0xB6})});
    auto clip = Mpeg4Clip::parse(file, error);
    ASSERT_TRUE(clip) << error;
    EXPECT_EQ(clip->samplesPerLoop(), 1u);
    // fragment() is called twice and the offset found in one copy is used in the other, which
    // works because equal arguments give equal bytes. With one group of one sample, group 5 wraps
    // round to that same sample.
    EXPECT_EQ(at32(clip->fragment(5), find_box(clip->fragment(5), "trun") + 12), 1u);
    // The same boxes with an empty mdat: the one listed sample has no bytes behind it, so no
    // sample is left and the file is refused.
    EXPECT_FALSE(
        Mpeg4Clip::parse(cat({moov, box("moof", cat({box("mfhd", {}), traf})), box("mdat", {})}), error));
}

TEST(Observation, Sha256OfFrames) {
    EXPECT_EQ(sha256_hex(reinterpret_cast<const uint8_t*>("abc"), 3),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    Observation o;
    Bytes data{'a', 'b', 'c'};
    // The sequence runs through the whole log: the second frame gets 2 although its first argument
    // and its kind differ from the first frame's.
    auto first = o.addFrame(2, MediaKind::Jpeg, data, 5, 1);
    auto second = o.addFrame(1, MediaKind::Audio, data, 0, 1);
    EXPECT_EQ(first.sequence, 1u);
    EXPECT_EQ(second.sequence, 2u);
    EXPECT_EQ(o.frames().at(0).sha256, first.sha256);
    EXPECT_EQ(o.frames().at(0).length, 3u);
}

TEST(Observation, CredentialsAreMasked) {
    // The header is found in any letter case and written back in its usual spelling. The scheme
    // stays readable, the rest of the line becomes ***, and the lines around it and their ends
    // stay as they were.
    EXPECT_EQ(mask_credentials("GET / HTTP/1.0\r\nauthorization: Basic YWRtaW46YWRtaW4=\r\nHost: a\r\n\r\n"),
              "GET / HTTP/1.0\r\nAuthorization: Basic ***\r\nHost: a\r\n\r\n");
    EXPECT_EQ(mask_credentials("GET / HTTP/1.0\nAuthorization: Digest username=\"a\", response=\"b\"\n\n"),
              "GET / HTTP/1.0\nAuthorization: Digest ***\n\n");
}

}  // namespace
}  // namespace camsim

namespace camsim {
namespace {

// The camera's logs: the same bytes for the same seed, another seed other
// bytes; each file holds every code kind and level and each odd line form.
TEST(CameraLog, DeterministicAndCoversEveryForm) {
    LogOptions o;
    o.seed = 7;
    for (bool older : {false, true}) {
        SCOPED_TRACE(older ? "messages.old" : "messages");
        EXPECT_EQ(camera_log_text(o, older), camera_log_text(o, older));
        LogOptions other = o;
        other.seed = 8;
        EXPECT_NE(camera_log_text(o, older), camera_log_text(other, older));
        const std::vector<LogLine> lines = camera_log_lines(o, older);
        std::set<char> kinds;
        std::set<int> levels;
        // These gather over all lines of one file, so each file must show every form by itself;
        // they start anew for the other file.
        bool uncoded = false, shortLine = false, unknownTime = false, alarms[3] = {};
        for (const LogLine& l : lines) {
            if (l.kind) {
                kinds.insert(l.kind), levels.insert(l.level);
                // "(<kind><level><nn>)" at the end of the line.
                const std::string code = l.text.substr(l.text.size() - 6);
                // The code takes the last 6 characters: in "(A023)" the kind is A, the level 0 and
                // the number 23. Only the first three characters, "(A0", are compared with the
                // line's fields.
                EXPECT_EQ(code.substr(0, 3), std::string("(") + l.kind + char('0' + l.level)) << l.text;
            }
            // An uncoded line must be longer than 20 characters and not start with a dash, so that
            // the short lines and those of unknown time cannot stand in for it.
            uncoded |= !l.kind && l.text.size() > 20 && l.text[0] != '-';
            shortLine |= l.text.size() <= 20;
            unknownTime |= l.text.rfind("--- -- --:--:-- ", 0) == 0;
            if (l.text.find("(A023)") != std::string::npos)
                for (int i = 0; i < 3; ++i)
                    alarms[i] |= l.text.find(i == 0 ? "In1" : i == 1 ? "In2" : "motion") != std::string::npos;
        }
        EXPECT_EQ(kinds, (std::set<char>{'A', 'B', 'I', 'S', 'D', 'P', 'H'}));
        EXPECT_EQ(levels, (std::set<int>{0, 1, 2, 3, 4, 5}));
        EXPECT_TRUE(uncoded && shortLine && unknownTime && alarms[0] && alarms[1] && alarms[2]);
        const std::string text = camera_log_text(o, older);
        // The size option is a lower bound: the text ends with a whole line, so it may run past
        // the wanted size.
        EXPECT_GE(text.size(), older ? o.oldBytes : o.messagesBytes);
        EXPECT_EQ(text.back(), '\n');
        if (older) {
            EXPECT_EQ(text.rfind("Jan  5 ", 0), 0u);  // a blank in the day's tens place
            // The older file runs over a leap day, which a reader that assumes a common year would
            // refuse or shift to March 1.
            EXPECT_NE(text.find("\nFeb 29 "), std::string::npos);
        } else {
            EXPECT_EQ(text.rfind("Apr  1 ", 0), 0u);
        }
    }
}

// The file variations: the broken byte, the empty file, the last line without its end, the size.
TEST(CameraLog, FileVariations) {
    LogOptions o;
    const std::string normal = camera_log_text(o, false);
    o.invalidUtf8 = true;
    // Neither 0x80 without a lead byte nor 0xFF is valid UTF-8. The broken bytes go into the
    // current file; the older one must stay without the 0x80.
    EXPECT_NE(camera_log_text(o, false).find("\x80\xFF"), std::string::npos);
    EXPECT_EQ(camera_log_text(o, true).find('\x80'), std::string::npos);
    // The options return to their defaults before each variation, so each is tried alone and
    // `normal`, made with the default seed, stays comparable.
    o = LogOptions{};
    o.noFinalLf = true;
    EXPECT_EQ(camera_log_text(o, false), normal.substr(0, normal.size() - 1));
    o = LogOptions{};
    o.empty = true;
    EXPECT_EQ(camera_log_text(o, false), "");
    o = LogOptions{};
    // One byte more than 2 MiB is asked for, so the text must pass that size.
    o.messagesBytes = 2097152 + 1;
    EXPECT_GT(camera_log_text(o, false).size(), 2097152u);
}

}  // namespace
}  // namespace camsim

namespace camsim {
namespace {

// The reference panorama of a 10-degree range is the crop of a wider one on
// the same angular grid, and its landmark sits at its angle.
TEST(World, TruthOfARangeIsACropOfAWiderOne) {
    // 0.1 degree a sample: -20..20 by 10..-30 degrees, and the range 0..10 by 0..-10 inside it.
    const std::vector<uint8_t> wide = render_truth(-2000, 2000, 1000, -3000, 400, 400);
    // Angles are in hundredths of a degree, in the order left, right, top, bottom, then the
    // samples across and down. Both pictures have 10 hundredths a sample; the rows could not match
    // byte for byte on different grids.
    const std::vector<uint8_t> crop = render_truth(0, 1000, 0, -1000, 100, 100);
    // A row of the crop is 100 samples of 3 bytes. Its place in the wide picture is 10 degrees
    // down from the top, 100 rows, and 20 degrees in from the left, 200 columns.
    for (int y = 0; y < 100; ++y)
        ASSERT_TRUE(std::equal(crop.begin() + y * 300, crop.begin() + (y + 1) * 300,
                               wide.begin() + ((y + 100) * 400 + 200) * 3))
            << "row " << y;
    const uint8_t* red = &wide[(size_t(100) * 400 + 200) * 3];  // pan 0, tilt 0
    EXPECT_GT(red[0], 200);
    EXPECT_LT(red[1], 50);
}

// The automatic exposure's gain differs by direction; the pinhole camera's
// picture scales by the gain it is given.
TEST(World, GainByDirectionScalesThePicture) {
    EXPECT_DOUBLE_EQ(world_gain(0, 0), 1.0);
    EXPECT_GT(world_gain(-9000, -4500), 1.1);
    EXPECT_LT(world_gain(9000, 4500), 0.9);
    // The mean over all colour bytes, as a measure of brightness.
    auto mean = [](const std::vector<uint8_t>& rgb) {
        double sum = 0;
        for (uint8_t v : rgb) sum += v;
        return sum / double(rgb.size());
    };
    // The two views differ in nothing but the gain, so their means must stand as 1.2 / 0.8 = 1.5.
    // The tolerance covers rounding to whole bytes; many values cut off at 255 would pull the
    // ratio below it.
    const double dark = mean(world_view(3000, -1000, 5000, 160, 120, 0.8));
    const double bright = mean(world_view(3000, -1000, 5000, 160, 120, 1.2));
    EXPECT_NEAR(bright / dark, 1.5, 0.02);
}

}  // namespace
}  // namespace camsim
