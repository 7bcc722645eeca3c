// SDVideoPlane: VOP and short-header picture decoding down to blocks, motion compensation
// from an unpadded reference (coordinates clamped), the two-picture store and concealment.
#include "nvr/lib/framedecoder/core/sd_video_plane.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "nvr/lib/framedecoder/core/sd_block.h"
#include "nvr/lib/framedecoder/core/vlc_tables.h"

namespace framedecoder {

namespace {
constexpr uint32_t kDcMarker = 0x6B001;      // 19 bits, data-partitioned I-VOPs
constexpr uint32_t kMotionMarker = 0x1F001;  // 17 bits, data-partitioned P-VOPs
// Indexed by the two-bit code read after CBPY or MCBPC: 0 lowers QP by 1, 1 lowers it by 2, 2
// raises it by 1 and 3 raises it by 2. The callers clamp the result.
constexpr int kDquant[4] = {-1, -2, 1, 2};

inline uint8_t Clip8(int v) {
    return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// Reads a field that may be 0 bits long.
inline uint32_t Bits(rt_BitIn& in, int n) {
    return n <= 0 ? 0 : in.GetBits(n);
}

// An MCBPC symbol after any stuffing codes; negative for bits outside the
// table or when the packet ends.
inline int ReadMcbpc(const VlcTable& table, rt_BitIn& in) {
    // The end test in the loop stops a run of stuffing codes from being followed past the data. A
    // symbol that was read as the data ended is discarded too, so callers need to test just the
    // sign.
    int sym;
    do {
        sym = table.Read(in);
    } while (sym == kMcbpcStuffing && !in.IsEnd());
    return in.IsEnd() ? VlcTable::kInvalid : sym;
}
}  // namespace

// Both sizes have to be multiples of 16, as the macroblock counts come from truncating divisions.
// No buffer exists yet: Allocate has to succeed before anything is decoded.
SDVideoPlane::SDVideoPlane(const VolParams& vol, int paddedWidth, int paddedHeight)
    : vol_(vol),
      tables_(GetTables()),
      width_(paddedWidth),
      height_(paddedHeight),
      mbw_(paddedWidth / 16),
      mbh_(paddedHeight / 16),
      nmb_(mbw_ * mbh_) {
    // Width of the macroblock number in a packet header: the smallest n with 2^n >= nmb_. 99
    // macroblocks (176x144) give 7; a single macroblock gives 0, which is why the header reads the
    // field through Bits.
    mbNumBits_ = 0;
    while ((1 << mbNumBits_) < nmb_) ++mbNumBits_;
}

// Sizes both picture stores and the per-macroblock maps. On false some vectors may already have
// their new size while the plane pointers are not set, so the object must not be used for
// decoding.
bool SDVideoPlane::Allocate() {
    try {
        // Chroma has half the width and half the height of luma, hence a quarter of its samples.
        const size_t y = size_t(width_) * height_, c = y / 4;
        for (auto* set : {&setA_, &setB_}) {
            (*set)[0].assign(y, 0);
            (*set)[1].assign(c, 128);
            (*set)[2].assign(c, 128);
        }
        const size_t n = size_t(nmb_);
        mbType_.assign(n, kIntra);
        status_.assign(n, kUnset);
        qpMap_.assign(n, 1);
        // Six entries for each macroblock: 0 to 3 are the luma blocks' vectors, and 4 is the
        // vector that both chroma blocks share.
        mvx_.assign(n * 6, 0);
        mvy_.assign(n * 6, 0);
        // 1024 is also what PredictIntra takes for a neighbour it cannot use.
        dcStore_.assign(n * 6, 1024);
        // Each block keeps 14 AC predictors: seven from its first row, then seven from its first
        // column.
        acStore_.assign(n * 6 * 14, 0);
        dcScratch_.assign(n * 6, 0);
        acPredFlag_.assign(n, 0);
        notCoded_.assign(n, 0);
        dcVlc_.assign(n, 0);
        cbp_.assign(n, 0);
        dquant_.assign(n, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Taken after all the assign calls, since those may move the storage. From here on pictures
    // change roles by swapping these pointers, so setA_ can just as well hold the reference as the
    // current picture.
    for (int i = 0; i < 3; ++i) {
        cur_[i] = setA_[i].data();
        ref_[i] = setB_[i].data();
        shown_[i] = cur_[i];
    }
    return true;
}

// Fills both stores with luma 0 and neutral chroma, whichever of them is the reference at the
// moment. The pointers and the macroblock maps stay as they are.
void SDVideoPlane::ResetPictures() {
    for (auto* set : {&setA_, &setB_}) {
        std::fill((*set)[0].begin(), (*set)[0].end(), 0);
        std::fill((*set)[1].begin(), (*set)[1].end(), 128);
        std::fill((*set)[2].begin(), (*set)[2].end(), 128);
    }
}

// The new current picture is not cleared: every macroblock of a picture is either written by
// its decoding or, lost, copied from the reference by the concealment (or the damaged picture
// is dropped whole), so nothing of what it held before can show.
void SDVideoPlane::PictureStart() {
    // Has to run before DecodeVop or DecodeShortPicture, which finish a picture but do not swap at
    // its start. After a picture that was not coded, ref_ still holds the last coded one; a swap
    // here would make the older picture the reference.
    if (!lastCoded_) return;
    for (int i = 0; i < 3; ++i) std::swap(cur_[i], ref_[i]);
}

// Picks the planes to show and leaves the flag that PictureStart reads. An uncoded picture repeats
// the reference, because cur_ was not filled for it.
void SDVideoPlane::FinishPicture(bool coded) {
    lastCoded_ = coded;
    for (int i = 0; i < 3; ++i) shown_[i] = coded ? cur_[i] : ref_[i];
}

bool SDVideoPlane::Available(int mb) const {
    return mb >= 0 && mb < nmb_ && mb >= packetFirst_;
}

// Tells whether an intra DC has its own code or comes as the first coefficient of the AC stream.
// Threshold 0 means a separate code at any QP, 7 means none; between them the limit grows by 2 a
// step, so threshold 1 allows QP up to 12 and threshold 6 up to 22. Callers pass the QP from
// before the macroblock's own change.
bool SDVideoPlane::UseDcVlc(int qp) const {
    if (intraDcThr_ == 0) return true;
    if (intraDcThr_ == 7) return false;
    return qp < 2 * intraDcThr_ + 11;
}

// The range is half open and is cut to the picture, so callers may pass a row past the end. It
// overwrites whatever status was there, kDecoded included.
void SDVideoPlane::MarkLost(int from, int to, uint8_t value) {
    for (int i = std::max(from, 0); i < std::min(to, nmb_); ++i) status_[i] = value;
}

// ---------------------------------------------------------------- VOP layer

void SDVideoPlane::DecodeVop(rt_BitIn& in, int codingType, uint32_t vopSeconds, uint32_t vopIncrement) {
    // Reads the VOP header, then alternates between decoding one packet and finding the header of
    // the next. mbNum carries the progress between the two, and status_ collects what was reached,
    // so that the concealment at the end knows what to fill. Each way out goes through
    // FinishPicture.
    vopType_ = codingType;
    vopSeconds_ = vopSeconds;
    vopIncrement_ = vopIncrement;
    if (in.GetBits(1) != 1) {
        (void)NextMarker(in, 24, 1);
        FinishPicture(false);
        return;
    }
    if (in.GetBits(1) != 1) {  // vop_coded
        FinishPicture(false);
        return;
    }
    if (vopType_ == 1) rounding_ = int(in.GetBits(1) & 1);
    // The field can be longer than 32 bits, so it is skipped in pieces of at most 32.
    int skip = vopType_ == 0 ? vol_.complexityBitsI : vol_.complexityBitsP;
    while (skip > 0) {
        const int n = std::min(skip, 32);
        in.SkipBits(n);
        skip -= n;
    }
    intraDcThr_ = int(in.GetBits(3) & 7);
    const int maxQ = (1 << vol_.quantPrecision) - 1;
    const uint32_t q = in.GetBits(vol_.quantPrecision);
    // QP stays at 1 or more throughout the decoder: ReconstructIntra divides the AC predictors by
    // it.
    qp_ = (in.IsEnd() || q < 1) ? 1 : int(std::min<uint32_t>(q, uint32_t(maxQ)));
    if (vopType_ == 1) {
        const uint32_t f = in.GetBits(3);
        // ReadMvComponent shifts by fcode_ - 1, so 0 cannot be accepted.
        if (in.IsEnd() || f == 0) {
            FinishPicture(false);
            return;
        }
        fcode_ = int(f);
        stats_.maxFcode = std::max<uint64_t>(stats_.maxFcode, uint64_t(f));
    }
    // A resync marker is a run of zeros closed by a 1, so its value is 1 at any length: 17 bits in
    // an I-VOP and 16 + fcode_ in a P-VOP, for example 19 bits with fcode_ 3.
    resyncLen_ = vopType_ == 0 ? 17 : 16 + fcode_;
    std::fill(status_.begin(), status_.end(), kUnset);

    int mbNum = 0;
    packetFirst_ = 0;
    // clean holds for as long as each packet decoded without error was followed directly by a
    // resync marker. It is not set again within the VOP, and the packet header uses it to decide
    // whether to believe its own count or the number in the stream.
    bool error = false, clean = true;
    while (!in.IsEnd()) {
        const bool ok =
            vol_.dataPartitioned ? DecodePartitionedPacket(in, mbNum) : DecodeCombinedPacket(in, mbNum);
        if (!ok)
            error = true;
        else if (ByteAlignedLook(in, resyncLen_) != 1)
            clean = false;
        const bool prevOk = ok;
        if (mbNum >= nmb_) break;
        if (NextMarker2(in, resyncLen_, 1, 24, 1) != nullptr) break;
        // The search also stops at a 24-bit start-code prefix. Its first 17 to 23 bits are all 0,
        // so it does not compare equal to 1 here and the VOP ends.
        if (in.ShowBits(resyncLen_) != 1) break;
        bool retry = false, found = true;
        // A rejected header does not end the VOP: the search goes on to the next marker. The
        // macroblocks passed over are marked once a later header gives a number, or in the final
        // sweep.
        while (!DecodeVideoPacketHeader(in, mbNum, clean, prevOk, retry, error)) {
            error = true;
            retry = true;
            if (NextMarker2(in, resyncLen_, 1, 24, 1) != nullptr || in.ShowBits(resyncLen_) != 1) {
                found = false;
                break;
            }
        }
        if (!found) break;
    }
    // Macroblocks that no packet reached count as lost as well. Conceal makes no difference
    // between the two kinds of loss; it tests for kDecoded.
    for (int i = 0; i < nmb_; ++i) {
        if (status_[i] != kDecoded) {
            if (status_[i] == kUnset) status_[i] = kLostP;
            error = true;
        }
    }
    if (error) {
        ++stats_.concealed;
        Conceal();
    }
    // Decoding may have run into the end of the data, and that state must not carry over into the
    // search for the next start code.
    in.ClearEnd();
    (void)NextMarker(in, 24, 1);
    FinishPicture(true);
}

bool SDVideoPlane::DecodeVideoPacketHeader(rt_BitIn& in, int& mbNum, bool clean, bool prevOk, bool retry,
                                           bool& error) {
    // Returns false to have the caller look for another marker. The fields are used as they are
    // read, so a header refused late has already changed qp_ and possibly mbNum; the next header
    // then has to be at or beyond that macroblock.
    StartCodeStuffing(in);
    if (in.GetBits(resyncLen_) != 1) return false;
    uint32_t n = Bits(in, mbNumBits_);
    if (in.IsEnd()) return false;
    // A number past the picture is pulled back to the last macroblock. One below mbNum is refused,
    // since decoding there would overwrite macroblocks already done.
    if (n >= uint32_t(nmb_)) n = uint32_t(nmb_ - 1);
    if (int(n) < mbNum) return false;
    if (int(n) > mbNum) {
        // After an unbroken run of good packets a larger number is ignored and decoding goes on at
        // mbNum. Otherwise the gap is a loss: with mbNum 40 and a header saying 44, macroblocks 40
        // to 43 are marked and decoding resumes at 44.
        if (!(clean && prevOk && !retry)) {
            MarkLost(mbNum, int(n), vopType_ == 0 ? kLostI : kLostP);
            error = true;
            mbNum = int(n);
        }
    }
    const uint32_t q = in.GetBits(vol_.quantPrecision);
    if (in.IsEnd()) return false;
    qp_ = q < 1 ? 1 : int(q);
    ++stats_.packetHeaders;
    if (in.GetBits(1) == 1) {  // header_extension_code
        ++stats_.headerExtensions;
        uint32_t seconds = 0;
        // Whole seconds are coded as a run of 1s closed by a 0. The end test inside keeps damaged
        // data from prolonging the run.
        while (in.GetBits(1) == 1) {
            if (in.IsEnd()) return false;
            ++seconds;
        }
        if (in.GetBits(1) != 1) return false;
        const uint32_t increment = in.GetBits(vol_.timeIncrementBits);
        if (in.IsEnd()) return false;
        // The packet repeats the VOP's time: a difference of a whole second or more is damage.
        const double diff = double(int64_t(seconds) - int64_t(vopSeconds_)) +
                            (double(increment) - double(vopIncrement_)) / double(vol_.timeResolution);
        if (diff >= 1.0 || diff <= -1.0) return false;
        if (in.GetBits(1) != 1) return false;
        if (int(in.GetBits(2)) != vopType_) return false;
        // The repeated DC threshold is skipped; the one from the VOP header stays in force.
        in.SkipBits(3);
        if (vopType_ == 1) {
            const uint32_t f = in.GetBits(3);
            if (f == 0 || in.IsEnd()) return false;
            fcode_ = int(f);
        }
    }
    // Prediction does not reach back across this macroblock: PredictMv and PredictIntra treat
    // smaller numbers as unavailable. Without it, vectors and DC values of a lost packet would be
    // used.
    packetFirst_ = mbNum;
    return !in.IsEnd();
}

bool SDVideoPlane::DecodeCombinedPacket(rt_BitIn& in, int& mbNum) {
    // Decodes macroblocks until a marker, a start code or the end of the picture. On false mbNum
    // stays at the damaged macroblock, from which the next packet header counts the gap.
    while (mbNum < nmb_) {
        const int row = mbNum / mbw_, col = mbNum % mbw_;
        if (!DecodeMacroblock(in, row, col)) {
            // DecodeMacroblock has already set a status when it was the coefficients that failed,
            // and that one is kept.
            if (status_[mbNum] == kUnset) status_[mbNum] = vopType_ == 0 ? kLostI : kLostP;
            return false;
        }
        status_[mbNum++] = kDecoded;
        if (mbNum >= nmb_) return true;
        // A start-code prefix or a resync marker (at most 23 bits) behind the stuffing: one look.
        const uint32_t look = ByteAlignedLook(in, 23);
        // 23 zeros begin a start code. Otherwise the top resyncLen_ bits are compared with 1: for
        // a 17-bit marker the look is shifted right by 6, for a 23-bit one not at all. The end of
        // the data is tested afterwards, so that a packet closed by a marker still counts as
        // complete.
        if (look == 0 || (look >> (23 - resyncLen_)) == 1) return true;
        if (in.IsEnd()) return false;
    }
    return true;
}

// ---------------------------------------------------------------- data partitioning

bool SDVideoPlane::DecodePartitionedPacket(rt_BitIn& in, int& mbNum) {
    // Works in passes over the same macroblocks: types with DC values or vectors up to the
    // partition marker, then the coded-block patterns and QP changes, then the coefficients. What
    // one pass reads waits in the per-macroblock maps for the next. Damage before the third pass
    // leaves mbNum at the packet's start; from then on the number of macroblocks is known and
    // mbNum moves to last even on failure.
    const Tables& t = tables_;
    const int first = mbNum;
    const int startQp = qp_;
    const int maxQ = (1 << vol_.quantPrecision) - 1;
    int last = first;  // one past the last macroblock of the packet
    // First partition.
    if (vopType_ == 0) {
        // The marker is looked for before the other tests, so a packet may end exactly at the last
        // macroblock of the picture.
        while (in.ShowBits(19) != kDcMarker) {
            if (in.IsEnd() || last >= nmb_) return false;
            const int sym = ReadMcbpc(t.mcbpcIntra, in);
            if (sym < 0) {
                status_[last] = kLostI;
                return false;
            }
            const int type = sym >> 2;
            mbType_[last] = uint8_t(type);
            cbp_[last] = uint8_t(sym & 3);
            // Decided before dquant is applied: the choice of DC coding depends on the QP carried
            // over from the macroblock before.
            const bool dcVlc = UseDcVlc(qp_);
            dquant_[last] = 0;
            if (type == kIntraQ) {
                dquant_[last] = int8_t(kDquant[in.GetBits(2) & 3]);
                qp_ = std::clamp(qp_ + dquant_[last], 1, maxQ);
            }
            dcVlc_[last] = dcVlc ? 1 : 0;
            if (dcVlc) {
                for (int b = 0; b < 6; ++b) {
                    int v;
                    if (!ReadDcDifferential(in, b < 4, v)) {
                        status_[last] = kLostI;
                        return false;
                    }
                    // Just the differential is known here. The prediction needs reconstructed
                    // neighbours, so it waits for the texture pass.
                    dcScratch_[size_t(last) * 6 + b] = int16_t(v);
                }
            }
            ++last;
        }
        in.SkipBits(19);
        for (int mb = first; mb < last; ++mb) {
            acPredFlag_[mb] = uint8_t(in.GetBits(1) & 1);
            const int cbpy = t.cbpy.Read(in);
            if (cbpy < 0 || in.IsEnd()) {
                MarkLost(first, last, kLostI);
                return false;
            }
            // Bits 5 to 2 stand for luma blocks 0 to 3, bit 1 and bit 0 for the two chroma blocks.
            // CBPY 8 with chroma bits 1 gives 33: blocks 0 and 5 are coded.
            cbp_[mb] = uint8_t(cbpy << 2 | cbp_[mb]);
        }
    } else {
        while (in.ShowBits(17) != kMotionMarker) {
            if (in.IsEnd() || last >= nmb_) return false;
            const int mb = last;
            const int row = mb / mbw_, col = mb % mbw_;
            notCoded_[mb] = uint8_t(in.GetBits(1) & 1);
            if (notCoded_[mb]) {
                // An inter type and zero vectors let neighbours use this macroblock in their
                // prediction. Its pixels are copied at once, but the status is set in the texture
                // pass, so a packet that fails before then leaves it to the concealment.
                mbType_[mb] = kInterQ;
                for (int b = 0; b < 6; ++b) mvx_[size_t(mb) * 6 + b] = mvy_[size_t(mb) * 6 + b] = 0;
                CopyMacroblock(row, col);
                qpMap_[mb] = uint8_t(qp_);
                ++last;
                continue;
            }
            const int sym = ReadMcbpc(t.mcbpcInter, in);
            if (sym < 0) {
                status_[mb] = kLostP;
                return false;
            }
            const int type = sym >> 2;
            mbType_[mb] = uint8_t(type);
            cbp_[mb] = uint8_t(sym & 3);
            if (type < kIntra) {
                // Vectors are resolved while the partition is read, because each prediction uses
                // the vectors of the macroblocks before it.
                if (!ReadMotionVectors(in, row, col, type == kInter4v ? 4 : 1)) {
                    status_[mb] = kLostP;
                    return false;
                }
            } else {
                for (int b = 0; b < 6; ++b) mvx_[size_t(mb) * 6 + b] = mvy_[size_t(mb) * 6 + b] = 0;
            }
            ++last;
        }
        in.SkipBits(17);
        for (int mb = first; mb < last; ++mb) {
            if (notCoded_[mb]) continue;
            const int type = mbType_[mb];
            const bool intra = type >= kIntra;
            if (intra) acPredFlag_[mb] = uint8_t(in.GetBits(1) & 1);
            int cbpy = t.cbpy.Read(in);
            if (cbpy < 0 || in.IsEnd()) {
                MarkLost(mb, last, kLostP);
                return false;
            }
            // The CBPY table gives the intra pattern; inter macroblocks use its complement, so 3
            // becomes 12.
            if (!intra) cbpy = 15 - cbpy;
            cbp_[mb] = uint8_t(cbpy << 2 | cbp_[mb]);
            const bool dcVlc = intra && UseDcVlc(qp_);
            dquant_[mb] = 0;
            if (type == kInterQ || type == kIntraQ) {
                dquant_[mb] = int8_t(kDquant[in.GetBits(2) & 3]);
                qp_ = std::clamp(qp_ + dquant_[mb], 1, maxQ);
            }
            dcVlc_[mb] = dcVlc ? 1 : 0;
            if (intra) {
                if (dcVlc) {
                    for (int b = 0; b < 6; ++b) {
                        int v;
                        if (!ReadDcDifferential(in, b < 4, v)) {
                            MarkLost(mb, last, kLostP);
                            return false;
                        }
                        dcScratch_[size_t(mb) * 6 + b] = int16_t(v);
                    }
                }
            }
        }
    }
    // Texture partition (reversible VLC read forward).
    ++stats_.partitions;
    // Reading from the end needs codes that can be decoded in both directions, and it is tried in
    // P-VOPs alone, since intra blocks depend on neighbours decoded before them.
    const bool backward = vopType_ == 1 && vol_.reversibleVlc && vol_.backwardRvlc;
    std::vector<int> qps;
    if (backward) {
        // Backwards there is no previous macroblock to carry QP from, so each one's QP is worked
        // out here, after its own change, and stored at index mb - first. A macroblock that is not
        // coded is passed over because its dquant_ entry was not written for this picture.
        int q = startQp;
        for (int mb = first; mb < last; ++mb) {
            if (!notCoded_[mb]) q = std::clamp(q + dquant_[mb], 1, maxQ);
            qps.push_back(q);
        }
    }
    // The passes above moved qp_ to the end of the packet. The texture pass starts again from the
    // packet's QP and repeats the same changes.
    qp_ = startQp;
    for (int mb = first; mb < last; ++mb) {
        const int row = mb / mbw_, col = mb % mbw_;
        // Where this macroblock's coefficients begin. If it fails, backward reading must not go
        // below this point, as the bits before it belong to macroblocks already decoded.
        const uint64_t mbStart = in.ReadPosition();
        // notCoded_ is written in P-VOPs alone, so in an I-VOP it may hold values from an earlier
        // picture.
        if (vopType_ == 1 && notCoded_[mb]) {
            ++stats_.skipped;
            status_[mb] = kDecoded;
            continue;
        }
        const int type = mbType_[mb];
        const bool intra = type >= kIntra;
        ++stats_.mbTypes[type];
        if (intra && acPredFlag_[mb]) ++stats_.acPredicted;
        const bool dcVlc = intra && dcVlc_[mb] != 0;
        qp_ = std::clamp(qp_ + dquant_[mb], 1, maxQ);
        const int cbp = cbp_[mb];
        bool coded[6];
        for (int b = 0; b < 4; ++b) coded[b] = (cbp >> (5 - b)) & 1;
        coded[4] = (cbp >> 1) & 1;
        coded[5] = cbp & 1;
        for (int b = 0; b < 6; ++b) {
            const int dc = dcVlc ? dcScratch_[size_t(mb) * 6 + b] : 0;
            if (!DecodeBlock(in, row, col, b, intra, acPredFlag_[mb] != 0, dcVlc, coded[b], dc)) {
                // Everything from here on is given up first; the backward pass then turns what it
                // can recover back to kDecoded.
                MarkLost(mb, last, kLostI);
                if (backward) {
                    in.ClearEnd();
                    DecodeTextureBackward(in, mb, last, qps, mbStart);
                }
                mbNum = last;
                return false;
            }
        }
        if (intra)
            WriteIntra(row, col, pixels_);
        else
            PredictAndAdd(row, col, pixels_, coded);
        qpMap_[mb] = uint8_t(qp_);
        status_[mb] = kDecoded;
    }
    mbNum = last;
    return true;
}

// The n bits that end at the read position, in stream order; the position moves back.
static uint32_t BackBits(rt_BitIn& in, int n) {
    in.UnGetBits(n);
    return in.PeekBits(n);
}

bool SDVideoPlane::ReadEventBackward(rt_BitIn& in, bool intra, uint64_t limit, int& last, int& run,
                                     int& level) {
    // Reads the event that ends at the current position: the sign bit, then the code in reverse.
    // Bits below limit are not touched. On false the position has moved by an undefined amount, so
    // the caller has to restore it if it goes on.
    const VlcTable& rev = intra ? tables_.rvlcIntraReverse : tables_.rvlcInterReverse;
    if (in.ReadPosition() < limit + 2) return false;
    const bool negative = BackBits(in, 1) == 1;
    const int maxBits = rev.MaxBits();
    // Close to the limit fewer bits than the longest code are left, and just those are taken.
    const int k = int(std::min<uint64_t>(uint64_t(maxBits), in.ReadPosition() - limit));
    in.UnGetBits(k);
    const uint32_t v = in.PeekBits(k);
    in.SkipBits(k);
    uint32_t r = 0;  // the k bits before the position, the nearest first
    // Turns the order round, since the reverse table is indexed by the bit nearest the end first:
    // with k = 3, the bits 110 become 011.
    for (int i = 0; i < k; ++i) r = (r << 1) | ((v >> i) & 1u);
    // Fills the index up to the table's width with zeros. A match longer than k would rest on that
    // filling and is refused below.
    r <<= (maxBits - k);
    const auto [sym, len] = rev.Lookup(r);
    if (len == 0 || len > k) return false;
    in.UnGetBits(len);
    // The fixed-length rest of an escape takes 1 + 11 + 1 + 6 + 1 + 5 = 25 bits, and all of them
    // have to lie above the limit.
    if (sym == kTcoefEscape) {
        // From the end: marker, level (11), marker, run (6), last, and the leading "00001".
        if (in.ReadPosition() < limit + 25) return false;
        if (BackBits(in, 1) != 1) return false;
        level = int(BackBits(in, 11));
        if (BackBits(in, 1) != 1) return false;
        run = int(BackBits(in, 6));
        last = int(BackBits(in, 1));
        if (BackBits(in, 5) != 1 || level == 0) return false;
        ++stats_.rvlcEscapes;
    } else {
        last = TcoefLast(sym);
        run = TcoefRun(sym);
        level = TcoefLevel(sym);
    }
    if (negative) level = -level;
    return true;
}

bool SDVideoPlane::ReadBlockBackward(rt_BitIn& in, bool intra, uint64_t limit, int16_t levels[64]) {
    // Events come last to first. The first one read must carry the last flag; going back, the next
    // one with that flag already closes the block before, and so marks where this block begins.
    // Positions not coded are not written, so levels has to be zero on entry.
    int runs[64], values[64];
    int n = 0, last, run, level;
    if (!ReadEventBackward(in, intra, limit, last, run, level) || last != 1) return false;
    runs[n] = run;
    values[n++] = level;
    while (n < 64) {
        // An event can be recognised as foreign only after it has been read, so the position is
        // kept in order to step forward over it again.
        const uint64_t before = in.ReadPosition();
        if (!ReadEventBackward(in, intra, limit, last, run, level) || last == 1) {
            // The event before belongs to the previous block (or to the damaged area).
            in.SkipBits(int(before - in.ReadPosition()));
            break;
        }
        runs[n] = run;
        values[n++] = level;
    }
    // The runs count from the block's start, so the positions are rebuilt from the event read
    // last. If runs of 2 and then 0 were read backwards, the stream order is 0, 2 and the levels
    // land at scan positions 0 and 3.
    int pos = 0;
    for (int i = n - 1; i >= 0; --i) {
        pos += runs[i];
        if (pos > 63) return false;
        levels[pos++] = int16_t(values[i]);
    }
    return true;
}

void SDVideoPlane::DecodeTextureBackward(rt_BitIn& in, int failMb, int last, const std::vector<int>& qps,
                                         uint64_t limit) {
    // Recovers the inter macroblocks behind the damage by reading from the next marker back
    // towards limit. failMb itself is not attempted. Vectors and patterns are already in the maps
    // from the first partition. qps covers the whole packet, which is how its first macroblock is
    // found.
    const int first = last - int(qps.size());
    // Without a resync marker to start from nothing is recovered, and the loss marked by the
    // caller stands.
    if (NextMarker2(in, resyncLen_, 1, 24, 1) != nullptr) {
        in.ClearEnd();
        return;
    }
    const uint64_t end = in.ReadPosition();
    // The stuffing before the marker: a 0 and up to seven 1s.
    int ones = 0;
    // Going back, 1s are counted until the 0 that opens the stuffing. More than seven cannot be
    // stuffing, so the position returns to the marker and the whole range stays lost.
    for (;;) {
        if (in.ReadPosition() <= limit) return;
        if (BackBits(in, 1) == 0) break;
        if (++ones > 7) {
            in.SkipBits(int(end - in.ReadPosition()));
            return;
        }
    }
    // The macroblock at which backward reading broke off. If it gets all the way through, this
    // remains failMb and that one alone is lost for good.
    int stop = failMb;
    for (int mb = last - 1; mb > failMb; --mb) {
        if (notCoded_[mb]) {
            status_[mb] = kDecoded;  // copied from the reference with the first partition
            continue;
        }
        const bool intra = mbType_[mb] >= kIntra;
        const int cbp = cbp_[mb];
        bool coded[6];
        for (int b = 0; b < 4; ++b) coded[b] = (cbp >> (5 - b)) & 1;
        coded[4] = (cbp >> 1) & 1;
        coded[5] = cbp & 1;
        int16_t levels[6][64] = {};
        bool ok = true;
        // Blocks lie in the stream in the order 0 to 5, so they are met in reverse. One failure
        // ends the pass, since the position of everything before it is then unknown.
        for (int b = 5; b >= 0 && ok; --b)
            if (coded[b]) ok = ReadBlockBackward(in, intra, limit, levels[b]);
        if (!ok) {
            stop = mb;
            break;
        }
        // An intra macroblock's blocks were still read, because that is what brings the position
        // to the end of the macroblock before it.
        if (intra) {
            status_[mb] = kLostP;  // intra prediction cannot run backwards
            continue;
        }
        qp_ = qps[size_t(mb - first)];
        // Blocks without coefficients keep old contents in pixels_; PredictAndAdd skips them by
        // the same coded flags.
        for (int b = 0; b < 6; ++b)
            if (coded[b]) ReconstructInter(levels[b], pixels_[b]);
        PredictAndAdd(mb / mbw_, mb % mbw_, pixels_, coded);
        qpMap_[mb] = uint8_t(qp_);
        status_[mb] = kDecoded;
        ++stats_.backwardRecovered;
    }
    // Closes the gap between the two directions. Macroblocks in it that were not coded lose their
    // status too, but the concealment copies the same pixels from the reference.
    MarkLost(failMb, stop + 1, kLostI);
    in.ClearEnd();
    // Back to the marker, where the caller continues with the next packet header.
    in.SkipBits(int(end - in.ReadPosition()));
}

bool SDVideoPlane::ReadDcDifferential(rt_BitIn& in, bool luma, int& value) const {
    // A size code comes first, then that many bits. A leading 0 means a negative value: with size
    // 3, the bits 101 give 5 and 010 give 2 - 8 + 1 = -5. Size 0 is a difference of 0 with no
    // further bits, and sizes above 8 are followed by a marker bit.
    const Tables& t = tables_;
    const int size = (luma ? t.dcLum : t.dcChrom).Read(in);
    if (size < 0) return false;
    value = 0;
    if (size > 0) {
        const uint32_t raw = in.GetBits(size);
        if (in.IsEnd()) return false;
        value = (raw >> (size - 1)) == 0 ? int(raw) - (1 << size) + 1 : int(raw);
        if (size > 8 && in.GetBits(1) != 1) return false;
    }
    return !in.IsEnd();
}

// ---------------------------------------------------------------- short header

void SDVideoPlane::DecodeShortPicture(rt_BitIn& in) {
    // Decodes row by row. GOB headers are optional, so damage is handled at row level: the rest of
    // the row is lost and decoding resumes at the next GOB header found.
    in.SkipBits(2);  // marker and zero bit
    in.SkipBits(6);  // split_screen, document_camera, freeze_release, source_format
    vopType_ = int(in.GetBits(1) & 1);
    in.SkipBits(4);
    const uint32_t q = in.GetBits(5);
    qp_ = (q < 1 || in.IsEnd()) ? 1 : int(q);
    in.SkipBits(1);
    while (in.GetBits(1) == 1 && !in.IsEnd()) in.SkipBits(8);  // pei, psupp
    // The short header carries none of these. They are set here because the macroblock functions
    // are shared with the VOP path and would otherwise see values from an earlier VOP.
    rounding_ = 0;
    fcode_ = 1;
    intraDcThr_ = 0;
    std::fill(status_.begin(), status_.end(), kUnset);
    packetFirst_ = 0;
    bool error = false;
    // A GOB is one macroblock row up to CIF and two rows in 4CIF pictures (H.263).
    const int rowsPerGob = height_ >= 576 ? 2 : 1;
    int row = 0;
    while (row < mbh_ && !in.IsEnd()) {
        // A GOB header starts with the same 17 bits as a picture start code, which is told apart
        // by a GOB number of 0: 17 bits of value 1 and five zeros make 0x20 in 22 bits.
        if (row > 0 && row % rowsPerGob == 0 && in.ShowBits(17) == 1 && in.ShowBits(22) != 0x20) {
            in.SkipBits(17);
            ++stats_.gobHeaders;
            const uint32_t gn = in.GetBits(5);
            // A GOB header cuts vector prediction off from the rows above. Without one,
            // packetFirst_ stays and prediction continues across the GOB boundary. The number read
            // here does not change row.
            packetFirst_ = std::min(int(gn) * rowsPerGob, mbh_ - 1) * mbw_;
            in.SkipBits(2);
            const uint32_t gq = in.GetBits(5);
            qp_ = gq < 1 ? 1 : int(gq);
        }
        bool ok = true;
        for (int col = 0; col < mbw_; ++col) {
            if (!DecodeMacroblock(in, row, col)) {
                MarkLost(row * mbw_ + col, (row + 1) * mbw_, kLostP);
                ok = false;
                break;
            }
            status_[row * mbw_ + col] = kDecoded;
        }
        if (ok) {
            // k is the distance to the next byte boundary, or 8 when already there. If a start
            // code stands at that boundary, the filler in between is consumed: at bit 3 of a byte,
            // k is 5 and 22 bits are peeked, of which the last 17 are compared. Filler that is not
            // zero counts as damage, though the row just decoded keeps its status.
            const int k = 8 - int(in.Position() % 8);
            if (k != 8 && in.ShowBits(17) != 1) {
                const uint64_t after = in.PeekBits(std::min(32, k + 17)) & 0x1FFFFu;
                if (k + 17 <= 32 && after == 1) {
                    if (in.GetBits(k) != 0) ok = false;
                }
            }
        }
        if (ok) {
            ++row;
            continue;
        }
        error = true;
        if (NextMarker2(in, 17, 1, 22, 0x20) != nullptr) break;
        const uint32_t next22 = in.ShowBits(22);
        // The next picture begins here, so the remaining rows are left to the final sweep.
        if (next22 == 0x20) break;
        // The low five bits are the GOB number. After damage in row 3 of a CIF picture and a
        // header for GOB 6, rows 4 and 5 are marked lost and decoding goes on in row 6.
        int next = std::min(int(next22 & 0x1F) * rowsPerGob, mbh_ - 1);
        // A repeated or damaged number must not lead backwards; at least one row of progress keeps
        // the loop finite.
        if (next <= row) next = row + 1;
        MarkLost((row + 1) * mbw_, next * mbw_, kLostP);
        row = next;
    }
    for (int i = 0; i < nmb_; ++i) {
        if (status_[i] != kDecoded) {
            status_[i] = kLostP;
            error = true;
        }
    }
    if (error) {
        ++stats_.concealed;
        Conceal();
    }
    FinishPicture(true);
}

// ---------------------------------------------------------------- macroblock layer

bool SDVideoPlane::DecodeMacroblock(rt_BitIn& in, int row, int col) {
    // Decodes one macroblock of a combined packet or a short-header picture, from its header to
    // its pixels. Nothing is written to the picture until all its blocks are decoded, except for
    // the plain copy. Setting the status after success is the caller's part, and qp_ carries over
    // to the next macroblock.
    const Tables& t = tables_;
    const int mb = row * mbw_ + col;
    const bool sh = vol_.shortHeader;
    int sym;
    for (;;) {
        if (in.IsEnd()) return false;
        // In P pictures this bit stands before each MCBPC code, also before one that follows
        // stuffing, so it is read again on every pass.
        if (vopType_ == 1 && in.GetBits(1) == 1) {  // not_coded (COD)
            mbType_[mb] = kInterQ;
            for (int b = 0; b < 6; ++b) mvx_[size_t(mb) * 6 + b] = mvy_[size_t(mb) * 6 + b] = 0;
            CopyMacroblock(row, col);
            qpMap_[mb] = uint8_t(qp_);
            ++stats_.skipped;
            return !in.IsEnd();
        }
        sym = (vopType_ == 0 ? t.mcbpcIntra : t.mcbpcInter).Read(in);
        if (sym < 0) return false;
        if (sym != kMcbpcStuffing) break;
    }
    const int type = sym >> 2, cbpc = sym & 3;
    if (sh && type == kInter4v) return false;
    const bool intra = type >= kIntra;
    bool acPred = false;
    if (intra && !sh) acPred = in.GetBits(1) == 1;
    // Has to come before the QP change below, since the threshold is compared with the QP from
    // before it.
    const bool dcVlc = intra && !sh && UseDcVlc(qp_);
    int cbpy = t.cbpy.Read(in);
    if (cbpy < 0) return false;
    if (!intra) cbpy = 15 - cbpy;
    if (type == kInterQ || type == kIntraQ) {
        const int maxQ = (1 << vol_.quantPrecision) - 1;
        qp_ = std::clamp(qp_ + kDquant[in.GetBits(2) & 3], 1, sh ? 31 : maxQ);
    }
    mbType_[mb] = uint8_t(type);
    ++stats_.mbTypes[type];
    if (acPred) ++stats_.acPredicted;
    if (!intra) {
        if (!ReadMotionVectors(in, row, col, type == kInter4v ? 4 : 1)) return false;
    } else {
        // Zero vectors are what later neighbours see when they predict from an intra macroblock.
        for (int b = 0; b < 6; ++b) mvx_[size_t(mb) * 6 + b] = mvy_[size_t(mb) * 6 + b] = 0;
    }
    bool coded[6];
    for (int b = 0; b < 4; ++b) coded[b] = (cbpy >> (3 - b)) & 1;
    coded[4] = (cbpc >> 1) & 1;
    coded[5] = cbpc & 1;
    for (int b = 0; b < 6; ++b) {
        // Intra blocks are decoded even without coefficients, as they still have a DC value and
        // must store predictors for their neighbours. Inter blocks without coefficients are left
        // out and pixels_ keeps stale data for them.
        if ((intra || coded[b]) && !DecodeBlock(in, row, col, b, intra, acPred, dcVlc, coded[b], 0)) {
            status_[mb] = kLostI;
            return false;
        }
    }
    if (intra)
        WriteIntra(row, col, pixels_);
    else
        PredictAndAdd(row, col, pixels_, coded);
    qpMap_[mb] = uint8_t(qp_);
    return !in.IsEnd();
}

// ---------------------------------------------------------------- motion vectors

void SDVideoPlane::PredictMv(int row, int col, int block, int& px, int& py) const {
    // Candidates: (row offset, column offset, block) for left, above, above-right.
    static const int kCand[4][3][3] = {
        {{0, -1, 1}, {-1, 0, 2}, {-1, 1, 2}},
        {{0, 0, 0}, {-1, 0, 3}, {-1, 1, 2}},
        {{0, -1, 3}, {0, 0, 0}, {0, 0, 1}},
        {{0, 0, 2}, {0, 0, 0}, {0, 0, 1}},
    };
    // A candidate counts when it lies in the picture and in the packet (this macroblock always
    // does); one that does not counts as 0.
    int vx[3] = {}, vy[3] = {};
    // valid counts the usable candidates and last remembers the latest one, which matters when it
    // is the only one.
    int valid = 0, last = 0;
    for (int i = 0; i < 3; ++i) {
        const int* k = kCand[block][i];
        const int r = row + k[0], c = col + k[1];
        const int n = r * mbw_ + c;
        // Outside the picture or before the packet, the candidate keeps its zero vector. The
        // column tests are needed because n alone would wrap round to the neighbouring row.
        if (r < 0 || c < 0 || c >= mbw_ || n < packetFirst_) continue;
        vx[i] = mvx_[size_t(n) * 6 + size_t(k[2])];
        vy[i] = mvy_[size_t(n) * 6 + size_t(k[2])];
        ++valid;
        last = i;
    }
    // A single usable candidate is taken as it is; a median with two zeros could suppress it. With
    // two, the third takes part as 0: 4, 10 and 0 give 4. With none the result is 0.
    if (valid == 1) {
        px = vx[last];
        py = vy[last];
        return;
    }
    auto median = [](int a, int b, int c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); };
    px = median(vx[0], vx[1], vx[2]);
    py = median(vy[0], vy[1], vy[2]);
}

int SDVideoPlane::ReadMvComponent(rt_BitIn& in, int pred, bool& ok) const {
    // Adds the coded difference to the prediction and wraps the sum into the range of fcode_. ok
    // is cleared on damage but not set, so the caller has to start with true.
    const int code = tables_.mvd.Read(in);
    if (code < 0) {
        ok = false;
        return 0;
    }
    int diff = 0;
    if (code != 0) {
        const bool negative = in.GetBits(1) == 1;
        const int scale = 1 << (fcode_ - 1);
        const int residual = fcode_ > 1 ? int(in.GetBits(fcode_ - 1)) : 0;
        // The code gives the coarse step and the residual the fine one: with fcode_ 2, code 3 and
        // residual 1 make (3 - 1) * 2 + 1 + 1 = 6 half samples.
        diff = (code - 1) * scale + residual + 1;
        if (negative) diff = -diff;
        if (in.IsEnd()) ok = false;
    }
    const int scale = 1 << (fcode_ - 1);
    // With fcode_ 1 the range is -32 to 31. A prediction of 30 and a difference of 5 give 35,
    // which wraps to -29; encoders use this to reach far values with short codes.
    const int low = -32 * scale, high = 32 * scale - 1, range = 64 * scale;
    int v = pred + diff;
    if (v < low)
        v += range;
    else if (v > high)
        v -= range;
    return v;
}

bool SDVideoPlane::ReadMotionVectors(rt_BitIn& in, int row, int col, int count) {
    const int mb = row * mbw_ + col;
    bool ok = true;
    int16_t* mx = &mvx_[size_t(mb) * 6];
    int16_t* my = &mvy_[size_t(mb) * 6];
    // Each vector is stored before the next is read, because blocks 1 to 3 take their candidates
    // from the earlier blocks of this same macroblock.
    for (int b = 0; b < count && ok; ++b) {
        int px, py;
        PredictMv(row, col, b, px, py);
        const int x = ReadMvComponent(in, px, ok);
        const int y = ok ? ReadMvComponent(in, py, ok) : 0;
        mx[b] = int16_t(x);
        my[b] = int16_t(y);
        // A single vector is copied to all four blocks, so that neighbours can use whichever block
        // their candidate table names.
        if (count == 1)
            for (int k = 1; k < 4; ++k) {
                mx[k] = mx[0];
                my[k] = my[0];
            }
    }
    if (!ok) return false;
    SetChromaVector(mb, count);
    return true;
}

void SDVideoPlane::SetChromaVector(int mb, int count) {
    int16_t* mx = &mvx_[size_t(mb) * 6];
    int16_t* my = &mvy_[size_t(mb) * 6];
    // Chroma has half the resolution, so a luma vector lands on quarter samples, and any fraction
    // there becomes a half. 5 means 1.25 chroma samples and gives 3, which is 1.5; 4 means exactly
    // 1 and gives 2.
    if (count == 1) {
        auto one = [](int v) { return (v & 3) ? ((v >> 1) | 1) : (v >> 1); };
        mx[4] = int16_t(one(mx[0]));
        my[4] = int16_t(one(my[0]));
        return;
    }
    // The sum of four vectors counts sixteenths of a chroma sample. Remainders 0 to 2 round down,
    // 3 to 13 to a half and 14 or 15 up to a whole. Working on the magnitude treats both signs
    // alike: -21 splits into 16 and 5 and gives -(2 + 1) = -3.
    static const int kRound[16] = {0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2};
    auto four = [](int s) {
        const int a = std::abs(s);
        const int v = kRound[a % 16] + 2 * (a / 16);
        return s < 0 ? -v : v;
    };
    mx[4] = int16_t(four(mx[0] + mx[1] + mx[2] + mx[3]));
    my[4] = int16_t(four(my[0] + my[1] + my[2] + my[3]));
}

// ---------------------------------------------------------------- blocks

template <typename Put>
bool SDVideoPlane::DecodeBlockCoeffs(rt_BitIn& in, int block, bool intra, bool useDcVlc, bool coded,
                                     int dcValue, Put put) {
    // Hands each level to put with its position in scan order; turning that into a raster position
    // is left to put. On false some levels may already have been delivered, so the output is
    // usable only after true.
    const Tables& t = tables_;
    const bool sh = vol_.shortHeader;
    int pos = 0;
    if (intra) {
        if (sh) {
            uint32_t v = in.GetBits(8);
            // The fixed-length DC cannot be 0 or 128; the value 128 is written as 255 instead.
            if (in.IsEnd() || v == 0 || v == 128) return false;
            if (v == 255) v = 128;
            put(0, int(v));
            pos = 1;
        } else if (useDcVlc) {
            int v = dcValue;
            // With data partitioning the differential was read in the first partition and arrives
            // as dcValue.
            if (!vol_.dataPartitioned && !ReadDcDifferential(in, block < 4, v)) return false;
            put(0, v);
            pos = 1;
        }
    }
    // When no separate DC was read, pos is still 0 and the first coefficient below can be the DC
    // itself.
    if (!coded) return true;
    // Short-header blocks use the inter table for intra blocks too, with its matching limits for
    // the escapes.
    const bool rvlc = vol_.reversibleVlc && vol_.dataPartitioned && !sh;
    const VlcTable& table =
        rvlc ? (intra ? t.rvlcIntra : t.rvlcInter) : ((intra && !sh) ? t.tcoefIntra : t.tcoefInter);
    const auto& lmax = (intra && !sh) ? t.lmaxIntra : t.lmaxInter;
    const auto& rmax = (intra && !sh) ? t.rmaxIntra : t.rmaxInter;
    const int maxBits = table.MaxBits();
    const uint32_t* fast = rvlc ? nullptr : ((intra && !sh) ? t.tcoefIntraFast.data() : t.tcoefInterFast.data());
    for (;;) {
        if (in.IsEnd()) return false;
        uint64_t window;
        if (fast != nullptr && in.Peek57(window)) {
            // The short codes, as many as one look at 57 bits holds; the first other one goes
            // through the full table below.
            int used = 0;
            bool ended = false;
            // Goes on while a full table index still fits into the 57 valid bits, so no index
            // contains bits that were not read.
            while (used <= 57 - kTcoefFastBits) {
                const uint32_t e = fast[(window << used) >> (64 - kTcoefFastBits)];
                if (e == 0) break;
                // The length includes the sign, because the entry's level is already signed. The
                // bits are consumed in one step after the loop.
                used += FastLength(e);
                pos += FastRun(e);
                if (pos > 63) {
                    in.SkipBits(used);
                    return false;
                }
                put(pos++, FastLevel(e));
                if (FastLast(e)) {
                    ended = true;
                    break;
                }
            }
            in.SkipBits(used);
            if (ended) break;
            // The window ran out without meeting an unknown code, so a fresh one is taken.
            // Otherwise the code at the position is not among the short ones and falls through.
            if (used > 57 - kTcoefFastBits) continue;
        }
        int last, run, level;
        uint32_t bits;
        if (in.Peek32(bits)) {
            // Code and sign from one look: neither can reach the end of the data.
            const auto [code, length] = table.Lookup(bits >> (32 - maxBits));
            if (length == 0) return false;
            // An escape is not consumed here; the slower path below reads the code again and then
            // its fields.
            if (code != kTcoefEscape) {
                in.SkipBits(length + 1);
                last = TcoefLast(code);
                run = TcoefRun(code);
                level = TcoefLevel(code);
                // The sign is the bit right behind the code: with a code of 5 bits it is bit 26 of
                // the 32.
                if ((bits >> (31 - length)) & 1) level = -level;
                pos += run;
                if (pos > 63) return false;
                put(pos++, level);
                if (last) break;
                continue;
            }
        }
        int sym = table.Read(in);
        if (sym < 0) return false;
        if (sym == kTcoefEscape) {
            if (rvlc) {
                // last, run, marker, level (11), marker, then "0000" and the sign.
                last = int(in.GetBits(1));
                run = int(in.GetBits(6));
                if (in.GetBits(1) != 1) return false;
                level = int(in.GetBits(11));
                if (in.GetBits(1) != 1) return false;
                const uint32_t tail = in.GetBits(5);
                if (in.IsEnd() || level == 0 || (tail >> 1) != 0) return false;
                if (tail & 1) level = -level;
                ++stats_.rvlcEscapes;
            } else if (sh) {
                last = int(in.GetBits(1));
                run = int(in.GetBits(6));
                level = int(in.GetBits(8));
                if (in.IsEnd() || level == 0 || level == 128) return false;
                // The level is in two's complement: 200 stands for -56. 0 and 128 are refused
                // above.
                if (level > 128) level -= 256;
                ++stats_.shortEscapes;
            } else if (in.GetBits(1) == 0) {
                sym = table.Read(in);
                if (sym < 0 || sym == kTcoefEscape) return false;
                last = TcoefLast(sym);
                run = TcoefRun(sym);
                // The first escape form repeats a table code whose level is raised by the largest
                // level the table holds for that last and run, so it covers the levels just above
                // the table.
                level = TcoefLevel(sym) + lmax[last][run];
                ++stats_.escapes[0];
                if (in.GetBits(1) == 1) level = -level;
            } else if (in.GetBits(1) == 0) {
                sym = table.Read(in);
                if (sym < 0 || sym == kTcoefEscape) return false;
                last = TcoefLast(sym);
                level = TcoefLevel(sym);
                // The second form does the same for the run, going beyond the longest run the
                // table holds for that last and level.
                run = TcoefRun(sym) + rmax[last][level] + 1;
                ++stats_.escapes[1];
                if (in.GetBits(1) == 1) level = -level;
            } else {
                last = int(in.GetBits(1));
                run = int(in.GetBits(6));
                if (in.GetBits(1) != 1) return false;
                level = int(in.GetBits(12));
                if (in.GetBits(1) != 1) return false;
                if (in.IsEnd() || level == 0 || level == 2048) return false;
                // The third form spells everything out, with a level of 12 bits in two's
                // complement: 4090 stands for -6.
                if (level > 2048) level -= 4096;
                ++stats_.escapes[2];
            }
        } else {
            last = TcoefLast(sym);
            run = TcoefRun(sym);
            level = TcoefLevel(sym);
            if (in.GetBits(1) == 1) level = -level;
        }
        pos += run;
        // Tested before put is called, since damaged runs would otherwise write outside the 64
        // coefficients.
        if (pos > 63) return false;
        put(pos++, level);
        if (last) break;
    }
    return !in.IsEnd();
}

namespace {

// Eight vector stores written out: as a loop or a memset GCC makes it `rep stos`, whose
// start-up costs more than the stores.
inline void ClearBlock(int16_t b[64]) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    __m128i* v = reinterpret_cast<__m128i*>(b);
    _mm_storeu_si128(v, zero);
    _mm_storeu_si128(v + 1, zero);
    _mm_storeu_si128(v + 2, zero);
    _mm_storeu_si128(v + 3, zero);
    _mm_storeu_si128(v + 4, zero);
    _mm_storeu_si128(v + 5, zero);
    _mm_storeu_si128(v + 6, zero);
    _mm_storeu_si128(v + 7, zero);
#else
    std::memset(b, 0, 64 * sizeof(int16_t));
#endif
}

// The first row's and the first column's AC levels times QP, saturated to 16 bits, into
// store[0, 7) and store[7, 14).
void StorePredictors(const int16_t qf[64], int qp, int16_t store[14]) {
#if defined(__SSE2__)
    const __m128i q = _mm_set1_epi16(short(qp));
    // The low and high halves of the products are interleaved into 32-bit values, so that packing
    // them can saturate instead of wrapping.
    auto times = [&](__m128i v) {
        const __m128i lo = _mm_mullo_epi16(v, q), hi = _mm_mulhi_epi16(v, q);
        return _mm_packs_epi32(_mm_unpacklo_epi16(lo, hi), _mm_unpackhi_epi16(lo, hi));
    };
    const __m128i row = times(_mm_loadu_si128(reinterpret_cast<const __m128i*>(qf)));
    // Lane 0 is zero so that the OR below can put the row's value 7 there. The arguments run from
    // the highest lane to the lowest.
    const __m128i column = times(_mm_set_epi16(qf[56], qf[48], qf[40], qf[32], qf[24], qf[16], qf[8], 0));
    // store[0, 8) takes the row's values 1 to 7 (and a 0 that the second store replaces),
    // store[6, 14) the row's value 7 and the column's values 1 to 7.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(store), _mm_srli_si128(row, 2));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(store + 6), _mm_or_si128(_mm_srli_si128(row, 14), column));
#else
    for (int i = 1; i < 8; ++i) {
        store[i - 1] = int16_t(std::clamp(qf[i] * qp, -32768, 32767));
        store[6 + i] = int16_t(std::clamp(qf[8 * i] * qp, -32768, 32767));
    }
#endif
}

// Dequantises an inter block's levels into raster order as they come: the H.263 method, or
// the MPEG one with the VOL's matrix and its mismatch control at the end.
class InterDequantiser {
  public:
    // qmul_ and qadd_ reduce the H.263 formula to one multiplication and one addition: (qp - 1) |
    // 1 is QP itself when odd and QP - 1 when even. Level 3 at QP 4 gives 8 * 3 + 3 = 27, the same
    // as 7 * 4 - 1. The output is cleared because only coded positions are written later.
    InterDequantiser(const VolParams& vol, int qp, int16_t out[64])
        : out_(out),
          matrix_(vol.quantType == 1 && !vol.shortHeader ? vol.interMatrix.data() : nullptr),
          qp_(qp),
          qmul_(2 * qp),
          qadd_((qp - 1) | 1) {
        ClearBlock(out);
    }
    void operator()(int pos, int level) {
        const int z = kZigzag[pos];
        if (matrix_ == nullptr) {
            // The magnitude saturates at 2047, or 2048 below 0.
            const int sign = level >> 31;
            const int a = std::min(((level ^ sign) - sign) * qmul_ + qadd_, 2047 - sign);
            out_[z] = int16_t((a ^ sign) - sign);
            return;
        }
        // The magnitude grows by half a step before scaling, and the division drops the fraction
        // towards 0: level 1 with weight 16 and QP 2 gives 3 * 16 * 2 / 16 = 6. It must not be
        // called with level 0, which would come out as nonzero.
        const int v = Saturate12(((2 * level + (level < 0 ? -1 : 1)) * matrix_[z] * qp_) / 16);
        out_[z] = int16_t(v);
        sum_ += v;
    }
    // To be called once, after the last level and before the inverse DCT. If the sum is even, the
    // lowest bit of the last coefficient is flipped (4 becomes 5, 5 becomes 4), which makes it
    // odd.
    void Finish() {
        if (matrix_ != nullptr && (sum_ & 1) == 0) out_[63] = int16_t((out_[63] & 1) ? out_[63] - 1 : out_[63] + 1);
    }

  private:
    int16_t* out_;
    const uint8_t* matrix_;
    int qp_, qmul_, qadd_;
    int sum_ = 0;
};

}  // namespace

// What PredictIntra finds out before the coefficients are read and ReconstructIntra applies after
// them. The defaults are what a short-header block uses. ac points into acStore_ and may stay null
// even with AC prediction, when the chosen neighbour cannot be used.
struct SDVideoPlane::IntraPrediction {
    const uint8_t* scan = kZigzag;
    bool fromAbove = false;
    int dc = 1024;                 // the predicting block's DC
    const int16_t* ac = nullptr;  // its stored first row or column, with AC prediction
};

bool SDVideoPlane::DecodeBlock(rt_BitIn& in, int row, int col, int block, bool intra, bool acPred,
                               bool useDcVlc, bool coded, int dcValue) {
    // Takes one block from the bit stream to samples or residual in pixels_. Inter levels are
    // dequantised as they arrive, while intra levels are collected first, because the prediction
    // has to be added to them before scaling.
    const int mb = row * mbw_ + col;
    int16_t* out = pixels_[block];
    if (intra) {
        // Comes before the coefficients, since the predicted direction selects the scan by which
        // they are placed.
        const IntraPrediction p = PredictIntra(row, col, block, acPred);
        alignas(16) int16_t qf[64];
        ClearBlock(qf);
        if (!DecodeBlockCoeffs(in, block, true, useDcVlc, coded, dcValue,
                               [&](int pos, int level) { qf[p.scan[pos]] = int16_t(level); }))
            return false;
        ReconstructIntra(p, mb, block, qf, out);
        return true;
    }
    if (!coded) return true;
    InterDequantiser dequant(vol_, qp_, out);
    if (!DecodeBlockCoeffs(in, block, false, false, true, 0, [&](int pos, int level) { dequant(pos, level); }))
        return false;
    dequant.Finish();
    InverseDct(out);
    return true;
}

SDVideoPlane::IntraPrediction SDVideoPlane::PredictIntra(int row, int col, int block, bool acPred) const {
    IntraPrediction p;
    if (vol_.shortHeader) return p;
    const int mb = row * mbw_ + col;
    // Neighbour blocks (macroblock, block) left (A), above-left (B), above (C).
    int na = -1, nb = -1, nc = -1, ba = 0, bb = 0, bc = 0;
    // Gives -1 outside the picture, which the usable test below rejects.
    auto at = [&](int r, int c) { return (r < 0 || c < 0 || c >= mbw_) ? -1 : r * mbw_ + c; };
    // Luma blocks are numbered 0 1 over 2 3, so some neighbours lie in this macroblock. Block 3
    // finds all three there, which works because blocks 0 to 2 have already stored their values. A
    // chroma block looks at the same block of the neighbouring macroblocks.
    switch (block) {
        case 0:
            na = at(row, col - 1), ba = 1;
            nb = at(row - 1, col - 1), bb = 3;
            nc = at(row - 1, col), bc = 2;
            break;
        case 1:
            na = mb, ba = 0;
            nb = at(row - 1, col), bb = 2;
            nc = at(row - 1, col), bc = 3;
            break;
        case 2:
            na = at(row, col - 1), ba = 3;
            nb = at(row, col - 1), bb = 1;
            nc = mb, bc = 0;
            break;
        case 3:
            na = mb, ba = 2;
            nb = mb, bb = 0;
            nc = mb, bc = 1;
            break;
        default:
            na = at(row, col - 1);
            nb = at(row - 1, col - 1);
            nc = at(row - 1, col);
            ba = bb = bc = block;
            break;
    }
    // Outside the picture (-1) or before the packet, or not intra: not used.
    auto usable = [&](int n) { return n == mb || (n >= packetFirst_ && n >= 0 && mbType_[n] >= kIntra); };
    const bool okA = usable(na), okB = usable(nb), okC = usable(nc);
    const int fa = okA ? dcStore_[size_t(na) * 6 + ba] : 1024;
    const int fb = okB ? dcStore_[size_t(nb) * 6 + bb] : 1024;
    const int fc = okC ? dcStore_[size_t(nc) * 6 + bc] : 1024;
    // Predicts along the direction of the smaller change. With A = 1000, B = 1010 and C = 1200 the
    // difference from A to B is 10 and from B to C 190, so the block above, 1200, is used. A tie
    // goes to the left.
    p.fromAbove = std::abs(fa - fb) < std::abs(fb - fc);
    p.scan = acPred ? (p.fromAbove ? kAltHorizontal : kAltVertical) : kZigzag;
    p.dc = p.fromAbove ? fc : fa;
    // From above the neighbour's first row is used, from the left its first column, which begins 7
    // entries into its store. The scan changes with the flag even if no predictor is available.
    if (acPred) {
        if (p.fromAbove && okC)
            p.ac = &acStore_[(size_t(nc) * 6 + bc) * 14];
        else if (!p.fromAbove && okA)
            p.ac = &acStore_[(size_t(na) * 6 + ba) * 14 + 7];
    }
    return p;
}

void SDVideoPlane::ReconstructIntra(const IntraPrediction& p, int mb, int block, int16_t qf[64],
                                    int16_t out[64]) {
    const int qp = qp_;
    // A short-header DC has a fixed step of 8 and no prediction, so nothing is stored for
    // neighbours.
    if (vol_.shortHeader) {
        DequantH263Block(qf, out, qp);
        out[0] = int16_t(qf[0] * 8);
        InverseDct(out);
        return;
    }
    const int scaler = DcScaler(qp, block < 4);
    // Predictors are stored dequantised and are brought to this block's scale first. At QP 10 the
    // luma scaler is 18: a predictor of 1024 becomes 57, and a differential of -2 gives level 55
    // and DC 990.
    const int dcLevel = qf[0] + RoundDiv(p.dc, scaler);
    // The stored AC values are levels times the neighbour's QP, so dividing by this block's QP
    // adapts them: level 6 at QP 10 is stored as 60 and predicts 5 at QP 12. The sum goes back
    // into qf, from which the predictors for later blocks are taken.
    if (p.ac != nullptr) {
        const int step = p.fromAbove ? 1 : 8;
        for (int i = 1; i < 8; ++i) qf[step * i] = int16_t(Saturate12(qf[step * i] + RoundDiv(p.ac[i - 1], qp)));
    }
    const int dc = Saturate12(dcLevel * scaler);
    // Stored whether or not this block used AC prediction itself, as a later neighbour may ask for
    // it.
    dcStore_[size_t(mb) * 6 + block] = int16_t(dc);
    StorePredictors(qf, qp, &acStore_[(size_t(mb) * 6 + block) * 14]);
    if (vol_.quantType == 1) {
        out[0] = int16_t(dc);
        // The mismatch sum includes the DC. Intra levels are scaled without the extra half step
        // that inter levels get.
        int sum = dc;
        for (int i = 1; i < 64; ++i) {
            const int v = qf[i] == 0 ? 0 : Saturate12((2 * qf[i] * vol_.intraMatrix[i] * qp) / 16);
            out[i] = int16_t(v);
            sum += v;
        }
        if ((sum & 1) == 0) out[63] = int16_t((out[63] & 1) ? out[63] - 1 : out[63] + 1);
    } else {
        DequantH263Block(qf, out, qp);
        // Written after the block function, which has treated the DC position like an ordinary
        // level.
        out[0] = int16_t(dc);
    }
    InverseDct(out);
}

void SDVideoPlane::ReconstructInter(const int16_t levels[64], int16_t out[64]) const {
    // Serves the backward pass, whose levels are held in scan order. Zeros are left out because
    // the matrix method would turn them into small nonzero values.
    InterDequantiser dequant(vol_, qp_, out);
    for (int i = 0; i < 64; ++i)
        if (levels[i] != 0) dequant(i, levels[i]);
    dequant.Finish();
    InverseDct(out);
}

// ---------------------------------------------------------------- picture store

void SDVideoPlane::WriteIntra(int row, int col, const int16_t blocks[6][64]) {
    for (int b = 0; b < 6; ++b) {
        uint8_t* dst;
        int stride;
        if (b < 4) {
            stride = width_;
            dst = cur_[0] + size_t(16 * row + 8 * (b / 2)) * stride + 16 * col + 8 * (b % 2);
        } else {
            stride = width_ / 2;
            // Blocks 4 and 5 go to planes 1 and 2.
            dst = cur_[b - 3] + size_t(8 * row) * stride + 8 * col;
        }
#if defined(__SSE2__)
        for (int y = 0; y < 8; ++y) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&blocks[b][y * 8]));
            // Packing with unsigned saturation limits the samples to 0 to 255, as Clip8 does in
            // the plain version.
            _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + size_t(y) * stride), _mm_packus_epi16(v, v));
        }
