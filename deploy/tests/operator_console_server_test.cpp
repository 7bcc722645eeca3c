// OperatorConsole as an operator starts it against a whole storage server
// that nvr_viewermodel gave a model (and the operator a layout of its
// cameras among the operator's own): on an X server of its own (Xvfb), with
// the login on its command line and no splash. It logs its start without the
// password (the process list shows none either), pings and logs in through
// Apache, downloads the model and layouts, asks for the server's details,
// keeps a model byte-equal to the server's copy and names the server in its
// window title; its first layout shows the simulated camera's picture in the
// tile (read back from the X server by ImageMagick's import); with xdotool the
// operator jumps 20 s back (the recording is asked for from that second and the
// caption bar turns grey); File, Exit ends it cleanly, leaving a settings file
// python3's configparser reads. Offline on the same X server, File, Change
// Master Storage Server starts it again with the settings this run wrote.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "deploy/testing/storage_server.h"
#include "platform/testing/first_match.h"
#include "platform/testing/temp_dir.h"
#include "platform/testing/tools.h"

#ifndef NVR_VIEWERMODEL_BIN
#error "NVR_VIEWERMODEL_BIN must name the viewer-model tool"
#endif
#ifndef OPERATOR_CONSOLE_BIN
#error "OPERATOR_CONSOLE_BIN must name the viewer"
#endif

using namespace nvr::e2e;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using platform::testing::first_match;

constexpr auto kBound = 60s;  // generous: the machine may be loaded

// Polls `done` every 50 ms until it holds or the bound passes.
template <typename Done>
bool eventually(Done done, std::chrono::seconds bound = kBound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// A picture read from a binary PPM (P6, 8 bits a sample).
struct Picture {
    int width = 0, height = 0;
    std::string rgb;

    static Picture FromPpm(const std::string& data) {
        Picture p;
        std::istringstream in(data);
        std::string magic;
        int max = 0;
        if (!(in >> magic >> p.width >> p.height >> max) || magic != "P6" || max != 255) return {};
        in.get();  // the one blank after the header
        const size_t offset = size_t(in.tellg());
        if (data.size() < offset + size_t(p.width) * size_t(p.height) * 3) return {};
        p.rgb = data.substr(offset, size_t(p.width) * size_t(p.height) * 3);
        return p;
    }
    uint32_t at(int x, int y) const {
        const size_t i = (size_t(y) * size_t(width) + size_t(x)) * 3;
        return uint32_t(uint8_t(rgb[i])) << 16 | uint32_t(uint8_t(rgb[i + 1])) << 8 | uint8_t(rgb[i + 2]);
    }
    // In the rectangle: the share (percent) of pixels other than `ground`, and how many colours.
    void survey(int x0, int y0, int w, int h, uint32_t ground, int& other_percent, size_t& colours) const {
        std::set<uint32_t> seen;
        int64_t other = 0;
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x) {
                const uint32_t c = at(x, y);
                seen.insert(c);
                other += c != ground;
            }
        other_percent = int(other * 100 / (int64_t(w) * h));
        colours = seen.size();
    }
};

class OperatorConsoleServer : public StorageServerFixture {
  protected:
    void TearDown() override {
        viewer_.stop(10s);
        xvfb_.stop(10s);
        StorageServerFixture::TearDown();
    }

