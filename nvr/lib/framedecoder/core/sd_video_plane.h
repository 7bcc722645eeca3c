// SDVideoPlane: picture-level decoding of I and P VOPs and short-header pictures (video
// packets, macroblocks, blocks), motion compensation, the picture store and concealment.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "nvr/lib/framedecoder/core/bit_in.h"

namespace framedecoder {

// What the picture decoder takes from the VOL (or the short header).
struct VolParams {
    bool shortHeader = false;
    int quantPrecision = 5;
    int quantType = 0;
    bool resyncMarkerDisable = true;
    bool dataPartitioned = false;
    bool reversibleVlc = false;
    bool backwardRvlc = false;  // option "-r"
    int timeIncrementBits = 1;
    uint32_t timeResolution = 1;
    int complexityBitsI = 0;
    int complexityBitsP = 0;
    std::array<uint8_t, 64> intraMatrix{};
    std::array<uint8_t, 64> interMatrix{};
};

class SDBFilter;
struct Tables;

// Counts of the syntax a stream exercised, so that tests can show which tables and paths
// a reference stream went through.
struct DecodeStats {
    uint64_t mbTypes[5] = {};
    uint64_t skipped = 0;
    uint64_t packetHeaders = 0;
    uint64_t headerExtensions = 0;
    uint64_t escapes[3] = {};  // MPEG-4 escape modes 1, 2, 3
    uint64_t shortEscapes = 0;
    uint64_t rvlcEscapes = 0;
    uint64_t backwardRecovered = 0;  // macroblocks recovered by backward reversible decoding
    uint64_t gobHeaders = 0;
    uint64_t acPredicted = 0;
    uint64_t partitions = 0;
    uint64_t concealed = 0;  // pictures that needed concealment
    uint64_t maxFcode = 0;
};

class SDVideoPlane {
  public:
    // Macroblock types of the type map.
    enum : uint8_t { kInter = 0, kInterQ = 1, kInter4v = 2, kIntra = 3, kIntraQ = 4 };
    // Status map values.
    enum : uint8_t { kUnset = 0, kDecoded = 1, kLostP = 2, kLostI = 3 };

    SDVideoPlane(const VolParams& vol, int paddedWidth, int paddedHeight);
    [[nodiscard]] bool Allocate();

    // Called when a picture header was usable: swaps the plane sets after a coded picture.
    void PictureStart();
    // Decodes a VOP after its time fields; errors end in concealment.
    // Decodes a VOP after its time fields; errors end in concealment. The VOP's time fields
    // are what header extensions of its video packets are checked against.
    void DecodeVop(rt_BitIn& in, int codingType, uint32_t vopSeconds, uint32_t vopIncrement);
    // Decodes a short-header picture after its temporal reference.
    void DecodeShortPicture(rt_BitIn& in);
    void ResetPictures();

    // The planes to show after the last picture (current, or reference after a not-coded VOP).
    const uint8_t* ShownY() const { return shown_[0]; }
    const uint8_t* ShownCb() const { return shown_[1]; }
    const uint8_t* ShownCr() const { return shown_[2]; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    const uint8_t* QpMap() const { return qpMap_.data(); }
    int MbWidth() const { return mbw_; }
    int MbHeight() const { return mbh_; }
    const uint8_t* StatusMap() const { return status_.data(); }
    const DecodeStats& Stats() const { return stats_; }

  private:
    struct Mb;
    bool DecodeVideoPacketHeader(rt_BitIn& in, int& mbNum, bool clean, bool prevOk, bool retry, bool& error);
    bool DecodeCombinedPacket(rt_BitIn& in, int& mbNum);
    bool DecodePartitionedPacket(rt_BitIn& in, int& mbNum);
    bool DecodeMacroblock(rt_BitIn& in, int row, int col);
    bool ReadMotionVectors(rt_BitIn& in, int row, int col, int count);
    void PredictMv(int row, int col, int block, int& px, int& py) const;
    int ReadMvComponent(rt_BitIn& in, int pred, bool& ok) const;
    void SetChromaVector(int mb, int count);
    // Reads one block's coefficients and reconstructs it into pixels_[block]; an uncoded inter
    // block is left alone (it adds no residual).
    bool DecodeBlock(rt_BitIn& in, int row, int col, int block, bool intra, bool acPred, bool useDcVlc, bool coded,
                     int dcValue);
    // Reads one block's coefficient events, handing each (scan position, level) to `put`.
    template <typename Put>
    bool DecodeBlockCoeffs(rt_BitIn& in, int block, bool intra, bool useDcVlc, bool coded, int dcValue, Put put);
    struct IntraPrediction;
    // The scan and the predictors of an intra block, known before its coefficients are read.
    IntraPrediction PredictIntra(int row, int col, int block, bool acPred) const;
    // qf holds the block's levels in raster order; out gets the inverse DCT's output.
    void ReconstructIntra(const IntraPrediction& p, int mb, int block, int16_t qf[64], int16_t out[64]);
    // levels holds the block's 64 scan positions.
    void ReconstructInter(const int16_t levels[64], int16_t out[64]) const;
    void WriteIntra(int row, int col, const int16_t blocks[6][64]);
    void PredictAndAdd(int row, int col, const int16_t blocks[6][64], const bool coded[6]);
    void CopyMacroblock(int row, int col);
    void Conceal();
    void FinishPicture(bool coded);
    bool Available(int mb) const;
    bool UseDcVlc(int qp) const;
    void MarkLost(int from, int to, uint8_t value);
    bool ReadDcDifferential(rt_BitIn& in, bool luma, int& value) const;
    // Backward decoding of reversible-VLC texture (option "-r").
    bool ReadEventBackward(rt_BitIn& in, bool intra, uint64_t limit, int& last, int& run, int& level);
    bool ReadBlockBackward(rt_BitIn& in, bool intra, uint64_t limit, int16_t levels[64]);
    void DecodeTextureBackward(rt_BitIn& in, int failMb, int last, const std::vector<int>& qps,
                               uint64_t limit);

    const VolParams& vol_;
    const Tables& tables_;  // the VLC tables, looked up once
    DecodeStats stats_;
    int width_, height_, mbw_, mbh_, nmb_;
    std::array<std::vector<uint8_t>, 3> setA_, setB_;
    uint8_t* cur_[3] = {};
    uint8_t* ref_[3] = {};
    const uint8_t* shown_[3] = {};
    bool lastCoded_ = true;

    int vopType_ = 0;
    int rounding_ = 0;
    int intraDcThr_ = 0;
    int fcode_ = 1;
    int qp_ = 1;
    int mbNumBits_ = 1;
    int resyncLen_ = 17;
    int packetFirst_ = 0;
    uint32_t vopSeconds_ = 0;
    uint32_t vopIncrement_ = 0;

    std::vector<uint8_t> mbType_;
    std::vector<uint8_t> status_;
    std::vector<uint8_t> qpMap_;
    std::vector<int16_t> mvx_, mvy_;  // 6 per macroblock
    std::vector<int16_t> dcStore_;    // 6 per macroblock: reconstructed DC
    std::vector<int16_t> acStore_;    // 6 x 14 per macroblock: first row, first column x QP
    std::vector<int16_t> dcScratch_;  // DC values of the first partition (6 per macroblock)
    std::vector<uint8_t> acPredFlag_, notCoded_, cbp_, dcVlc_;
    std::vector<int8_t> dquant_;

    // Current macroblock: the six blocks' residuals (inter) or values (intra).
    alignas(16) int16_t pixels_[6][64] = {};
};

}  // namespace framedecoder
