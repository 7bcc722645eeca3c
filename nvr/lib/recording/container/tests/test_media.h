// Fixtures of the container tests: the small JPEG frames in tests/data and a
// recording made of an index and an AVI data file with a video and a text
// track, as the recording engine writes them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hnv_container.h"
#include "test_util.h"

namespace hnvtest {

inline std::vector<uint8_t> jpeg_fixture(const std::string& name) {
    return read_file(std::string(HNV_TEST_DATA) + "/" + name);
}

inline std::vector<std::vector<uint8_t>> frames() {
    return {jpeg_fixture("frame1.jpg"), jpeg_fixture("frame2.jpg"), jpeg_fixture("frame3.jpg")};
}

struct Recording {
    hnvidx* idx = nullptr;
    hnvdat* avi = nullptr;
    hnvtrack* video = nullptr;
    hnvtrack* text = nullptr;
    std::string index_path, avi_path;

    // Creates the index and data file; avi=false keeps the samples in the
    // index file itself (self references).
    bool create(const TempDir& dir, const std::string& stem, uint32_t capacity, bool with_avi = true) {
        uint32_t err = 0;
        index_path = dir.file(stem + ".mov");
        avi_path = dir.file(stem + ".avi");
        idx = hnvidx_create(index_path.c_str(), 0, &err);
        if (!idx) return false;
        if (with_avi && !(avi = hnvdat_create(HNVDAT_AVI, avi_path.c_str(), 0, &err))) return false;
        video = hnvtrack_create(idx, HNV_VIDE, avi, capacity, 30, 1, u"000000000a000001", &err);
        text = hnvtrack_create(idx, HNV_TEXT, avi, capacity, 30, 1, u"000000000a000001", &err);
        // The index owns the data file once a track refers to it.
        return video && text;
    }
    ~Recording() { hnvidx_destroy(idx); }
    int close(uint64_t end_ms, uint32_t* err) {
        int r = hnvidx_close(idx, end_ms, err);
        idx = nullptr;
        return r;
    }
};

// The JPEG as stored in an AVI data file: 20-byte APP0 prefix instead of the
// start-of-image marker, then 0xFF padding to a multiple of 16.
inline std::vector<uint8_t> stored_jpeg(const std::vector<uint8_t>& j) {
    std::vector<uint8_t> s = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'A', 'V', 'I', '1',
                              0,    0,    0,    0,    0,    0,    0,   0,   0,   0};
    s.insert(s.end(), j.begin() + 2, j.end());
    while (s.size() % 16) s.push_back(0xFF);
    return s;
}

inline std::string stamp(int i) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "CAM1: Sat Dec 13 2026 10:00:%02d.%03d", (i / 30) % 60, (i % 30) * 33);
    return buf;
}

}  // namespace hnvtest
