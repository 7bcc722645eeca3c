// The sound of a file made from a receive, checked against the payload the
// camera sent. The writers keep the sound in step with the clock by runs of
// gap bytes (zeros, whole milliseconds: 8 bytes at least), while a single
// zero byte is a loud mu-law sample: the track is split only at those runs,
// every piece must be a stretch of the payload, and each piece must go on
// where the one before it ended (the payload's own zero bytes beside a run
// are inside that run).
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace soundport::testing {

struct SoundPiece {
    size_t at, size, gap_before;  // in the track
};

inline std::vector<SoundPiece> SoundPieces(const std::string& track) {
    constexpr size_t kGapRun = 8;
    std::vector<SoundPiece> out;
    size_t start = 0, gap = 0, i = 0;
    while (i < track.size()) {
        if (track[i] != 0) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < track.size() && track[j] == 0) ++j;
        if (j - i >= kGapRun) {
            if (i > start) out.push_back({start, i - start, gap});
            gap = j - i;
            start = j;
        }
        i = j;
    }
    if (track.size() > start) out.push_back({start, track.size() - start, gap});
    return out;
}

// Empty when the track is one run of the payload broken only by gaps, else
// what is wrong; *sound gets the bytes of sound found.
inline std::string SoundTrackFault(const std::string& track, const std::vector<uint8_t>& payload,
                                   size_t* sound = nullptr) {
    const auto pieces = SoundPieces(track);
    if (sound) *sound = 0;
    if (pieces.empty()) return "no sound in the track";
    size_t end = 0;  // in the payload, after the piece before
    for (size_t k = 0; k < pieces.size(); ++k) {
        const SoundPiece& p = pieces[k];
        const auto first = track.begin() + ptrdiff_t(p.at);
        const auto last = first + ptrdiff_t(p.size);
        auto same = [](uint8_t a, char b) { return a == uint8_t(b); };
        const size_t found = size_t(std::search(payload.begin(), payload.end(), first, last, same) - payload.begin());
        const std::string where = "piece " + std::to_string(k) + " (track bytes " + std::to_string(p.at) + "+" +
                                  std::to_string(p.size) + ", after a gap of " + std::to_string(p.gap_before) + ")";
        if (found >= payload.size()) return where + " is not in the payload";
        if (k > 0) {
            size_t at = end;
            while (at < payload.size() && payload[at] == 0 && at - end < p.gap_before) ++at;
            if (at + p.size > payload.size() || !std::equal(first, last, payload.begin() + ptrdiff_t(at), 
                                                             [](char b, uint8_t a) { return a == uint8_t(b); }))
                return where + " does not go on at payload byte " + std::to_string(end) + " (it is found at " +
                       std::to_string(found) + ")";
            end = at + p.size;
        } else {
            end = found + p.size;
        }
        if (sound) *sound += p.size;
    }
    return {};
}

}  // namespace soundport::testing
