// The cameras' world and its pinhole pictures.
#include "sim/world.h"

#include <algorithm>
#include <cmath>

#include "sim/jpeg_compress.h"

namespace camsim {
namespace {

constexpr double kPi = 3.14159265358979323846;
// Half the width of a grid line and a landmark's radius, hundredths of a degree: wide enough
// that a panorama of a camera's whole view (about a degree a pixel) shows every line and landmark.
constexpr double kLine = 50;
constexpr double kLandmarkRadius = 400;

double near_line(double angle) {
    const double r = std::fmod(std::fabs(angle), 1000.0);
    return std::min(r, 1000.0 - r);
}

}  // namespace

double world_gain(int pan, int tilt) {
    return 1.0 - 0.15 * std::sin(pan * kPi / 36000.0) - 0.15 * std::sin(tilt * kPi / 18000.0);
}

void world_colour(double pan, double tilt, uint8_t rgb[3]) {
    pan = std::remainder(pan, 36000.0);  // -180..180 degrees
    for (const Landmark& m : kLandmarks)
        if (std::hypot(pan - m.pan, tilt - m.tilt) <= kLandmarkRadius) {
            rgb[0] = m.r, rgb[1] = m.g, rgb[2] = m.b;
            return;
        }
    if (near_line(pan) < kLine || near_line(tilt) < kLine) {
        rgb[0] = rgb[1] = rgb[2] = 40;
        return;
    }
    // Gradients: red by pan, green and blue by tilt; sky above the horizon.
    const double x = (pan + 18000.0) / 36000.0, y = std::clamp((tilt + 9000.0) / 18000.0, 0.0, 1.0);
    if (tilt > 0) {
        rgb[0] = uint8_t(100 + 60 * x), rgb[1] = uint8_t(150 + 40 * y), rgb[2] = 230;
    } else {
        rgb[0] = uint8_t(80 + 60 * x), rgb[1] = uint8_t(60 + 100 * y), rgb[2] = uint8_t(60 + 30 * y);
    }
}

std::vector<uint8_t> world_view(int pan, int tilt, int fov, int width, int height, double gain) {
    std::vector<uint8_t> rgb(size_t(width) * size_t(height) * 3);
    const double half = std::clamp(fov, 1, 17900) * kPi / 36000.0;
    const double focal = (width / 2.0) / std::tan(half);
    const double p = pan * kPi / 18000.0, t = tilt * kPi / 18000.0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double u = x + 0.5 - width / 2.0, v = height / 2.0 - (y + 0.5);
            // Tilt about the camera's horizontal axis, then pan about the vertical.
            const double up = v * std::cos(t) + focal * std::sin(t);
            const double ahead = -v * std::sin(t) + focal * std::cos(t);
            const double right = u * std::cos(p) + ahead * std::sin(p);
            const double forward = -u * std::sin(p) + ahead * std::cos(p);
            const double rayPan = std::atan2(right, forward) * 18000.0 / kPi;
            const double rayTilt = std::atan2(up, std::hypot(right, forward)) * 18000.0 / kPi;
            uint8_t* out = &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3];
            world_colour(rayPan, rayTilt, out);
            for (int i = 0; i < 3; ++i) out[i] = uint8_t(std::clamp(std::lround(out[i] * gain), 0L, 255L));
        }
    return rgb;
}

Bytes world_view_jpeg(int pan, int tilt, int fov, int width, int height, double gain, const KxSegment& kx) {
    const Bytes segment = kx_segment_bytes(kx);
    return compress_rgb(world_view(pan, tilt, fov, width, height, gain), width, height, 80, &segment);
}

std::vector<uint8_t> render_truth(int left, int right, int top, int bottom, int width, int height) {
    std::vector<uint8_t> rgb(size_t(width) * size_t(height) * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            world_colour(left + (2.0 * x + 1) * (right - left) / (2.0 * width),
                         top - (2.0 * y + 1) * (top - bottom) / (2.0 * height),
                         &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3]);
    return rgb;
}

}  // namespace camsim
