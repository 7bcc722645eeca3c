// The simulator against outside tools: curl fetches every family's still and
// stream, ffmpeg reads the MJPEG and MPEG-4 streams, ffprobe reads the audio
// as mu-law 8000 Hz; the MPEG-4 faults; the camsim program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/endian/endian.h"
#include "platform/testing/temp_dir.h"
#include "platform/text/url.h"
#include "sim/camera_log.h"
#include "sim/simulator.h"
#include "sim/tests/sim_test_util.h"
#include "sim/world.h"

extern char** environ;

namespace camsim {
namespace {

namespace fs = std::filesystem;
namespace endian = platform::endian;

// Runs a command line (our own fixed text) and returns its exit code; output in `out`.
int run(const std::string& command, std::string* out = nullptr) {
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p) return -1;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    int status = ::pclose(p);
    if (out) *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

using platform::testing::TempDir;

// One server of every family, each on its own loopback address.
class AllFamilies : public ::testing::Test {
  protected:
    void SetUp() override {
        std::vector<ServerProfile> profiles;
        const std::pair<Family, const char*> families[] = {{Family::Classic, "127.0.0.2"},
                                                           {Family::KxR3, "127.0.0.3"},
                                                           {Family::KxR6, "127.0.0.4"},
                                                           {Family::Sony, "127.0.0.5"},
                                                           {Family::Axis, "127.0.0.6"}};
        for (auto [f, addr] : families) {
            ServerProfile p = test::profile_of(f, addr);
            p.audio = is_maker(f);
            p.mpeg4 = f == Family::KxR6;
            profiles.push_back(p);
        }
        // A simulator hosts up to four servers; the fifth family gets its own.
        std::vector<ServerProfile> first(profiles.begin(), profiles.begin() + 4);
        std::string error;
        ASSERT_TRUE(sim.start(first, error)) << error;
        axis = test::start_server(profiles[4]);
    }
    CameraServer& server(Family f) {
        for (size_t i = 0; i < sim.size(); ++i)
            if (sim.server(i).profile().family == f) return sim.server(i);
        return *axis;
    }
    // Authenticated URL of a family's still image or stream.
    std::string url(Family f, bool still) {
        CameraServer& s = server(f);
        std::string base = "http://admin:admin@" + s.address() + ":" + std::to_string(s.port());
        switch (f) {
            case Family::Sony:
                return base + (still ? "/oneshotimage.jpg" : "/mjpeg?interval=40");
            case Family::Axis:
                return base + (still ? "/axis-cgi/jpg/image.cgi?camera=1"
                                     : "/axis-cgi/mjpg/video.cgi?camera=1&fps=25");
            case Family::KxR6:
                return base + (still ? "/-qvhttp-01-/video.cgi?v=jpg:640x480::10000&type=live&frames=1"
                                     : "/-qvhttp-01-/video.cgi?v=jpg:::25000&type=live");
            default:
                return base + (still ? "/-qvhttp-01-/GetOneShot?frame_count=1"
                                     : "/-qvhttp-01-/GetOneShot?frame_count=0&frame_rate=25000");
        }
    }
    static constexpr Family kAll[] = {Family::Classic, Family::KxR3, Family::KxR6, Family::Sony,
                                      Family::Axis};
    Simulator sim;
    std::unique_ptr<CameraServer> axis;
    TempDir tmp;
};

TEST_F(AllFamilies, CurlFetchesStillsAndStreams) {
    NVR_REQUIRE_TOOL("curl");
    for (Family f : kAll) {
        fs::path still = tmp.path() / "still.jpg", stream = tmp.path() / "stream.bin";
        std::string out;
        ASSERT_EQ(run("curl -sS --fail -o '" + still.string() + "' '" + url(f, true) + "'", &out), 0)
            << family_name(f) << ": " << out;
        std::string jpeg = read_file(still);
        ASSERT_GT(jpeg.size(), 4u) << family_name(f);
        EXPECT_EQ(jpeg.substr(0, 2), "\xFF\xD8") << family_name(f);
        EXPECT_EQ(jpeg.substr(jpeg.size() - 2), "\xFF\xD9") << family_name(f);
        // A stream runs until curl's time limit (exit 28) cuts it.
        int rc = run("curl -sS --max-time 1 -o '" + stream.string() + "' '" + url(f, false) + "'", &out);
        EXPECT_EQ(rc, 28) << family_name(f) << ": " << out;
        std::string body = read_file(stream);
        EXPECT_EQ(body.rfind("--", 0), 0u) << family_name(f);  // the first boundary line
        EXPECT_NE(body.find("Content-Type: image/jpeg\r\n"), std::string::npos) << family_name(f);
        EXPECT_NE(body.find("\xFF\xD8"), std::string::npos) << family_name(f);
    }
}

TEST_F(AllFamilies, FfmpegReadsEveryMjpegStream) {
    NVR_REQUIRE_TOOL("ffmpeg");
    for (Family f : kAll) {
        std::string out;
        int rc = run("timeout 60 ffmpeg -hide_banner -nostdin -loglevel error -i '" + url(f, false) +
                         "' -frames:v 5 -f null -",
                     &out);
        EXPECT_EQ(rc, 0) << family_name(f) << ": " << out;
        EXPECT_EQ(out, "") << family_name(f);
    }
}

TEST_F(AllFamilies, FfmpegReadsTheMpeg4Stream) {
    NVR_REQUIRE_TOOL("ffmpeg");
    CameraServer& s = server(Family::KxR6);
    std::string out;
    int rc = run("timeout 60 ffmpeg -hide_banner -nostdin -loglevel error -i 'http://admin:admin@" +
                     s.address() + ":" + std::to_string(s.port()) +
                     "/-qvhttp-01-/video.cgi?v=mp4&type=live' -frames:v 15 -f null -",
                 &out);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_EQ(out, "");
    auto frames = s.observation().frames();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0].kind, MediaKind::Mpeg4);
}

TEST_F(AllFamilies, FfprobeReadsTheAudioAsMuLaw8000) {
    NVR_REQUIRE_TOOL("ffprobe");
    for (Family f : {Family::Classic, Family::KxR3, Family::KxR6}) {
        CameraServer& s = server(f);
        test::RawClient c(s);
        c.send(test::engine_request("/-qvaudio-01-/send", s.address()));
        std::string body = test::split_response(c.read(20 * 92 + 200, 5000), false).body;
        // Records out of their chunks; kind 2 carries 80 bytes of mu-law each.
        std::string audio;
        size_t pos = 0;
        while (pos < body.size()) {
            size_t eol = body.find("\r\n", pos);
            if (eol == std::string::npos) break;
            size_t len = std::stoul(body.substr(pos, eol - pos), nullptr, 16);
            if (eol + 2 + len > body.size()) break;
            if (len == 86 && body[eol + 2] == 0x02) audio += body.substr(eol + 2 + 6, 80);
            pos = eol + 2 + len + 2;
        }
        ASSERT_GE(audio.size(), 800u) << family_name(f);
        // A WAVE file of format 7 (mu-law), written field by field.
        std::vector<uint8_t> wav(44);
        std::memcpy(&wav[0], "RIFF", 4);
        endian::store_le32(&wav[4], uint32_t(36 + audio.size()));
        std::memcpy(&wav[8], "WAVEfmt ", 8);
        endian::store_le32(&wav[16], 16);
        endian::store_le16(&wav[20], 7);
        endian::store_le16(&wav[22], 1);
        endian::store_le32(&wav[24], 8000);
        endian::store_le32(&wav[28], 8000);
        endian::store_le16(&wav[32], 1);
        endian::store_le16(&wav[34], 8);
        std::memcpy(&wav[36], "data", 4);
        endian::store_le32(&wav[40], uint32_t(audio.size()));
        fs::path file = tmp.path() / "audio.wav";
        {
            std::ofstream o(file, std::ios::binary);
            o.write(reinterpret_cast<const char*>(wav.data()), std::streamsize(wav.size()));
            o.write(audio.data(), std::streamsize(audio.size()));
        }
        std::string out;
        ASSERT_EQ(
            run("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels -of default=nw=1 '" +
                    file.string() + "'",
                &out),
            0)
            << out;
        EXPECT_EQ(out, "codec_name=pcm_mulaw\nsample_rate=8000\nchannels=1\n") << family_name(f);
    }
}

// Top-level boxes of an MP4 byte stream; the last may be incomplete.
struct TopBox {
    std::string type;
    size_t size;
    bool complete;
};
std::vector<TopBox> top_boxes(const std::string& data) {
    std::vector<TopBox> out;
    size_t pos = 0;
    while (pos + 8 <= data.size()) {
        size_t size = endian::load_be32(reinterpret_cast<const uint8_t*>(data.data()) + pos);
        out.push_back({data.substr(pos + 4, 4), size, pos + size <= data.size()});
        if (size < 8) break;
        pos += size;
    }
    return out;
}

// Reads an MPEG-4 stream until `boxes` top-level boxes are complete (or the close).
std::string read_boxes(test::RawClient& c, size_t boxes) {
    std::string raw = c.readUntil("\r\n\r\n", 30000);
    size_t body = raw.find("\r\n\r\n");
    if (body == std::string::npos) return {};
    raw.erase(0, body + 4);
    for (int i = 0; i < 300; ++i) {
        auto b = top_boxes(raw);
        size_t complete = 0;
        for (const auto& x : b) complete += x.complete ? 1 : 0;
        if (complete >= boxes || c.closed()) break;
        raw += c.read(1 << 20, 100);
    }
    return raw;
}

TEST_F(AllFamilies, Mpeg4StreamLayoutAndFaults) {
    NVR_REQUIRE_TOOL("ffmpeg");
    CameraServer& s = server(Family::KxR6);
    const std::string target = "/-qvhttp-01-/video.cgi?v=mp4&type=live";
    auto types = [](const std::string& raw) {
        std::string out;
        for (const auto& b : top_boxes(raw)) out += b.type + (b.complete ? " " : "(cut) ");
        return out;
    };
    struct Case {
        std::optional<FaultKind> fault;
        size_t boxes;        // complete top-level boxes to read
        const char* layout;  // their types, in order
    };
    const Case cases[] = {
        {std::nullopt, 4, "moov mdat moof mdat "},
        {FaultKind::Mpeg4EmptyMoov, 3, "moov moof mdat "},
        {FaultKind::Mpeg4Broken, 4, "moov mdat moof mdat(cut) "},
        {FaultKind::Mpeg4TooManySamples, 4, "moov mdat moof mdat "},
        {FaultKind::Mpeg4BoxSizeZero, 2, "moov mdat "},
        {FaultKind::Mpeg4MoovOversize, 2, "moov mdat "},
    };
    for (const auto& c : cases) {
        const char* name = c.fault ? fault_name(*c.fault) : "none";
        if (c.fault) s.injectFault(Fault{*c.fault, "v=mp4", 1, 0, ""});
        test::RawClient client(s);
        client.send(test::engine_request(target, s.address()));
        std::string raw = read_boxes(client, c.boxes);
        std::string got = types(raw);
        EXPECT_EQ(got.substr(0, std::strlen(c.layout)), c.layout) << name;
        auto boxes = top_boxes(raw);
        ASSERT_FALSE(boxes.empty()) << name;
        const auto* u = reinterpret_cast<const uint8_t*>(raw.data());
        if (c.fault == FaultKind::Mpeg4TooManySamples) {
            size_t trun = raw.find("trun");
            ASSERT_NE(trun, std::string::npos);
            EXPECT_EQ(endian::load_be32(u + trun + 8), 257u) << name;
        } else if (c.fault == FaultKind::Mpeg4BoxSizeZero) {
            EXPECT_EQ(raw.substr(boxes[0].size - 8, 8), std::string("\0\0\0\0free", 8)) << name;
        } else if (c.fault == FaultKind::Mpeg4MoovOversize) {
            EXPECT_GT(boxes[0].size, 4096u) << name;
        } else if (!c.fault) {
            EXPECT_LE(boxes[0].size, 4096u);
            EXPECT_LE(boxes[2].size, 4096u);
            size_t trun = raw.find("trun");
            ASSERT_NE(trun, std::string::npos);
            EXPECT_EQ(endian::load_be32(u + trun + 4) & 0xFFFFFF, 0x000301u);
        }
    }
    {
        // A burst: the fragments of groups 2 to 4 are held back and go out in
        // one write, so when the first of them arrives the frame log already
        // holds the third (a paced stream logs it two groups later).
        s.injectFault(Fault{FaultKind::Mpeg4Burst, "v=mp4", 1, 0, ""});
        test::RawClient client(s);
        client.send(test::engine_request(target, s.address()));
        std::string raw = read_boxes(client, 3);
        const uint64_t connection = s.observation().requests().back().connection;
        size_t logged = 0;
        for (const auto& f : s.observation().frames()) logged += f.connection == connection ? 1 : 0;
        EXPECT_GE(logged, 4u);
        for (int i = 0; i < 300 && !(top_boxes(raw).size() >= 8 && top_boxes(raw)[7].complete); ++i)
            raw += client.read(1 << 20, 100);
        EXPECT_EQ(types(raw).substr(0, 40), "moov mdat moof mdat moof mdat moof mdat ") << types(raw);
    }
    // Trailing bytes behind group 1's mdat.
    s.injectFault(Fault{FaultKind::Mpeg4TrailingBytes, "v=mp4", 1, 8, ""});
    test::RawClient client(s);
    client.send(test::engine_request(target, s.address()));
    std::string raw = read_boxes(client, 2);
    auto boxes = top_boxes(raw);
    ASSERT_GE(boxes.size(), 2u);
    size_t end = boxes[0].size + boxes[1].size;
    ASSERT_GE(raw.size(), end + 8);
    EXPECT_EQ(raw.substr(end, 8), std::string(8, '\xFF'));
}

