// A recorded MPEG-4 elementary stream as the storage server sends it, made by ffmpeg from its
// test pattern: the first frame is the sequence header with the first picture, each later frame
// one picture (00 00 01 B6).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing/temp_dir.h"

inline std::vector<std::vector<uint8_t>> RecordedElementaryStream(int width, int height, int pictures) {
    using Bytes = std::vector<uint8_t>;
    platform::testing::TempDir dir("mpeg4-recorded");
    const auto file = dir.path() / "clip.m4v";
    const std::string cmd = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=" + std::to_string(width) +
                            "x" + std::to_string(height) + ":rate=10 -frames:v " + std::to_string(pictures) +
                            " -c:v mpeg4 -g 10 -f m4v '" + file.string() + "' </dev/null >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream in(file, std::ios::binary);
    const Bytes all{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<Bytes> frames;
    size_t start = 0;
    bool first_vop = true;
    for (size_t i = 0; i + 4 <= all.size(); ++i) {
        if (all[i] != 0 || all[i + 1] != 0 || all[i + 2] != 1 || all[i + 3] != 0xB6) continue;
        if (first_vop) {
            first_vop = false;
            continue;
        }
        frames.emplace_back(all.begin() + long(start), all.begin() + long(i));
        start = i;
    }
    if (start < all.size()) frames.emplace_back(all.begin() + long(start), all.end());
    return frames;
}