#else
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) dst[size_t(y) * stride + x] = Clip8(blocks[b][y * 8 + x]);
#endif
    }
}

namespace {

#if defined(__SSE2__)
template <int W>
inline __m128i LoadRow(const uint8_t* p) {
    if constexpr (W == 16)
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    else
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
template <int W>
inline void StoreRow(uint8_t* p, __m128i v) {
    if constexpr (W == 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
    else
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
}
// (a + b + 1 - rc) >> 1 on bytes: the rounding average, less the lost half when rc is 1.
inline __m128i HalfAverage(__m128i a, __m128i b, __m128i rcMask) {
    // a ^ b has its lowest bit set exactly when the sum is odd, which is when the average was
    // rounded up. Samples 3 and 4 average to 4, and with rc 1 to 3. The mask bytes must be 0 or 1.
    return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), rcMask));
}
#endif

// The half-pel prediction of a W x W area (16 or 8) from the samples at r (W + 1 rows and
// columns of them where a half flag is set), written to dst.
template <int W>
void PredictFrom(const uint8_t* r, int rstride, int hx, int hy, int rc, uint8_t* dst, int dstride) {
#if defined(__SSE2__)
    if (!hx && !hy) {
        for (int j = 0; j < W; ++j, r += rstride, dst += dstride) StoreRow<W>(dst, LoadRow<W>(r));
    } else if (!hy || !hx) {
        // One half: byte averages, exact for either rounding.
        const __m128i rcMask = _mm_set1_epi8(char(rc));
        // Exactly one flag is set here, so the second sample is either the next one in the row or
        // the one below.
        const int step = hx ? 1 : rstride;
        for (int j = 0; j < W; ++j, r += rstride, dst += dstride)
            StoreRow<W>(dst, HalfAverage(LoadRow<W>(r), LoadRow<W>(r + step), rcMask));
    } else {
        // Both halves: (a + b + c + d + 2 - rc) >> 2 in 16-bit lanes, each row's pair sums kept
        // for the next row.
        const __m128i zero = _mm_setzero_si128(), round = _mm_set1_epi16(short(2 - rc));
        // Adds each sample to its right neighbour. Four samples and the rounding term reach at
        // most 1022, which fits easily into 16 bits.
        auto sums = [&](const uint8_t* p, __m128i& lo, __m128i& hi) {
            const __m128i a = LoadRow<W>(p), b = LoadRow<W>(p + 1);
            lo = _mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
            if constexpr (W == 16) hi = _mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
        };
        __m128i lo0, hi0 = zero;
        sums(r, lo0, hi0);
        for (int j = 0; j < W; ++j, dst += dstride) {
            r += rstride;
            __m128i lo1, hi1 = zero;
            sums(r, lo1, hi1);
            const __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(lo0, lo1), round), 2);
            __m128i hi = zero;
            if constexpr (W == 16) hi = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(hi0, hi1), round), 2);
            StoreRow<W>(dst, _mm_packus_epi16(lo, hi));
            // The lower row of this step is the upper row of the next, so each row is loaded and
            // summed once.
            lo0 = lo1;
            hi0 = hi1;
        }
    }
