// The world the simulated cameras look at: one seeded scene around the
// camera (a grid every 10 degrees, gradients by pan and tilt, coloured
// landmarks at known angles), seen through a pinhole camera whose horizontal
// field of view is its zoom, and the automatic exposure's gain by direction.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/media.h"

namespace camsim {

// Landmarks at known angles (hundredths of a degree), so that a picture can
// be checked against them: discs 8 degrees across, red at pan 0/tilt 0, blue at
// 90/-45, green at -90/-45.
struct Landmark {
    int pan, tilt;
    uint8_t r, g, b;
};
inline constexpr Landmark kLandmarks[] = {
    {0, 0, 230, 20, 20},
    {9000, -4500, 20, 40, 230},
    {-9000, -4500, 20, 200, 40},
};

// The automatic exposure's gain looking at (pan, tilt), hundredths of a
// degree: 1.0 at pan 0/tilt 0, up to 1.3 looking down and left, down to 0.7
// looking up and right.
double world_gain(int pan, int tilt);
// The scene's colour in the direction (pan, tilt), hundredths of a degree.
void world_colour(double pan, double tilt, uint8_t rgb[3]);
// RGB rows (width x height) of the pinhole camera at pan/tilt with horizontal
// field of view `fov` (all hundredths of a degree), each sample times `gain`.
std::vector<uint8_t> world_view(int pan, int tilt, int fov, int width, int height, double gain);
// The same as a baseline JPEG (quality 80, 4:2:0) with the camera's "KX" segment as its first APP0.
Bytes world_view_jpeg(int pan, int tilt, int fov, int width, int height, double gain, const KxSegment& kx);
// The reference panorama of the range left..right, top..bottom (hundredths):
// width x height RGB samples at the centres of an even angular grid, gain 1.
// A range inside a wider one on the same grid gives that one's crop.
std::vector<uint8_t> render_truth(int left, int right, int top, int bottom, int width, int height);

}  // namespace camsim
