// The panorama file a camera keeps for its viewers and tools: a JPEG whose
// first segment behind the start marker is the 24-byte panorama header (APP0,
// no JFIF segment), made here by libjpeg-turbo from the world's reference
// panorama of its extent (render_truth in world.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sim/media.h"
#include "sim/profile.h"

namespace camsim {

// The header's fields; angles in hundredths of a degree, big-endian in the file:
// FF E0, length 22, left, top (signed), width, height, image width, image
// height (16 bits each), quality, camera id (8 bits each), two zero bytes,
// capture time (32 bits, seconds since 1970 UTC).
struct PanoramaHeader {
    int left = 0, top = 0;
    int width = 0, height = 0;
    int imageWidth = 0, imageHeight = 0;
    int quality = 50;
    int cameraId = 1;
    uint32_t captureTime = 0;
};
constexpr size_t kPanoramaHeaderLength = 24;
// 2008-04-01 03:00:00 UTC: the capture time of the panoramas a camera starts with.
constexpr uint32_t kPanoramaCaptureTime = 1207018800;

// The tools' view frame of a field of view F: half width (F + 1) / 2, half
// height (3F + 7) / 8, truncating toward zero.
constexpr int view_half_width(int fov) {
    return (fov + 1) / 2;
}
constexpr int view_half_height(int fov) {
    return (3 * fov + 7) / 8;
}

// The header's 24 bytes; empty when a field does not fit its width.
Bytes panorama_header_bytes(const PanoramaHeader& h);
// The header of a panorama file; nothing for a file without one.
std::optional<PanoramaHeader> panorama_header_of(const Bytes& file);
// The panorama a camera starts with for its form (none for PanoramaForm::None
// and for a view whose extent does not fit the header): the camera's whole view
// as the panorama tool takes it (left = pan left end - half width(wide end),
// top = tilt up end + half height(wide end), 480 pixels wide), or the form's
// variation of it.
std::optional<Bytes> panorama_for_camera(const CameraProfile& c, int cameraId);
// render_truth of the header's extent at its image size and quality, encoded
// with the header as its only APP0.
Bytes panorama_file(const PanoramaHeader& h);
// "Tue, 01 Apr 2008 12:00:00 +0900": the time in the zone `utcOffsetMinutes` east of UTC.
std::string rfc1123_date(uint32_t utcSeconds, int utcOffsetMinutes);

}  // namespace camsim
