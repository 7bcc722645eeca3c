// VideoTileHarness: video tiles on simulated cameras in an offscreen slate window. It starts one
// simulated camera server per family named (in this process), shows them as a grid of tiles,
// runs a small script and writes PNG grabs of the window and JSON dumps of the tiles' states.
//
//   VideoTileHarness --out DIR [--families classic,kx-r3,...] [--columns N] [--width W] [--script FILE]
//                    [--fpsrec 1]
//
// Tiles are W (default 320) wide with 4:3 video; the cameras send 640 x 480 frames. The family
// "same" is one more tile of the camera before it. With --fpsrec 1 the tiles write their
// frame-rate logs into the current folder, as the viewer started with -fpsrec=1. The caption
// bars' pictures are the viewer's own (RegisterTilePictures), as the program registers them. At the end,
// once the tiles are gone, frame_counts.txt holds the number of frames each camera server sent.
// Script lines: "live" (wait until every tile shows a picture), "wait MS", "grab NAME"
// (NAME.png), "shown NAME" (right after a grab: each tile's frame as NAME-i.jpg, its camera's
// frame log as NAME-i.log and the frame as that camera sent it as NAME-i-sent.jpg, see Shown),
// "dump NAME" (NAME.json), "click N" (tile N asks for control), "stop N" (camera
// server N stops), "event N TYPE PRIORITY" (tile N's camera reports its latest event),
// "fault N KIND" (camera N's image stream starts again, at another frame rate, carrying the
// simulator's fault KIND, e.g. jpeg-truncated), "frames K" (wait until every tile decoded K more
// frames), "shade N LEVEL" (tile N's backlight compensation level, 0 off, 1 low .. 4), "held N"
// (wait until tile N holds the control right), "press N X Y", "move N X Y", "release N X Y" (the
// left button at X, Y of tile N's video, as the window system delivers it; moves with the button
// down), "steal N" (another client takes camera N's control right), "mark" (later "expect" lines
// look at requests from here on), "expect N TEXT" (wait until tile N's camera server has received
// a request holding TEXT since the mark), "requests NAME" (each camera
// server's request targets so far, NAME-i.txt) and "pointer NAME" (NAME.txt: whether the window
// holds the pointer, and the slate point the last move reached). A dump gives each tile's state,
// its camera server's faults still pending and the image size requests that server received.
// Without --script: live, grab a, wait 1000, grab b, dump state.
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QMouseEvent>
#include <QPixmap>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "nvr/viewer/camera/kxc_camera_object.h"
#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "nvr/viewer/foundation/slate/sa_jpeg.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/iopoints/io_point_position.h"
#include "nvr/viewer/model/servers/camera_server.h"
#include "nvr/viewer/video/tile/qt/qt_tile_host.h"
#include "nvr/viewer/video/tile/qt/tile_pictures.h"
#include "nvr/viewer/video/tile/video_input_icon.h"
#include "platform-qt/image_table.h"
#include "platform-qt/qt_threads.h"
#include "platform-qt/testing/event_pump.h"
#include "platform/text/json.h"
#include "platform/text/utf.h"
#include "sim/observe.h"
#include "sim/server.h"

namespace {

using platform::qt::pump_events;

int32_t g_video_width = 320;  // tiles show 4:3 video above the caption bar
int32_t VideoHeight() {
    return g_video_width * 3 / 4;
}
int32_t TileHeight() {
    return VideoHeight() + kTileCaptionBarSmall;
}

struct Harness {
    // One simulated camera server per camera; tile i shows camera camera_of[i].
    std::vector<std::unique_ptr<camsim::CameraServer>> servers;
    std::vector<std::unique_ptr<CameraServer>> models;
    std::vector<std::unique_ptr<Camera>> cameras;
    std::vector<std::unique_ptr<IoPointPosition>> positions;
    QtTileHost* host = nullptr;
    std::unique_ptr<TileSlateWindow> window;
    std::vector<VideoInputIcon*> tiles;
    std::vector<size_t> camera_of;
    std::vector<std::string> streams;  // each camera server's image stream request
    std::vector<size_t> marks;         // each camera server's requests before the last "mark"
    std::vector<std::shared_ptr<SaJpeg>> grabbed;  // each tile's picture at the last grab
    std::string out;
};

// Waits until every tile has decoded `count` more frames.
bool WaitFrames(Harness& h, uint64_t count, int limit_ms) {
    std::vector<uint64_t> from;
    for (VideoInputIcon* tile : h.tiles) from.push_back(tile->LiveRoad().stored_frames());
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < limit_ms) {
        bool all = true;
        for (size_t i = 0; i < h.tiles.size(); ++i) all = all && h.tiles[i]->LiveRoad().stored_frames() >= from[i] + count;
        if (all) return true;
        pump_events(20);
        h.window->viewport()->repaint();
    }
    for (size_t i = 0; i < h.tiles.size(); ++i)
        std::fprintf(stderr, "VideoTileHarness: tile %zu decoded %llu frames, state %d\n", i,
                     static_cast<unsigned long long>(h.tiles[i]->LiveRoad().stored_frames() - from[i]),
                     int(h.tiles[i]->GetState()));
    return false;
}

