// Writes the TalJPEG4 test pictures into a folder as the seed corpus of its fuzz target: one
// file per fixture, the mode byte 0 (open with the EOI check, 24-bit decode) before the picture.
#include <cctype>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "taljpeg4_fixtures.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    std::vector<taljpeg4test::Fixture> seeds = taljpeg4test::Fixtures();
    jpegtest::Options progressive;  // opened and queried, not decoded
    progressive.progressive = true;
    progressive.h = progressive.v = 2;
    seeds.push_back({"progressive", jpegtest::compress(progressive, jpegtest::picture(64, 48, 3, 1))});
    int n = 0;
    for (const taljpeg4test::Fixture& f : seeds) {
        std::string name;
        for (char c : f.name) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        std::ofstream out(std::string(argv[1]) + "/" + name + ".jpg", std::ios::binary);
        out.put(0);
        out.write(reinterpret_cast<const char*>(f.jpeg.data()), std::streamsize(f.jpeg.size()));
        if (!out) {
            std::fprintf(stderr, "cannot write into %s\n", argv[1]);
            return 1;
        }
        ++n;
    }
    std::printf("%d seeds written\n", n);
    return 0;
}