TEST_F(AllFamilies, FfprobeReadsTheMpeg4StreamTimes) {
    NVR_REQUIRE_TOOL("ffprobe");
    CameraServer& s = server(Family::KxR6);
    std::string out;
    // Two groups: the movie box's samples and the first fragment's, 0.1 s apart each.
    int rc =
        run("timeout 60 ffprobe -v error -select_streams v -read_intervals %+#15 -show_entries "
            "packet=pts_time,flags -of csv=p=0 'http://admin:admin@" +
                s.address() + ":" + std::to_string(s.port()) + "/-qvhttp-01-/video.cgi?v=mp4&type=live'",
            &out);
    ASSERT_EQ(rc, 0) << out;
    std::vector<std::string> lines;
    for (size_t p = 0, e; (e = out.find('\n', p)) != std::string::npos; p = e + 1)
        lines.push_back(out.substr(p, e - p));
    ASSERT_GE(lines.size(), 12u) << out;
    EXPECT_EQ(lines[0].substr(0, 10), "0.000000,K") << out;
    EXPECT_EQ(lines[1].substr(0, 9), "0.100000,") << out;
    EXPECT_EQ(lines[10].substr(0, 10), "1.000000,K") << out;  // the first fragment starts with a key picture
}

// Both sources, the test pattern and the camera view; the camera view's noise changes every
// picture, so its predicted pictures carry far more than the still pattern's.
TEST(Mpeg4Clip, MadeByFfmpegInGroupsOfOneSecond) {
    NVR_REQUIRE_TOOL("ffmpeg");
    double predictedBytes[2] = {}, intraBytes[2] = {};
    for (bool view : {false, true}) {
        SCOPED_TRACE(view ? "camera view" : "test pattern");
        std::string error;
        auto clip = Mpeg4Clip::make(160, 120, 10, 2, error, view);
        ASSERT_TRUE(clip) << error;
        ASSERT_EQ(clip->groupCount(), 2u);
        EXPECT_EQ(clip->samplesPerLoop(), 20u);
        EXPECT_EQ(clip->timescale(), 10000u);
        EXPECT_EQ(clip->sampleDuration(), 1000u);
        EXPECT_EQ(clip->width(), 160);
        // Every sample starts with a picture start code; the first of a group is intra-coded.
        Bytes f = clip->fragment(1);
        std::string text(f.begin(), f.end());
        size_t trun = text.find("trun") - 4, data = endian::load_be32(&f[trun + 16]);
        const uint32_t samples = endian::load_be32(&f[trun + 12]);
        for (uint32_t i = 0; i < samples; ++i) {
            ASSERT_EQ(text.substr(data, 4), std::string("\0\0\1\xB6", 4)) << i;
            const uint32_t size = endian::load_be32(&f[trun + 24 + 8 * i]);
            if (i == 0) {
                EXPECT_LT(f[data + 4], 0x40);
                intraBytes[view] = size;
            } else {
                EXPECT_GE(f[data + 4], 0x40);
                predictedBytes[view] += double(size) / (samples - 1);
            }
            data += size;
        }
    }
    EXPECT_GT(predictedBytes[1], 3 * predictedBytes[0]);
    EXPECT_GT(intraBytes[1], intraBytes[0]);
}

