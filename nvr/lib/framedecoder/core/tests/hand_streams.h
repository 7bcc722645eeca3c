// Hand-made MPEG-4 stream headers for tests of what ffmpeg never writes.
#pragma once

#include <cstdint>

#include "nvr/lib/framedecoder/core/tests/bit_writer.h"

namespace framedecoder::testing {

// The defaults describe a 32x32 picture (2x2 macroblocks) that the decoder accepts, so a test
// changes just the field it is about. Resolution 25 gives time increments of 5 bits, the width the
// hand-made VOPs write.
struct VolFields {
    int profile = 1;  // -1: no visual object sequence header
    int voType = 1;
    int objectType = 1;
    int verid = 0;  // 0: no object layer identifier
    int shape = 0;
    uint32_t resolution = 25;
    bool fixedRate = false;
    uint32_t fixedIncrement = 0;
    uint32_t width = 32, height = 32;
    bool interlaced = false;
    bool sprite = false;
    int quantType = 0;
    bool complexity = false;
    bool resyncDisable = true;
    bool dataPartitioned = false;
    bool reversibleVlc = false;
    bool scalability = false;
    bool volMarker = true;
    bool userData = false;
};

inline void PutHeaders(BitWriter& w, const VolFields& v) {
    if (v.profile >= 0) w.StartCode(0xB0).Put(uint32_t(v.profile), 8);
    w.StartCode(0xB5).Put("0").Put(uint32_t(v.voType), 4).Put("0").Stuff();
    w.StartCode(0x00);
    w.StartCode(0x20).Put("0").Put(uint32_t(v.objectType), 8);
    if (v.verid > 0)
        w.Put("1").Put(uint32_t(v.verid), 4).Put(1, 3);
    else
        w.Put("0");
    w.Put("0001").Put("0").Put(uint32_t(v.shape), 2).Put("1").Put(v.resolution, 16).Put("1");
    w.Put(v.fixedRate ? "1" : "0");
    if (v.fixedRate) {
        // Smallest width, at least one bit, that holds the values below the resolution: 25 and 30
        // both give 5, since 16 is too small and 32 is enough.
        int bits = 1;
        while ((1u << bits) < v.resolution) ++bits;
        w.Put(v.fixedIncrement, bits);
    }
    w.Put(v.volMarker ? "1" : "0").Put(v.width, 13).Put("1").Put(v.height, 13).Put("1");
    // The sprite flag takes one bit whatever `verid` says, which is the version 1 layout.
    w.Put(v.interlaced ? "1" : "0").Put("1").Put(v.sprite ? "1" : "0").Put("0").Put(uint32_t(v.quantType), 1);
    // Two zero flags: no quantizer matrices follow.
    if (v.quantType) w.Put("00");
    if (v.complexity) {
        // method 0; shape disabled; texture set 1 with intra_blocks; set 2 disabled; MC with apm.
        w.Put("0 00").Put("1").Put("0 1000").Put("1").Put("1").Put("0 100000").Put("1");
    } else {
        w.Put("1");
    }
    w.Put(v.resyncDisable ? "1" : "0").Put(v.dataPartitioned ? "1" : "0");
    // This bit exists only under data partitioning, so setting `reversibleVlc` alone changes
    // nothing in the stream.
    if (v.dataPartitioned) w.Put(v.reversibleVlc ? "1" : "0");
    w.Put(v.scalability ? "1" : "0").Stuff();
    if (v.userData) w.StartCode(0xB2).Put(0x4C617663, 32);
}

}  // namespace framedecoder::testing