#else
    for (int j = 0; j < W; ++j, r += rstride, dst += dstride)
        for (int i = 0; i < W; ++i) {
            if (!hx && !hy)
                dst[i] = r[i];
            else if (hx && !hy)
                dst[i] = uint8_t((r[i] + r[i + 1] + 1 - rc) >> 1);
            else if (!hx)
                dst[i] = uint8_t((r[i] + r[i + rstride] + 1 - rc) >> 1);
            else
                dst[i] = uint8_t((r[i] + r[i + 1] + r[i + rstride] + r[i + rstride + 1] + 2 - rc) >> 2);
        }
#endif
}

// The half-pel prediction of the W x W area at (x, y) of a plane displaced by the vector,
// written to dst (the plane's stride). Samples outside the plane take the nearest one inside:
// the area's samples are then first gathered with clamped coordinates.
template <int W>
void PredictArea(const uint8_t* ref, int stride, int pw, int ph, int x, int y, int mvx, int mvy, int rc,
                 uint8_t* dst) {
    // Vectors count half samples. The shift rounds down, so the half is added to the right or
    // downwards also for negative vectors: -3 splits into -2 and a half, which is -1.5.
    const int ix = x + (mvx >> 1), iy = y + (mvy >> 1);
    const int hx = mvx & 1, hy = mvy & 1;
    // The extra row or column is required only when the matching half flag is set, so a
    // whole-sample vector may touch the border and still read the plane directly.
    if (ix >= 0 && iy >= 0 && ix + W + hx <= pw && iy + W + hy <= ph) {
        PredictFrom<W>(ref + size_t(iy) * stride + ix, stride, hx, hy, rc, dst, stride);
        return;
    }
    // One row and one column more than the area, so that the patch serves any combination of half
    // flags.
    constexpr int kSide = W + 1;
    uint8_t patch[kSide * kSide];
    for (int j = 0; j < kSide; ++j) {
        const int sy = std::clamp(iy + j, 0, ph - 1);
        const uint8_t* row = ref + size_t(sy) * stride;
        for (int i = 0; i < kSide; ++i) patch[j * kSide + i] = row[std::clamp(ix + i, 0, pw - 1)];
    }
    PredictFrom<W>(patch, kSide, hx, hy, rc, dst, stride);
}