TEST(CamsimProgram, ServesAProfileUntilTerminated) {
    NVR_REQUIRE_TOOL("curl");
    TempDir tmp;
    fs::path profile = tmp.path() / "servers.profile", out = tmp.path() / "out.txt";
    {
        std::ofstream p(profile);
        p << "[server]\nfamily = classic\naddress = 127.0.0.2\n[server]\nfamily = sony\naddress = "
             "127.0.0.4\n";
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string program = CAMSIM_PROGRAM, arg = profile.string();
    char* argv[] = {program.data(), const_cast<char*>("--profile"), arg.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    std::string text;
    for (int i = 0; i < 100 && std::count(text.begin(), text.end(), '\n') < 2; ++i) {
        usleep(50000);
        text = read_file(out);
    }
    // The servers answer while the program runs.
    // Each line: family, address, model text.
    std::string url = text.substr(8, text.find(' ', 8) - 8), reply;
    EXPECT_EQ(
        run("curl -sS --max-time 10 -u admin:admin '" + url + "/-qvhttp-01-/GetProtocolVersion'", &reply), 0);
    EXPECT_EQ(reply, "2\n");
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(text.rfind("classic http://127.0.0.2:", 0), 0u) << text;
    EXPECT_NE(text.find("\nsony http://127.0.0.4:"), std::string::npos) << text;

    std::string msg;
    EXPECT_EQ(run(program + " --profile /nonexistent/camsim.profile", &msg), 1);
    EXPECT_NE(msg.find("cannot read"), std::string::npos);
}


// ---- the viewer's side, with curl, iconv, ffmpeg, djpeg and socat ----

// The JPEG parts of a multipart body, cut at their Content-Length.
std::vector<std::string> jpeg_parts(const std::string& body) {
    std::vector<std::string> parts;
    for (size_t p = body.find("Content-Length: "); p != std::string::npos;
         p = body.find("Content-Length: ", p)) {
        size_t len = std::stoul(body.substr(p + 16));
        size_t start = body.find("\r\n\r\n", p) + 4;
        if (start + len > body.size()) break;
        parts.push_back(body.substr(start, len));
        p = start + len;
    }
    return parts;
}

// A reply datagram valid by the viewer's search rules.
bool valid_discovery_reply(const std::string& d) {
    size_t server = d.find("\r\nSERVER: "), st = d.find("\r\nST: ");
    if (d.find("HTTPU 200 OK\r\n") == std::string::npos || d.find("LOCATION: ") == std::string::npos ||
        server == std::string::npos || st == std::string::npos || st < server)
        return false;
    std::string value = d.substr(server + 10, st - server - 10);
    size_t slash = value.find('/');
    return slash != std::string::npos && slash > 0 && slash + 1 < value.size() && d.compare(st + 6, 2, "KX") == 0;
}

TEST(camsim_viewer, DiscoveryReplyRulesPerKnob) {
    ServerProfile p;
    p.address = "127.0.0.9";
    const std::pair<DiscoveryReply, bool> knobs[] = {{DiscoveryReply::Normal, true},
                                                     {DiscoveryReply::NoPort, true},
                                                     {DiscoveryReply::PortZero, true},
                                                     {DiscoveryReply::ServerNoSlash, false},
                                                     {DiscoveryReply::StOther, false},
                                                     {DiscoveryReply::Twice, true}};
    for (auto [knob, valid] : knobs) {
        p.discoveryReply = knob;
        EXPECT_EQ(valid_discovery_reply(discovery_reply(p, 8080)), valid) << int(knob);
    }
}

// The camsim program with one server per family, driven as the viewer drives it.
TEST(camsim_viewer, ProgramAnswersEveryFamilyAsTheViewer) {
    NVR_REQUIRE_TOOL("curl", "iconv", "ffmpeg", "ffprobe", "socat");
    // A free UDP port for the discovery responder.
    int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    socklen_t len = sizeof sa;
    ASSERT_EQ(::bind(udp, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    ::getsockname(udp, reinterpret_cast<sockaddr*>(&sa), &len);
    const std::string discoveryPort = std::to_string(ntohs(sa.sin_port));
    ::close(udp);

    TempDir tmp;
    fs::path profile = tmp.path() / "viewer.profile", out = tmp.path() / "out.txt";
    {
        std::ofstream p(profile);
        p << "[server]\nfamily = classic\naddress = 127.0.0.2\ncameras = 2\nmulti_camera = 1\n"
             "camera.1.name = Gate\ncamera.1.name_ja = \xE9\x96\x80\ncamera.2.name_ja = \xE5\xBA\xAD\n"
             "presets = Front door@100/-200/300\n"
             "discovery_port = "
          << discoveryPort
          << "\n"
             "[server]\nfamily = kx-r3\naddress = 127.0.0.3\nauth = digest\ndiscovery_reply = no-port\n"
             "[server]\nfamily = kx-r3\nmodel = R61\naddress = 127.0.0.4\ndiscovery_reply = port-0\n"
             "[server]\nfamily = classic\naddress = 127.0.0.5\npal = 1\ndiscovery_reply = server-no-slash\n"
             "[server]\nfamily = kx-r6\naddress = 127.0.0.6\nmpeg4 = 1\ndiscovery_reply = twice\n"
             "[server]\nfamily = sony\naddress = 127.0.0.7\nmodel = SNC-P5\n"
             "[server]\nfamily = axis\naddress = 127.0.0.8\nmodel = AXIS 241QA\n"
             "[server]\nfamily = classic\naddress = 127.0.0.9\ndiscovery_reply = st-other\n";
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string program = CAMSIM_PROGRAM, arg = profile.string();
    char* argv[] = {program.data(), const_cast<char*>("--profile"), arg.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    struct Stop {
        pid_t pid;
        ~Stop() {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    } stop{pid};
    std::string text;
    for (int i = 0; i < 600 && text.find("discovery udp") == std::string::npos; ++i) {
        usleep(50000);
        text = read_file(out);
    }
    ASSERT_NE(text.find("discovery udp " + discoveryPort), std::string::npos) << text;
    std::map<std::string, std::string> url;  // address -> "http://admin:admin@address:port"
    for (size_t p = 0, e; (e = text.find('\n', p)) != std::string::npos; p = e + 1) {
        std::string lineText = text.substr(p, e - p);
        size_t at = lineText.find("http://");
        if (at == std::string::npos) continue;
        std::string u = lineText.substr(at + 7, lineText.find(' ', at) - at - 7);
        url[u.substr(0, u.find(':'))] = "http://admin:admin@" + u;
    }
    ASSERT_EQ(url.size(), 8u) << text;
    auto curl = [&](const std::string& address, const std::string& target, const std::string& pipe = "") {
        std::string body;
        const std::string auth = address == "127.0.0.3" ? "--digest " : "";
        run("curl -sS --max-time 30 " + auth + "'" + url[address] + target + "'" + pipe, &body);
        return body;
    };

    // Japanese camera names out of the UTF-16BE list.
    EXPECT_EQ(curl("127.0.0.2", "/-qvhttp-01-/GetCameraList?language=Japanese&character_set=unicode",
                   " | iconv -f UTF-16BE -t UTF-8"),
              "character_set=unicode\nnumber_of_cameras=2\ncamera_129=\xE9\x96\x80\ncamera_130=\xE5\xBA\xAD\n");
    // The profile's presets, in UTF-16BE with an empty line before each.
    EXPECT_EQ(
        curl("127.0.0.2", "/-qvhttp-01-/GetPresetList?language=English&character_set=unicode",
             " | iconv -f UTF-16BE -t UTF-8"),
        "number_of_camera_positions=1\n\nposition_1=Front door\ncamera_id=1\npan=100\ntilt=-200\nzoom=300\n"
        "back_light=OFF\n");
    // The older camera information holds every key the viewer needs.
    for (const char* address : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}) {
        std::string info = "\n" + curl(address, "/-qvhttp-01-/GetCameraInfo?camera_id=1");
        for (const char* key :
             {"camera_type=", "camera_status=", "back_light=", "camera_id=", "pan_current_value=",
              "tilt_current_value=", "zoom_current_value=", "pan_left_end=", "pan_right_end=", "tilt_up_end=",
              "tilt_down_end=", "zoom_tele_end=", "zoom_wide_end=", "pan_left_limit=", "pan_right_limit=",
              "tilt_up_limit=", "tilt_down_limit=", "zoom_tele_limit=", "zoom_wide_limit=",
              "view_left_boundary=", "view_right_boundary=", "view_up_boundary=", "view_down_boundary=",
              "focus_mode=", "focus_value="})
            EXPECT_NE(info.find(std::string("\n") + key), std::string::npos) << address << " " << key;
    }
    // No text body of any family carries a CR.
    const std::pair<const char*, const char*> texts[] = {
        {"127.0.0.2", "/-qvhttp-01-/GetCameraServerInfo"},
        {"127.0.0.3", "/-qvhttp-01-/GetSystemInfo"},
        {"127.0.0.4", "/-qvhttp-01-/GetVideoInfo?item=image_width"},
        {"127.0.0.5", "/-qvhttp-01-/GetVideoInfo?item=image_size"},
        {"127.0.0.6", "/-qvhttp-01-/GetCameraList?language=japanese&character_set=unicode"},
        {"127.0.0.6", "/admin/-set-?em=1&lg=english&el=db00,db01,db16,db20,db21,db22,db23,db24,db25,db26"},
        {"127.0.0.7", "/command/inquiry.cgi?inq=system"},
        {"127.0.0.8", "/axis-cgi/admin/param.cgi?action=list&group=root.ImageSource.NbrOfSources"},
    };
    for (auto [address, target] : texts) {
        std::string body = curl(address, target);
        EXPECT_FALSE(body.empty()) << target;
        EXPECT_EQ(body.find('\r'), std::string::npos) << target;
    }
    EXPECT_EQ(curl("127.0.0.5", "/-qvhttp-01-/GetVideoInfo?item=image_size").rfind("image_width=384\n", 0), 0u);
    EXPECT_NE(curl("127.0.0.7", "/command/inquiry.cgi?inq=system").find("&Version=1.20&"), std::string::npos);
    EXPECT_EQ(curl("127.0.0.8", "/axis-cgi/admin/param.cgi?action=list&group=root.Brand.ProdShortName"),
              "root.Brand.ProdShortName=AXIS 241QA\n");

    // Media: a multiplexed stream of camera 2 at the viewer's width, the MPEG-4 stream.
    std::string probe;
    EXPECT_EQ(run("timeout 60 ffprobe -v error -select_streams v -show_entries stream=width,height -of csv=p=0 '" +
                      url["127.0.0.2"] + "/-qvhttp-01-/GetOneShot?frame_count=0&frame_rate=5000&mux=c2&v=320'",
                  &probe),
              0)
        << probe;
    EXPECT_EQ(probe, "320,240\n");
    // ffmpeg decodes the stream's pictures at that size: three grey pictures are 3 x 320 x 240 bytes.
    const fs::path pictures = tmp.path() / "pictures.gray";
    EXPECT_EQ(
        run("timeout 60 ffmpeg -hide_banner -nostdin -loglevel error -i '" + url["127.0.0.2"] +
                "/-qvhttp-01-/GetOneShot?frame_count=0&frame_rate=5000&mux=c2&v=320' -frames:v 3 -f rawvideo "
                "-pix_fmt gray -y '" +
                pictures.string() + "'",
            &probe),
        0)
        << probe;
    EXPECT_EQ(fs::file_size(pictures), 3u * 320 * 240);
    EXPECT_EQ(run("timeout 60 ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" + url["127.0.0.6"] +
                      "/-qvhttp-01-/video.cgi?v=mp4'",
                  &probe),
              0)
        << probe;
    EXPECT_EQ(probe, "mpeg4\n");

    // Discovery: one reply per maker server, each from its own address; the
    // knobs show in the bytes; Sony and Axis say nothing.
    fs::path search = tmp.path() / "search.bin", data = tmp.path() / "replies.bin", log = tmp.path() / "socat.log";
    std::ofstream(search, std::ios::binary) << "MV-SEARCH * HTTPU\r\nST: KX\r\nOPTION: HOSTNAME";
    // socat sends the search and writes every reply to its output until 5 s pass without one.
    run("(timeout 60 socat -d -d -T 5 - UDP-DATAGRAM:127.255.255.255:" + discoveryPort + ",broadcast < '" +
        search.string() + "' > '" + data.string() + "' 2> '" + log.string() + "')");
    // The log names each datagram's length and sender, in the order of the output.
    const std::string found = read_file(log), bytes = read_file(data), mark = "received packet with ";
    std::map<std::string, std::vector<std::string>> replies;  // sender address -> datagrams
    size_t offset = 0;
    for (size_t p = found.find(mark); p != std::string::npos; p = found.find(mark, p + 1)) {
        size_t size = std::stoul(found.substr(p + mark.size()));
        size_t from = found.find("AF=2 ", p) + 5;
        replies[found.substr(from, found.find(':', from) - from)].push_back(bytes.substr(offset, size));
        offset += size;
    }
    EXPECT_EQ(offset, bytes.size());
    ASSERT_EQ(replies.size(), 6u) << found;
    EXPECT_TRUE(valid_discovery_reply(replies["127.0.0.2"].at(0))) << replies["127.0.0.2"][0];
    EXPECT_NE(replies["127.0.0.2"][0].find("\r\nPORT: " + url["127.0.0.2"].substr(url["127.0.0.2"].rfind(':') + 1)),
              std::string::npos);
    EXPECT_EQ(replies["127.0.0.3"].at(0).find("\r\nPORT: "), std::string::npos);
    EXPECT_NE(replies["127.0.0.4"].at(0).find("\r\nPORT: 0\r\n"), std::string::npos);
    EXPECT_FALSE(valid_discovery_reply(replies["127.0.0.5"].at(0)));
    EXPECT_EQ(replies["127.0.0.6"].size(), 2u);
    EXPECT_NE(replies["127.0.0.9"].at(0).find("\r\nST: XX\r\n"), std::string::npos);
    EXPECT_FALSE(valid_discovery_reply(replies["127.0.0.9"][0]));
    // Any other datagram gets no answer.
    std::ofstream(search, std::ios::binary) << "MV-SEARCH * HTTPU\r\nST: KX\r\nOPTION: HOSTNAMES";
    run("(timeout 60 socat -T 2 - UDP-DATAGRAM:127.255.255.255:" + discoveryPort + ",broadcast < '" +
        search.string() + "' > '" + data.string() + "')");
    EXPECT_EQ(read_file(data), "");
}

// Every JPEG the viewer's requests fetch decodes (djpeg) and is the frame
// the frame log names, of the right camera; the tail knobs shape the parts.
TEST(camsim_viewer, CurlJpegsDecodeAndMatchTheFrameLog) {
    NVR_REQUIRE_TOOL("curl", "djpeg");
    ServerProfile maker = test::profile_of(Family::KxR3, "127.0.0.2");
    maker.cameras.resize(2);
    ServerProfile sony = test::profile_of(Family::Sony, "127.0.0.3");
    Simulator sim;
    std::string error;
    ASSERT_TRUE(sim.start({maker, sony}, error)) << error;
    CameraServer &m = sim.server(0), &s = sim.server(1);
    TempDir tmp;
    const fs::path file = tmp.path() / "body.bin";
    auto fetch = [&](CameraServer& server, const std::string& target) {
        run("curl -sS --max-time 30 -o '" + file.string() + "' 'http://admin:admin@" + server.address() + ":" +
            std::to_string(server.port()) + target + "'");
        return read_file(file);
    };
    auto check = [&](CameraServer& server, const std::string& jpeg, int camera, const std::string& what) {
        std::ofstream(file, std::ios::binary) << jpeg;
        EXPECT_EQ(run("djpeg -outfile /dev/null '" + file.string() + "'"), 0) << what;
        const std::string sha = sha256_hex(reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size());
        bool logged = false;
        for (const auto& f : server.observation().frames())
            if (f.sha256 == sha) {
                logged = true;
                EXPECT_EQ(f.camera, camera) << what;
            }
        EXPECT_TRUE(logged) << what;
    };
    const std::string id =
        fetch(m, "/-qvhttp-01-/OpenCameraServer").substr(14, 16);  // "connection_id=<16 hex digits>"
    fetch(m, "/-qvhttp-01-/SelectCamera?connection_id=" + id + "&camera_id=2");
    check(m, fetch(m, "/-qvhttp-01-/GetLiveImage?connection_id=" + id), 2, "GetLiveImage");
    check(m, fetch(m, "/-qvhttp-01-/GetPanoramaImage?connection_id=" + id + "&camera_id=1"), 1, "panorama");
    check(s, fetch(s, "/oneshotimage"), 1, "oneshotimage");
    auto parts = jpeg_parts(fetch(m, "/-qvhttp-01-/GetOneShot?frame_count=3&frame_rate=30000&mux=c2&v=160"));
    ASSERT_EQ(parts.size(), 3u);
    for (const auto& part : parts) check(m, part, 2, "stream part");

    Fault tail;
    tail.kind = FaultKind::JpegTailByte;
    m.injectFault(tail);
    parts = jpeg_parts(fetch(m, "/-qvhttp-01-/GetOneShot?frame_count=2&frame_rate=30000"));
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].substr(parts[0].size() - 3), std::string("\xFF\xD9\x00", 3));
    tail.kind = FaultKind::JpegTailFf;
    m.injectFault(tail);
    parts = jpeg_parts(fetch(m, "/-qvhttp-01-/GetOneShot?frame_count=2&frame_rate=30000"));
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[1].back(), '\xFF');
    // A comment of the largest size right after each part's start marker.
    tail.kind = FaultKind::JpegLongComment;
    m.injectFault(tail);
    parts = jpeg_parts(fetch(m, "/-qvhttp-01-/GetOneShot?frame_count=2&frame_rate=30000"));
    ASSERT_EQ(parts.size(), 2u);
    for (const std::string& part : parts) {
        // SOI, then FF FE, the length 65535 and 65,533 bytes of text; the frame's own markers follow.
        ASSERT_GT(part.size(), 65540u);
        EXPECT_EQ(part.substr(0, 6), std::string("\xFF\xD8\xFF\xFE\xFF\xFF", 6));
        EXPECT_EQ(part[65538], 'c');
        EXPECT_EQ(part[65539], '\xFF');
        EXPECT_EQ(part.substr(part.size() - 2), std::string("\xFF\xD9", 2));
    }

    // Random parts: every other part is noise as long as a picture, never in the frame log.
    Fault noise;
    noise.kind = FaultKind::JpegRandom;
    m.injectFault(noise);
    const size_t logged = m.observation().frames().size();
    parts = jpeg_parts(fetch(m, "/-qvhttp-01-/GetOneShot?frame_count=4&frame_rate=30000"));
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(m.observation().frames().size(), logged + 2);
    for (size_t i : {size_t(0), size_t(2)}) check(m, parts[i], 2, "picture part");
    for (size_t i : {size_t(1), size_t(3)}) {
        SCOPED_TRACE(i);
        EXPECT_GT(parts[i].size(), 1000u);
        EXPECT_NE(parts[i].substr(0, 2), std::string("\xFF\xD8", 2));
        const std::string sha = sha256_hex(reinterpret_cast<const uint8_t*>(parts[i].data()), parts[i].size());
        for (const auto& f : m.observation().frames()) EXPECT_NE(f.sha256, sha);
    }
}

// Basic and Digest: curl's first request goes without credentials, the 401
// and the authorised retry share one HTTP/1.1 connection with the next request.
TEST(camsim_viewer, ChallengeAndRetryOnTheSameConnection) {
    NVR_REQUIRE_TOOL("curl");
    for (AuthMode mode : {AuthMode::Basic, AuthMode::Digest}) {
        ServerProfile p = test::profile_of(Family::Classic);
        p.auth = mode;
        auto server = test::start_server(p);
        const std::string base = "http://" + server->address() + ":" + std::to_string(server->port());
        std::string out;
        ASSERT_EQ(run(std::string("curl -sS --max-time 30 -u admin:admin ") +
                          (mode == AuthMode::Basic ? "--anyauth" : "--digest") + " -H 'Cache-Control: no-cache' '" +
                          base + "/-qvhttp-01-/GetSystemInfo' '" + base + "/-qvhttp-01-/GetProtocolVersion'",
                      &out),
                  0)
            << out;
        auto log = server->observation().requests();
        ASSERT_GE(log.size(), 3u);
        EXPECT_EQ(log[0].status, 401);
        EXPECT_FALSE(log[0].authorised);
        EXPECT_EQ(log[1].status, 200);
        EXPECT_TRUE(log[1].authorised);
        EXPECT_EQ(log[1].target, log[0].target);
        EXPECT_EQ(log.back().path, "/-qvhttp-01-/GetProtocolVersion");
        for (const auto& r : log) {
            EXPECT_EQ(r.connection, log[0].connection) << r.target;
            EXPECT_EQ(r.version, "HTTP/1.1");
        }
    }
}

// ---- the sound surface and the image sessions against outside tools ----

// The camsim program on a profile file, its standard output in a file;
// stopped by SIGTERM when it goes.
class Program {
  public:
    Program(const fs::path& profile, const fs::path& out, std::vector<std::string> more = {}) : out_(out) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<std::string> args = {CAMSIM_PROGRAM, "--profile", profile.string()};
        args.insert(args.end(), more.begin(), more.end());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Program() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    bool started() const { return pid_ > 0; }
    // The first server's address ("http://127.0.0.2:8080") once printed; empty without one.
    std::string base() const {
        const std::string text = waitFor("\n");
        const size_t at = text.find("http://");
        return at == std::string::npos ? std::string() : text.substr(at, text.find(' ', at) - at);
    }
    // Its output once it holds `text` (or after 30 s).
    std::string waitFor(const std::string& text) const {
        std::string got;
        for (int i = 0; i < 600 && got.find(text) == std::string::npos; ++i) {
            usleep(50000);
            got = read_file(out_);
        }
        return got;
    }

  private:
    fs::path out_;
    pid_t pid_ = 0;
};

// A reader of the sound stream written from the record layout alone: it
// prints the first three records in hex, the number of audio records,
// whether their counters run on by one, and writes their payload to a file.
constexpr const char* kStreamReader = R"(import sys
body = open(sys.argv[1], 'rb').read()
recs, pos = [], 0
while True:
    eol = body.find(b'\r\n', pos)
    if eol < 0:
        break
    size = int(body[pos:eol], 16)
    if size == 0 or eol + 2 + size + 2 > len(body):
        break
    recs.append(body[eol + 2:eol + 2 + size])
    pos = eol + 2 + size + 2
audio = [r for r in recs if r[0] == 2]
counters = [int.from_bytes(r[2:6], 'big') for r in audio]
steady = all(b == a + 1 for a, b in zip(counters, counters[1:]))
open(sys.argv[2], 'wb').write(b''.join(r[6:] for r in audio))
print(recs[0].hex(), recs[1].hex(), recs[2][:1].hex(), len(audio), int(steady))
)";

std::string url_of(const CameraServer& s, const std::string& target) {
    return "'http://" + s.address() + ":" + std::to_string(s.port()) + target + "'";
}

// The camsim program: the information reply through curl and xxd, and the
// sound settings that drive its information byte.
TEST(camsim_audio, ProgramInformationAndSettingsThroughCurl) {
    NVR_REQUIRE_TOOL("curl", "xxd");
    TempDir tmp;
    const fs::path profile = tmp.path() / "audio.profile", out = tmp.path() / "out.txt";
    std::ofstream(profile)
        << "[server]\nfamily = classic\naddress = 127.0.0.2\nfirmware = 2.00\naudio = 1\n"
           "audio_tone = 440\ntalk_paced = 1\nsound_file_limit = 80000\nsound_file_speed = 2\n";
    Program program(profile, out);
    ASSERT_TRUE(program.started());
    const std::string address = program.base();
    ASSERT_FALSE(address.empty()) << program.waitFor("\n");
    const std::string base = "'" + address;
    auto infoHex = [&] {
        std::string hex;
        run("curl -sS --max-time 30 -i --http1.0 -u admin:admin " + base +
                "/-qvaudio-01-/info' | xxd -p | tr -d '\\n'",
            &hex);
        return hex;
    };
    auto hex = [](const std::string& t) {
        std::string h;
        char b[3];
        for (unsigned char c : t) std::snprintf(b, sizeof b, "%02x", c), h += b;
        return h;
    };
    const std::string info = infoHex();
    EXPECT_NE(info.find(hex("Server: KX-R5i/2.00\r\n")), std::string::npos) << info;
    const std::string records =
        "2\r\n\x01\x20\r\n2\r\n\x0B\xC0\r\n11\r\n\x08\x02" + std::string(15, '\xFF') + "\r\n6\r\n\x09";
    EXPECT_NE(info.find(hex(records + std::string(1, '\0'))), std::string::npos) << info;
    EXPECT_NE(info.find(hex(std::string("\r\n4\r\n\x0A\x00\x00\x64\r\n0\r\n\r\n", 16))), std::string::npos)
        << info;

    std::string reply;
    run("curl -sS --max-time 30 -u admin:admin " + base + "/admin/-set-?pt=4&hb10=0'", &reply);
    EXPECT_EQ(reply, "Status=0\nValhb10=0\n");
    EXPECT_NE(infoHex().find(hex("2\r\n\x0B\x40\r\n")), std::string::npos);
    run("curl -sS --max-time 30 -u admin:admin " + base + "/admin/-set-?pt=4&hb00=0'", &reply);
    EXPECT_NE(infoHex().find(hex(std::string("2\r\n\x0B\x00\r\n", 7))), std::string::npos);
    run("curl -sS --max-time 30 -u admin:admin " + base + "/admin/-set-?pt=4&hp10-2=door%20bell'", &reply);
    run("curl -sS --max-time 30 -u admin:admin " + base + "/admin/-set-?el=hp10'", &reply);
    const size_t name = reply.find("Valhp10-2=");
    ASSERT_NE(name, std::string::npos) << reply;
    EXPECT_EQ(platform::text::url_decode(reply.substr(name + 10, reply.find('\n', name) - name - 10),
                                         platform::text::UrlEscapes::kRefuseInvalid),
              "door bell");
}

// The sound stream through curl, an independent record reader and sox: the
// status, codec and time records lead, counters run on, the payload is the
// logged one and sounds as the profile's 440 Hz tone.
TEST(camsim_audio, StreamReadByPythonAndSox) {
    NVR_REQUIRE_TOOL("curl", "python3", "sox");
    ServerProfile p = test::profile_of(Family::Classic);
    p.audio = true;
    p.audioToneHz = 440;
    auto server = test::start_server(p);
    server->observation().setPayloadLogging(true);
    TempDir tmp;
    const fs::path stream = tmp.path() / "stream.bin", payload = tmp.path() / "payload.ul",
                   reader = tmp.path() / "reader.py";
    std::ofstream(reader) << kStreamReader;
    std::string out;
    EXPECT_EQ(run("curl -sS --raw --max-time 3 -u admin:admin -o '" + stream.string() + "' " +
                  url_of(*server, "/-qvaudio-01-/send?t=win-n-300")),
              28);  // cut by the time limit
    ASSERT_EQ(
        run("python3 '" + reader.string() + "' '" + stream.string() + "' '" + payload.string() + "'", &out),
        0)
        << out;
    std::istringstream fields(out);
    std::string status, codec, time;
    int audio = 0, steady = 0;
    fields >> status >> codec >> time >> audio >> steady;
    EXPECT_EQ(status, "0120");
    EXPECT_EQ(codec, "0702");
    EXPECT_EQ(time, "06");
    EXPECT_GE(audio, 150);  // about 300 in 3 s (less when curl starts late); the clock paces, never more
    EXPECT_LE(audio, 310);
    EXPECT_EQ(steady, 1);

    uint64_t connection = 0;
    for (const auto& r : server->observation().requests())
        if (r.path == "/-qvaudio-01-/send") connection = r.connection;
    const Bytes logged = server->observation().soundPayload(connection);
    const std::string got = read_file(payload);
    ASSERT_EQ(got.size(), size_t(audio) * 80);
    ASSERT_LE(got.size(), logged.size());
    EXPECT_TRUE(Bytes(got.begin(), got.end()) == Bytes(logged.begin(), logged.begin() + long(got.size())));

    ASSERT_EQ(run("sox -t ul -r 8000 -c 1 '" + payload.string() + "' -n stat", &out), 0) << out;
    const size_t at = out.find("Rough   frequency:");
    ASSERT_NE(at, std::string::npos) << out;
    const double hz = std::atof(out.c_str() + at + 18);
    EXPECT_NEAR(hz, 440, 22) << out;
}

// A hand-written 13-record talk body POSTed twice by curl on one kept-alive
// connection reaches the speaker log in order; a second talker gets 'I'.
TEST(camsim_audio, TalkUploadThroughCurl) {
    NVR_REQUIRE_TOOL("curl");
    auto server = test::start_server([] {
        ServerProfile p = test::profile_of(Family::Classic);
        p.audio = true;
        return p;
    }());
    TempDir tmp;
    const fs::path body = tmp.path() / "talk.bin", first = tmp.path() / "1.bin",
                   second = tmp.path() / "2.bin";
    // A time record, 12 audio records (counters 0-11) and a silence record (12).
    std::string records, data;
    std::vector<Bytes> expected;
    auto add = [&](Bytes rec) {
        char size[8];
        std::snprintf(size, sizeof size, "%zx\r\n", rec.size());
        data += size + std::string(rec.begin(), rec.end()) + "\r\n";
        expected.push_back(std::move(rec));
    };
    add(Bytes{0x06, 0x00, 0x00, 0x10, 0x65, 0x4A, 0x3B, 0x2C});
    for (uint8_t k = 0; k < 12; ++k) {
        Bytes rec(86, uint8_t(0x90 + k));
        rec[0] = 0x02, rec[1] = 0x00, rec[2] = rec[3] = rec[4] = 0x00, rec[5] = k;
        add(rec);
    }
    add(Bytes{0x04, 0x10, 0x00, 0x00, 0x00, 0x0C});
    data += "0\r\n\r\n";
    std::ofstream(body, std::ios::binary) << data;
    const std::string post =
        "curl -sS --max-time 30 --http1.0 --raw -u admin:admin -H 'Connection: keep-alive' "
        "-H 'Content-Type: application/x-qva-100' --data-binary @'" +
        body.string() + "' ";
    std::string out;
    ASSERT_EQ(run(post + "-w '%{http_code}\\n' -o '" + first.string() + "' " +
                      url_of(*server, "/-qvaudio-01-/recv?t=win-a-300&l=1") + " -o '" + second.string() +
                      "' " + url_of(*server, "/-qvaudio-01-/recv?t=win-a-300&l=1"),
                  &out),
              0)
        << out;
    EXPECT_EQ(out, "200\n200\n");
    const std::string ok("2\r\n\x01\x20\r\n0\r\n\r\n", 12);
    EXPECT_EQ(read_file(first), ok);
    EXPECT_EQ(read_file(second), ok);
    auto log = server->observation().requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].connection, log[1].connection);  // one kept-alive connection
    std::vector<Bytes> twice = expected;
    twice.insert(twice.end(), expected.begin(), expected.end());
    EXPECT_EQ(server->observation().speakerLog(), twice);

    // A talker that holds its connection: curl's upload then gets 'I'. The
    // first talk ends with curl's connection, which the server sees close.
    test::RawClient holder(*server);
    std::string status;
    for (int tries = 0; tries < 100 && status != std::string("\x01\x20", 2); ++tries) {
        holder.send("POST /-qvaudio-01-/recv HTTP/1.0\r\nConnection: keep-alive\r\n" + test::basic() +
                    "Content-Length: " + std::to_string(data.size()) + "\r\n\r\n" + data);
        status = test::split_response(holder.readUntil("0\r\n\r\n", 5000), false).body.substr(3, 2);
    }
    ASSERT_EQ(status, std::string("\x01\x20", 2));
    ASSERT_EQ(run(post + "-o '" + first.string() + "' " + url_of(*server, "/-qvaudio-01-/recv"), &out), 0)
        << out;
    EXPECT_EQ(read_file(first), std::string("2\r\n\x01I\r\n0\r\n\r\n", 12));
}