    // A virtual X server of this test, on a display number drawn at random far
    // from the usual ones (another X server may hold those); one already taken
    // ends that Xvfb at once, and another number is tried. False when none came
    // up. It never resets: a reset when the last client leaves (the title
    // checks' xwininfo) would drop the viewer connecting meanwhile.
    bool start_xvfb() {
        std::random_device random;
        for (int attempt = 1; attempt <= 5; ++attempt) {
            const std::string number = std::to_string(1000 + random() % 50000);
            const fs::path out = dir_.path() / ("xvfb-" + std::to_string(attempt) + ".out");
            xvfb_err_ = out.string() + ".err";
            if (!xvfb_.start({find_in_path("Xvfb"), ":" + number, "-displayfd", "1", "-screen", "0",
                              "1280x1024x24", "-nolisten", "tcp", "-noreset"},
                             environment_with({}), out))
                return false;
            // Ready once it writes its display number; ended when the number was taken.
            if (eventually(
                    [&] { return read_file(out).find('\n') != std::string::npos || !xvfb_running(); }) &&
                xvfb_running()) {
                display_ = ":" + number;
                return true;
            }
            xvfb_.stop(10s);
        }
        return false;
    }
    bool xvfb_running() { return xvfb_.wait(0ms) == -2; }

    // The titles of every window of the X server.
    std::string window_names() const {
        return platform::testing::run("DISPLAY=" + display_ + " xwininfo -root -tree 2>/dev/null");
    }