// An 8x8 residual added to the prediction in dst, saturated.
void AddResidual(uint8_t* dst, int stride, const int16_t* res) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    // The sum is formed in 16 bits and saturated on packing, so that a residual cannot wrap a
    // sample round.
    for (int j = 0; j < 8; ++j, dst += stride, res += 8) {
        const __m128i p = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(dst)), zero);
        const __m128i v = _mm_add_epi16(p, _mm_loadu_si128(reinterpret_cast<const __m128i*>(res)));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(v, v));
    }
#else
    for (int j = 0; j < 8; ++j, dst += stride, res += 8)
        for (int i = 0; i < 8; ++i) dst[i] = Clip8(dst[i] + res[i]);
#endif
}

}  // namespace

void SDVideoPlane::PredictAndAdd(int row, int col, const int16_t blocks[6][64], const bool coded[6]) {
    // Builds an inter macroblock in cur_ from ref_ with the vectors in the maps, which must be
    // complete, the chroma vector included. blocks is read only where coded is set.
    const int mb = row * mbw_ + col;
    const int rc = rounding_;
    const int16_t* mx = &mvx_[size_t(mb) * 6];
    const int16_t* my = &mvy_[size_t(mb) * 6];
    uint8_t* y = cur_[0] + size_t(16 * row) * width_ + 16 * col;
    // One vector for the four luminance blocks: their prediction in one pass.
    const bool one = mx[1] == mx[0] && mx[2] == mx[0] && mx[3] == mx[0] && my[1] == my[0] && my[2] == my[0] &&
                     my[3] == my[0];
    // Also taken by a macroblock with four vectors if they happen to be equal; the prediction is
    // the same either way.
    if (one)
        PredictArea<16>(ref_[0], width_, width_, height_, 16 * col, 16 * row, mx[0], my[0], rc, y);
    for (int b = 0; b < 4; ++b) {
        uint8_t* at = y + size_t(8 * (b / 2)) * width_ + 8 * (b % 2);
        if (!one)
            PredictArea<8>(ref_[0], width_, width_, height_, 16 * col + 8 * (b % 2), 16 * row + 8 * (b / 2), mx[b],
                           my[b], rc, at);
        if (coded[b]) AddResidual(at, width_, blocks[b]);
    }
    const int cw = width_ / 2, ch = height_ / 2;
    for (int b = 4; b < 6; ++b) {
        uint8_t* at = cur_[b - 3] + size_t(8 * row) * cw + 8 * col;
        PredictArea<8>(ref_[b - 3], cw, cw, ch, 8 * col, 8 * row, mx[4], my[4], rc, at);
        if (coded[b]) AddResidual(at, cw, blocks[b]);
    }
}

