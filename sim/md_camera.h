// MotionSetup's side of a simulated camera ("md = 1" in a maker profile):
// the profile's knobs, the scene the camera films (a still, noise-free
// textured background and moving textured rectangles, optionally a global
// flicker and the frame counter), its pictures coded with the JPEG quality
// in the "KX" segment, the ground truth of what changed between two pictures
// (8 x 8 blocks whose luma samples differ), and the camera-side detector of
// the MD test mode that counts changed blocks per area.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/media.h"

namespace camsim {

// A textured rectangle that moves (dx, dy) pixels a frame, in pixels of a
// 640 x 480 picture (other sizes scale); it moves for `frames` frames and
// then stands (-1: it bounces off the edges for ever).
struct SceneObject {
    int x = 0, y = 0, w = 64, h = 64;
    int dx = 8, dy = 0;
    int frames = -1;
    bool operator==(const SceneObject&) const = default;
};

struct MdProfile {
    bool enabled = false;            // "md = 1"
    std::vector<int> ready{11, 14};  // "md_ready": the notices a new md session finds, in order ("" none)
    int readyDelayMs = 0;            // "md_ready_delay_ms": they are queued this late
    int quality = 80;                // "md_quality" 60-100: JPEG quality and "KX" byte 22
    bool qualityChanges = false;     // "md_quality_changes": q differs between consecutive pictures
    bool listCharset = false;        // "md_list_charset": the UTF-8 camera list starts "character_set=utf-8"
    // "md_list": the camera list's form: "2008" (UTF-8 lines), "count-5" (that form
    // claiming five cameras) or "utf16" (the older UTF-16BE form).
    std::string listForm = "2008";
    std::vector<SceneObject> objects{};  // "scene_object = x,y,w,h,dx,dy[,frames]", one line each
    int flicker = 0;                 // "scene_flicker": every picture's luma +-this, alternately
    bool still = false;              // "scene_still = 1": nothing moves, no counter
    bool counter = true;             // "scene_counter": the frame counter drawn at the top left
};

// Sets an md knob of a profile; false when `key` is none of them (`ok` and
// `why` say whether the value was taken).
bool md_profile_key(MdProfile& p, const std::string& key, const std::string& value, std::string& why, bool& ok);

// One picture of the scene: its planes as the encoder takes them.
struct ScenePicture {
    int width = 0, height = 0;
    std::vector<uint8_t> y, cb, cr;  // full resolution each
};

// Frame `frame` of camera `camera`'s scene.
ScenePicture render_scene(const MdProfile& p, int width, int height, uint32_t frame, int camera);
// The picture as a baseline JPEG of `quality` (no restart interval), the
// luma exactly the picture's, with `kx` as its first APP0.
Bytes encode_scene(const ScenePicture& picture, int quality, JpegForm::Sampling sampling, const KxSegment& kx);

// The ground truth between two pictures of one size: for each 8 x 8 block of
// the picture's grid ((w + 7) / 8 x (h + 7) / 8, row by row) the largest
// difference of a luma sample (0: unchanged), and the same per block of the
// reference grid (80 x 60 for the 640 x 480 family, 96 x 72 for 768 x 576).
struct BlockChanges {
    int gridWidth = 0, gridHeight = 0;
    std::vector<uint8_t> levels;
    int referenceWidth = 0, referenceHeight = 0;
    std::vector<uint8_t> reference;
    size_t changed() const;  // blocks of the picture's grid with a level above 0
};
BlockChanges block_changes(const ScenePicture& before, const ScenePicture& after);

// An area of the detector: "e:l:t:r:b:s:z:d" (in use, rectangle [l, r) x [t, b)
// in reference blocks, sensitivity level 1-256, size in blocks, duration in tenths).
struct MdArea {
    bool enabled = false;
    int left = 0, top = 0, right = 0, bottom = 0;
    int level = 20, size = 120, duration = 0;
    bool operator==(const MdArea&) const = default;
};
bool parse_md_area(const std::string& text, MdArea& out);

// What the camera evaluates: preset (ignored in test mode), frame rate in
// tenths of a frame a second (0: every picture), the selected area (0: all).
struct MdParameters {
    int preset = 0;
    int rateTenths = 0;
    int selected = 0;
    MdArea areas[4];
    bool operator==(const MdParameters&) const = default;
};

// The camera-side detector of one session: a block counts for an area when
// its change reaches the area's level (256 never does); an area detects while
// its count reaches its size and for its duration after; d1 is 1 while an
// area in use (with a selection, the selected one) detects.
class MdDetector {
  public:
    void reset();
    // Adds a pair's changes; evaluates when the rate allows at `nowMs` (steady
    // clock). The new d1, or nothing when no evaluation was due.
    std::optional<int> update(const MdParameters& params, const BlockChanges& changes, int64_t nowMs);
    int d1() const { return d1_; }
    // The changed blocks each area counted at the last evaluation.
    const int* counts() const { return counts_; }

  private:
    std::vector<uint8_t> pending_;  // the largest change per reference block since the last evaluation
    int pendingWidth_ = 0, pendingHeight_ = 0;
    int64_t lastEvalMs_ = -1;
    int64_t lastAboveMs_[4] = {-1, -1, -1, -1};
    bool detecting_[4] = {};
    int counts_[4] = {};
    int d1_ = 0;
};

// The test mode of an md session: 0 off, 1 entered (p=1), 2 evaluating (p=2).
struct MdSession {
    int testMode = 0;
    MdParameters test;  // the parameters of the test mode
    MdDetector detector;
    std::shared_ptr<const ScenePicture> last;  // the picture served last to the session
};

// What a test sees of the md session (CameraServer::mdSession).
struct MdSessionState {
    std::string session;
    int testMode = 0;
    MdParameters parameters;
    int d1 = 0;
    bool controlRight = false;
    int counts[4] = {};
};

}  // namespace camsim