bool WaitLive(Harness& h, int limit_ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < limit_ms) {
        bool all = true;
        for (VideoInputIcon* tile : h.tiles) all = all && tile->GetState() == kTileLive && tile->Frames().HasPicture();
        if (all) return true;
        pump_events(20);
        h.window->viewport()->repaint();
    }
    return false;
}

camsim::CameraServer& Server(Harness& h, size_t tile) {
    return *h.servers.at(h.camera_of.at(tile));
}

// The requests that change a camera's image size or kind.
size_t ImageSizeRequests(camsim::CameraServer& server) {
    size_t n = 0;
    for (const auto& r : server.observation().requests()) n += r.target.find("ChangeImageSize") != std::string::npos;
    return n;
}

void Dump(Harness& h, const std::string& name) {
    std::ofstream f(h.out + "/" + name + ".json");
    f << "{\"tiles\": [";
    for (size_t i = 0; i < h.tiles.size(); ++i) {
        VideoInputIcon* t = h.tiles[i];
        const SaRect r = t->GetBounds(), v = t->VideoRect();
        const int32_t state = t->GetState();
        const std::u16string caption =
            state == kTileCountdown ? VideoTileCountdownCaption(t->GetCountdownSeconds()) : VideoTileCaption(state);
        f << (i ? ", " : "") << "{\"index\": " << i << ", \"state\": " << state
          << ", \"caption\": " << platform::text::json_quote(caption) << ", \"connection\": " << t->GetConnectionState()
          << ", \"control\": " << t->IsControlHeld()
          << ", \"picture_width\": " << t->Frames().GetPictureWidth() << ", \"rect\": [" << r.left << ", " << r.top
          << ", " << r.right << ", " << r.bottom << "], \"video\": [" << v.left << ", " << v.top << ", " << v.right
          << ", " << v.bottom << "], \"faults_pending\": " << Server(h, i).pendingFaults()
          << ", \"image_size_requests\": " << ImageSizeRequests(Server(h, i)) << "}";
    }
    f << "]}\n";
}

// The newest frame the camera server sent (of those it still keeps) that a tile holding it
// would hold as `held`: a tile's picture clears the 0xFF bytes of the camera's own header
// segment, so its bytes differ from the frame sent whenever that header held any (a camera
// time whose low byte is 0xFF, for one). Empty when none is.
camsim::Bytes SentFrameOf(const camsim::Observation& sent, const uint8_t* held, int32_t length) {
    const std::vector<camsim::FrameRecord> frames = sent.frames();
    for (auto f = frames.rbegin(); f != frames.rend(); ++f) {
        if (f->kind != camsim::MediaKind::Jpeg || f->length != size_t(length)) continue;
        camsim::Bytes bytes = sent.pictureBytes(f->sequence);
        if (bytes.empty()) continue;
        const SaJpeg as_held(bytes.data(), int32_t(bytes.size()), true);
        int32_t n = 0;
        const uint8_t* d = as_held.GetData(&n);
        if (n == length && std::equal(d, d + n, held)) return bytes;
    }
    return {};
}