// Sound files made by sox: put into slot 2 and listed, played for the clip's
// length, canceled by a stop, gone after del.
TEST(camsim_audio, SoundFilesMadeBySox) {
    NVR_REQUIRE_TOOL("curl", "sox");
    auto server = test::start_server([] {
        ServerProfile p = test::profile_of(Family::Classic);
        p.audio = true;
        return p;
    }());
    TempDir tmp;
    const fs::path shortClip = tmp.path() / "short.ul", longClip = tmp.path() / "long.ul";
    std::string out;
    ASSERT_EQ(
        run("sox -n -r 8000 -c 1 -e u-law -t raw '" + shortClip.string() + "' synth 0.5 sine 440", &out), 0)
        << out;
    ASSERT_EQ(run("sox -n -r 8000 -c 1 -e u-law -t raw '" + longClip.string() + "' synth 20 sine 440", &out),
              0)
        << out;
    auto curl = [&](const std::string& args, const std::string& target) {
        std::string text;
        run("curl -sS --max-time 60 -u admin:admin " + args + " " + url_of(*server, target), &text);
        return text;
    };
    auto put = [&](const fs::path& clip, int slot) {
        return curl("-H 'Content-Type: application/octet-stream' --data-binary @'" + clip.string() + "'",
                    "/-qvaudio-aux-/put?ft=play&no=" + std::to_string(slot) + "&l=100");
    };
    EXPECT_EQ(put(shortClip, 2), "OK\r\n");
    EXPECT_NE(curl("", "/-qvaudio-aux-/getinfo?l=100").find("slot2=4000\r\n"), std::string::npos);
    EXPECT_EQ(server->soundSlot(2), [&] {
        const std::string b = read_file(shortClip);
        return Bytes(b.begin(), b.end());
    }());
    const std::string played = curl("-w ' %{time_total}'", "/-qvaudio-01-/play?ft=play&no=2&l=100");
    EXPECT_EQ(played.substr(0, 4), "OK\r\n");
    EXPECT_GE(std::atof(played.c_str() + 5), 0.5) << played;

    EXPECT_EQ(put(longClip, 3), "OK\r\n");
    std::string canceled;
    std::thread player([&] { canceled = curl("", "/-qvaudio-01-/play?ft=play&no=3&l=100"); });
    std::string busy;  // an upload elsewhere is "Competing" once the play has begun
    for (int tries = 0; tries < 500 && busy != "Competing\r\n"; ++tries) busy = put(shortClip, 5);
    EXPECT_EQ(busy, "Competing\r\n");
    EXPECT_EQ(curl("", "/-qvaudio-01-/stop?ft=play&l=100"), "OK\r\n");
    player.join();
    EXPECT_EQ(canceled, "Canceled\r\n");

    EXPECT_EQ(curl("", "/-qvaudio-01-/del?ft=play&no=2&l=100"), "OK\r\n");
    EXPECT_EQ(curl("", "/-qvaudio-01-/play?ft=play&no=2&l=100"), "File Not Found\r\n");
}

