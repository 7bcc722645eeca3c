// SDVisualObject: header decoding (visual object sequence to VOL), coded-unit cutting,
// GOV/VOP/short-header picture headers and the Describe banner.
#include "nvr/lib/framedecoder/core/sd_visual_object.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <new>

#include "nvr/lib/framedecoder/core/messages.h"
#include "nvr/lib/framedecoder/core/sd_bfilter.h"
#include "nvr/lib/framedecoder/core/video_out.h"
#include "nvr/lib/framedecoder/core/vlc_tables.h"

namespace framedecoder {

// Turns an MPEG-4 Visual or short-header byte stream into pictures, one coded unit at a time.
// PreDecode comes first: it reads the headers into vol_, settles the picture size and creates
// plane_ and, if asked for, filter_. After that ReadUnit cuts one unit out of the input into
// unit_, DecodePicture parses that unit's picture header, advances the clock and hands the rest to
// plane_, and WriteOutput sends the shown planes out. Header functions report failure as a message
// pointer, with null meaning success. Both picture paths depend on vol_.shortHeader, which
// PreDecode sets.
SDVisualObject::SDVisualObject(VideoOut*, const char* options, VideoFormat*) {
    std::copy(std::begin(kDefaultIntraMatrix), std::end(kDefaultIntraMatrix), vol_.intraMatrix.begin());
    std::copy(std::begin(kDefaultInterMatrix), std::end(kDefaultInterMatrix), vol_.interMatrix.begin());
    if (options != nullptr && options[0] == '-') {
        for (const char* p = options + 1; *p != '\0' && !std::isspace(static_cast<unsigned char>(*p)); ++p) {
            if (*p == 'p')
                postFilter_ = true;
            else if (*p == 'r')
                vol_.backwardRvlc = true;
            else
                lastMessage_ = msg::kBadOption;
        }
    }
}

// Defined here rather than in the header because this file includes the full types behind the
// owning pointers.
SDVisualObject::~SDVisualObject() = default;

// ---------------------------------------------------------------- headers before the first picture

const char* SDVisualObject::PreDecode(rt_BitIn& in) {
    // ShowBits only looks ahead, so a stream without this header goes on to the next test with
    // nothing consumed.
    if (in.ShowBits(32) == 0x000001B0u) {
        in.SkipBits(32);
        profileAndLevel_ = int(in.GetBits(8));
        const int p = profileAndLevel_;
        if (in.IsEnd() || !(p == 1 || p == 2 || p == 3 || p == 4 || p == 8)) return msg::kBadProfile;
        if (!SkipUserData(in)) return kMsgNextMarker;
        if (const char* m = NextMarker(in, 23, 0)) return m;
    }
    if (in.ShowBits(32) == 0x000001B5u) {
        in.SkipBits(32);
        if (in.GetBits(1) == 1) in.SkipBits(7);  // verid, priority
        visualObjectType_ = int(in.GetBits(4));
        // The signal-type bit is read only for object type 1, because the && stops before GetBits
        // otherwise.
        if (visualObjectType_ == 1 && in.GetBits(1) == 1) {  // video_signal_type
            in.SkipBits(4);                                  // video_format, video_range
            if (in.GetBits(1) == 1) in.SkipBits(24);         // colour description
        }
        if (const char* m = NextMarker(in, 23, 0)) return m;
        if (!SkipUserData(in)) return kMsgNextMarker;
        // Tested only after stuffing and user data have been passed, so a failure in those is
        // reported ahead of the wrong object type.
        if (visualObjectType_ != 1) return msg::kNotVideoObject;
    }
    const uint32_t vo = in.ShowBits(32);
    // The video object start code is optional. It is consumed if present, and the VOL code after
    // it is only looked at because DecodeVolHeader reads it again itself.
    if (vo >= 0x100u && vo <= 0x11Fu) in.SkipBits(32);
    const uint32_t vol = in.ShowBits(32);
    if (vol >= 0x120u && vol <= 0x12Fu) {
        vol_.shortHeader = false;
        if (const char* m = DecodeVolHeader(in)) return m;
    } else {
        // Without a VOL the size comes from the first short picture header. The 32 skipped bits
        // are the 22-bit start code, the 8-bit temporal reference and two further bits. The low
        // three of the next six bits are the source format, so 000010 gives 2 and 176x144. The
        // skipped bits are given back because ReadUnit has to find the same start code again.
        vol_.shortHeader = true;
        in.SkipBits(32);
        const uint32_t six = in.ShowBits(6);
        in.UnGetBits(32);
        switch (in.IsEnd() ? 0 : six & 7) {
            case 2:
                displayWidth_ = 176, displayHeight_ = 144;
                break;
            case 3:
                displayWidth_ = 352, displayHeight_ = 288;
                break;
            case 4:
                displayWidth_ = 704, displayHeight_ = 576;
                break;
            default:
                return msg::kBadSourceFormat;
        }
        // The three accepted sizes are already multiples of 16 (176 = 11 x 16, 144 = 9 x 16), so
        // no padding is needed.
        paddedWidth_ = displayWidth_;
        paddedHeight_ = displayHeight_;
        // No VOL will supply these fields, so they get the values short-header pictures need.
        vol_.quantType = 0;
        vol_.resyncMarkerDisable = true;
    }
    // SDVideoPlane holds its parameters as a reference, so vol_ must be filled in before this
    // point and must outlive the plane.
    plane_.reset(new (std::nothrow) SDVideoPlane(vol_, paddedWidth_, paddedHeight_));
    if (!plane_ || !plane_->Allocate()) {
        // A plane that could not get its memory is dropped, since DecodePicture and WriteOutput
        // take a non-null plane_ to mean it is ready.
        plane_.reset();
        return msg::kCantCreateVop;
    }
    if (postFilter_) {
        filter_.reset(new (std::nothrow) SDBFilter(paddedWidth_, paddedHeight_));
        if (!filter_ || !filter_->Allocate()) {
            filter_.reset();
            return msg::kCantCreateFilter;
        }
    }
    StartCodeStuffing(in);
    return nullptr;
}

// Reads the VOL fields strictly in stream order. Each optional field has to be consumed even when
// its value is ignored, or everything after it would be read from the wrong bit. Returns null on
// success, otherwise the message for the first field that cannot be accepted.
const char* SDVisualObject::DecodeVolHeader(rt_BitIn& in) {
    const uint32_t code = in.GetBits(32);
    if (code < 0x120u || code > 0x12Fu) return msg::kVolStartCode;
    in.SkipBits(1);  // random_accessible_vol
    if (in.GetBits(8) != 1) return msg::kVolObjectType;
    if (in.GetBits(1) == 1) in.SkipBits(7);  // verid and priority change nothing below
    // Aspect ratio code 15 is followed by an explicit ratio of two 8-bit numbers.
    if (in.GetBits(4) == 15) in.SkipBits(16);
    if (in.GetBits(1) == 1) {  // vol_control_parameters
        in.SkipBits(3);        // chroma_format, low_delay
        if (in.GetBits(1) == 1) {
            // Field widths of the rate and buffer block in order. A positive entry is a number of
            // bits to skip and -1 is a marker bit that must be 1, 79 bits in total.
            static const int kVbv[] = {15, -1, 15, -1, 15, -1, 3, 11, -1, 15, -1};
            for (int n : kVbv) {
                if (n < 0) {
                    if (in.GetBits(1) != 1) return msg::kVolMarker;
                } else {
                    in.SkipBits(n);
                }
            }
        }
    }
    if (in.GetBits(2) != 0) return msg::kVolShape;
    if (in.GetBits(1) != 1) return msg::kVolMarker;
    const uint32_t resolution = in.GetBits(16);
    if (in.GetBits(1) != 1) return msg::kVolMarker;
    // Zero must be refused here: the logarithm below and the division by timeResolution in
    // DecodePicture both rely on it.
    if (resolution == 0) return msg::kVolTimeResolution;
    vol_.timeResolution = resolution;
    // Bits needed for an increment in 0 to resolution - 1: 30 gives log2 of about 4.9 and so 5
    // bits. A resolution of 1 gives 0, which is raised to the minimum of 1.
    vol_.timeIncrementBits = std::max(1, int(std::ceil(std::log(double(resolution)) / std::log(2.0))));
    fixedVopRate_ = in.GetBits(1) == 1;
    // The fixed increment has the width just worked out, so the resolution must be decoded before
    // it.
    if (fixedVopRate_) in.SkipBits(vol_.timeIncrementBits);
    if (in.GetBits(1) != 1) return msg::kVolMarker;
    const uint32_t w = in.GetBits(13);
    if (in.GetBits(1) != 1) return msg::kVolMarker;
    const uint32_t h = in.GetBits(13);
    if (in.GetBits(1) != 1) return msg::kVolMarker;
    // Two 13-bit factors give at most 8191 x 8191 = 67092481, so the product cannot wrap in 32
    // bits.
    if (w == 0 || h == 0 || w * h > kMaxPictureArea) return msg::kVolSize;
    displayWidth_ = int(w);
    displayHeight_ = int(h);
    // Rounds up to whole macroblocks: 1080 + 15 = 1095, and clearing the low four bits leaves
    // 1088. The display size keeps the uncropped request for output and Describe.
    paddedWidth_ = int((w + 15) & ~15u);
    paddedHeight_ = int((h + 15) & ~15u);
    if (in.GetBits(1) != 0) return msg::kVolInterlaced;
    in.SkipBits(1);  // obmc_disable
    if (in.GetBits(1) != 0) return msg::kVolSprite;
    if (in.GetBits(1) == 1) {  // not_8_bit
        // When the flag is 0, quantPrecision keeps the value it had, 5 by default.
        vol_.quantPrecision = int(in.GetBits(4));
        in.SkipBits(4);
        if (vol_.quantPrecision < 3 || vol_.quantPrecision > 9) return msg::kVolMarker;
    }
    vol_.quantType = int(in.GetBits(1) & 1);
    if (vol_.quantType == 1) {
        // A matrix is read only if its flag is set; otherwise the one already in vol_, at first
        // the default from the constructor, stays in force.
        if (in.GetBits(1) == 1 && !ReadMatrix(in, vol_.intraMatrix)) return msg::kVolMarker;
        if (in.GetBits(1) == 1 && !ReadMatrix(in, vol_.interMatrix)) return msg::kVolMarker;
    }
    // The flag says "disabled", so 0 means that the complexity header follows.
    if (in.GetBits(1) == 0) {  // complexity_estimation_disable
        if (const char* m = DecodeComplexityHeader(in)) return m;
    }
    vol_.resyncMarkerDisable = in.GetBits(1) == 1;
    vol_.dataPartitioned = in.GetBits(1) == 1;
    // The reversible-VLC bit exists in the stream only when data partitioning is on.
    if (vol_.dataPartitioned) vol_.reversibleVlc = in.GetBits(1) == 1;
    if (in.GetBits(1) != 0) return msg::kVolScalable;
    if (in.IsEnd()) return msg::kVolMarker;
    // A missing next start code is accepted, since the VOL may be the last thing in the data. Bad
    // user data is an error only if a start code was found.
    if (NextMarker(in, 23, 0) == nullptr && !SkipUserData(in)) return msg::kVolUserData;
    // The search above may have run into the end of the data. Clearing that state keeps a complete
    // header from looking truncated to later reads.
    in.ClearEnd();
    return nullptr;
}

// Up to 64 values in zigzag order, ended by a 0; the last value fills the rest.
bool SDVisualObject::ReadMatrix(rt_BitIn& in, std::array<uint8_t, 64>& m) {
    // Traced for the bytes 8, 17, 0: the first zigzag position gets 8, the second 17, and the
    // remaining 62 also get 17. A full set of 64 values has no closing 0, and none is read.
    int last = 0, i = 0;
    for (; i < 64; ++i) {
        const uint32_t v = in.GetBits(8);
        if (in.IsEnd()) return false;
        if (v == 0) break;
        last = int(v);
        m[kZigzag[i]] = uint8_t(v);
    }
    // A leading 0 leaves no last value to repeat, so the matrix is refused.
    if (i == 0) return false;
    for (; i < 64; ++i) m[kZigzag[i]] = uint8_t(last);
    return true;
}

// Works out how many bits of complexity data each VOP header carries, so that the plane can
// account for them. Each flag read here stands for one such field, and the group flags are
// inverted: 0 means that the group is present.
const char* SDVisualObject::DecodeComplexityHeader(rt_BitIn& in) {
    complexity_.reset(new (std::nothrow) SDVopComplexityEstHeader);
    if (!complexity_) return msg::kVolComplexity;
    complexity_->estimationMethod = int(in.GetBits(2));
    // For other estimation methods no flags are read and the bit counts in vol_ stay as they were.
    if (complexity_->estimationMethod != 0) return nullptr;
    int shape = 0, intraBlocks = 0, interBlocks = 0, inter4v = 0, notCoded = 0;
    int dctCoefs = 0, dctLines = 0, vlcSymbols = 0, vlcBits = 0;
    int apm = 0, npm = 0, fwdBack = 0, halfpel2 = 0, halfpel4 = 0;
    if (in.GetBits(1) == 0)
        for (int i = 0; i < 6; ++i) shape += int(in.GetBits(1) & 1);
    if (in.GetBits(1) == 0) {
        intraBlocks = int(in.GetBits(1) & 1);
        interBlocks = int(in.GetBits(1) & 1);
        inter4v = int(in.GetBits(1) & 1);
        notCoded = int(in.GetBits(1) & 1);
    }
    if (in.GetBits(1) != 1) return msg::kVolComplexityMarker;
    const bool set2 = in.GetBits(1) == 0;
    if (set2) {
        dctCoefs = int(in.GetBits(1) & 1);
        dctLines = int(in.GetBits(1) & 1);
        vlcSymbols = int(in.GetBits(1) & 1);
        vlcBits = int(in.GetBits(1) & 1);
    }
    if (in.GetBits(1) == 0) {
        apm = int(in.GetBits(1) & 1);
        npm = int(in.GetBits(1) & 1);
        in.SkipBits(1);  // interpolate_mc_q (B-VOPs only)
        fwdBack = int(in.GetBits(1) & 1);
        halfpel2 = int(in.GetBits(1) & 1);
        halfpel4 = int(in.GetBits(1) & 1);
    }
    if (in.GetBits(1) != 1) return msg::kVolComplexityMarker;
    // Each enabled field takes 8 bits, except vlcBits with 4. With intraBlocks, notCoded, dctCoefs
    // and vlcBits set, an I-VOP has 16 + 8 + 4 = 28 bits; adding interBlocks makes 36 for a P-VOP.
    int i = 8 * (shape + intraBlocks + notCoded);
    if (set2) i += 8 * (dctCoefs + dctLines + vlcSymbols) + 4 * vlcBits;
    complexity_->bitsPerIVop = i;
    complexity_->bitsPerPVop = i + 8 * (interBlocks + inter4v + apm + npm + fwdBack + halfpel2 + halfpel4);
    vol_.complexityBitsI = complexity_->bitsPerIVop;
    vol_.complexityBitsP = complexity_->bitsPerPVop;
    return nullptr;
}

// ---------------------------------------------------------------- coded units

namespace {

// The cutting rules of ReadUnit over a byte source: Next gives the next byte (false past the
// data); Back(n) gives the last n bytes back to the source and takes them out of the unit;
// Rewind(n) gives them back to the source but leaves them in the unit (the next unit's
// start code, kept as this one's terminator); SkipToStartCode(window) may take the bytes up to
// where a start code can end next at once. The source keeps the unit's bytes.
template <typename Source>
UnitKind CutUnit(Source& src, bool shortHeader) {
    // The states follow the header hierarchy, and only the codes named for a state move it on.
    // Other start codes are passed over, but their bytes stay in the unit.
    enum State { kInitial, kSequence, kVideoObject, kVol, kGovState, kVopState, kPicture };
    UnitKind kind = UnitKind::kNone;
    State state = kInitial;
    // All ones cannot form part of a start code prefix, so nothing matches until real bytes have
    // filled the window.
    uint32_t window = 0xFFFFFFFFu;
    for (;;) {
        // The skip looks for MPEG-4 start codes, which a short picture start code is not, so
        // short-header data goes byte by byte.
        if (!shortHeader) src.SkipToStartCode(window);
        uint32_t b;
        if (!src.Next(b)) break;
        window = (window << 8) | b;
        if (shortHeader) {
            // The 22-bit start code 0x20, shifted left by two, is 0x80. The two masked bits
            // already belong to the temporal reference, so 00 00 80 to 00 00 83 all match.
            const bool psc = (window & 0xFFFFFCu) == 0x000080u;
            const bool seqEnd = window == 0x000001B1u;
            if (state == kInitial) {
                if (psc)
                    kind = UnitKind::kShortPicture, state = kPicture;
                else if (seqEnd)
                    return UnitKind::kSequenceEnd;
            } else if (state == kPicture) {
                if (psc) {
                    // Three bytes hold the whole start code. They go back to the source for the
                    // next call and also stay at the end of this unit.
                    src.Rewind(3);
                    return kind;
                }
                if (seqEnd) return kind;
            }
            continue;
        }
        if ((window & 0xFFFFFF00u) != 0x100u) continue;
        const uint32_t code = window & 0xFF;
        const bool isVo = code <= 0x1F, isVol = code >= 0x20 && code <= 0x2F;
        switch (state) {
            case kInitial:
                if (code == 0xB0)
                    kind = UnitKind::kSequenceStart, state = kSequence;
                else if (isVo)
                    kind = UnitKind::kVideoObject, state = kVideoObject;
                else if (code == 0xB3)
                    kind = UnitKind::kGov, state = kGovState;
                else if (code == 0xB6)
                    kind = UnitKind::kVop, state = kVopState;
                else if (code == 0xB1)
                    return UnitKind::kSequenceEnd;
                break;
            case kSequence:
                if (isVo) state = kVideoObject;
                break;
            case kVideoObject:
                if (isVol) state = kVol;
                break;
            case kVol:
                if (code == 0xB3 || code == 0xB6) {
                    // The picture's start code is read again as the start of the next part.
                    src.Back(4);
                    // Back to the initial state, where the same code is read again and replaces
                    // kind with kGov or kVop. A unit that opens with sequence headers is therefore
                    // reported as its picture, with the headers still in front of it.
                    window = 0xFFFFFFFFu;
                    state = kInitial;
                }
                break;
            case kGovState:
                // A GOV and the VOP after it form one unit, which keeps the kind kGov.
                if (code == 0xB6) state = kVopState;
                break;
            case kVopState:
                if (code == 0xB3 || code == 0xB6) {
                    // The next unit's start code stays in the buffer as this one's terminator.
                    src.Rewind(4);
                    return kind;
                }
                if (code == 0xB1) return kind;
                break;
            case kPicture:
                break;
        }
    }
    // Reached only when the data runs out. The returns inside the loop already leave a start code
    // at the end of the unit.
    src.Ended();
    return kind;
}

// Stands in for the following start code when the data ends, so the last unit is terminated like
// the others.
const uint8_t kEndCode[4] = {0, 0, 1, 0xB1};

// Byte by byte through the bit reader, keeping at most `max` bytes (the rest are read and
// dropped).
struct ReaderSource {
    rt_BitIn& in;
    std::vector<uint8_t>& unit;
    size_t max;
    // Bytes read beyond max. They still count as part of the unit, so that Back can undo them
    // correctly.
    size_t dropped = 0;
    bool Next(uint32_t& b) {
        b = in.GetBits(8);
        if (in.IsEnd()) return false;
        if (unit.size() < max) {
            // Grows in steps of 40000 bytes, limited to max, instead of leaving the growth to the
            // vector.
            if (unit.size() == unit.capacity()) unit.reserve(std::min(max, unit.capacity() + 40000));
            unit.push_back(uint8_t(b));
        } else {
            ++dropped;
        }
        return true;
    }
    void Back(int bytes) {
        in.UnGetBits(8 * bytes);
        // Dropped bytes were the last ones read, so they are undone first. With two dropped,
        // Back(4) brings the count to 0 and then removes two stored bytes.
        for (int i = 0; i < bytes; ++i) {
            if (dropped > 0)
                --dropped;
            else if (!unit.empty())
                unit.pop_back();
        }
    }
    void Rewind(int bytes) { in.UnGetBits(8 * bytes); }
    void SkipToStartCode(uint32_t&) {}
    // The terminator is added even to a full unit, which can thus hold max + 4 bytes.
    void Ended() { unit.insert(unit.end(), kEndCode, kEndCode + 4); }
};

// Straight over the bytes of an attached buffer: the unit is the bytes read, taken at the end
// with one copy (its first `max` bytes), exactly what the reader path keeps.
struct DirectSource {
    rt_BitIn& in;
    const uint8_t* p;
    size_t avail;
    std::vector<uint8_t>& unit;
    size_t max;
    // The next byte to read. It differs from unitEnd only after Rewind, which moves the read
    // position back but leaves the bytes in the unit.
    size_t at = 0;
    size_t unitEnd = 0;
    bool ended = false;
    bool Next(uint32_t& b) {
        if (at == avail) return false;
        b = p[at++];
        unitEnd = at;
        return true;
    }
    void Back(int bytes) { unitEnd = at -= size_t(bytes); }
    void Rewind(int bytes) { at -= size_t(bytes); }
    // Takes the bytes up to where a start code can end next, as Next would one by one.
    void SkipToStartCode(uint32_t& window) {
        const size_t to = StartCodeScanSkip(p, at, avail, window);
        if (to != at) unitEnd = at = to;
    }
    // Only noted here, because the unit has no bytes until Finish copies them.
    void Ended() { ended = true; }
    void Finish() {
        const size_t keep = std::min(unitEnd, max);
        if (unit.capacity() < keep) unit.reserve(std::max(keep, std::min(max, size_t(40000))));
        // Copied before ConsumeDirect, while p still points at the reader's current bytes.
        unit.assign(p, p + keep);
        if (ended) unit.insert(unit.end(), kEndCode, kEndCode + 4);
        // Passes on at and not unitEnd, so a start code kept as terminator is read again by the
        // next ReadUnit.
        in.ConsumeDirect(at, ended);
    }
};

}  // namespace

UnitKind SDVisualObject::ReadUnit(rt_BitIn& in) {
    // Sized on the first call, since the picture size is known only after PreDecode. The limit is
    // twice the picture area, or 80000 if that is below 40000: 176x144 gives 50688, 128x96 gives
    // 24576 and so 80000.
    if (unitMax_ == 0) {
        const size_t area = size_t(displayWidth_) * size_t(displayHeight_) * 2;
        unitMax_ = area < 40000 ? 80000 : area;
        unit_.reserve(40000);
    }
    unit_.clear();
    size_t avail = 0;
    // A null pointer, also used when the input is at its end, selects the byte-by-byte reader.
    // Both sources go through the same CutUnit rules.
    const uint8_t* direct = in.IsEnd() ? nullptr : in.DirectBytes(avail);
    if (direct != nullptr) {
        DirectSource src{in, direct, avail, unit_, unitMax_};
        const UnitKind kind = CutUnit(src, vol_.shortHeader);
        src.Finish();
        return kind;
    }
    ReaderSource src{in, unit_, unitMax_};
    return CutUnit(src, vol_.shortHeader);
}

// ---------------------------------------------------------------- picture headers

bool SDVisualObject::DecodeGov(rt_BitIn& in) {
    // The caller has already seen the GOV start code, so it is skipped unchecked. A false return
    // makes DecodePicture look for the next start code.
    in.SkipBits(32);
    const uint32_t hours = in.GetBits(5), minutes = in.GetBits(6);
    if (in.GetBits(1) != 1) {
        lastMessage_ = msg::kGovMarker;
        return false;
    }
    const uint32_t seconds = in.GetBits(6);
    gov_.closedGov = in.GetBits(1) == 1;
    gov_.brokenLink = in.GetBits(1) == 1;
    if (in.IsEnd()) return false;
    // Seconds since midnight: 1:02:03 becomes (60 + 2) x 60 + 3 = 3723. It is set only after the
    // end check, so a truncated GOV leaves the clock alone.
    gov_.time = double((hours * 60 + minutes) * 60 + seconds);
    (void)NextMarker(in, 23, 0);
    SkipUserData(in);
    return true;
}

// Decodes the unit that ReadUnit left in unit_. Null with picture still false means the unit held
// no picture, which is not an error; time is then -1.
const char* SDVisualObject::DecodePicture(bool& picture, double& time) {
    picture = false;
    time = -1;
    if (!plane_) return nullptr;
    rt_BitIn in;
    in.SetLookBack(32);
    // The reader works on unit_ itself, which must not change until this call is done.
    in.AttachBuffer(unit_.data(), unit_.size());
    if (vol_.shortHeader) {
        for (;;) {
            if (in.ShowBits(22) == 0x20) break;
            if (in.IsEnd()) return nullptr;
            in.SkipBits(8);
            if (const char* m = NextMarker(in, 22, 0x20)) return m;
        }
        in.SkipBits(22);
        const int tr = int(in.GetBits(8));
        if (in.IsEnd()) return nullptr;
        // The temporal reference counts modulo 256 in steps of 1001/30000 s. Going from 250 to 4
        // gives (4 - 250) & 255 = 10 steps, about 0.334 s. The first picture has no predecessor
        // and leaves time_ as it is.
        if (lastTemporalReference_ >= 0)
            time_ += double((tr - lastTemporalReference_) & 255) * 0.03336666666666667;
        lastTemporalReference_ = tr;
        // Called once the header has proved usable and before decoding, because it swaps the plane
        // sets. Doing it for a rejected header would disturb the reference picture.
        plane_->PictureStart();
        plane_->DecodeShortPicture(in);
        picture = true;
        time = time_;
        ++pictures_;
        return nullptr;
    }
    int codingType = 0;
    uint32_t seconds = 0, increment = 0;
    // Tries one start code after another until a usable I- or P-VOP header turns up. Sequence
    // headers in front of the picture are passed this way too.
    for (;;) {
        bool usable = true;
        if (in.ShowBits(32) == 0x000001B3u) usable = DecodeGov(in);
        if (usable) usable = in.GetBits(32) == 0x000001B6u;
        // A VOP start code directly followed by another start code carries no picture
        // (the terminator of a header-only frame).
        if (usable && in.ShowBits(24) == 0x000001u) usable = false;
        if (usable) {
            codingType = int(in.GetBits(2));
            usable = !in.IsEnd() && codingType <= 1;  // B- and S-VOPs give no picture
        }
        if (usable) {
            // Reset on each try, so a count from a rejected header is not carried over.
            seconds = 0;
            // Whole seconds are coded as a run of 1 bits closed by a 0: 110 means 2. The end check
            // stops the loop if the data runs out within the run.
            while (in.GetBits(1) == 1) {
                if (in.IsEnd()) break;
                ++seconds;
            }
            usable = !in.IsEnd() && in.GetBits(1) == 1;
            increment = in.GetBits(vol_.timeIncrementBits);
            if (usable && !in.IsEnd()) {
                // Only whole seconds are added to the base, since the next VOP counts from this
                // VOP's second. With a base of 3723, one second, increment 15 and resolution 30,
                // the base becomes 3724 and time_ 3724.5.
                gov_.time += double(seconds);
                time_ = gov_.time + double(increment) / double(vol_.timeResolution);
                break;
            }
            usable = false;
        }
        if (in.IsEnd()) return nullptr;
        if (const char* m = NextMarker(in, 24, 1)) return m;
    }
    plane_->PictureStart();
    plane_->DecodeVop(in, codingType, seconds, increment);
    picture = true;
    time = time_;
    ++pictures_;
    return nullptr;
}

void SDVisualObject::WriteOutput(VideoOut* out) {
    if (!plane_ || out == nullptr) return;
    // The filter reads the shown planes through const pointers and supplies the output from its
    // own, so the pictures kept for prediction are not changed by it.
    if (filter_) {
        filter_->Run(plane_->ShownY(), plane_->ShownCb(), plane_->ShownCr(), plane_->QpMap());
        out->WritePicture(filter_->Y(), filter_->Cb(), filter_->Cr());
    } else {
        out->WritePicture(plane_->ShownY(), plane_->ShownCb(), plane_->ShownCr());
    }
}

// Replaces text with a banner built from the header values, so it is meaningful only after
// PreDecode. Width and height are the display size, not the padded one.
void SDVisualObject::Describe(std::string& text) const {
    const char* profile;
    switch (profileAndLevel_) {
        case 0:
            profile = "Reserved";
            break;
        case 1:
            profile = "Simple Profile Level 1";
            break;
        case 2:
            profile = "Simple Profile Level 2";
            break;
        case 3:
            profile = "Simple Profile Level 3";
            break;
        case 4:
            profile = "Simple Profile Level 4a";
            break;
        case 8:
            profile = "Simple Profile Level 0";
            break;
        case 17:
            profile = "Simple Scalable Profile Level 1";
            break;
        case 18:
            profile = "Simple Scalable Profile Level 2";
            break;
        case 33:
            profile = "Core Profile Level 1";
            break;
        case 34:
            profile = "Core Profile Level 2";
            break;
        default:
            profile = "Reserved or not support";
            break;
    }
    char buf[256];
    std::snprintf(buf, sizeof buf,
                  "<< MPEG-4 Video Decoder >>\n   Width = %d.   Height = %d\n   %s.   QuantType = %s\n",
                  displayWidth_, displayHeight_, profile, vol_.quantType == 0 ? "H263" : "MPEG");
    text = buf;
}

}  // namespace framedecoder