// The JPEG frame each tile showed at the last grab as the tile holds it (NAME-i.jpg), the
// SHA-256 list of the frames its camera server sent (NAME-i.log) and that frame as sent
// (NAME-i-sent.jpg, absent when the server sent no such frame).
void Shown(Harness& h, const std::string& name) {
    for (size_t i = 0; i < h.tiles.size(); ++i) {
        const std::string base = h.out + "/" + name + "-" + std::to_string(i);
        const camsim::Observation& observation = Server(h, i).observation();
        std::shared_ptr<SaJpeg> picture = i < h.grabbed.size() ? h.grabbed[i] : h.tiles[i]->Frames().CurrentPicture();
        if (picture) {
            int32_t length = 0;
            const uint8_t* bytes = picture->GetData(&length);
            std::ofstream(base + ".jpg", std::ios::binary).write(reinterpret_cast<const char*>(bytes), length);
            const camsim::Bytes sent = SentFrameOf(observation, bytes, length);
            if (!sent.empty())
                std::ofstream(base + "-sent.jpg", std::ios::binary)
                    .write(reinterpret_cast<const char*>(sent.data()), std::streamsize(sent.size()));
        }
        std::ofstream log(base + ".log");
        for (const camsim::FrameRecord& f : observation.frames()) log << f.sha256 << "\n";
    }
}

// A left-button event at `p` of the viewport, as the window system delivers it.
void Mouse(Harness& h, QEvent::Type type, QPoint p) {
    QWidget* view = h.window->viewport();
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, p, view->mapToGlobal(p), button, held, Qt::NoModifier);
    QApplication::sendEvent(view, &event);
    QApplication::processEvents();
}

// Waits until tile `n` holds its camera's control right.
bool WaitHeld(Harness& h, size_t n, int limit_ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < limit_ms) {
        if (h.tiles.at(n)->IsControlHeld() && h.tiles.at(n)->IsOverlayActive()) return true;
        pump_events(20);
    }
    return false;
}

// The tiles' pictures now (a picture handed out is never reused for another frame).
std::vector<std::shared_ptr<SaJpeg>> CurrentPictures(Harness& h) {
    std::vector<std::shared_ptr<SaJpeg>> pictures;
    for (VideoInputIcon* tile : h.tiles) pictures.push_back(tile->Frames().CurrentPicture());
    return pictures;
}

// The window as it shows the tiles' pictures, kept with them: the receiving threads draw new
// pictures without a paint, so a grab counts only when no tile's picture changed around it.
bool Grab(Harness& h, const std::string& name) {
    QImage image;
    for (int attempt = 0; attempt < 50; ++attempt) {
        const std::vector<std::shared_ptr<SaJpeg>> before = CurrentPictures(h);
        h.window->viewport()->repaint();
        image = h.window->viewport()->grab().toImage();
        h.grabbed = CurrentPictures(h);
        if (h.grabbed == before) break;
    }
    return image.save(QString::fromStdString(h.out + "/" + name + ".png"));
}

