// Panorama files of the simulated cameras: the 24-byte header, the default
// extent of a camera's view and the world's picture of it.
#include "sim/panorama.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "platform/endian/endian.h"
#include "sim/jpeg_compress.h"
#include "sim/world.h"

namespace camsim {

namespace endian = platform::endian;

namespace {

// The whole view's extent of a camera, as the panorama tool takes it.
PanoramaHeader whole_view(const CameraProfile& c, int cameraId) {
    const int wide = std::max(c.zoomWide, c.zoomTele);
    PanoramaHeader h;
    // The pan and tilt limits are where the view's centre can go, so half a view is added on each
    // side: limits of -17000 and 17000 with a half width of 3000 give left -20000 and width 40000.
    h.left = c.panLeft - view_half_width(wide);
    h.top = c.tiltUp + view_half_height(wide);
    h.width = c.panRight - c.panLeft + 2 * view_half_width(wide);
    h.height = c.tiltUp - c.tiltDown + 2 * view_half_height(wide);
    h.cameraId = cameraId;
    h.captureTime = kPanoramaCaptureTime;
    return h;
}

// Image size for an extent: `width` pixels wide, the height keeping the
// extent's aspect (rounded).
void size_image(PanoramaHeader& h, int width) {
    h.imageWidth = width;
    // Adding half the divisor rounds to nearest: an extent of 40000 by 15050 at 480 pixels is
    // 180.6, giving 181. A width of zero gives height 0, which panorama_file refuses.
    h.imageHeight = h.width > 0 ? int((int64_t(h.height) * width * 2 + h.width) / (2 * int64_t(h.width))) : 0;
}

// A decoder stops at the scan header: its component is one the frame lacks.
void corrupt_scan(Bytes& file) {
    // Starts behind the two-byte start-of-image marker and hops from segment to segment.
    size_t pos = 2;
    while (pos + 4 <= file.size() && file[pos] == 0xFF) {
        const uint8_t marker = file[pos + 1];
        const size_t length = endian::load_be16(&file[pos + 2]);
        if (marker == 0xDA) {
            if (pos + 5 < file.size()) file[pos + 5] = 0x7F;  // the first component selector
            return;
        }
        // A segment's length counts its own two bytes but not the two of the marker.
        pos += 2 + length;
    }
}

}  // namespace

// Gives empty bytes when a field does not fit its place in the header, so no value is silently
// cut.
Bytes panorama_header_bytes(const PanoramaHeader& h) {
    if (h.left < -32768 || h.left > 32767 || h.top < -32768 || h.top > 32767 || h.width < 0 ||
        h.width > 65535 || h.height < 0 || h.height > 65535 || h.imageWidth < 0 || h.imageWidth > 65535 ||
        h.imageHeight < 0 || h.imageHeight > 65535 || h.quality < 0 || h.quality > 255 || h.cameraId < 0 ||
        h.cameraId > 255)
        return {};
    // Zero-filled, as bytes 18 and 19 are not set below.
    Bytes b(kPanoramaHeaderLength, 0);
    b[0] = 0xFF;
    b[1] = 0xE0;
    // The length leaves out the two marker bytes: 24 - 2 = 22.
    endian::store_be16(&b[2], 22);
    // Negative edges are stored in two's complement, -20000 as 0xB1E0; the reader's int16_t cast
    // brings the sign back.
    endian::store_be16(&b[4], uint16_t(int16_t(h.left)));
    endian::store_be16(&b[6], uint16_t(int16_t(h.top)));
    endian::store_be16(&b[8], uint16_t(h.width));
    endian::store_be16(&b[10], uint16_t(h.height));
    endian::store_be16(&b[12], uint16_t(h.imageWidth));
    endian::store_be16(&b[14], uint16_t(h.imageHeight));
    b[16] = uint8_t(h.quality);
    b[17] = uint8_t(h.cameraId);
    endian::store_be32(&b[20], h.captureTime);
    return b;
}

// The size is tested first, so the byte checks stay within the file. An ordinary JFIF segment
// without a thumbnail has length 16 and is turned down here.
std::optional<PanoramaHeader> panorama_header_of(const Bytes& file) {
    if (file.size() < 2 + kPanoramaHeaderLength || file[0] != 0xFF || file[1] != 0xD8 || file[2] != 0xFF ||
        file[3] != 0xE0 || endian::load_be16(&file[4]) != 22)
        return std::nullopt;
    // Pointing past the start-of-image marker makes the offsets the same as in
    // panorama_header_bytes.
    const uint8_t* p = &file[2];
    PanoramaHeader h;
    h.left = int16_t(endian::load_be16(p + 4));
    h.top = int16_t(endian::load_be16(p + 6));
    h.width = endian::load_be16(p + 8);
    h.height = endian::load_be16(p + 10);
    h.imageWidth = endian::load_be16(p + 12);
    h.imageHeight = endian::load_be16(p + 14);
    h.quality = p[16];
    h.cameraId = p[17];
    h.captureTime = endian::load_be32(p + 20);
    return h;
}

Bytes panorama_file(const PanoramaHeader& h) {
    const Bytes header = panorama_header_bytes(h);
    // Stricter than the header's own ranges: an empty extent or image, or a side over 4096 pixels,
    // gives no file.
    if (header.empty() || h.width <= 0 || h.height <= 0 || h.imageWidth <= 0 || h.imageHeight <= 0 ||
        h.imageWidth > 4096 || h.imageHeight > 4096)
        return {};
    // The world's reference panorama of the header's extent: one drawing for the live pictures and the panoramas.
    const std::vector<uint8_t> rgb =
        render_truth(h.left, h.left + h.width, h.top, h.top - h.height, h.imageWidth, h.imageHeight);
    return compress_rgb(rgb, h.imageWidth, h.imageHeight, h.quality, &header);
}

// Forms not named in the branches keep the whole view at 480 pixels. No panorama, or one that
// cannot be made, gives nullopt.
std::optional<Bytes> panorama_for_camera(const CameraProfile& c, int cameraId) {
    if (c.panorama == PanoramaForm::None) return std::nullopt;
    PanoramaHeader h = whole_view(c, cameraId);
    int width = 480;
    if (c.panorama == PanoramaForm::Small) {  // the middle half of the view
        // The edges move before the size is halved, as they need the old size: left -20000 and
        // width 40000 become -10000 and 20000. Top goes down because vertical values grow upwards.
        h.left += h.width / 4, h.top -= h.height / 4, h.width /= 2, h.height /= 2;
    } else if (c.panorama == PanoramaForm::Large) {  // a fifth more on every side
        // With the same view, left becomes -28000 and width 56000. An extent that outgrows the
        // header's 16-bit fields ends in nullopt.
        h.left -= h.width / 5, h.top += h.height / 5, h.width += 2 * (h.width / 5),
            h.height += 2 * (h.height / 5);
    } else if (c.panorama == PanoramaForm::Oversize) {
        width = 1920;
    }
    // Comes after the extent and width are settled, since the height follows from both.
    size_image(h, width);
    Bytes file = panorama_file(h);
    if (file.empty()) return std::nullopt;
    if (c.panorama == PanoramaForm::Corrupt) corrupt_scan(file);
    return file;
}

std::string rfc1123_date(uint32_t utcSeconds, int utcOffsetMinutes) {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Shifting the seconds first lets gmtime_r yield the camera's local time whatever the time
    // zone of the process: 0 with an offset of 90 reads 01:30:00 +0130 on 1 January 1970.
    const time_t local = time_t(utcSeconds) + time_t(utcOffsetMinutes) * 60;
    tm t{};
    gmtime_r(&local, &t);
    // The sign is printed on its own, so the digits need the absolute value: -210 gives -0330.
    const int zone = std::abs(utcOffsetMinutes);
    char text[48];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d %c%02d%02d", kDays[t.tm_wday],
                  t.tm_mday, kMonths[t.tm_mon], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec,
                  utcOffsetMinutes < 0 ? '-' : '+', zone / 60, zone % 60);
    return text;
}

}  // namespace camsim