// Image sessions: every profile size decodes in djpeg and is the logged
// frame; the grey, progressive and truncated knobs show in djpeg's report;
// after CloseCameraServer the session's pictures answer 404.
TEST(camsim_audio, SessionPicturesDecodeInDjpeg) {
    NVR_REQUIRE_TOOL("curl", "djpeg");
    struct Case {
        ImageSize size;
        JpegForm::Sampling sampling;
        bool progressive, truncate;
        std::string frame;  // djpeg's frame line
    } cases[] = {
        {{320, 240},
         JpegForm::Sampling::Yuv420,
         false,
         false,
         "Start Of Frame 0xc0: width=320, height=240, components=3"},
        {{640, 480},
         JpegForm::Sampling::Yuv420,
         false,
         false,
         "Start Of Frame 0xc0: width=640, height=480, components=3"},
        {{640, 240},
         JpegForm::Sampling::Yuv422,
         false,
         false,
         "Start Of Frame 0xc0: width=640, height=240, components=3"},
        {{768, 576},
         JpegForm::Sampling::Yuv420,
         false,
         false,
         "Start Of Frame 0xc0: width=768, height=576, components=3"},
        {{320, 240},
         JpegForm::Sampling::Grey,
         false,
         false,
         "Start Of Frame 0xc0: width=320, height=240, components=1"},
        {{320, 240},
         JpegForm::Sampling::Yuv420,
         true,
         false,
         "Start Of Frame 0xc2: width=320, height=240, components=3"},
        {{320, 240}, JpegForm::Sampling::Yuv420, false, true, "Premature end of JPEG file"},
    };
    TempDir tmp;
    const fs::path file = tmp.path() / "live.jpg";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame);
        ServerProfile p = test::profile_of(Family::Classic);
        p.imageSizes = {c.size};
        p.cameras[0].jpegForm.sampling = c.sampling;
        p.cameras[0].jpegForm.progressive = c.progressive;
        auto server = test::start_server(p);
        std::string open;
        run("curl -sS --max-time 30 -u admin:admin " + url_of(*server, "/-qvhttp-01-/OpenCameraServer"),
            &open);
        ASSERT_EQ(open.rfind("connection_id=", 0), 0u) << open;
        const std::string session = open.substr(0, open.size() - 1);  // the client drops the last byte
        if (c.truncate) server->injectFault(Fault{FaultKind::JpegTruncated, "GetLiveImage", 1, 0, ""});
        std::string out;
        ASSERT_EQ(run("curl -sS --fail --max-time 30 -u admin:admin -o '" + file.string() + "' " +
                          url_of(*server, "/-qvhttp-01-/GetLiveImage?" + session),
                      &out),
                  0)
            << out;
        const int rc = run("djpeg -verbose -outfile /dev/null '" + file.string() + "'", &out);
        EXPECT_EQ(rc, c.truncate ? 2 : 0) << out;  // 2: decoded with a warning
        EXPECT_NE(out.find(c.frame), std::string::npos) << out;
        const std::string jpeg = read_file(file);
        auto frames = server->observation().frames();
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].sha256, sha256_hex(reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size()));
        run("curl -sS --max-time 30 -u admin:admin " +
                url_of(*server, "/-qvhttp-01-/CloseCameraServer?" + session),
            &out);
        EXPECT_EQ(out, "OK\n");
        run("curl -sS --max-time 30 -u admin:admin -o /dev/null -w '%{http_code}' " +
                url_of(*server, "/-qvhttp-01-/GetLiveImage?" + session),
            &out);
        EXPECT_EQ(out, "404");
    }
}

// MotionSetup's road through the camsim program, driven by a shell script of
// curl, xxd, djpeg and sha256sum that knows only the protocol.
TEST(camsim_md, CurlScriptDrivesAMotionDetectingCamera) {
    NVR_REQUIRE_TOOL("curl", "xxd", "djpeg", "sha256sum", "bash");
    TempDir tmp;
    const fs::path profile = tmp.path() / "md.profile", out = tmp.path() / "out.txt",
                   frames = tmp.path() / "frames.log";
    std::ofstream(profile) << "[server]\nfamily = kx-r3\naddress = 127.0.0.7\nmd = 1\nmd_quality = 80\n"
                              "scene_counter = 0\nscene_object = 160,200,64,64,8,0,6\n";
    Program program(profile, out, {"--frame-log", frames.string()});
    ASSERT_TRUE(program.started());
    const std::string base = program.base();
    ASSERT_FALSE(base.empty()) << program.waitFor("\n");
    const fs::path script = fs::path(__FILE__).parent_path() / "motion_setup_curl.sh";
    std::string output;
    const int rc = run("bash '" + script.string() + "' '" + base + "' '" + frames.string() + "' '" +
                           tmp.path().string() + "' 80",
                       &output);
    EXPECT_EQ(rc, 0) << output;
    EXPECT_NE(output.find("md road: ok"), std::string::npos) << output;
}

// ---- the camera tools' side, with curl, djpeg and python3 ----

// The panorama file checked by a reader of its own: the header's fields as
// Python unpacks them, then the capture time GetPanoramaInfo's date gives.
constexpr const char* kPanoramaReader = R"(import calendar, struct, sys
data = open(sys.argv[1], 'rb').read()
fields = struct.unpack('>hhHHHHBBxxI', data[6:26])
y, mo, d, h, mi, s, tz = map(int, sys.argv[2:9])
print(' '.join(map(str, fields)), calendar.timegm((y, mo, d, h, mi, s, 0, 0, 0)) + tz * 60)
)";

// The value of the line `key` ("image_size=") of a reply body; "<none>" without it.
std::string reply_value(const std::string& body, const std::string& key) {
    const size_t at = ("\n" + body).find("\n" + key);
    if (at == std::string::npos) return "<none>";
    const size_t start = at + key.size();
    return body.substr(start, body.find('\n', start) - start);
}

// A maker picture's bytes behind its camera segment ("KX", its first APP0);
// empty when it has none there.
std::string behind_kx(const std::string& jpeg) {
    if (jpeg.size() < 2 + kKxSegmentLength || jpeg.compare(0, 8, "\xFF\xD8\xFF\xE0\x00\x26KX", 8) != 0)
        return "";
    return jpeg.substr(2 + kKxSegmentLength);
}

// The camsim program's request log line of the last request for `target`, as
// "<status> <body length> <body sha256 or -> <method>", once written (or "<none>" after 30 s).
std::string request_logged(const fs::path& log, const std::string& target) {
    std::string found = "<none>";
    for (int i = 0; i < 600 && found == "<none>"; ++i) {
        if (i > 0) usleep(50000);
        std::istringstream lines(read_file(log));
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            std::string server, sequence, status, length, sha, method, logged;
            fields >> server >> sequence >> status >> length >> sha >> method >> logged;
            if (logged == target) found = status + " " + length + " " + sha + " " + method;
        }
    }
    return found;
}

// The panorama file's header as the reader unpacks it is what GetPanoramaInfo
// (`info`) says, and its capture time is the one the info's date gives.
void expect_header_as_info(const fs::path& reader, const fs::path& file, const std::string& info) {
    std::string unpacked, args;
    for (const char* key : {"year=", "month=", "day=", "hour=", "minute=", "second=", "time_zone="})
        args += " " + reply_value(info, key);
    ASSERT_EQ(run("python3 '" + reader.string() + "' '" + file.string() + "'" + args, &unpacked), 0)
        << unpacked;
    std::istringstream fields(unpacked);
    std::string value;
    for (const char* key : {"pano_left=", "pano_top=", "pano_width=", "pano_height=", "image_width=",
                            "image_height=", "image_quality=", "camera_id="}) {
        fields >> value;
        EXPECT_EQ(value, reply_value(info, key)) << key;
    }
    std::string captured, fromDate;
    fields >> captured >> fromDate;
    EXPECT_EQ(captured, fromDate);
}

// PositionSetup's and LimitSetup's conversation played by curl alone against
// the camsim program on the tools' "dome" profile.
TEST(camsim_tools, CurlPlaysTheToolsConversationOnTheDomeProgram) {
    NVR_REQUIRE_TOOL("curl", "djpeg", "python3");
    TempDir tmp;
    const fs::path profile = tmp.path() / "dome.profile", out = tmp.path() / "out.txt",
                   picture = tmp.path() / "panorama.jpg", head = tmp.path() / "head.txt",
                   reader = tmp.path() / "panorama.py";
    std::ofstream(profile) << "[server]\naddress = 127.0.0.21\nsetting_profile = dome\nreboot_ms = 300\n";
    std::ofstream(reader) << kPanoramaReader;
    Program program(profile, out);
    ASSERT_TRUE(program.started());
    const std::string base = program.base();
    ASSERT_FALSE(base.empty()) << program.waitFor("\n");
    // The tool's requests: HTTP/1.0, one connection each, from one address.
    auto curl = [&](const std::string& target, const std::string& from = "127.0.0.1", const std::string& args = "") {
        std::string body;
        run("curl -sS --max-time 30 --http1.0 -H 'Connection: close' --interface " + from + " -u admin:admin " + args +
                " '" + base + target + "'",
            &body);
        return body;
    };
    const std::string set = "/admin/-set-?lg=en&em=2&", http = "/-qvhttp-01-/";
    // The same client opens twice (the launcher's session, then the tool's); another is refused.
    EXPECT_EQ(curl(set + "pt=1"), "Status=0\nEND\n");
    EXPECT_EQ(curl(set + "pt=1"), "Status=0\nEND\n");
    EXPECT_EQ(curl(set + "pt=1", "127.0.0.3"), "Status=1\nServerError=5:Conflict+CGI+access\nEND\n");
    EXPECT_EQ(curl(set + "el=ra03,ra04,ea04-2,db21-0,ec10,ec11"),
              "Status=0\nValra03=1\nValra04=20\nValea04-2=30%2E00\nValdb21-0=\nValec10=0\n"
              "Valec11=1%3A3%3A10%2C2%3A3%3A10\nEND\n");
    // A write acts at once; the close undoes it. A saved one outlives a restart.
    EXPECT_EQ(curl(set + "db20-0=1&el=db20-0"), "Status=0\nValdb20-0=1\nEND\n");
    EXPECT_EQ(curl(set + "pt=5"), "Status=0\nEND\n");
    EXPECT_EQ(curl(set + "el=db20-0"), "Status=0\nValdb20-0=0\nEND\n");
    EXPECT_EQ(curl(set + "pt=1"), "Status=0\nEND\n");
    EXPECT_EQ(curl(set + "ea01-3=Hall&db22-0=%2D10%2E00"), "Status=0\nEND\n");
    EXPECT_EQ(curl(set + "pt=4"), "Status=0\nEND\n");
    EXPECT_EQ(curl(set + "pt=6"), "Status=0\nEND\n");
    std::string after;
    for (int tries = 0; tries < 300 && (after = curl(set + "el=ea01-3,db22-0")).rfind("Status=", 0) != 0; ++tries)
        usleep(100000);  // connections are refused while the camera restarts
    EXPECT_EQ(after, "Status=0\nValea01-3=Hall\nValdb22-0=%2D10%2E00\nEND\n");

    // The camera's ranges: exactly the seven items asked for, in their order, LF lines.
    EXPECT_EQ(curl(http + "GetCameraInfo?camera_id=1&item=camera_type&item=zoom_tele_end&item=zoom_wide_end&"
                          "item=pan_left_end&item=pan_right_end&item=tilt_up_end&item=tilt_down_end"),
              "camera_type=SIM-PTZ\nzoom_tele_end=250\nzoom_wide_end=5500\npan_left_end=-17500\n"
              "pan_right_end=17500\ntilt_up_end=1000\ntilt_down_end=-9000\n");
    EXPECT_EQ(reply_value(curl(http + "GetCameraInfoEx?camera_id=1"), "digital_zoom_boundary="), "250");

    // The panorama: its picture is image_size bytes, djpeg reads it, and its
    // header is what GetPanoramaInfo says.
    const std::string info = curl(http + "GetPanoramaInfo?camera_id=1");
    ASSERT_EQ(std::count(info.begin(), info.end(), '\n'), 19) << info;
    EXPECT_EQ(reply_value(info, "date_and_time=").size(), 31u) << info;
    curl(http + "GetPanoramaImage?camera_id=1", "127.0.0.1", "-D '" + head.string() + "' -o '" + picture.string() + "'");
    EXPECT_NE(read_file(head).find("Content-Length: " + reply_value(info, "image_size=") + "\r\n"), std::string::npos);
    EXPECT_EQ(std::to_string(fs::file_size(picture)), reply_value(info, "image_size="));
    std::string decoded;
    EXPECT_EQ(run("djpeg -verbose -outfile /dev/null '" + picture.string() + "'", &decoded), 0) << decoded;
    EXPECT_NE(decoded.find("width=" + reply_value(info, "image_width=") + ", height=" +
                           reply_value(info, "image_height=")),
              std::string::npos)
        << decoded;
    expect_header_as_info(reader, picture, info);

    // The view restriction: CameraPosition outside it is refused; the viewer sees its limit.
    EXPECT_EQ(curl(set + "db20-0=1&db24-0=10%2E00"), "Status=0\nEND\n");
    curl(http + "CameraPosition?camera_id=1&pan=1500", "127.0.0.1", "-D '" + head.string() + "' -o /dev/null");
    EXPECT_NE(read_file(head).find("\r\nMoonfield-Status: 302\r\n"), std::string::npos) << read_file(head);
    const std::string id = reply_value(curl(http + "OpenCameraServer"), "connection_id=");
    EXPECT_NE(curl(http + "GetCameraInfo?connection_id=" + id + "&camera_id=1").find("\npan_right_limit=1000\n"),
              std::string::npos);
    // The browser page of the camera's administration.
    EXPECT_NE(curl("/viewer/admin/en/admin.html", "127.0.0.1", "--fail").find("<html>"), std::string::npos);
}