int Run(Harness& h, std::istream& script) {
    std::string line;
    while (std::getline(script, line)) {
        std::istringstream words(line);
        std::string verb, arg;
        words >> verb >> arg;
        if (verb.empty() || verb[0] == '#') continue;
        if (verb == "live") {
            if (!WaitLive(h, 60000)) {
                std::fprintf(stderr, "VideoTileHarness: the tiles did not all go live\n");
                return 2;
            }
        } else if (verb == "wait") {
            pump_events(std::stoi(arg));
        } else if (verb == "grab") {
            if (!Grab(h, arg)) return 3;
        } else if (verb == "shown") {
            Shown(h, arg);
        } else if (verb == "dump") {
            Dump(h, arg);
        } else if (verb == "click") {
            h.tiles.at(size_t(std::stoi(arg)))->OnClick();
        } else if (verb == "stop") {
            Server(h, size_t(std::stoi(arg))).stop();
        } else if (verb == "shade") {
            int32_t level = 0;
            words >> level;
            h.tiles.at(size_t(std::stoi(arg)))->SetBlcLevel(level);
        } else if (verb == "event") {
            int32_t type = 0, priority = 0;
            words >> type >> priority;
            UpdateLatestEvent event(nullptr, 0, type * 2 + 1, priority, u"");
            h.tiles.at(size_t(std::stoi(arg)))->update(&event);
            pump_events(0);  // the window's thread starts the blink
        } else if (verb == "fault") {
            std::string kind;
            words >> kind;
            const std::optional<camsim::FaultKind> fault = camsim::fault_from_name(kind);
            if (!fault) {
                std::fprintf(stderr, "VideoTileHarness: unknown fault %s\n", kind.c_str());
                return 1;
            }
            const size_t n = size_t(std::stoi(arg));
            camsim::Fault f;
            f.kind = *fault;
            f.match = h.streams.at(h.camera_of.at(n));
            Server(h, n).injectFault(f);
            // A changed frame rate restarts the camera's image stream within its session.
            if (KXC_CameraObject* session = h.tiles.at(n)->GetSession()) session->ChangeFrameRate(6.0f);
        } else if (verb == "held") {
            if (!WaitHeld(h, size_t(std::stoi(arg)), 60000)) {
                std::fprintf(stderr, "VideoTileHarness: tile %s holds no control right\n", arg.c_str());
                return 2;
            }
        } else if (verb == "press" || verb == "move" || verb == "release") {
            int x = 0, y = 0;
            words >> x >> y;
            const SaRect video = h.tiles.at(size_t(std::stoi(arg)))->VideoRect();
            const QEvent::Type type = verb == "press"  ? QEvent::MouseButtonPress
                                      : verb == "move" ? QEvent::MouseMove
                                                       : QEvent::MouseButtonRelease;
            Mouse(h, type, QPoint(video.left + x, video.top + y));
        } else if (verb == "mark") {
            h.marks.clear();
            for (const auto& server : h.servers) h.marks.push_back(server->observation().requests().size());
        } else if (verb == "expect") {
            std::string text;
            words >> text;
            const size_t n = size_t(std::stoi(arg));
            const size_t from = h.camera_of.at(n) < h.marks.size() ? h.marks[h.camera_of.at(n)] : 0;
            const auto seen = [&] {
                const auto all = Server(h, n).observation().requests();
                for (size_t i = from; i < all.size(); ++i)
                    if (all[i].target.find(text) != std::string::npos) return true;
                return false;
            };
            QElapsedTimer t;
            t.start();
            while (!seen() && t.elapsed() < 60000) pump_events(20);
            if (!seen()) {
                std::fprintf(stderr, "VideoTileHarness: camera of tile %zu got no %s\n", n, text.c_str());
                return 2;
            }
        } else if (verb == "steal") {
            Server(h, size_t(std::stoi(arg))).takeControlAsOther();
        } else if (verb == "requests") {
            for (size_t i = 0; i < h.tiles.size(); ++i) {
                std::ofstream f(h.out + "/" + arg + "-" + std::to_string(i) + ".txt");
                for (const auto& r : Server(h, i).observation().requests()) f << r.target << "\n";
            }
        } else if (verb == "pointer") {
            std::ofstream f(h.out + "/" + arg + ".txt");
            f << "grabbed " << (QWidget::mouseGrabber() == h.window->viewport()) << "\n";
            if (const auto* core = h.host) f << "last " << core->LastPointer().x << " " << core->LastPointer().y << "\n";
        } else if (verb == "frames") {
            if (!WaitFrames(h, uint64_t(std::stoul(arg)), 60000)) {
                std::fprintf(stderr, "VideoTileHarness: the tiles did not all decode %s more frames\n", arg.c_str());
                return 2;
            }
        } else {
            std::fprintf(stderr, "VideoTileHarness: unknown script line: %s\n", line.c_str());
            return 1;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    platform::qt::KeepQtThreadsOutOfLeakCheck();
    Harness h;
    std::string families = "classic,kx-r3,classic,kx-r3", script_path;
    int columns = 2;
    bool fpsrec = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i], v = argv[i + 1];
        if (a == "--out") h.out = v;
        else if (a == "--families") families = v;
        else if (a == "--columns") columns = std::max(1, std::stoi(v));
        else if (a == "--script") script_path = v;
        else if (a == "--fpsrec") fpsrec = v == "1";
        else if (a == "--width") g_video_width = std::clamp(std::stoi(v), 80, 1280) / 4 * 4;
    }
    if (h.out.empty()) {
        std::fprintf(stderr, "usage: VideoTileHarness --out DIR [--families a,b,...] [--columns N] [--script FILE] [--fpsrec 1]\n");
        return 1;
    }
    nvr_ClientSettings settings(h.out + "/operatorconsole.ini", {});
    KXC_CameraMgr manager;

    std::vector<std::string> names;
    std::stringstream list(families);
    for (std::string f; std::getline(list, f, ',');) names.push_back(f);
    RegisterTilePictures();
    h.host = new QtTileHost;
    h.host->SetRecordFrameRates(fpsrec);
    h.window = std::make_unique<TileSlateWindow>(h.host);
    const int rows = int((names.size() + size_t(columns) - 1) / size_t(columns));
    h.window->resize(columns * g_video_width + 2, rows * TileHeight() + 2);
    h.window->show();
    for (size_t i = 0; i < names.size(); ++i) {
        const int32_t x = int32_t(i % size_t(columns)) * g_video_width, y = int32_t(i / size_t(columns)) * TileHeight();
        if (names[i] == "same" && !h.cameras.empty()) {
            h.positions.push_back(std::make_unique<IoPointPosition>(IoPointer{}, x, y, g_video_width, TileHeight()));
            h.tiles.push_back(
                h.host->Place(new VideoInputIcon(h.host, h.positions.back().get(), h.cameras.back().get(), &manager)));
            h.camera_of.push_back(h.cameras.size() - 1);
            continue;
        }
        const auto family = camsim::family_from_name(names[i]);
        if (!family) {
            std::fprintf(stderr, "VideoTileHarness: unknown family %s\n", names[i].c_str());
            return 1;
        }
        camsim::ServerProfile profile;
        profile.family = *family;
        profile.model = *family == camsim::Family::KxR3   ? "KX-R3"
                        : *family == camsim::Family::KxR6 ? "KX-R6"
                                                          : "KX-C";
        profile.firmware = "2.01";
        profile.cameras.assign(1, camsim::CameraProfile{});
        auto server = std::make_unique<camsim::CameraServer>(std::move(profile));
        server->observation().setPayloadLogging(true);  // the newest frames' bytes, for "shown"
        std::string error;
        if (!server->start(error)) {
            std::fprintf(stderr, "VideoTileHarness: camera %zu: %s\n", i, error.c_str());
            return 1;
        }
        const int32_t type = *family == camsim::Family::KxR3   ? int32_t(NVR_CAMSVR_TYPE_KX_R3)
                             : *family == camsim::Family::KxR6 ? int32_t(NVR_CAMSVR_TYPE_KX_R6)
                                                               : int32_t(NVR_CAMSVR_TYPE_KX_R1);
        auto model = std::make_unique<CameraServer>(u"server", platform::text::utf8_to_utf16(server->address()), type);
        model->SetPort(platform::text::utf8_to_utf16(std::to_string(server->port())));
        model->SetUser(u"admin");
        model->SetPassword(u"admin");
        auto camera = std::make_unique<Camera>(platform::text::utf8_to_utf16("Camera " + std::to_string(i + 1)), u"",
                                               1, model.get());
        h.positions.push_back(std::make_unique<IoPointPosition>(IoPointer{}, x, y, g_video_width, TileHeight()));
        h.tiles.push_back(h.host->Place(new VideoInputIcon(h.host, h.positions.back().get(), camera.get(), &manager)));
        h.camera_of.push_back(h.servers.size());
        h.servers.push_back(std::move(server));
        h.streams.push_back(*family == camsim::Family::KxR6 ? "video.cgi" : "GetOneShot");
        h.models.push_back(std::move(model));
        h.cameras.push_back(std::move(camera));
    }

    int rc;
    if (script_path.empty()) {
        std::istringstream script("live\ngrab a\nwait 1000\ngrab b\ndump state\n");
        rc = Run(h, script);
    } else {
        std::ifstream script(script_path);
        rc = Run(h, script);
    }
    // The tiles go (and detach) before the window, the cameras and the models.
    h.tiles.clear();
    h.host->Group()->DeleteAllChildren();
    // What each camera server sent in all, now that no tile receives any more.
    std::ofstream counts(h.out + "/frame_counts.txt");
    for (const auto& server : h.servers) counts << server->observation().frames().size() << "\n";
    h.window.reset();
    delete h.host;
    return rc;
}
