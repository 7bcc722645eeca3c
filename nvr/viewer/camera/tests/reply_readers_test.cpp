// The reply readers of lists, camera information, presets and panoramas over
// small scripted replies: the rules each form's edge cases show. UTF-16BE
// fixtures are made by iconv.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "nvr/viewer/camera/kxc_camera_records.h"
#include "nvr/viewer/camera/kxc_http_command.h"
#include "nvr/viewer/camera/tests/utf_text.h"
#include "platform/testing/scripted_http_server.h"
#include "platform/testing/temp_dir.h"
#include "platform/testing/tools.h"
#include "platform/text/utf.h"
#include "sim/server.h"

namespace {

using platform::testing::ScriptedConnection;
using platform::testing::ScriptedHttpServer;

using kxc_testing::narrow;

// UTF-8 text as UTF-16BE bytes, by iconv.
std::string utf16be(const std::string& text) {
    // The directory is shared by all calls and lives until the process ends; the counter gives
    // each call its own file (t0, t1 and so on), so no fixture overwrites another.
    static platform::testing::TempDir tmp("kxc-utf16");
    static int n = 0;
    const auto file = tmp.path() / ("t" + std::to_string(n++));
    // The temporary stream is closed at the end of this statement, so the text is fully on disk
    // before iconv opens the file.
    std::ofstream(file, std::ios::binary) << text;
    int status = -1;
    // Naming the byte order makes iconv write no byte order mark: the first two bytes are already
    // the first character, "n" being 00 6E.
    std::string out = platform::testing::run("iconv -f UTF-8 -t UTF-16BE '" + file.string() + "'", &status);
    EXPECT_EQ(status, 0);
    return out;
}

// A server that answers every request with the current reply.
class Replies {
  public:
    // The handler serves request after request on one connection until reading or sending fails. A
    // request gets the reply that is current once it has been read, so a test must call set before
    // it sends.
    Replies()
        : server_([this](ScriptedConnection& c) {
              while (auto req = c.read_request()) {
                  std::string head, body;
                  {
                      // Head and body are copied under one lock, so they belong to the same set
                      // call; sending happens after the lock is released and does not hold up the
                      // next set.
                      std::lock_guard lock(mutex_);
                      head = head_;
                      body = body_;
                  }
                  // The length is counted in bytes, which matters for UTF-16 bodies with their
                  // zero bytes. The blank line ending the header is added here, so a head passed
                  // to set must end in CR LF and must not hold that blank line itself.
                  if (!c.send(head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body)) return;
              }
          }) {}
    void set(std::string body, std::string head = "HTTP/1.1 200 OK\r\nMoonfield-Status: 0\r\n") {
        std::lock_guard lock(mutex_);
        body_ = std::move(body);
        head_ = std::move(head);
    }
    uint16_t port() const { return server_.port(); }