    // The id of the window whose name ends with `tail`; empty when there is none.
    std::string window_ending_with(const std::string& tail) const {
        const std::string tree = window_names();
        const std::regex line(R"re((0x[0-9a-f]+) "([^"\n]*)")re");
        for (auto it = std::sregex_iterator(tree.begin(), tree.end(), line); it != std::sregex_iterator();
             ++it) {
            const std::string name = (*it)[2].str();
            if (name.size() >= tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0)
                return (*it)[1].str();
        }
        return {};
    }

    // The window's picture as the X server holds it (ImageMagick's import, as PPM); empty on failure.
    Picture grab_window(const std::string& id) const {
        const fs::path file = dir_.path() / "window.ppm";
        std::error_code ec;
        fs::remove(file, ec);
        (void)platform::testing::run("DISPLAY=" + display_ + " import -window " + id + " -depth 8 " + file.string() +
                                     " 2>/dev/null");
        return Picture::FromPpm(read_file(file));
    }

    // Runs xdotool with `arguments` on this X server.
    void xdotool(const std::string& arguments) const {
        (void)platform::testing::run("DISPLAY=" + display_ + " xdotool " + arguments + " 2>&1");
    }

    // WM_NAME of the window whose name ends with `tail`, read by xprop; empty when there is none.
    std::string title_ending_with(const std::string& tail) const {
        const std::string tree = window_names();
        std::smatch m;
        const std::regex line(R"re((0x[0-9a-f]+) "([^"\n]*)")re");
        for (auto it = std::sregex_iterator(tree.begin(), tree.end(), line); it != std::sregex_iterator();
             ++it) {
            const std::string name = (*it)[2].str();
            if (name.size() < tail.size() || name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
                continue;
            const std::string prop =
                platform::testing::run("DISPLAY=" + display_ + " xprop -id " + (*it)[1].str() + " WM_NAME");
            return first_match(prop, R"re(WM_NAME\([A-Z_0-9]+\) = "(.*)")re");
        }
        return {};
    }

    // The number of windows of the viewer's class on the X server (its menus' pop-ups among them).
    size_t viewer_windows() const {
        const std::string tree = window_names();
        size_t n = 0;
        for (size_t at = tree.find("(\"OperatorConsole\""); at != std::string::npos;
             at = tree.find("(\"OperatorConsole\"", at + 1))
            ++n;
        return n;
    }

    // Opens the File menu of the window (its title at the menu bar's left) and, once the menu
    // is up, chooses the item by its mnemonic key. False when the menu did not open.
    bool choose_from_file_menu(const std::string& window, const std::string& key) {
        const size_t before = viewer_windows();
        xdotool("mousemove --window " + window + " 15 10 click 1");
        if (!eventually([&] { return viewer_windows() > before; })) return false;
        xdotool("key " + key);
        return true;
    }

    // A value of the viewer's settings file as python3's configparser reads it; "<error: ...>"
    // when it cannot.
    std::string ini_value(const std::string& section, const std::string& key) const {
        const ProcessResult r = run_process(
            {"python3", "-c",
             "import configparser, sys\n"
             "c = configparser.ConfigParser(interpolation=None)\n"
             "c.optionxform = str\n"
             "if not c.read(sys.argv[1], encoding='utf-8'): sys.exit('no file')\n"
             "print(c[sys.argv[2]][sys.argv[3]])\n",
             (viewer_root_ / "operatorconsole.ini").string(), section, key});
        if (r.exit_code != 0) return "<error: " + r.err + ">";
        std::string value = r.out;
        while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
        return value;
    }

    std::string viewer_log() const {
        std::string all;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(viewer_root_ / "logs", ec)) all += read_file(e.path());
        return all;
    }

    // The viewer's environment on this test's X server, with a runtime folder of its own.
    std::vector<std::string> viewer_environment() const {
        const fs::path runtime = dir_.path() / "runtime";
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        // libdbus (the system bus the viewer asks for its sleep inhibitor) keeps a
        // block to the end of the process; every other leak still counts.
        const fs::path suppressions = dir_.path() / "lsan.supp";
        std::ofstream(suppressions) << "leak:libdbus-1.so\n";
        return environment_with({"DISPLAY=" + display_, "QT_QPA_PLATFORM=xcb",
                                 "HALVI_VIEWER_ROOT=" + viewer_root_.string(), "XDG_RUNTIME_DIR=" + runtime.string(),
                                 "LC_ALL=C", "LSAN_OPTIONS=suppressions=" + suppressions.string()});
    }

    // The viewer's log lines holding any of `words`, for a failure's report.
    std::string viewer_log_lines(std::initializer_list<std::string_view> words) const {
        std::istringstream all(viewer_log());
        std::string out;
        for (std::string line; std::getline(all, line);)
            for (std::string_view word : words)
                if (line.find(word) != std::string::npos) {
                    out += line + "\n";
                    break;
                }
        return out;
    }

    platform::testing::TempDir dir_{"nvr-console-server"};
    fs::path viewer_root_ = dir_.path() / "viewer";
    BackgroundProcess xvfb_;
    BackgroundProcess viewer_;
    std::string display_;
    std::string xvfb_err_;
};

TEST_F(OperatorConsoleServer, LogsInDownloadsTheServersModelAndNamesTheServerInItsTitle) {
    NVR_REQUIRE_TOOL("Xvfb", "xwininfo", "xprop", "cmp", "import", "xdotool", "python3");
    if (!start_server()) return;
    const std::string port = std::to_string(server().apache().port());
    ProcessResult made =
        run_process({NVR_VIEWERMODEL_BIN, "--host", "127.0.0.1", "--port", port, "--user", "admin"}, {},
                    "admin-pw\n", 240s);
    ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
    made = run_process(
        {NVR_VIEWERMODEL_BIN, "--host", "127.0.0.1", "--port", port, "--user", "operator", "--personal"}, {},
        "op-pw\n", 240s);
    ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
    const std::string details = server().re_request("re_get.fcgi?action=redetails").body;
    const std::string name = first_match(details, R"re(<NAME language="English">([^<]*)</NAME>)re");
    ASSERT_FALSE(name.empty()) << details;

    ASSERT_TRUE(start_xvfb()) << read_file(xvfb_err_);
    ASSERT_TRUE(viewer_.start(
        {OPERATOR_CONSOLE_BIN, "-h=127.0.0.1", "-p=" + port, "-u=operator", "-pw=op-pw", "-nosplash=1",
         "-l=4", "-winsize_w=1200", "-winsize_h=900"},
        viewer_environment(), dir_.path() / "viewer.out"));
    const std::string title_tail = " - " + name;
    std::string title;
    // Until the title names the server (the viewer ending first fails at once).
    bool viewer_ended = false;
    ASSERT_TRUE(eventually([&] {
                    viewer_ended = viewer_.wait(0ms) != -2;
                    return viewer_ended || !(title = title_ending_with(title_tail)).empty();
                }) &&
                !viewer_ended)
        << (viewer_ended ? "the viewer ended\n" : "")
        << (xvfb_running() ? "" : "Xvfb ended: " + read_file(xvfb_err_)) << window_names() << viewer_log()
        << read_file(dir_.path() / "viewer.out.err");
    EXPECT_EQ(title.substr(title.size() - name.size()), name);

    const std::string cmdline = read_file("/proc/" + std::to_string(viewer_.pid()) + "/cmdline");
    EXPECT_NE(cmdline.find("-pw="), std::string::npos);
    EXPECT_EQ(cmdline.find("op-pw"), std::string::npos) << "the password shows in the process list";

    // Through Apache: the ping without a login, the user files and the details as the operator.
    EXPECT_TRUE(eventually([&] {
        return server().apache_requests({"operator", "redetails"}) > 0;
    })) << read_file(server().root() / "run/apache/logs/access.log");
    EXPECT_GT(server().apache_requests({"GET /pelorin-nvr/nvr_ping.fcgi"}), 0u);
    for (const char* kind : {"cameras", "playout", "ulayout"})
        EXPECT_GT(server().apache_requests({"operator", std::string("nvr_userget.fcgi?file=") + kind}), 0u)
            << kind;
    const ProcessResult same = run_process(
        {"cmp", (viewer_root_ / "config.cui").string(), (server().root() / "conf/config.cui.SS").string()});
    EXPECT_EQ(same.exit_code, 0) << same.out << same.err;

    // The personal layout's tile (320 x 240 at the layout's top left, below the camera picker's
    // strip of 102, the panel's strip and the layout's header, all under the menu bar) shows the
    // camera's picture: an inner band of it is neither the layout's ground RGB(65,65,65) nor one
    // colour.
    const std::string window = window_ending_with(title_tail);
    ASSERT_FALSE(window.empty()) << window_names();
    constexpr uint32_t kGround = 0x414141;
    constexpr int kLeft = 40, kTop = 215, kWidth = 240, kHeight = 120;
    int other = 0;
    size_t colours = 0;
    Picture picture;
    EXPECT_TRUE(eventually([&] {
        picture = grab_window(window);
        if (picture.width < kLeft + kWidth || picture.height < kTop + kHeight) return false;
        picture.survey(kLeft, kTop, kWidth, kHeight, kGround, other, colours);
        return other >= 95 && colours >= 16;
    })) << picture.width << "x" << picture.height << ": " << other << "% not ground, " << colours
        << " colours\n" << viewer_log();

    // The operator selects the tile, opens Jump To, sets the time 20 s back and confirms: the
    // recording is asked for from that second, and the tile's caption bar turns recorded grey.
    // The live caption bar (black) is the band of rows at the tile's foot.
    int bar_top = -1, bar_bottom = -1;
    for (int y = kTop + kHeight; y < picture.height && bar_bottom < 0; ++y) {
        const bool black = picture.at(100, y) == 0x000000 && picture.at(200, y) == 0x000000;
        if (black && bar_top < 0) bar_top = y;
        if (!black && bar_top >= 0) bar_bottom = y;
    }
    ASSERT_GT(bar_top, 0);
    ASSERT_GT(bar_bottom, bar_top + 4);
    xdotool("mousemove --window " + window + " 160 " + std::to_string(kTop) + " click 1");
    // The click selects the tile: a white frame two pixels wide is drawn round it.
    EXPECT_TRUE(eventually([&] {
        const Picture framed = grab_window(window);
        if (framed.width < kLeft || framed.height < kTop + kHeight) return false;
        for (int x : {0, 1})
            for (int y : {kTop + 10, kTop + kHeight - 10})
                if (framed.at(x, y) != 0xFFFFFF) return false;
        return true;
    })) << "the tile is not drawn selected\n"
        << viewer_log_lines({"Pausing", "selectedcamera"});
    // Jump To: the fourth button from the right of the event panel's row, which is the view's foot.
    const int row = picture.height - 104 + 12;
    xdotool("mousemove --window " + window + " " + std::to_string(picture.width - 268) + " " +
            std::to_string(row) + " click 1");
    std::string dialog;
    ASSERT_TRUE(eventually([&] { return !(dialog = window_ending_with("Jump To Time")).empty(); }))
        << window_names() << viewer_log();
    // The time field: the first white row from the dialog's foot (under it only the buttons),
    // entered at its left end (the hours). Looked for once the dialog is drawn whole: two grabs in
    // a row alike (a dialog still being drawn on a loaded machine can show white elsewhere).
    Picture box, last;
    int field_y = -1, field_x = -1;
    ASSERT_TRUE(eventually([&] {
        last = std::exchange(box, grab_window(dialog));
        field_y = field_x = -1;
        if (box.width == 0 || box.width != last.width || box.height != last.height || box.rgb != last.rgb)
            return false;
        for (int y = box.height - 1; y >= 0 && field_y < 0; --y)
            if (box.width > 0 && box.at(box.width / 2, y) == 0xFFFFFF) field_y = y - 4;
        for (int x = 0; field_y > 0 && x < box.width && field_x < 0; ++x)
            if (box.at(x, field_y) == 0xFFFFFF) field_x = x + 6;
        return field_x > 0;
    })) << box.width << "x" << box.height;
    const auto target_seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count() -
        20;
    const time_t target_time = time_t(target_seconds);
    std::tm local{};
    ASSERT_NE(localtime_r(&target_time, &local), nullptr);
    char hms[16];
    std::snprintf(hms, sizeof hms, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
    xdotool("mousemove --window " + dialog + " " + std::to_string(field_x) + " " + std::to_string(field_y) +
            " click 1 key ctrl+a type " + hms);
    xdotool("key Return");
    EXPECT_TRUE(eventually([&] { return window_ending_with("Jump To Time").empty(); })) << window_names();
    const std::string asked = "time_range=" + nvr::e2e::StorageServer::range_time(int64_t(target_seconds) * 1000);
    EXPECT_TRUE(eventually([&] { return server().apache_requests({"command=video", asked}) > 0; }))
        << asked << "\n"
        << read_file(server().root() / "run/apache/logs/access.log") << window_names()
        << viewer_log_lines({"OnJumpToTime", "setPlayMode", "vv_StartVideo", "vv_StopVideo", "Pausing"})
        << "time field at " << field_x << "," << field_y << " of " << box.width << "x" << box.height;
    int grey = 0;
    size_t bar_colours = 0;
    EXPECT_TRUE(eventually([&] {
        picture = grab_window(window);
        if (picture.height < bar_bottom) return false;
        picture.survey(0, bar_top, 320, bar_bottom - bar_top, 0xC6C6C6, grey, bar_colours);
        grey = 100 - grey;  // the share that is RGB(198,198,198)
        return grey >= 60;
    })) << grey << "% of the caption bar RGB(198,198,198)";

    // File, Exit through the menu; the settings file it leaves is read by python3's configparser,
    // holding the storage server this run logged in to.
    ASSERT_TRUE(choose_from_file_menu(window, "x")) << window_names();
    EXPECT_EQ(viewer_.wait(kBound), 0) << read_file(dir_.path() / "viewer.out.err");
    EXPECT_EQ(ini_value("Storage Server", "Hostname"), "127.0.0.1");
    EXPECT_EQ(ini_value("Storage Server", "Port"), port);
    const std::string log = viewer_log();
    EXPECT_NE(log.find("CCanvasUIApp::InitInstance() Start up OperatorConsole!\n"), std::string::npos) << log;
    EXPECT_NE(log.find("-pw=****"), std::string::npos) << log;
    EXPECT_EQ(log.find("op-pw"), std::string::npos) << log;
    EXPECT_NE(log.find("Application closed"), std::string::npos) << log;
}

// File, Change Master Storage Server ends the program and starts it again with "-appstart=": the
// new copy starts once this run's settings are written and its lock is free, so it reads this
// run's settings ("-camselpanel=0" hid the camera selector), shows the server choice, and a
// cancel there ends it with the settings as it read them.
TEST_F(OperatorConsoleServer, ChangeMasterStorageServerStartsAgainWithThisRunsSettings) {
    NVR_REQUIRE_TOOL("Xvfb", "xwininfo", "xdotool", "python3");
    ASSERT_TRUE(start_xvfb()) << read_file(xvfb_err_);
    // The new copy is started detached: as the subreaper this test becomes its parent.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    struct Subreaper {
        ~Subreaper() { (void)::prctl(PR_SET_CHILD_SUBREAPER, 0); }
    } subreaper;
    const std::vector<std::string> env = viewer_environment();
    ASSERT_TRUE(viewer_.start({OPERATOR_CONSOLE_BIN, "-h=nohost", "-camselpanel=0", "-l=4"}, env,
                              dir_.path() / "viewer.out"));
    const pid_t first = viewer_.pid();
    std::string window;
    ASSERT_TRUE(eventually([&] { return !(window = window_ending_with(" - Not use Storage Server")).empty(); }))
        << window_names() << viewer_log();
    ASSERT_FALSE(fs::exists(viewer_root_ / "operatorconsole.ini"));

    ASSERT_TRUE(choose_from_file_menu(window, "s")) << window_names();
    EXPECT_EQ(viewer_.wait(kBound), 0) << read_file(dir_.path() / "viewer.out.err");
    EXPECT_EQ(ini_value("Viewing Screen", "ShowCameraSelectorPanel"), "0");

    // The new copy: this test's child, started with the old copy's process id.
    pid_t again = -1;
    const std::string restart = "-appstart=" + std::to_string(first);
    ASSERT_TRUE(eventually([&] {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator("/proc", ec)) {
            const std::string name = e.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            const std::string stat = read_file(e.path() / "stat");
            const size_t close = stat.rfind(')');
            if (close == std::string::npos) continue;
            std::istringstream fields(stat.substr(close + 2));
            std::string state;
            pid_t parent = 0;
            fields >> state >> parent;
            std::string cmdline = read_file(e.path() / "cmdline");
            std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
            if (parent == ::getpid() && cmdline.find(restart) != std::string::npos) {
                again = pid_t(std::stoi(name));
                return true;
            }
        }
        return false;
    })) << restart;
    int status = -1;
    bool ended = false;
    auto reap = [&] {
        if (!ended && ::waitpid(again, &status, WNOHANG) == again) ended = true;
        return ended;
    };
    struct EndAtLast {  // a copy left running by a failure below
        pid_t pid;
        const bool& ended;
        ~EndAtLast() {
            if (ended) return;
            (void)::kill(pid, SIGKILL);
            (void)::waitpid(pid, nullptr, 0);
        }
    } end_at_last{again, ended};
    // It asks for the master storage server; Cancel (Escape) ends it.
    ASSERT_TRUE(eventually([&] {
        return reap() || (viewer_windows() > 0 && window_ending_with(" - Not use Storage Server").empty());
    }));
    ASSERT_FALSE(ended) << "the new copy ended before it asked: " << status;
    xdotool("key Escape");
    ASSERT_TRUE(eventually(reap)) << window_names();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // It had read this run's settings: at its end it left them as they were.
    EXPECT_EQ(ini_value("Viewing Screen", "ShowCameraSelectorPanel"), "0");
    EXPECT_NE(read_file(viewer_root_ / "logs" / "operatorconsole_log_0.backup.txt").find(
                  "OperatorConsole command line: -h=nohost -camselpanel=0 -l=4"),
              std::string::npos);
}

}  // namespace
