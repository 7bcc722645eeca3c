// MotionSetup's side of the maker's cameras, in process: the md session, its
// ready notices and the notice filter, the camera list and the quality byte,
// the ground truth of changed blocks against libjpeg-turbo's coefficients for
// every form of picture, the camera-side detector's rules, the test mode over
// HTTP, the camera switch's notices and MotionSetup's setting requests.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "nvr/lib/recording/motion/motion.h"
#include "platform/testing/jpeg_make.h"
#include "sim/md_camera.h"
#include "sim/tests/sim_test_util.h"

namespace camsim {
namespace {

using test::get;

const std::string kHttp = "/-qvhttp-01-/";

std::string md_value(const std::string& text, const std::string& key) {
    const size_t p = text.find(key);
    if (p == std::string::npos) return "<none>";
    return text.substr(p + key.size(), text.find('\n', p) - p - key.size());
}

ServerProfile md_profile(const std::string& address, JpegForm::Sampling sampling = JpegForm::Sampling::Yuv420) {
    ServerProfile p = test::profile_of(Family::KxR3, address);
    p.md.enabled = true;
    p.md.objects = {SceneObject{160, 200, 64, 64, 8, 0, -1}, SceneObject{400, 40, 48, 80, 0, 6, -1}};
    p.cameras[0].jpegForm.sampling = sampling;
    p.cameras[0].jpegForm.restartInterval = 4;  // MotionSetup's cameras send none all the same
    return p;
}

std::string open_md(CameraServer& s) {
    return md_value(get(s, kHttp + "OpenCameraServer?client_version=md").body, "connection_id=");
}

// GetNotice with no wait: its notice code ("404" in Moonfield-Status when none).
std::string notice_of(CameraServer& s, const std::string& id, const std::string& more = "") {
    const auto r = get(s, kHttp + "GetNotice?connection_id=" + id + "&timeout=0" + more);
    const std::string code = r.header("Moonfield-Notice");
    return code.empty() ? "MS " + r.header("Moonfield-Status") : code;
}

TEST(MdSession, ReadyNoticesTheFilterAndOneMdSessionPerServer) {
    auto s = test::start_server(md_profile("127.0.0.2"));
    const std::string id = open_md(*s);
    ASSERT_EQ(id.size(), 16u);
    EXPECT_EQ(get(*s, kHttp + "OpenCameraServer?client_version=md").header("Moonfield-Status"), "408");
    // Another client's plain session is no md session.
    const std::string viewer = md_value(get(*s, kHttp + "OpenCameraServer").body, "connection_id=");
    ASSERT_EQ(viewer.size(), 16u);
    EXPECT_EQ(notice_of(*s, viewer), "MS 404");

    s->setInput(1, true);  // notice 52 to every session
    const std::string filter = "&notice=camera_server_event";
    EXPECT_EQ(notice_of(*s, id, filter), "11");
    EXPECT_EQ(notice_of(*s, id, filter), "14");
    EXPECT_EQ(notice_of(*s, id, filter), "MS 404");  // 52 waits for an unfiltered poll
    const auto n52 = get(*s, kHttp + "GetNotice?connection_id=" + id + "&timeout=0");
    EXPECT_EQ(n52.header("Moonfield-Notice"), "52");
    EXPECT_EQ(md_value(n52.body, "d1="), "0");
    s->injectNotice(id, Notice{22, "", ""});
    EXPECT_EQ(notice_of(*s, id, filter), "22");

    EXPECT_EQ(get(*s, kHttp + "CloseCameraServer?connection_id=" + id).header("Moonfield-Status"), "0");
    EXPECT_EQ(open_md(*s).size(), 16u);  // the slot is free again

    // Knobs: the order and the notices before them, or none at all.
    ServerProfile p = md_profile("127.0.0.3");
    p.md.ready = {21, 14, 11};
    auto ordered = test::start_server(p);
    const std::string o = open_md(*ordered);
    for (const char* want : {"21", "14", "11"}) EXPECT_EQ(notice_of(*ordered, o, filter), want);
    p.md.ready = {};
    p.address = "127.0.0.4";
    auto silent = test::start_server(p);
    EXPECT_EQ(notice_of(*silent, open_md(*silent), filter), "MS 404");
}

// MotionSetup through a proxy asks to keep the connection by "Proxy-Connection".
TEST(MdSession, ProxyConnectionKeepsTheConnection) {
    auto s = test::start_server(md_profile("127.0.0.11"));
    const std::string target =
        "http://" + s->address() + ":" + std::to_string(s->port()) + "/-qvhttp-01-/GetSystemInfo";
    for (const char* header : {"Proxy-Connection: keep-alive\r\n", ""}) {
        SCOPED_TRACE(header);
        test::RawClient c(*s);
        const std::string request = "GET " + target + " HTTP/1.0\r\nUser-Agent: SuiteLauncherMDSet/2.0\r\n" +
                                    header + test::basic() + "\r\n";
        ASSERT_TRUE(c.send(request + request));
        c.halfClose();
        const std::string raw = c.read(1 << 20, 10000);
        size_t replies = 0;
        for (size_t at = raw.find("HTTP/1.0 200"); at != std::string::npos;
             at = raw.find("HTTP/1.0 200", at + 1))
            ++replies;
        EXPECT_EQ(replies, *header ? 2u : 1u) << raw;
    }
    EXPECT_NE(s->observation().requests().back().raw.find("User-Agent: SuiteLauncherMDSet/2.0"),
              std::string::npos);
}

TEST(MdSession, CameraListAndTheQualityOfThePictures) {
    auto s = test::start_server(md_profile("127.0.0.5"));
    const std::string id = open_md(*s);
    // The 2008 form on a KX-R3 server: UTF-8 text, no UTF-16.
    const auto list = get(*s, kHttp + "GetCameraList?connection_id=" + id + "&language=en&character_set=unicode");
    EXPECT_EQ(list.body, "number_of_cameras=1\ncamera_129=Camera 1\n");
    // The list's knobs: the charset line, a count of five, the older UTF-16BE form.
    const struct {
        const char* key;
        const char* value;
        std::string body;
    } forms[] = {
        {"md_list_charset", "1", "character_set=utf-8\nnumber_of_cameras=1\ncamera_129=Camera 1\n"},
        {"md_list", "count-5", "number_of_cameras=5\ncamera_129=Camera 1\n"},
        {"md_list", "utf16", std::string("\0c\0h\0a\0r", 8)},
    };
    for (const auto& f : forms) {
        SCOPED_TRACE(f.value);
        ServerProfile p = md_profile("127.0.0.5");
        std::string why;
        bool ok = false;
        ASSERT_TRUE(md_profile_key(p.md, f.key, f.value, why, ok));
        ASSERT_TRUE(ok) << why;
        auto other = test::start_server(p);
        const auto r = get(*other, kHttp + "GetCameraList?connection_id=" + open_md(*other) + "&language=en");
        EXPECT_EQ(r.body.substr(0, f.body.size()), f.body);
    }

    auto picture = [&] {
        const auto r = get(*s, kHttp + "GetLiveImage?connection_id=" + id);
        EXPECT_EQ(r.header("Content-Type"), "image/jpeg");
        return r.body;
    };
    for (int q : {60, 80, 97, 100}) {
        s->setMdQuality(q, false);
        const std::string a = picture(), b = picture();
        ASSERT_GT(a.size(), 40u);
        EXPECT_EQ(a.substr(6, 2), "KX");
        EXPECT_EQ(uint8_t(a[24]), q);  // byte 22 of the APP0
        EXPECT_EQ(uint8_t(b[24]), q);  // the same in consecutive pictures
        EXPECT_EQ(a.find("\xFF\xDD"), std::string::npos);  // no restart interval
        // The engine's detector reads the same byte as the frame's scale.
        std::vector<int16_t> coefficients;
        int32_t scale = 0;
        auto alloc = [](void* user, int32_t, int32_t, size_t n) {
            auto* v = static_cast<std::vector<int16_t>*>(user);
            v->assign(n, 0);
            return v->data();
        };
        EXPECT_EQ(jpeg_coeff_decode(reinterpret_cast<const uint8_t*>(a.data()), int64_t(a.size()), alloc,
                                    &coefficients, &scale),
                  0);
        EXPECT_EQ(scale, q);
    }
    s->setMdQuality(80, true);
    const std::string a = picture(), b = picture();
    EXPECT_NE(uint8_t(a[24]), uint8_t(b[24]));
    // A picture beyond what MotionSetup takes.
    Fault oversize;
    oversize.kind = FaultKind::JpegOversize;
    oversize.match = "GetLiveImage";
    s->injectFault(oversize);
    const std::string big = picture();
    EXPECT_EQ(big.size(), 1327105u);
    EXPECT_EQ(big.substr(0, 8), a.substr(0, 8));

    // The frame log: a session's second picture on carries the ground truth.
    const auto frames = s->observation().frames();
    ASSERT_GE(frames.size(), 2u);
    EXPECT_FALSE(frames.front().changes);  // the session's first
    ASSERT_TRUE(frames.back().changes);
    EXPECT_EQ(frames.back().changes->gridWidth, 80);
    EXPECT_EQ(frames.back().changes->gridHeight, 60);
    EXPECT_GT(frames.back().changes->changed(), 0u);
    EXPECT_LT(frames.back().changes->changed(), 4800u);
}

// The changed blocks of a pair are exactly the blocks whose quantized luminance
// coefficients differ, as libjpeg-turbo reads them, in every form.
TEST(MdGroundTruth, ChangedBlocksAreThoseWhoseCoefficientsDiffer) {
    struct Form {
        JpegForm::Sampling sampling;
        const char* name;
        const char* address;
    };
    const Form forms[] = {{JpegForm::Sampling::Yuv422, "4:2:2", "127.0.0.6"},
                          {JpegForm::Sampling::Yuv420, "4:2:0", "127.0.0.7"}};
    for (const Form& form : forms) {
        auto s = test::start_server(md_profile(form.address, form.sampling));
        for (ImageSize size : {ImageSize{640, 480}, ImageSize{160, 120}}) {
            s->setImageSizes({size});
            for (int q : {60, 80, 97}) {
                SCOPED_TRACE(std::string(form.name) + " " + std::to_string(size.width) + "x" +
                             std::to_string(size.height) + " q" + std::to_string(q));
                s->setMdQuality(q, false);
                const std::string id = open_md(*s);
                const std::string first = get(*s, kHttp + "GetLiveImage?connection_id=" + id).body;
                const std::string second = get(*s, kHttp + "GetLiveImage?connection_id=" + id).body;
                get(*s, kHttp + "CloseCameraServer?connection_id=" + id);
                const auto frames = s->observation().frames();
                ASSERT_TRUE(frames.back().changes);
                const BlockChanges& truth = *frames.back().changes;
                EXPECT_EQ(frames.back().sha256,
                          sha256_hex(reinterpret_cast<const uint8_t*>(second.data()), second.size()));
                jpegtest::Coefficients a, b;
                ASSERT_TRUE(jpegtest::read_coefficients(jpegtest::Bytes(first.begin(), first.end()), &a));
                ASSERT_TRUE(jpegtest::read_coefficients(jpegtest::Bytes(second.begin(), second.end()), &b));
                ASSERT_EQ(truth.gridWidth, (size.width + 7) / 8);
                ASSERT_EQ(truth.gridHeight, (size.height + 7) / 8);
                size_t changed = 0, mismatched = 0;
                for (int by = 0; by < truth.gridHeight; ++by)
                    for (int bx = 0; bx < truth.gridWidth; ++bx) {
                        const size_t at = (size_t(by) * size_t(a.w) + size_t(bx)) * 64;
                        const bool differ =
                            !std::equal(a.values.begin() + long(at), a.values.begin() + long(at + 64),
                                        b.values.begin() + long(at));
                        const bool logged = truth.levels[size_t(by) * size_t(truth.gridWidth) + size_t(bx)] > 0;
                        changed += logged;
                        mismatched += differ != logged;
                    }
                EXPECT_EQ(mismatched, 0u);
                EXPECT_GT(changed, 0u);
                EXPECT_LT(changed, size_t(truth.gridWidth * truth.gridHeight) / 2);
            }
        }
    }
}

// A reference grid of 80 x 60 with `level` in the blocks of [l, r) x [t, b).
BlockChanges changes_in(int l, int t, int r, int b, int level) {
    BlockChanges c;
    c.referenceWidth = 80, c.referenceHeight = 60;
    c.reference.assign(4800, 0);
    for (int y = t; y < b; ++y)
        for (int x = l; x < r; ++x) c.reference[size_t(y) * 80 + size_t(x)] = uint8_t(level);
    return c;
}

TEST(MdDetector, AreasCountBlocksAtTheirLevelAndHoldForTheirDuration) {
    MdParameters p;
    p.areas[0] = MdArea{true, 10, 10, 20, 20, 30, 4, 0};   // 100 blocks, 4 needed at level 30
    p.areas[1] = MdArea{true, 40, 40, 50, 50, 256, 1, 0};  // level 256: nothing ever counts
    const struct {
        const char* what;
        BlockChanges changes;
        int selected;
        int d1;
    } cases[] = {
        {"enough blocks at the level", changes_in(10, 10, 12, 12, 30), 0, 1},
        {"below the level", changes_in(10, 10, 20, 20, 29), 0, 0},
        {"too few blocks", changes_in(10, 10, 13, 11, 255), 0, 0},
        {"outside the area (right and bottom exclusive)", changes_in(20, 20, 30, 30, 255), 0, 0},
        {"level 256", changes_in(40, 40, 50, 50, 255), 0, 0},
        {"another area selected", changes_in(10, 10, 12, 12, 30), 2, 0},
        {"this area selected", changes_in(10, 10, 12, 12, 30), 1, 1},
    };
    for (const auto& c : cases) {
        MdDetector d;
        MdParameters q = p;
        q.selected = c.selected;
        EXPECT_EQ(d.update(q, c.changes, 1000), c.d1) << c.what;
    }
    // A duration of 0.5 s holds detection that long after the count falls.
    MdDetector d;
    MdParameters held = p;
    held.areas[0].duration = 5;
    const BlockChanges motion = changes_in(10, 10, 20, 20, 99), none = changes_in(0, 0, 0, 0, 0);
    EXPECT_EQ(d.update(held, motion, 1000), 1);
    EXPECT_EQ(d.update(held, none, 1400), 1);
    EXPECT_EQ(d.update(held, none, 1500), 1);
    EXPECT_EQ(d.update(held, none, 1501), 0);
    // A rate of 2 fps evaluates every 500 ms, on what changed since the last evaluation.
    MdDetector paced;
    MdParameters rate = p;
    rate.rateTenths = 20;
    EXPECT_EQ(paced.update(rate, none, 0), 0);
    EXPECT_EQ(paced.update(rate, motion, 100), std::nullopt);
    EXPECT_EQ(paced.update(rate, none, 500), 1);
    EXPECT_EQ(paced.update(rate, none, 1000), 0);
}

// The test mode over HTTP: refusals, d1 from the test's areas, d1 from the saved settings
// outside it, ExternalIOStatus, and the camera switch's notices.
TEST(MdSession, TestModeSavedSettingsAndCameraSwitch) {
    ServerProfile p = md_profile("127.0.0.8");
    p.md.counter = false;
    p.cameras.resize(2);
    auto s = test::start_server(p);
    const std::string id = open_md(*s), md = kHttp + "MD?connection_id=" + id + "&p=";
    notice_of(*s, id), notice_of(*s, id);  // the ready notices
    EXPECT_NE(get(*s, md + "2").body.find("Invalid Request"), std::string::npos);  // not in test mode
    EXPECT_NE(get(*s, md + "oi10=1:2:3").body.find("Invalid Parameter (oi10)"), std::string::npos);
    EXPECT_EQ(get(*s, md + "1").header("Moonfield-Status"), "0");
    EXPECT_EQ(get(*s, md + "oc00=0+oc08=0+oi00=0+oi10=1:20:25:40:40:1:1:0+oi11=Area1").header("Moonfield-Status"),
              "0");
    EXPECT_EQ(get(*s, md + "2").header("Moonfield-Status"), "0");
    auto live = [&] { get(*s, kHttp + "GetLiveImage?connection_id=" + id); };
    live();
    live();
    ASSERT_TRUE(s->mdSession());
    EXPECT_EQ(s->mdSession()->testMode, 2);
    EXPECT_EQ(s->mdSession()->parameters.areas[0], (MdArea{true, 20, 25, 40, 40, 1, 1, 0}));
    EXPECT_EQ(s->mdSession()->d1, 1);
    EXPECT_EQ(notice_of(*s, id), "52");
    EXPECT_EQ(md_value(get(*s, kHttp + "ExternalIOStatus?connection_id=" + id).body, "d1="), "1");
    s->setSceneStill(true);
    live();
    live();
    EXPECT_EQ(s->mdSession()->d1, 0);
    EXPECT_EQ(notice_of(*s, id), "52");
    get(*s, md + "5");
    EXPECT_EQ(s->mdSession()->testMode, 0);

    // Outside test mode the saved settings count, once detection is on (oa00 = 1).
    s->setSceneStill(false);
    const std::string set = "/admin/-set-?em=1&lg=en&pt=4&oa00=1&oi10-0=1%3A20%3A25%3A40%3A40%3A1%3A1%3A0";
    EXPECT_EQ(get(*s, set).body.rfind("Status=0", 0), 0u);
    EXPECT_EQ(s->settingValue("oi10-0"), "1:20:25:40:40:1:1:0");
    live();
    live();
    EXPECT_EQ(s->mdSession()->d1, 1);
    EXPECT_EQ(notice_of(*s, id), "52");

    // A camera switch: the md session hears 46, 43 with the camera's data, 44.
    EXPECT_EQ(get(*s, kHttp + "GetCameraControl?connection_id=" + id).header("Moonfield-Status"), "0");
    notice_of(*s, id);  // 31
    EXPECT_EQ(get(*s, kHttp + "OperateCamera?camera_id=2&connection_id=" + id).header("Moonfield-Status"), "0");
    std::vector<std::string> codes;
    std::string data, operation;
    for (int i = 0; i < 3; ++i) {
        const auto r = get(*s, kHttp + "GetNotice?connection_id=" + id + "&timeout=0");
        codes.push_back(r.header("Moonfield-Notice"));
        if (codes.back() == "43") data = r.body;
        if (codes.back() == "44") operation = r.body;
    }
    EXPECT_EQ(codes, (std::vector<std::string>{"46", "43", "44"}));
    EXPECT_EQ(md_value(data, "camera_id="), "2");
    EXPECT_NE(data.find("camera_type="), std::string::npos);
    EXPECT_EQ(operation.rfind("camera_id=2\n", 0), 0u) << operation;
    EXPECT_NE(operation.find("\npan="), std::string::npos) << operation;
}

// A move of an md camera: 41 names its targets at once, 42 comes once the
// move's time has passed (never earlier); a click in the picture centres the
// point, with the control right only.
TEST(MdSession, MovesTakeTheirTimeAndAClickCentresThePoint) {
    auto s = test::start_server(md_profile("127.0.0.10"));
    const std::string id = open_md(*s), q = "connection_id=" + id;
    notice_of(*s, id), notice_of(*s, id);  // the ready notices
    EXPECT_EQ(get(*s, kHttp + "OperateCameraOnScreen?" + q + "&pan=420&tilt=340")
                  .header("Moonfield-Status")
                  .rfind("301", 0),
              0u);
    EXPECT_EQ(get(*s, kHttp + "GetCameraControl?" + q).header("Moonfield-Status"), "0");
    EXPECT_EQ(notice_of(*s, id), "31");
    struct Case {
        std::string request;
        std::string pan, tilt;
        int64_t moveMs;
    };
    const Case cases[] = {
        {"OperateCamera?" + q + "&pan=9000&zoom=400&back_light=ON", "9000", "0",
         3000},  // the backlight's floor
        {"OperateCamera?" + q + "&pan=-9000&tilt=-7000", "-9000", "-7000", 2000 + 1000},
        {"OperateCameraOnScreen?" + q + "&pan=420&tilt=340", "-8000", "-8000", 111 + 142},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(get(*s, kHttp + c.request).header("Moonfield-Status"), "0");
        const auto moving = get(*s, kHttp + "GetNotice?" + q + "&timeout=30");
        EXPECT_EQ(moving.header("Moonfield-Notice"), "41");
        EXPECT_EQ(md_value(moving.body, "pan="), c.pan);
        EXPECT_EQ(md_value(moving.body, "tilt="), c.tilt);
        const auto stopped = get(*s, kHttp + "GetNotice?" + q + "&timeout=60");
        const auto waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        EXPECT_EQ(stopped.header("Moonfield-Notice"), "42");
        EXPECT_EQ(md_value(stopped.body, "pan="), c.pan);
        EXPECT_GE(waited.count(), c.moveMs);
    }
    EXPECT_NE(get(*s, kHttp + "OperateCameraOnScreen?" + q + "&pan=x&tilt=3").body.find("Invalid Parameter"),
              std::string::npos);
}

// MotionSetup's setting requests reach the tools' setting server; the viewer's "em=1"
// reads on the same camera keep their form, with one stored oa00 for both.
TEST(MdSession, SettingRequestsOfBothForms) {
    auto s = test::start_server(md_profile("127.0.0.9"));
    const std::string set = "/admin/-set-?em=1&lg=en";
    EXPECT_EQ(get(*s, set + "&el=oc08,oi10").body, "Status=0\nValoc08-0=0\nValoi10-0=0%3A0%3A0%3A0%3A0%3A0%3A0%3A0\nEND\n");
    EXPECT_EQ(get(*s, set + "&tl=oc08").body, "Status=0\nTypoc08=int%280%2C6000%29\nEND\n");
    EXPECT_EQ(get(*s, set + "&el=db01").body, "Status=0\nValdb01-0=Camera%201\n");  // the viewer's form
    EXPECT_EQ(get(*s, set + "&pt=4&oa00=1").body, "Status=0\nValoa00=1\n");
    EXPECT_EQ(get(*s, "/admin/-set-?em=2&el=oa00").body, "Status=0\nValoa00=1\nEND\n");
}

}  // namespace
}  // namespace camsim