// The stored panoramas as djpeg decodes them: the world's reference panorama
// of their extent (render_truth), the landmarks inside each extent at their angles (red at pan 0/tilt 0, blue at 90/-45, green at
// -90/-45), for the whole view, a smaller and a larger one, and one wider than
// the panorama tool takes.
TEST(camsim_tools, PanoramaLandmarksSitAtTheirAngles) {
    NVR_REQUIRE_TOOL("curl", "djpeg");
    TempDir tmp;
    const fs::path picture = tmp.path() / "panorama.ppm";
    struct Landmark {
        int pan, tilt;
        int channel;  // 0 red, 1 green, 2 blue
    };
    const Landmark landmarks[] = {{0, 0, 0}, {9000, -4500, 2}, {-9000, -4500, 1}};
    struct Case {
        PanoramaForm form;
        const char* extent;  // pano_left pano_top pano_width pano_height image_width image_height
        int landmarks;       // inside the extent
    };
    const Case cases[] = {
        {PanoramaForm::Stored, "-20250 3063 40500 14126 480 167", 3},
        {PanoramaForm::Small, "-10125 -468 20250 7063 480 167", 2},
        {PanoramaForm::Large, "-28350 5888 56700 19776 480 167", 3},
        {PanoramaForm::Oversize, "-20250 3063 40500 14126 1920 670", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extent);
        ServerProfile p = test::profile_of(Family::KxR6);
        ASSERT_TRUE(apply_tool_profile(p, "dome"));
        p.cameras[0].panorama = c.form;
        auto server = test::start_server(p);
        std::string info, extent;
        run("curl -sS --max-time 30 -u admin:admin " + url_of(*server, "/-qvhttp-01-/GetPanoramaInfo?camera_id=1"),
            &info);
        for (const char* key : {"pano_left=", "pano_top=", "pano_width=", "pano_height=", "image_width=",
                                "image_height="})
            extent += (extent.empty() ? "" : " ") + reply_value(info, key);
        EXPECT_EQ(extent, c.extent);
        std::string out;
        ASSERT_EQ(run("curl -sS --max-time 30 -u admin:admin " +
                          url_of(*server, "/-qvhttp-01-/GetPanoramaImage?camera_id=1") + " | djpeg -pnm -outfile '" +
                          picture.string() + "'",
                      &out),
                  0)
            << out;
        std::istringstream fields(extent);
        int left = 0, top = 0, width = 0, height = 0, w = 0, h = 0;
        fields >> left >> top >> width >> height >> w >> h;
        const std::string ppm = read_file(picture), magic = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
        ASSERT_EQ(ppm.substr(0, magic.size()), magic);
        ASSERT_EQ(ppm.size(), magic.size() + size_t(w) * size_t(h) * 3);
        // The picture is the world's reference panorama of its extent, but for JPEG's losses: a
        // small error a sample, and none on average in any colour (the coding keeps block means).
        const std::vector<uint8_t> truth = render_truth(left, left + width, top, top - height, w, h);
        const auto* pixels = reinterpret_cast<const uint8_t*>(ppm.data() + magic.size());
        double absolute = 0, bias[3] = {};
        for (size_t i = 0; i < truth.size(); ++i) {
            absolute += std::abs(int(pixels[i]) - int(truth[i]));
            bias[i % 3] += int(pixels[i]) - int(truth[i]);
        }
        const double samples = double(truth.size());
        EXPECT_LT(absolute / samples, 12.0);
        for (double b : bias) EXPECT_LT(std::abs(b) / (samples / 3), 1.5);
        int inside = 0;
        for (const Landmark& m : landmarks) {
            const int x = int(int64_t(m.pan - left) * w / width), y = int(int64_t(top - m.tilt) * h / height);
            if (x < 0 || y < 0 || x >= w || y >= h) continue;
            ++inside;
            const auto* rgb = reinterpret_cast<const uint8_t*>(ppm.data() + magic.size() + (size_t(y) * size_t(w) + size_t(x)) * 3);
            for (int k = 0; k < 3; ++k) {
                if (k == m.channel) {
                    EXPECT_GT(rgb[k], 150) << m.pan << "/" << m.tilt;
                } else {
                    EXPECT_LT(rgb[k], 100) << m.pan << "/" << m.tilt;
                }
            }
        }
        EXPECT_EQ(inside, c.landmarks);
    }
}

