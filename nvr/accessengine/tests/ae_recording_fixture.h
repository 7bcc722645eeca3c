// Recordings for the access engine's tests, written with the container
// library as the recording engine writes them: a standby file set (AVI data
// file, index with a video and a time-stamp text track) in a drive's video
// folder below DAZ_ROOT, appended and flushed frame by frame, and finished by
// renaming it to its final names.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hnv_container.h"
#include "nvr/lib/clipstore/clipstore.h"
#include "nvr/lib/support/nvrtime.h"
#include "nvr/lib/support/recording_names.h"
#include "platform/testing/temp_dir.h"

namespace aetest {

inline std::vector<uint8_t> read_bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The small JPEG frames of the container tests.
inline std::vector<std::vector<uint8_t>> jpeg_frames() {
    const std::string dir = AE_TEST_JPEGS;
    return {read_bytes(dir + "/frame1.jpg"), read_bytes(dir + "/frame2.jpg"),
            read_bytes(dir + "/frame3.jpg")};
}

// A JPEG as the AVI data file keeps it: a 20-byte APP0 prefix in place of
// the start-of-image marker, then 0xFF up to a multiple of 16 bytes.
inline std::vector<uint8_t> stored_jpeg(const std::vector<uint8_t>& j) {
    std::vector<uint8_t> s = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'A', 'V', 'I', '1',
                              0,    0,    0,    0,    0,    0,    0,   0,   0,   0};
    s.insert(s.end(), j.begin() + 2, j.end());
    while (s.size() % 16) s.push_back(0xFF);
    return s;
}

// A temporary DAZ_ROOT with drive D mapped to a folder of its own.
class DazRoot {
  public:
    DazRoot() {
        root_ = tmp_.path().string();
        ::setenv("DAZ_ROOT", root_.c_str(), 1);
        std::filesystem::create_directories(root_ + "/drives/D/Pelorin-DAZ/videofiles");
        std::filesystem::create_directories(root_ + "/run");
    }
    const std::string& root() const { return root_; }
    // The video folder of drive D, with its trailing separator.
    std::string video() const { return root_ + "/drives/D/Pelorin-DAZ/videofiles/"; }

  private:
    platform::testing::TempDir tmp_{"aetest"};
    std::string root_;
};