  private:
    std::mutex mutex_;
    std::string head_, body_;
    // Declared last so that the mutex and the strings exist before the server can call the
    // handler, and are destroyed after the server.
    ScriptedHttpServer server_;
};

KXC_CameraServerInfo record(const char16_t* model, int32_t cls) {
    KXC_CameraServerInfo r;
    r.server_model = model;
    // The class is set on all four cameras, so a reader that chooses its form by class finds the
    // same one whichever camera it looks at.
    for (KXC_CameraInfo& c : r.cameras) c.head_class = cls;
    return r;
}

struct Fixture {
    // Declared before the command because the constructor needs its port; the command is also
    // destroyed first, while the server still exists.
    Replies replies;
    kxc_HttpCommand cmd;
    Fixture() { cmd.Connect(nullptr, u"127.0.0.1", replies.port(), u"", u"", u"", 20000); }
    // Sends one request and leaves its reply open for a reader.
    void open(KXC_CameraServerInfo& r, const std::string& body) {
        replies.set(body);
        // A failed ASSERT here leaves open alone, not the calling test, which then goes on to its
        // own checks. ASSERT also requires this function to return void.
        ASSERT_TRUE(cmd.vh_OpenRequest(&r, u"/reply"));
        ASSERT_TRUE(cmd.vh_SendRequest());
    }
};

// Camera keys count from 129, so camera_129 is camera 1 and camera_130 is camera 2; a plain
// camera_1 is passed over without failing the list. Six announced cameras give a count of 4, while
// a malformed number, an unexpected character set, a key without "=" or a missing count line gives
// -1.
TEST(ReplyReaders, CameraLists) {
    NVR_REQUIRE_TOOL("iconv");
    struct Case {
        const char* body;
        bool utf16;
        int32_t count;
        std::map<int32_t, std::string> names;
    } cases[] = {
        {"character_set=unicode\nnumber_of_cameras=2\ncamera_129=Gate\ncamera_130=カメラ2\n", true, 2,
         {{1, "Gate"}, {2, "カメラ2"}}},
        {"number_of_cameras=2\ncamera_1=Skipped\ncamera_130=Yard\n", true, 2, {{2, "Yard"}}},
        {"number_of_cameras=6\ncamera_129=a\ncamera_130=b\ncamera_131=c\ncamera_132=d\ncamera_133=e\n", true, 4,
         {{1, "a"}, {2, "b"}, {3, "c"}, {4, "d"}}},
        {"number_of_cameras=2x\ncamera_129=a\n", true, -1, {}},
        {"number_of_cameras=0\n", true, 0, {}},
        {"character_set=UTF-8\nnumber_of_cameras=1\ncamera_129=a\n", true, -1, {}},
        {"number_of_cameras=1\ncamera_129\n", true, -1, {}},
        {"camera_129=a\n", true, -1, {}},
        {"number_of_cameras=2\ncamera_129=正門\ncamera_130=Back\n", false, 2, {{1, "正門"}, {2, "Back"}}},
    };
    Fixture f;
    KXC_CameraServerInfo r = record(u"KX-R5i", 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        f.open(r, c.utf16 ? utf16be(c.body) : c.body);
        kxc_CameraNameMap names;
        // One flag picks both the encoding of the body and the reader, so the two have to change
        // together.
        EXPECT_EQ(c.utf16 ? f.cmd.vh_ReadCameraList(names) : f.cmd.vh_ReadHalvi2008CameraList(names), c.count);
        std::map<int32_t, std::string> got;
        for (const auto& [n, name] : names) got[n] = narrow(name);
        // After a failure the map is left unchecked: the last rows fix the count of -1 but not
        // which names were stored before the reading stopped.
        if (c.count >= 0) {
            EXPECT_EQ(got, c.names);
        }
        // The command is shared by all rows, so the reply opened for this one is closed before the
        // next row opens its own.
        f.cmd.vh_CloseRequest();
    }
}

TEST(ReplyReaders, HybridListIsAskedForAgain) {
    camsim::ServerProfile profile;
    // The profile has to be complete before the server is built from it.
    profile.model = "KX-R5i";
    profile.listHybrid = true;
    profile.cameras[0].nameJa = "正門";
    camsim::CameraServer server(profile);
    std::string error;
    ASSERT_TRUE(server.start(error)) << error;
    kxc_HttpCommand cmd;
    KXC_CameraServerInfo r = record(u"KX-R5i", 1);
    cmd.Connect(nullptr, platform::text::utf8_to_utf16(server.address()), server.port(), u"", u"admin", u"admin", 20000);
    kxc_CameraNameMap names;
    int32_t count = 0;
    EXPECT_EQ(cmd.VH_GetCameraList(&r, names, 1041, count), 1);
    EXPECT_EQ(count, 1);
    // Language 1041 selects the Japanese name. Indexing the map adds an empty name if camera 1 is
    // missing, so that case shows up as a mismatch.
    EXPECT_EQ(narrow(names[1]), "正門");
    size_t asked = 0;
    // Requests without accepted credentials are left out of the sum, so a login round trip does
    // not count as asking again.
    for (const auto& q : server.observation().requests()) asked += q.authorised && q.path == "/-qvhttp-01-/GetCameraList";
    EXPECT_EQ(asked, 2u);
}

// Builds a complete reply, leaves out the lines that start with `without` and puts `extra` in
// front. To change a value, drop its line and supply a new one: "pan_left_limit=" with an extra of
// "pan_left_limit=-9000" moves that limit alone.
std::string info_body(const std::string& without, const std::string& extra) {
    static const char* const kLines[] = {
        "camera_type=PTZ",      "camera_status=enabled", "back_light=ON",       "camera_id=1",
        "pan_current_value=10", "tilt_current_value=-20", "zoom_current_value=300", "pan_left_end=-17000",
        "pan_right_end=17000",  "tilt_up_end=0",         "tilt_down_end=-9000", "zoom_tele_end=1000",
        "zoom_wide_end=100",    "pan_left_limit=-17000", "pan_right_limit=17000", "tilt_up_limit=0",
        "tilt_down_limit=-9000", "zoom_tele_limit=1000", "zoom_wide_limit=100", "view_left_boundary=-5000",
        "view_right_boundary=5000", "view_up_boundary=0", "view_down_boundary=-9000"};
    std::string body;
    for (const char* l : kLines)
        if (without.empty() || std::string(l).rfind(without, 0) != 0) body += std::string(l) + "\n";
    return extra + body;
}

// What counts as complete depends on the model as well as the class: without white balance KX-R3
// is incomplete and R61 complete, though both are class 4. The number stored for a word varies
// too: fluorescent_l reads as 2 for KX-R3 but as 3 in the 2008 form.
TEST(ReplyReaders, CameraInformationCompleteness) {
    struct Case {
        const char* what;
        const char16_t* model;
        int32_t cls;
        std::string body;
        int32_t complete;
        int32_t white_balance;  // -2: not checked
        uint16_t mask;
    } cases[] = {
        {"older model, auto focus", u"KX-R5i", 1, info_body("", "focus_mode=auto\n"), 1, -1, 0},
        {"older model, manual without value", u"KX-R5i", 1, info_body("", "focus_mode=manual\n"), 1, -2, 0},
        {"KX-R3, manual without value", u"KX-R3", 4, info_body("", "focus_mode=manual\nwhite_balance=auto\n"), 0, -2, 0},
        {"KX-R3, manual with value", u"KX-R3", 4,
         info_body("", "focus_mode=manual\nfocus_value=5\nwhite_balance=fluorescent_l\n"), 1, 2, 0},
        {"KX-R3 without white balance", u"KX-R3", 4, info_body("", "focus_mode=auto\n"), 0, -2, 0},
        {"R61 without white balance", u"R61", 4, info_body("", "focus_mode=auto\n"), 1, -1, 0},
        {"2008 group without back light", u"KX-R6", 5, info_body("back_light=", "focus_mode=auto\nrb_gain=3-4\n"), 1,
         -1, 0},
        {"2008 form, fluorescent_l", u"KX-R6", 5, info_body("", "focus_mode=auto\nwhite_balance=fluorescent_l\n"), 1, 3, 0},
        {"KX-R3 without back light", u"KX-R3", 4, info_body("back_light=", "focus_mode=auto\nwhite_balance=auto\n"), 0,
         -2, 0},
        {"restricted pan left", u"KX-R5i", 1, "pan_left_limit=-9000\n" + info_body("pan_left_limit=", "focus_mode=auto\n"),
         1, -2, KXC_LIMIT_LEFT},
    };
    Fixture f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KXC_CameraServerInfo r = record(c.model, c.cls);
        f.replies.set(c.body);
        KXC_CameraInfo info;
        info.pan = 777;  // left alone by an incomplete reply
        // The result is 0 for a reply that arrived but lacks a required key, so this row's server
        // record and its info are built afresh to show what the reader itself wrote.
        EXPECT_EQ(f.cmd.VH_GetCameraInfo(r, 1, info, false), c.complete);
        if (c.complete == 0) {
            EXPECT_EQ(info.pan, 777);
            continue;
        }
        EXPECT_EQ(info.pan, 10);
        EXPECT_EQ(info.tilt, -20);
        EXPECT_EQ(narrow(info.head_model), "PTZ");
        // A direction counts as restricted when its limit differs from its end. In the last row
        // the left limit is -9000 against an end of -17000, which sets the left bit; in the other
        // rows limits and ends are equal and the mask stays 0.
        EXPECT_EQ(info.restricted_mask, c.mask);
        EXPECT_EQ(info.restricted, c.mask != 0 ? 1 : 0);
        if (c.white_balance != -2) {
            EXPECT_EQ(info.white_balance, c.white_balance);
        }
    }
}