// Each knob of the tools' control commands and the reply it gives.
TEST(camsim_tools, EachControlKnobGivesItsReply) {
    NVR_REQUIRE_TOOL("curl", "djpeg");
    TempDir tmp;
    const fs::path body = tmp.path() / "body.bin", head = tmp.path() / "head.txt";
    struct Fetched {
        int rc = 0;  // curl's exit code
        std::string head, body;
        std::string moonfield() const {
            const size_t at = head.find("\r\nMoonfield-Status: ");
            return at == std::string::npos ? "<none>" : head.substr(at + 20, head.find('\r', at + 2) - at - 20);
        }
    };
    auto fetch = [&](const CameraServer& s, const std::string& target, const std::string& args = "") {
        Fetched f;
        fs::remove(body), fs::remove(head);
        // A generous limit: a loaded machine answers late; the stall case sets its own.
        f.rc = run("curl -sS --max-time 30 --http1.0 -u admin:admin -D '" + head.string() + "' -o '" +
                   body.string() + "' " + args + " " + url_of(s, target));
        f.head = read_file(head), f.body = read_file(body);
        return f;
    };
    const std::string marker = "--- Pelorin Moonfield Http Server Error ---\n";
    struct Case {
        const char* knob;
        void (*tweak)(ServerProfile&);
        void (*arm)(CameraServer&);
        const char* target;  // under "/-qvhttp-01-/" unless it starts with "/"
        std::function<void(const CameraServer&, const Fetched&)> check;
        const char* args = "";  // curl's further arguments
    };
    const fs::path upload = tmp.path() / "upload.bin";
    std::ofstream(upload, std::ios::binary) << std::string(122881, 'x');
    const std::string uploadArg = "--data-binary @'" + upload.string() + "'";
    // The panorama connection's live picture, decoded by djpeg into `what` (its -verbose text).
    auto livePicture = [&](const CameraServer& s, const Fetched& open, std::string* what = nullptr) {
        const std::string id = reply_value(open.body, "connection_id=");
        Fetched f = fetch(s, "/-qvhttp-01-/GetLiveImage?connection_id=" + id);
        if (what) run("djpeg -verbose -outfile /dev/null '" + body.string() + "'", what);
        return f;
    };
    auto settingRow = [&](const char* expected) {
        return [&, expected](const CameraServer&, const Fetched& f) { EXPECT_EQ(f.body, expected); };
    };
    const char* launcherRead = "/admin/-set-?lg=en&em=2&el=ra00,ha00,ha01,db20,ra04,ra05,oa00,ea09-0";
    const std::string list = "/-qvdata-/FileList?path=/var/log";
    const Case cases[] = {
        {"no panorama", [](ServerProfile& p) { p.cameras[0].panorama = PanoramaForm::None; }, nullptr,
         "GetPanoramaInfo?camera_id=1",
         [&](const CameraServer&, const Fetched& f) {
             EXPECT_EQ(f.head.substr(0, 15), "HTTP/1.0 200 OK");
             EXPECT_EQ(f.moonfield(), "0");
             EXPECT_EQ(f.body.rfind(marker, 0), 0u) << f.body;
         }},
        {"status 403", nullptr,
         [](CameraServer& s) { s.injectFault(Fault{FaultKind::MoonfieldStatus, "GetPanoramaInfo", 1, 403, ""}); },
         "GetPanoramaInfo?camera_id=1", [](const CameraServer&, const Fetched& f) { EXPECT_EQ(f.moonfield(), "403"); }},
        {"Content-Length is not image_size",
         [](ServerProfile& p) { p.cameras[0].panorama = PanoramaForm::WrongLength; }, nullptr,
         "GetPanoramaImage?camera_id=1",
         [&](const CameraServer& s, const Fetched& f) {
             EXPECT_NE(f.head.find("Content-Length: " + std::to_string(f.body.size()) + "\r\n"), std::string::npos);
             const Fetched info = fetch(s, "/-qvhttp-01-/GetPanoramaInfo?camera_id=1");
             EXPECT_EQ(reply_value(info.body, "image_size="), std::to_string(f.body.size() + 1));
         }},
        {"stall", nullptr, [](CameraServer& s) { s.injectFault(Fault{FaultKind::Stall, "GetPanoramaImage", 1, 0, ""}); },
         "GetPanoramaImage?camera_id=1",
         [](const CameraServer&, const Fetched& f) {
             EXPECT_EQ(f.rc, 28);  // curl's time limit: no byte of an answer
             EXPECT_EQ(f.head, "");
         },
         "--max-time 2"},
        {"corrupt JPEG", [](ServerProfile& p) { p.cameras[0].panorama = PanoramaForm::Corrupt; }, nullptr,
         "GetPanoramaImage?camera_id=1",
         [&](const CameraServer&, const Fetched& f) {
             EXPECT_EQ(f.body.substr(0, 6), std::string("\xFF\xD8\xFF\xE0\x00\x16", 6));
             std::string out;
             EXPECT_EQ(run("djpeg -outfile /dev/null '" + body.string() + "'", &out), 1) << out;
         }},
        {"old model", [](ServerProfile& p) { p.cameraInfoEx = CameraInfoExForm::None; }, nullptr,
         "GetCameraInfoEx?camera_id=1",
         [](const CameraServer&, const Fetched& f) { EXPECT_EQ(f.head.substr(0, 12), "HTTP/1.0 404"); }},
        {"no boundary line", [](ServerProfile& p) { p.cameraInfoEx = CameraInfoExForm::NoBoundary; }, nullptr,
         "GetCameraInfoEx?camera_id=1",
         [](const CameraServer&, const Fetched& f) {
             EXPECT_EQ(f.body.find("digital_zoom_boundary="), std::string::npos);
             EXPECT_NE(f.body.find("\ndigital_zoom=1\n"), std::string::npos);
         }},
        {"focus dome", [](ServerProfile& p) { p.cameras[0].focusMode = "dome"; }, nullptr, "CameraPosition?",
         [](const CameraServer&, const Fetched& f) { EXPECT_EQ(reply_value(f.body, "focus_mode="), "dome"); }},
        {"camera_id beyond ra03", [](ServerProfile& p) { p.positionCameraId = 2; }, nullptr, "CameraPosition?",
         [](const CameraServer&, const Fetched& f) { EXPECT_EQ(reply_value(f.body, "camera_id="), "2"); }},
        {"301 while another holds the control right", [](ServerProfile& p) { p.positionNeedsControl = true; },
         [](CameraServer& s) { s.takeControlAsOther(); }, "CameraPosition?camera_id=1&pan=100",
         [](const CameraServer& s, const Fetched& f) {
             EXPECT_EQ(f.moonfield().substr(0, 3), "301");
             EXPECT_EQ(s.camera(1).pan, 0);
         }},
        {"moves while another holds the control right", nullptr, [](CameraServer& s) { s.takeControlAsOther(); },
         "CameraPosition?camera_id=1&pan=100",
         [](const CameraServer& s, const Fetched& f) {
             EXPECT_EQ(f.moonfield(), "0");
             EXPECT_EQ(s.camera(1).pan, 100);
         }},
        // ---- the panorama tool's camera ----
        {"second panorama connection", nullptr, [](CameraServer& s) { s.holdPanoramaConnectionAsOther(); },
         "OpenCameraServer?client_version=panorama",
         [&](const CameraServer&, const Fetched& f) {
             EXPECT_EQ(f.head.substr(0, 15), "HTTP/1.0 200 OK");
             EXPECT_EQ(f.body.rfind(marker, 0), 0u) << f.body;
         }},
        {"live picture 320 x 240", [](ServerProfile& p) { p.panoramaLiveSize = {320, 240}; }, nullptr,
         "OpenCameraServer?client_version=panorama",
         [&](const CameraServer& s, const Fetched& f) {
             std::string what;
             livePicture(s, f, &what);
             EXPECT_NE(what.find("width=320, height=240"), std::string::npos) << what;
         }},
        {"live picture over 57,640 bytes", [](ServerProfile& p) { p.panoramaLivePadding = 60000; }, nullptr,
         "OpenCameraServer?client_version=panorama",
         [&](const CameraServer& s, const Fetched& f) {
             std::string what;
             const Fetched live = livePicture(s, f, &what);
             EXPECT_GT(live.body.size(), 57640u);
             EXPECT_NE(what.find("width=160, height=120"), std::string::npos) << what;
         }},
        {"settle time", [](ServerProfile& p) { p.settleMs = 60000; }, nullptr,
         "OpenCameraServer?client_version=panorama",
         [&](const CameraServer& s, const Fetched& f) {
             const std::string before = livePicture(s, f).body;
             fetch(s, "/-qvhttp-01-/OperateCamera?connection_id=" + reply_value(f.body, "connection_id=") +
                          "&pan=6000&tilt=-3000");
             EXPECT_EQ(s.camera(1).pan, 6000);
             EXPECT_EQ(behind_kx(livePicture(s, f).body), behind_kx(before));  // not settled: the old position
         }},
        {"GetCameraControl error page", nullptr,
         [](CameraServer& s) { s.injectFault(Fault{FaultKind::ErrorPage, "GetCameraControl", 1, 0, "Busy"}); },
         "GetCameraControl?connection_id=",
         [&](const CameraServer&, const Fetched& f) { EXPECT_EQ(f.body, marker + "Busy\n"); }},
        {"GetLiveImage 403", nullptr,
         [](CameraServer& s) { s.injectFault(Fault{FaultKind::HttpStatus, "GetLiveImage", 1, 403, ""}); },
         "GetLiveImage", [](const CameraServer&, const Fetched& f) { EXPECT_EQ(f.head.substr(0, 12), "HTTP/1.0 403"); }},
        {"GetLiveImage closed", nullptr,
         [](CameraServer& s) { s.injectFault(Fault{FaultKind::Close, "GetLiveImage", 1, 0, ""}); }, "GetLiveImage",
         [](const CameraServer&, const Fetched& f) { EXPECT_EQ(f.rc, 52); }},  // an empty reply
        {"numeric exposure at start", [](ServerProfile& p) { p.cameras[0].gain = "12"; }, nullptr, "Exposure",
         [](const CameraServer&, const Fetched& f) { EXPECT_EQ(reply_value(f.body, "gain="), "12"); }},
        {"locked exposure reads its values", nullptr, [](CameraServer& s) { s.setExposureLocked(1, true); },
         "Exposure", [](const CameraServer&, const Fetched& f) { EXPECT_EQ(reply_value(f.body, "gain="), "100"); }},
        {"no focus_current_value", [](ServerProfile& p) { p.positionNoFocusCurrent = true; }, nullptr,
         "CameraPosition?",
         [](const CameraServer&, const Fetched& f) {
             EXPECT_EQ(reply_value(f.body, "focus_current_value="), "<none>");
             EXPECT_EQ(reply_value(f.body, "focus_value="), "0");
         }},
        {"camera date in another zone", nullptr, [](CameraServer& s) { s.setClock(0, -300); },
         "GetCameraServerInfo",
         [](const CameraServer&, const Fetched& f) {
             const std::string d = reply_value(f.body, "date_and_time=");
             EXPECT_EQ(d.size(), 31u);
             EXPECT_EQ(d.substr(26), "-0500");
         }},
        {"camera date in GMT", [](ServerProfile& p) { p.serverDate = "gmt"; }, nullptr, "GetCameraServerInfo",
         [](const CameraServer&, const Fetched& f) {
             const std::string d = reply_value(f.body, "date_and_time=");
             EXPECT_EQ(d.size(), 29u);
             EXPECT_EQ(d.substr(25), " GMT");
         }},
        {"camera date shorter", [](ServerProfile& p) { p.serverDate = "short"; }, nullptr, "GetCameraServerInfo",
         [](const CameraServer&, const Fetched& f) { EXPECT_EQ(reply_value(f.body, "date_and_time=").size(), 28u); }},
        // ---- the file interface ----
        {"upload over the size limit", [](ServerProfile& p) { p.uploadLimit = 122880; }, nullptr,
         "/-qvdata-/FileData?path=/usr/set/camera1.jpg&overwrite=yes",
         [](const CameraServer& s, const Fetched& f) {
             EXPECT_EQ(f.head.substr(0, 12), "HTTP/1.0 500");
             EXPECT_FALSE(s.panorama(1).empty());  // the file held stays
         },
         uploadArg.c_str()},
        {"upload reset after the headers", nullptr,
         [](CameraServer& s) { s.injectFault(Fault{FaultKind::Reset, "FileData", 1, 0, ""}); },
         "/-qvdata-/FileData?path=/usr/set/camera1.jpg&overwrite=yes",
         [](const CameraServer&, const Fetched& f) { EXPECT_EQ(f.rc, 56); }, uploadArg.c_str()},
        {"upload 403", nullptr,
         [](CameraServer& s) { s.injectFault(Fault{FaultKind::HttpStatus, "FileData", 1, 403, ""}); },
         "/-qvdata-/FileData?path=/usr/set/camera1.jpg&overwrite=yes",
         [](const CameraServer&, const Fetched& f) { EXPECT_EQ(f.head.substr(0, 12), "HTTP/1.0 403"); },
         uploadArg.c_str()},
        {"list with messages.old first", [](ServerProfile& p) { p.logList = "old-first"; }, nullptr, list.c_str(),
         [](const CameraServer&, const Fetched& f) {
             EXPECT_LT(f.body.find(" messages.old\r\n"), f.body.find(" messages\r\n")) << f.body;
         }},
        {"list with messages.1", [](ServerProfile& p) { p.logList = "extra"; }, nullptr, list.c_str(),
         [](const CameraServer&, const Fetched& f) { EXPECT_NE(f.body.find(" messages.1\r\n"), std::string::npos); }},
        {"list without messages", [](ServerProfile& p) { p.logList = "no-name"; }, nullptr, list.c_str(),
         [](const CameraServer&, const Fetched& f) { EXPECT_EQ(f.body.find("messages"), std::string::npos); }},
        {"list line without digits", [](ServerProfile& p) { p.logList = "no-digits"; }, nullptr, list.c_str(),
         [](const CameraServer&, const Fetched& f) { EXPECT_EQ(f.body.rfind("lost+found\r\n", 0), 0u); }},
        {"list 404", nullptr,
         [](CameraServer& s) { s.injectFault(Fault{FaultKind::HttpStatus, "FileList", 1, 404, ""}); }, list.c_str(),
         [](const CameraServer&, const Fetched& f) { EXPECT_EQ(f.head.substr(0, 12), "HTTP/1.0 404"); }},
        {"messages 500 and size 0 in the list", [](ServerProfile& p) { p.logList = "failing"; }, nullptr,
         "/-qvdata-/FileData?path=/var/log/messages",
         [&](const CameraServer& s, const Fetched& f) {
             EXPECT_EQ(f.head.substr(0, 12), "HTTP/1.0 500");
             EXPECT_EQ(fetch(s, list).body.rfind("0 ", 0), 0u);
         }},
        {"messages over 2 MiB", [](ServerProfile& p) { p.logs.messagesBytes = 2097153; }, nullptr,
         "/-qvdata-/FileData?path=/var/log/messages",
         [](const CameraServer&, const Fetched& f) { EXPECT_GT(f.body.size(), 2097152u); }},
        {"messages not UTF-8", [](ServerProfile& p) { p.logs.invalidUtf8 = true; }, nullptr,
         "/-qvdata-/FileData?path=/var/log/messages",
         [&](const CameraServer&, const Fetched& f) {
             std::string out;
             EXPECT_NE(run("iconv -f UTF-8 -t UTF-8 '" + body.string() + "' > /dev/null", &out), 0);
             EXPECT_EQ(f.body, camera_log_text(LogOptions{.invalidUtf8 = true}, false));
         }},
        {"messages empty", [](ServerProfile& p) { p.logs.empty = true; }, nullptr,
         "/-qvdata-/FileData?path=/var/log/messages",
         [](const CameraServer&, const Fetched& f) {
             EXPECT_EQ(f.body, "");
             EXPECT_NE(f.head.find("Content-Length: 0\r\n"), std::string::npos);
         }},
        {"messages without a last LF", [](ServerProfile& p) { p.logs.noFinalLf = true; }, nullptr,
         "/-qvdata-/FileData?path=/var/log/messages",
         [](const CameraServer&, const Fetched& f) { EXPECT_NE(f.body.back(), '\n'); }},
        {"messages stalled", nullptr,
         [](CameraServer& s) { s.injectFault(Fault{FaultKind::Stall, "FileData", 1, 0, ""}); },
         "/-qvdata-/FileData?path=/var/log/messages",
         [](const CameraServer&, const Fetched& f) { EXPECT_EQ(f.rc, 28); }, "--max-time 2"},
        // ---- the launcher's profiles ----
        {"newest generation", [](ServerProfile& p) { p.generation = "newest"; }, nullptr, launcherRead,
         settingRow("Status=1\nSettingError=1:ha00(Unknown+parameter),1:ha01(Unknown+parameter)\n"
                    "Valra00=KX%2DR6+Dome\nValdb20=0\nValra04=20\nValra05=0\nValoa00=0\nValea09-0=0\nEND\n")},
        {"second generation", [](ServerProfile& p) { p.generation = "second"; }, nullptr, launcherRead,
         settingRow("Status=1\nSettingError=1:ha00(Unknown+parameter)\nValra00=KX%2DR3PA\nValha01=8080\n"
                    "Valdb20=0\nValra04=20\nValra05=0\nValoa00=0\nValea09-0=0\nEND\n")},
        {"first generation, ha00 0, no db20, 16 presets, a mix",
         [](ServerProfile& p) {
             p.generation = "first";
             p.settingOverrides = {{"ha00", "0"}, {"db20", std::nullopt}, {"ra04", "16"}, {"ra05", "1"},
                                   {"oa00", std::nullopt}, {"ea09", "3"}};
         },
         nullptr, launcherRead,
         settingRow("Status=1\nSettingError=1:db20(Unknown+parameter),1:oa00(Unknown+parameter)\n"
                    "Valra00=KX%2DR6\nValha00=0\nValha01=8080\nValra04=16\nValra05=1\nValea09-0=3\nEND\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.knob);
        ServerProfile p = test::profile_of(Family::KxR6);
        ASSERT_TRUE(apply_tool_profile(p, "dome"));
        if (c.tweak) c.tweak(p);
        auto server = test::start_server(p);
        if (c.arm) c.arm(*server);
        const std::string target = c.target[0] == '/' ? c.target : std::string("/-qvhttp-01-/") + c.target;
        c.check(*server, fetch(*server, target, c.args));
    }
}

// A picture's mean sample value as python3 reads djpeg's PPM.
constexpr const char* kMeanReader = R"(import sys
data = open(sys.argv[1], 'rb').read()
head = data.split(b'\n', 3)
pixels = head[3]
print(sum(pixels) / len(pixels))
)";

// The panorama tool's camera, its file interface and the restart, driven by
// curl alone; each step checked in the server's request log.
TEST(camsim_tools, CurlShootsUploadsReadsLogsAndRestarts) {
    NVR_REQUIRE_TOOL("curl", "djpeg", "python3", "iconv", "sha256sum");
    TempDir tmp;
    const fs::path live = tmp.path() / "live.jpg", ppm = tmp.path() / "live.ppm",
                   pano = tmp.path() / "pano.jpg", got = tmp.path() / "got.jpg",
                   log = tmp.path() / "messages", mean = tmp.path() / "mean.py",
                   reader = tmp.path() / "panorama.py";
    std::ofstream(mean) << kMeanReader;
    std::ofstream(reader) << kPanoramaReader;
    ServerProfile p = test::profile_of(Family::KxR6, "127.0.0.24");
    ASSERT_TRUE(apply_tool_profile(p, "dome"));
    p.rebootMs = 2000;
    p.utcOffsetMinutes = 540;
    p.logs.seed = 11;
    auto server = test::start_server(p);
    auto curl = [&](const std::string& target, const std::string& args = "") {
        std::string out;
        run("curl -sS --max-time 30 -u admin:admin " + args + " " + url_of(*server, target), &out);
        return out;
    };
    auto logged = [&]() { return server->observation().requests().back(); };
    const std::string http = "/-qvhttp-01-/";

    // The panorama connection: it holds the control right; a second one gets the error page.
    const std::string id =
        reply_value(curl(http + "OpenCameraServer?client_version=panorama"), "connection_id=");
    ASSERT_EQ(id.size(), 16u);
    EXPECT_EQ(logged().target, http + "OpenCameraServer?client_version=panorama");
    EXPECT_EQ(curl(http + "OpenCameraServer?client_version=panorama"),
              "--- Pelorin Moonfield Http Server Error ---\nPanorama Connection In Use\n");
    const std::string s = "connection_id=" + id;
    const std::string info = curl(http + "GetCameraInfo?" + s + "&camera_id=1&item=all");
    for (const char* key : {"camera_type=", "pan_left_end=", "pan_right_end=", "tilt_up_end=",
                            "tilt_down_end=", "zoom_wide_end=", "zoom_tele_end=", "pan_current_value="})
        EXPECT_NE(reply_value(info, key), "<none>") << key;
    EXPECT_EQ(curl(http + "GetCameraControl?" + s), "");
    EXPECT_EQ(logged().status, 200);
    EXPECT_EQ(reply_value(curl(http + "GetCameraServerInfo"), "date_and_time=").size(), 31u);

    // Live pictures: 160 x 120; with the exposure locked one direction gives
    // the same bytes, automatic two directions differ by the model's gain.
    auto shoot = [&](int pan, int tilt) {
        curl(http + "OperateCamera?" + s + "&pan=" + std::to_string(pan) + "&tilt=" + std::to_string(tilt) +
             "&zoom=5000");
        curl(http + "GetLiveImage?" + s, "-o '" + live.string() + "'");
        std::string out;
        EXPECT_EQ(run("djpeg -pnm -outfile '" + ppm.string() + "' '" + live.string() + "'", &out), 0) << out;
        EXPECT_EQ(run("python3 '" + mean.string() + "' '" + ppm.string() + "'", &out), 0) << out;
        return std::stod(out);
    };
    const double autoA = shoot(-6000, -3000), autoB = shoot(6000, -3000);
    // Each carries the camera's segment: camera 1, the time the frame log has, the camera's zone.
    const std::string jpeg = read_file(live);
    ASSERT_FALSE(behind_kx(jpeg).empty());
    const auto* kx = reinterpret_cast<const uint8_t*>(jpeg.data() + 2);
    const FrameRecord frame = server->observation().frames().back();
    EXPECT_EQ(frame.sha256, sha256_hex(reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size()));
    EXPECT_EQ(kx[7], 1);
    EXPECT_EQ(platform::endian::load_be32(kx + 16), uint32_t(frame.cameraTimeMs / 1000));
    EXPECT_EQ(int16_t(platform::endian::load_be16(kx + 20)), p.utcOffsetMinutes);
    std::string verbose;
    run("djpeg -verbose -outfile /dev/null '" + live.string() + "'", &verbose);
    EXPECT_NE(verbose.find("width=160, height=120"), std::string::npos) << verbose;
    curl(http + "OperateCameraEx?" + s + "&exposure=lock");
    EXPECT_EQ(logged().status, 200);
    const double lockedB = shoot(6000, -3000);
    const std::string first = read_file(live);
    const double lockedA = shoot(-6000, -3000);
    shoot(6000, -3000);
    EXPECT_EQ(behind_kx(read_file(live)), behind_kx(first));  // locked: the same direction, the same picture
    EXPECT_NEAR(lockedB, autoB, 1.0);   // locked where it stood
    // Automatic, each direction has its own gain; locked, the scene alone differs.
    const double gains = world_gain(-6000, -3000) / world_gain(6000, -3000);
    ASSERT_GT(gains, 1.1);
    EXPECT_NEAR(autoA / lockedA, gains, 0.02);
    EXPECT_NEAR((autoA / autoB) / (lockedA / lockedB), gains, 0.02);
    EXPECT_NE(curl(http + "Exposure?" + s).find("gain="), std::string::npos);
    curl(http + "OperateCameraEx?" + s + "&exposure=auto");

    // Upload the panorama file: GetPanoramaInfo echoes its header, GetPanoramaImage its bytes.
    const Bytes file = server->panorama(1);
    ASSERT_FALSE(file.empty());
    std::ofstream(pano, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    server->setPanorama(1, {});
    const std::string upload = "/-qvdata-/FileData?path=/usr/set/camera1.jpg";
    EXPECT_EQ(curl(upload + "&overwrite=yes",
                   "--data-binary @'" + pano.string() + "' -H 'Content-type: image/jpeg'"),
              "OK\n");
    std::string sum;
    run("sha256sum '" + pano.string() + "'", &sum);
    EXPECT_EQ(logged().bodyLength, file.size());
    EXPECT_EQ(logged().bodySha256, sum.substr(0, 64));
    EXPECT_EQ(logged().target, upload + "&overwrite=yes");
    const std::string pinfo = curl(http + "GetPanoramaInfo?camera_id=1");
    expect_header_as_info(reader, pano, pinfo);
    EXPECT_EQ(reply_value(pinfo, "image_size="), std::to_string(file.size()));
    curl(http + "GetPanoramaImage?camera_id=1", "-o '" + got.string() + "'");
    std::string gotSum;
    run("sha256sum '" + got.string() + "'", &gotSum);
    EXPECT_EQ(gotSum.substr(0, 64), sum.substr(0, 64));
    // Delete: no panorama. A continuation appends at the length held, elsewhere 500.
    EXPECT_EQ(curl("/-qvdata-/FileDelete?path=/usr/set/camera1.jpg"), "OK\n");
    EXPECT_NE(curl(http + "GetPanoramaInfo?camera_id=1").find("No Panorama Image"), std::string::npos);
    const size_t half = file.size() / 2;
    const fs::path front = tmp.path() / "front.bin", back = tmp.path() / "back.bin";
    std::ofstream(front, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), std::streamsize(half));
    std::ofstream(back, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data() + half), std::streamsize(file.size() - half));
    EXPECT_EQ(curl(upload + "&overwrite=yes",
                   "--data-binary @'" + front.string() + "' -H 'Content-type: image/jpeg'"),
              "OK\n");
    EXPECT_EQ(
        curl(upload + "&offset=1", "-o /dev/null -w '%{http_code}' --data-binary @'" + back.string() + "'"),
        "500");
    EXPECT_EQ(curl(upload + "&offset=" + std::to_string(half), "--data-binary @'" + back.string() + "'"),
              "OK\n");
    EXPECT_EQ(server->panorama(1), file);

    // The logs: listed with their sizes, read as the generator makes them, UTF-8 throughout.
    const std::string list = curl("/-qvdata-/FileList?path=/var/log");
    const std::string messages = camera_log_text(p.logs, false), old = camera_log_text(p.logs, true);
    EXPECT_EQ(list.find(std::to_string(messages.size()) + " Apr  1 "), 0u) << list;
    EXPECT_NE(list.find(" messages\r\n" + std::to_string(old.size()) + " Feb 29 "), std::string::npos)
        << list;
    EXPECT_EQ(list.substr(list.size() - 14), "messages.old\r\n");
    EXPECT_EQ(curl("/-qvdata-/FileData?path=/var/log/messages", "-o '" + log.string() + "'"), "");
    EXPECT_EQ(read_file(log), messages);
    EXPECT_EQ(curl("/-qvdata-/FileData?path=/var/log/messages.old"), old);
    std::string out;
    EXPECT_EQ(run("iconv -f UTF-8 -t UTF-8 '" + log.string() + "' > /dev/null", &out), 0) << out;
    for (const char* path :
         {"/-qvdata-/FileData?path=/etc/passwd", "/-qvdata-/FileData?path=/var/log/../../etc/passwd",
          "/-qvdata-/FileList?path=/usr/set", "/-qvdata-/FileDelete?path=/var/log/messages"})
        EXPECT_EQ(curl(path, "-o /dev/null -w '%{http_code}'"), "403") << path;
    EXPECT_EQ(curl("/-qvdata-/FileData?path=/var/log/nothing", "-o /dev/null -w '%{http_code}'"), "404");

    // The restart: Status=0, refused for the downtime, then the same panorama.
    EXPECT_EQ(curl("/admin/-set-?pt=6"), "Status=0\nEND\n");
    std::string refused;
    run("curl -sS --max-time 5 -u admin:admin " + url_of(*server, http + "GetPanoramaInfo?camera_id=1"),
        &refused);
    EXPECT_NE(refused.find("onnect"), std::string::npos) << refused;
    std::string after;
    for (int tries = 0; tries < 300 && (after = curl(http + "GetPanoramaInfo?camera_id=1")) != pinfo; ++tries)
        usleep(100000);
    EXPECT_EQ(after, pinfo);
}