// Copies from the same place in the reference. It serves macroblocks that are not coded as well as
// the concealment.
void SDVideoPlane::CopyMacroblock(int row, int col) {
    const size_t w = size_t(width_), cw = w / 2;
    const size_t oy = size_t(16 * row) * w + size_t(16 * col);
    const uint8_t* sy = ref_[0] + oy;
    uint8_t* dy = cur_[0] + oy;
    for (int y = 0; y < 16; ++y, sy += w, dy += w) std::memcpy(dy, sy, 16);
    const size_t oc = size_t(8 * row) * cw + size_t(8 * col);
    for (int p = 1; p < 3; ++p) {
        const uint8_t* sc = ref_[p] + oc;
        uint8_t* dc = cur_[p] + oc;
        for (int y = 0; y < 8; ++y, sc += cw, dc += cw) std::memcpy(dc, sc, 8);
    }
}

void SDVideoPlane::Conceal() {
    int lost = 0;
    for (int i = 0; i < nmb_; ++i)
        if (status_[i] != kDecoded) ++lost;
    if (2 * lost > nmb_ && vopType_ == 1) {
        // Drop the damaged P picture whole: show the previous one, which stays the reference.
        for (int i = 0; i < 3; ++i) std::swap(cur_[i], ref_[i]);
        return;
    }
    for (int i = 0; i < nmb_; ++i)
        if (status_[i] != kDecoded) CopyMacroblock(i / mbw_, i % mbw_);
}

}  // namespace framedecoder