// Each position block starts with an empty line, the separator this form of the list needs. The
// pan value is the position times 100, so position 3 has pan 300.
std::string preset_utf16(int count, int listed, const std::string& first_extra = "") {
    std::string text = "number_of_camera_positions=" + std::to_string(count) + "\n";
    for (int i = 1; i <= listed; ++i)
        text += "\nposition_" + std::to_string(i) + "=P" + std::to_string(i) + "\ncamera_id=1\npan=" +
                std::to_string(i * 100) + "\ntilt=0\nzoom=100\nback_light=OFF\n" + (i == 1 ? first_extra : "");
    return utf16be(text);
}

TEST(ReplyReaders, PresetLists) {
    // Has to come before the table below, since building its rows already runs iconv.
    NVR_REQUIRE_TOOL("iconv");
    std::array<KXC_CameraInfo, 4> cameras;
    cameras[0].camera_id = 1;
    // Presets are kept for present cameras, so camera 1 must be marked present or the lists below
    // would come out empty.
    cameras[0].present = 1;
    struct Case {
        const char* what;
        int32_t cls;
        std::string body;
        int32_t result;
        std::vector<std::string> names;  // of the presets left, in order
    } cases[] = {
        {"25 announced, 20 read", 1, preset_utf16(25, 25), 1,
         {"P1", "P2", "P3", "P4", "P5", "P6", "P7", "P8", "P9", "P10", "P11", "P12", "P13", "P14", "P15", "P16", "P17",
          "P18", "P19", "P20"}},
        {"none", 1, preset_utf16(0, 0), 1, {}},
        {"position 0 is dropped", 1,
         utf16be("number_of_camera_positions=2\n\nposition_0=Zero\ncamera_id=1\npan=5\ntilt=0\nzoom=100\nback_light=OFF\n"
                 "\nposition_2=Two\ncamera_id=1\npan=5\ntilt=0\nzoom=100\nback_light=OFF\n"),
         1, {"Two"}},
        // The separator read takes the LF unit of the count line; the LF unit
        // after the position line then reads as an empty line and ends it all.
        {"CR LF, one preset", 1, utf16be("number_of_camera_positions=1\r\nposition_1=One\r\ncamera_id=1\r\n"), 1, {"One"}},
        {"CR LF, two presets", 1,
         utf16be("number_of_camera_positions=2\r\nposition_1=One\r\ncamera_id=1\r\nposition_2=Two\r\n"), 0, {}},
        {"focus reader", 4,
         utf16be("number_of_camera_positions=1\n\nposition_1=F\ncamera_id=1\npan=1\ntilt=2\nzoom=300\nback_light=ON\n"
                 "focus_mode=manual\nfocus_value=42\n"),
         1, {"F"}},
        {"2008 form", 5,
         "number_of_camera_positions=2\nposition_1=Gate\ncamera_id=1\npan=1\ntilt=2\nzoom=300\nback_light=OFF\n"
         "focus_mode=auto\nposition_2=Yard\ncamera_id=1\npan=3\ntilt=4\nzoom=300\nback_light=OFF\nfocus_mode=auto\n",
         1, {"Gate", "Yard"}},
        {"Sony", 6, "PrePos1=home,0000,FFF0,1000&PrePos2=,0000,0000,0000&PrePos3=&PrePos4=Gate%20A,0010,0000,0000\n", 1,
         {"home", "Gate A"}},
    };
    Fixture f;
    // One model for each class used in the table; at() throws for a class without an entry, so a
    // row with a new class needs one here too.
    static const std::map<int32_t, const char16_t*> kModels = {
        {1, u"KX-R5i"}, {4, u"KX-R3"}, {5, u"KX-R6"}, {6, u"SNC-P5"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KXC_CameraServerInfo r = record(kModels.at(c.cls), c.cls);
        f.replies.set(c.body);
        // A fresh array for each row, so that no preset from the row before can pass for one that
        // was read now.
        std::array<KXC_PresetInfo, 20> presets;
        EXPECT_EQ(f.cmd.VH_GetPresetList(r, presets, 1033, cameras), c.result);
        // The contents of the array are not specified after a failed read, so the remaining checks
        // are skipped.
        if (c.result == 0) continue;
        std::vector<std::string> names;
        for (const KXC_PresetInfo& p : presets)
            if (KXC_PresetExists(p)) names.push_back(narrow(p.name1));
        EXPECT_EQ(names, c.names);
        if (std::string(c.what) == "CR LF, one preset") {
            // Read, but no key line reached: the filter does not run, the slot keeps its number and name.
            EXPECT_EQ(presets[0].number, 1);
            EXPECT_EQ(narrow(presets[0].name1), "One");
            EXPECT_EQ(presets[0].valid, 0);
        }
        if (c.cls == 4) {
            EXPECT_EQ(presets[0].focus_mode, 1);
            EXPECT_EQ(presets[0].focus_value, 42);
            EXPECT_EQ(presets[0].valid, 0x7F);
        }
        if (c.cls == 6) {
            EXPECT_EQ(presets[0].pan, 0);
            // The Sony fields are hexadecimal and signed in 16 bits: FFF0 is 65520 - 65536 = -16,
            // while 1000 is 4096 and 0010 is 16.
            EXPECT_EQ(presets[0].tilt, -16);
            EXPECT_EQ(presets[0].zoom, 4096);
            EXPECT_EQ(presets[0].number, 1);
            // Positions 2 and 3 have no name and are dropped. Gate A moves up to the second slot
            // but keeps its own number, 4, so a slot index must not be taken for a preset number.
            EXPECT_EQ(presets[1].number, 4);
            EXPECT_EQ(presets[1].pan, 16);
        }
    }
}

// A pan of 4000 lies inside the right edge of 5000, yet that preset goes, so the width of the
// picture counts as well. The numbers fit half the zoom value on each side: 4000 + 1500 = 5500
// passes the edge, 3000 + 1500 = 4500 does not.
TEST(ReplyReaders, PresetsOutsideARestrictedViewAreDropped) {
    NVR_REQUIRE_TOOL("iconv");
    std::array<KXC_CameraInfo, 4> cameras;
    cameras[0].camera_id = 1;
    cameras[0].present = 1;
    cameras[0].restricted = 1;
    cameras[0].restricted_mask = KXC_LIMIT_LEFT | KXC_LIMIT_RIGHT;
    cameras[0].view_left = -5000;
    cameras[0].view_right = 5000;
    cameras[1].camera_id = 2;  // present 0: its presets go
    const std::string body = utf16be(
        "number_of_camera_positions=3\n"
        "\nposition_1=Out\ncamera_id=1\npan=4000\ntilt=0\nzoom=3000\nback_light=OFF\n"
        "\nposition_2=In\ncamera_id=1\npan=3000\ntilt=0\nzoom=3000\nback_light=OFF\n"
        "\nposition_3=Absent\ncamera_id=2\npan=0\ntilt=0\nzoom=100\nback_light=OFF\n");
    Fixture f;
    KXC_CameraServerInfo r = record(u"KX-R5i", 1);
    f.replies.set(body);
    std::array<KXC_PresetInfo, 20> presets;
    ASSERT_EQ(f.cmd.VH_GetPresetList(r, presets, 1041, cameras), 1);
    // The one preset kept has moved to the first slot with its number 2, and the slot after it is
    // empty. The name is read from name2 because the list was asked for in language 1041.
    EXPECT_EQ(narrow(presets[0].name2), "In");
    EXPECT_EQ(presets[0].number, 2);
    EXPECT_FALSE(KXC_PresetExists(presets[1]));
}

TEST(ReplyReaders, PanoramaLists) {
    Fixture f;
    KXC_CameraServerInfo r = record(u"KX-R5i", 1);
    f.replies.set("number_of_panorama_images=2\npanorama_id=7\ncamera_id=2\nimage_width=640\ndate_and_time=2008/04/01 12:00:00\n"
                  "panorama_id=8\ncamera_id=5\nimage_width=999\n");
    std::array<KXC_PanoramaInfo, 4> entries;
    int32_t count = 0;
    EXPECT_EQ(f.cmd.VH_GetPanoramaList(r, count, entries), 1);
    // The count is the number announced, not the number stored: two are announced but one entry is
    // filled.
    EXPECT_EQ(count, 2);
    // Entries are placed by camera, not by order of arrival: the first panorama in the reply
    // belongs to camera 2 and lands at index 1.
    EXPECT_EQ(entries[1].panorama_id, 7);
    EXPECT_EQ(entries[1].image_width, 640);  // camera 5 stopped the reading
    EXPECT_EQ(narrow(entries[1].date_and_time), "2008/04/01 12:00:00");

    // Status 210 with an empty body is a successful answer without panoramas: the call returns 1
    // and the fresh array keeps camera 0 in its first entry.
    f.replies.set("", "HTTP/1.1 200 OK\r\nMoonfield-Status: 210\r\n");
    std::array<KXC_PanoramaInfo, 4> none;
    count = 0;
    EXPECT_EQ(f.cmd.VH_GetPanoramaList(r, count, none), 1);
    EXPECT_EQ(none[0].camera_id, 0);

    KXC_CameraServerInfo r6 = record(u"KX-R6", 5);
    // This head leaves out the status header, and HTTP itself reports 200, so the failure can be
    // told only from the reply's missing status or its error text.
    f.replies.set("--- Pelorin Moonfield Http Server Error ---\nPelorin Moonfield Http Server Error\n", "HTTP/1.1 200 OK\r\n");
    EXPECT_EQ(f.cmd.VH_GetPanoramaList(r6, count, none), 0);
}

}  // namespace