// The camsim program with the panorama tool's and the launcher's profile keys:
// curl shoots, uploads, reads the logs, reads the launcher's table and restarts.
TEST(camsim_tools, ProgramServesThePanoramaToolFilesAndLauncher) {
    NVR_REQUIRE_TOOL("curl", "djpeg", "sha256sum");
    TempDir tmp;
    const fs::path profile = tmp.path() / "pano.profile", out = tmp.path() / "out.txt",
                   live = tmp.path() / "live.jpg", pano = tmp.path() / "pano.jpg",
                   got = tmp.path() / "got.jpg", requests = tmp.path() / "requests.log";
    std::ofstream(profile)
        << "[server]\naddress = 127.0.0.25\nsetting_profile = ptz-50\nreboot_ms = 2000\n"
           "admin_root = viewer\ngeneration = second\nsetting.db20 = absent\nsetting.ra04 = 16\n"
           "panorama_live_size = 320x240\nlog_seed = 5\nlog_size = 3000\nlog_list = old-first\n"
           "server_date = gmt\n";
    Program program(profile, out, {"--request-log", requests.string()});
    ASSERT_TRUE(program.started());
    const std::string base = program.base();
    ASSERT_FALSE(base.empty()) << program.waitFor("\n");
    auto curl = [&](const std::string& target, const std::string& args = "") {
        std::string body;
        run("curl -sS --max-time 30 -u admin:admin " + args + " '" + base + target + "'", &body);
        return body;
    };
    const std::string http = "/-qvhttp-01-/";
    const std::string id =
        reply_value(curl(http + "OpenCameraServer?client_version=panorama"), "connection_id=");
    ASSERT_EQ(id.size(), 16u);
    EXPECT_NE(curl(http + "OpenCameraServer?client_version=panorama").find("Panorama Connection In Use"),
              std::string::npos);
    EXPECT_EQ(reply_value(curl(http + "GetCameraInfo?camera_id=1&item=all"), "zoom_wide_end="), "5000");
    curl(http + "GetLiveImage?connection_id=" + id, "-o '" + live.string() + "'");
    std::string verbose;
    EXPECT_EQ(run("djpeg -verbose -outfile /dev/null '" + live.string() + "'", &verbose), 0) << verbose;
    EXPECT_NE(verbose.find("width=320, height=240"), std::string::npos) << verbose;
    EXPECT_EQ(reply_value(curl(http + "GetCameraServerInfo"), "date_and_time=").substr(25), " GMT");

    curl(http + "GetPanoramaImage?camera_id=1", "-o '" + pano.string() + "'");
    EXPECT_EQ(curl("/-qvdata-/FileData?path=/usr/set/camera1.jpg&overwrite=yes",
                   "--data-binary @'" + pano.string() + "' -H 'Content-type: image/jpeg'"),
              "OK\n");
    curl(http + "GetPanoramaImage?camera_id=1", "-o '" + got.string() + "'");
    std::string a, b;
    run("sha256sum < '" + pano.string() + "'", &a), run("sha256sum < '" + got.string() + "'", &b);
    EXPECT_EQ(a, b);
    LogOptions logs;
    logs.seed = 5, logs.messagesBytes = 3000;
    const std::string list = curl("/-qvdata-/FileList?path=/var/log");
    EXPECT_EQ(list.find(std::to_string(camera_log_text(logs, true).size()) + " Feb 29 "), 0u) << list;
    EXPECT_EQ(curl("/-qvdata-/FileData?path=/var/log/messages"), camera_log_text(logs, false));

    EXPECT_EQ(
        curl("/viewer/-set-?lg=en&em=2&el=ra00,ha00,ha01,db20,ra04"),
        "Status=1\nSettingError=1:ha00(Unknown+parameter),1:db20(Unknown+parameter)\nValra00=KX%2DR3PA\n"
        "Valha01=8080\nValra04=16\nEND\n");
    // The restart answers at "/admin" although the settings live under "/viewer".
    EXPECT_EQ(curl("/admin/-set-?pt=6"), "Status=0\nEND\n");
    std::string after;
    for (int tries = 0; tries < 300 && (after = curl(http + "GetPanoramaImage?camera_id=1",
                                                     "-o '" + got.string() + "' -w '%{http_code}'")) != "200";
         ++tries)
        usleep(100000);
    EXPECT_EQ(after, "200");
    run("sha256sum < '" + got.string() + "'", &b);
    EXPECT_EQ(a, b);

    // Each step in the program's request log: the reply status, an upload's length and SHA-256.
    const std::string upload = std::to_string(fs::file_size(pano)) + " " + a.substr(0, 64) + " POST";
    const std::pair<std::string, std::string> steps[] = {
        {http + "OpenCameraServer?client_version=panorama", "200 0 - GET"},
        {http + "GetCameraInfo?camera_id=1&item=all", "200 0 - GET"},
        {http + "GetLiveImage?connection_id=" + id, "200 0 - GET"},
        {"/-qvdata-/FileData?path=/usr/set/camera1.jpg&overwrite=yes", "200 " + upload},
        {"/-qvdata-/FileList?path=/var/log", "200 0 - GET"},
        {"/-qvdata-/FileData?path=/var/log/messages", "200 0 - GET"},
        {"/admin/-set-?pt=6", "200 0 - GET"},
        {http + "GetPanoramaImage?camera_id=1", "200 0 - GET"},
    };
    for (const auto& [target, line] : steps) EXPECT_EQ(request_logged(requests, target), line) << target;
}

}  // namespace
}  // namespace camsim