inline std::string stamp_text(int64_t seconds, int ms) {
    const time_t t = time_t(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char day[40];
    std::strftime(day, sizeof day, "%a %b %d %Y %H:%M:%S", &tm);
    char buf[96];
    std::snprintf(buf, sizeof buf, "CAM: %s.%03d", day, ms);
    return buf;
}

// One camera's file set, written the way the recording engine does.
class RecordingWriter {
  public:
    ~RecordingWriter() { hnvidx_destroy(idx_); }

    // Creates the standby set for a first frame at start_seconds (UTC).
    // stamp_ms: the milliseconds of the first frame's time stamp.
    bool create(const std::string& folder, uint64_t camera, int64_t start_seconds, uint32_t capacity = 20000,
                int stamp_ms = 0) {
        stamp_ms_ = stamp_ms;
        folder_ = folder;
        camera_ = camera;
        start_ = start_seconds;
        const std::string stem = rn_standby_stem(camera, start_seconds);
        index_path_ = rn_standby_name(RnKind::Index, folder, stem);
        media_path_ = rn_standby_name(RnKind::Media, folder, stem);
        uint32_t err = 0;
        idx_ = hnvidx_create(index_path_.c_str(), 0, &err);
        if (!idx_) return false;
        hnvdat* avi = hnvdat_create(HNVDAT_AVI, media_path_.c_str(), 0, &err);
        if (!avi) return false;
        video_ = hnvtrack_create(idx_, HNV_VIDE, avi, capacity, 30, 1, u"camera", &err);
        text_ = hnvtrack_create(idx_, HNV_TEXT, avi, capacity, 30, 1, u"camera", &err);
        return video_ && text_ && hnv_index_flush(idx_, 0x500, &err) == 0;
    }
    // A frame ms after the start; the first one also writes the time stamp
    // that gives the index its base time.
    bool add(uint64_t ms, const std::vector<uint8_t>& jpeg) {
        uint32_t err = 0;
        if (!stamped_) {
            const std::string s = stamp_text(start_, stamp_ms_);
            if (!hnv_add_sample_text(idx_, text_, ms, s.data(), uint32_t(s.size()), &err)) return false;
            stamped_ = true;
        }
        last_ms_ = ms;
        return hnv_add_sample_jpeg(idx_, video_, ms, jpeg.data(), uint32_t(jpeg.size()), &err) != nullptr;
    }
    bool flush() {
        uint32_t err = 0;
        return hnv_index_flush(idx_, 0x500, &err) == 0;
    }
    // Closes the set and gives it its final names; the final index path. The name ends at
    // the last frame's second, or at `end_seconds` when given (a set whose frames are in
    // its MPEG-4 file).
    std::string finish(int64_t end_seconds = -1) {
        const int64_t end = end_seconds >= 0 ? end_seconds : start_ + int64_t((last_ms_ + 33) / 1000);
        const std::string fin = rn_final_stem(camera_, start_, end);
        const std::string media = rn_final_name(RnKind::Media, folder_, fin);
        const std::string index = rn_final_name(RnKind::Index, folder_, fin);
        uint32_t err = 0;
        if (hnv_dref_rename(idx_, nullptr, media.c_str(), &err) != 0) return {};
        if (hnvidx_close(idx_, 0, &err) != 0) return {};
        idx_ = nullptr;
        std::filesystem::rename(index_path_, index);
        return index;
    }
    const std::string& index_path() const { return index_path_; }

  private:
    std::string folder_, index_path_, media_path_;
    uint64_t camera_ = 0;
    int64_t start_ = 0;
    uint64_t last_ms_ = 0;
    int stamp_ms_ = 0;
    bool stamped_ = false;
    hnvidx* idx_ = nullptr;
    hnvtrack* video_ = nullptr;
    hnvtrack* text_ = nullptr;
};

// The finished sound clip of the set whose final index is `index`, as the
// recording engine leaves it: a caption that puts the first sample at
// `seconds` + `ms` (UTC), and the mu-law `samples` from there.
inline bool write_clip(const std::string& index, int64_t seconds, int ms,
                       const std::vector<uint8_t>& samples) {
    const std::string clip_path = rn_sibling(index, RnKind::Audio);
    const std::u16string wide(clip_path.begin(), clip_path.end());
    VF_FILE* clip = VF_Create(wide.c_str());
    if (!clip) return false;
    const auto code = [](const char* s) {
        return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
               uint32_t(uint8_t(s[3])) << 24;
    };
    const time_t t = time_t(seconds);
    char date[32];
    std::tm tm{};
    gmtime_r(&t, &tm);
    std::strftime(date, sizeof date, "%a %b %e %Y  %H:%M:%S", &tm);
    char caption[64];
    std::snprintf(caption, sizeof caption, ": %s.%03d ", date, ms);
    const bool ok =
        VF_AddTrack(clip, code("soun"), 8000, uint32_t(samples.size())) == 1 &&
        VF_AddTrack(clip, code("text"), 0, 4) == 2 &&
        VF_AddSample_Text(clip, 2, 16, 0, 0, caption, uint32_t(std::strlen(caption))) == 1 &&
        VF_AddSample_MuLaw(clip, 1, 16, 0, 0, 8000, 1, samples.data(), uint32_t(samples.size())) >= 0 &&
        VF_AddSample_MuLaw(clip, 1, 16, 0, 0, 8000, 1, nullptr, 0) >= 0;
    return VF_Close(clip) == 1 && ok;
}

inline NvrTime utc(int64_t seconds, int ms = 0) {
    return UT_nvrtime_from_seconds(seconds, ms);
}

}  // namespace aetest
