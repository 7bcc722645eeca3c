// What a simulated camera sent on its MPEG-4 stream, picture by picture, made
// again from the simulator's clip and checked against its frame log: for
// end-to-end tests that compare what comes back from a recording with what
// the camera sent.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sim/media.h"
#include "sim/observe.h"
#include "sim/server.h"

namespace recmedia {

inline uint32_t mp4_be32(const std::string& b, size_t at) {
    return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 | uint32_t(uint8_t(b[at + 2])) << 8 |
           uint32_t(uint8_t(b[at + 3]));
}

// What one group of the simulator's MPEG-4 stream (movie box or fragment,
// each with its "mdat") holds, read here with a box walker of the test's own:
// its samples (sizes from "stsz" or "trun") and the decoder configuration of
// the movie box's "esds" (empty in a fragment).
struct Mpeg4Group {
    std::vector<std::string> samples;
    std::string config;
};

// The DecoderSpecificInfo (tag 5) of an "esds" body (after version and flags).
inline std::string esds_config(const std::string& b, size_t at, size_t end) {
    while (at + 2 <= end) {
        const int tag = uint8_t(b[at++]);
        size_t len = 0;
        for (int i = 0; i < 4 && at < end; ++i) {
            const uint8_t c = uint8_t(b[at++]);
            len = len << 7 | (c & 0x7F);
            if (!(c & 0x80)) break;
        }
        if (at + len > end) return {};
        if (tag == 5) return b.substr(at, len);
        if (tag == 3) {
            // ES_ID, flags, then the optional fields the flags name.
            const uint8_t flags = uint8_t(b[at + 2]);
            size_t body = at + 3 + ((flags & 0x80) ? 2 : 0);
            if (flags & 0x40) body += 1 + uint8_t(b[body]);
            if (flags & 0x20) body += 2;
            return esds_config(b, body, at + len);
        }
        if (tag == 4) return esds_config(b, at + 13, at + len);
        at += len;
    }
    return {};
}

inline Mpeg4Group mpeg4_group(const std::string& g) {
    Mpeg4Group out;
    std::vector<uint32_t> sizes;
    std::string mdat;
    const auto walk = [&](const auto& self, size_t at, size_t end) -> void {
        while (at + 8 <= end) {
            const uint32_t size = mp4_be32(g, at);
            const std::string type = g.substr(at + 4, 4);
            if (size < 8 || at + size > end) return;
            if (type == "moov" || type == "moof" || type == "trak" || type == "mdia" || type == "minf" ||
                type == "stbl" || type == "traf") {
                self(self, at + 8, at + size);
            } else if (type == "stsd" && size >= 16) {
                // One sample entry: "mp4v" (86 bytes of visual entry) holding "esds".
                const size_t entry = at + 16;
                for (size_t q = entry + 86; q + 8 <= at + size;) {
                    const uint32_t z = mp4_be32(g, q);
                    if (z < 8 || q + z > at + size) break;
                    if (g.compare(q + 4, 4, "esds") == 0) out.config = esds_config(g, q + 12, q + z);
                    q += z;
                }
            } else if (type == "stsz" && size >= 20) {
                const uint32_t fixed = mp4_be32(g, at + 12), n = mp4_be32(g, at + 16);
                for (uint32_t i = 0; i < n; ++i) sizes.push_back(fixed != 0 ? fixed : mp4_be32(g, at + 20 + 4 * i));
            } else if (type == "trun" && size >= 16) {
                const uint32_t flags = mp4_be32(g, at + 8) & 0xFFFFFF, n = mp4_be32(g, at + 12);
                size_t q = at + 16 + ((flags & 0x1) ? 4 : 0) + ((flags & 0x4) ? 4 : 0);
                for (uint32_t i = 0; i < n; ++i) {
                    if (flags & 0x100) q += 4;
                    if (flags & 0x200) sizes.push_back(mp4_be32(g, q)), q += 4;
                    if (flags & 0x400) q += 4;
                    if (flags & 0x800) q += 4;
                }
            } else if (type == "mdat") {
                mdat = g.substr(at + 8, size - 8);
            }
            at += size;
        }
    };
    walk(walk, 0, g.size());
    size_t p = 0;
    for (uint32_t z : sizes) {
        if (p + z > mdat.size()) break;
        out.samples.push_back(mdat.substr(p, z));
        p += z;
    }
    return out;
}

// One picture the simulator sent: its bytes, the stream's time for it, and
// whether it begins its group (an intra-coded picture).
struct SentPicture {
    std::string bytes;
    int64_t camera_ms = 0;
    bool key = false;
    uint64_t connection = 0;  // the simulator's stream connection that sent it
};

// The pictures of a camera's MPEG-4 stream as the simulator sent them, from
// its frame log: every logged group is made again from the simulator's clip
// (the same ffmpeg output) and checked against the log's hash; `config` gets
// the movie box's decoder configuration. Empty with `error` on a mismatch.
// A picture's time is the stream's own: the time its connection's movie box
// was sent, moved on by the durations of the pictures before it. (The
// simulator sends each group and then waits its duration, so a loaded
// machine sends later and later than the stream's clock says.)
inline std::vector<SentPicture> sent_pictures(camsim::CameraServer& cam, int camera, const camsim::Mpeg4Clip& clip,
                                       std::string& config, std::string& error) {
    constexpr int64_t k1904 = 2082844800;  // seconds from 1904 to 1970
    std::vector<SentPicture> out;
    struct Connection {
        uint64_t groups = 0;    // groups seen
        uint64_t pictures = 0;  // pictures before the next group
        int64_t start_ms = 0;   // when its movie box was sent
    };
    std::map<uint64_t, Connection> connections;
    const auto stream_ms = [&](const Connection& k, uint64_t picture) {
        return k.start_ms + int64_t(picture * clip.sampleDuration() * 1000 / clip.timescale());
    };
    for (const camsim::FrameRecord& r : cam.observation().frames()) {
        if (r.camera != camera || r.kind != camsim::MediaKind::Mpeg4) continue;
        Connection& k = connections[r.connection];
        const uint64_t group = k.groups++;
        if (group == 0) k.start_ms = r.cameraTimeMs;
        const camsim::Bytes b = group == 0 ? clip.movie(uint32_t(r.cameraTimeMs / 1000 + k1904)) : clip.fragment(group);
        if (camsim::sha256_hex(b.data(), b.size()) != r.sha256) {
            error = "group " + std::to_string(group) + " of connection " + std::to_string(r.connection) +
                    " is not the clip's";
            return {};
        }
        const Mpeg4Group g = mpeg4_group(std::string(b.begin(), b.end()));
        if (group == 0) config = g.config;
        for (size_t j = 0; j < g.samples.size(); ++j)
            out.push_back({g.samples[j], stream_ms(k, k.pictures++), j == 0, r.connection});
    }
    return out;
}

}  // namespace recmedia
