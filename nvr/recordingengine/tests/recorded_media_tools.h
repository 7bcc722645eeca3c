// The frames and the sound of recording files read through ffprobe and
// ffmpeg, the outside readers end-to-end tests check the engine against.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "deploy/testing/subprocess.h"
#include "deploy/testing/recorded_media.h"

namespace recmedia {

// The camera's JPEG frames of one AVI in file order: ffprobe lists the video
// packets (offset and size), the bytes come from the file. `error` says what
// went wrong when the list is incomplete.
inline std::vector<std::string> avi_jpegs(const std::string& ffprobe, const std::filesystem::path& avi,
                                          std::string& error) {
    std::vector<std::string> out;
    const nvr::e2e::ProcessResult r =
        nvr::e2e::run_process({ffprobe, "-v", "error", "-select_streams", "v:0", "-show_entries",
                               "packet=pos,size", "-of", "csv=p=0", avi.string()},
                              {}, {}, std::chrono::seconds(120));
    if (r.exit_code != 0 || !r.err.empty()) {
        error = "ffprobe on " + avi.string() + ": " + r.err;
        return out;
    }
    const std::string bytes = file_bytes(avi);
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty()) continue;
        const size_t comma = line.find(',');
        if (comma == std::string::npos) {
            error = "unexpected ffprobe line: " + line;
            return out;
        }
        const uint64_t pos = std::strtoull(line.c_str() + comma + 1, nullptr, 10);
        const uint64_t size = std::strtoull(line.c_str(), nullptr, 10);
        if (pos + size > bytes.size()) {
            error = "a packet beyond the end of " + avi.string() + ": " + line;
            return out;
        }
        std::string jpeg = unstored_jpeg(std::string_view(bytes).substr(pos, size));
        if (jpeg.empty()) {
            error = "a packet not in the stored JPEG form at " + std::to_string(pos) + " in " + avi.string();
            return out;
        }
        out.push_back(std::move(jpeg));
    }
    return out;
}

// The sound of a clip as raw mu-law bytes (ffmpeg -map 0:a -f mulaw).
inline std::string clip_mulaw(const std::string& ffmpeg, const std::filesystem::path& clip,
                              std::string& error) {
    const nvr::e2e::ProcessResult r = nvr::e2e::run_process(
        {ffmpeg, "-v", "error", "-i", clip.string(), "-map", "0:a", "-c:a", "copy", "-f", "mulaw", "-"}, {},
        {}, std::chrono::seconds(120));
    if (r.exit_code != 0) error = "ffmpeg on " + clip.string() + ": " + r.err;
    return r.out;
}

}  // namespace recmedia
