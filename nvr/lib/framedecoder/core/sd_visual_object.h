// SDVisualObject: the stream headers of an MPEG-4 Visual Simple Profile stream (visual
// object sequence, visual object, VOL, GOV, VOP) or of a short-header stream, the cutting of
// coded units, and the per-picture header decoding that leads into SDVideoPlane.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "nvr/lib/framedecoder/core/bit_in.h"
#include "nvr/lib/framedecoder/core/sd_video_plane.h"
#include "nvr/lib/framedecoder/core/video_format.h"

namespace framedecoder {

class VideoOut;
class SDBFilter;

enum class UnitKind { kNone, kSequenceStart, kVideoObject, kGov, kVop, kShortPicture, kSequenceEnd };

struct SDGroupOfVOP {
    bool closedGov = false;
    bool brokenLink = false;
    double time = 0;  // seconds: the time base of the VOP times
};

struct SDVopComplexityEstHeader {
    int estimationMethod = 0;
    int bitsPerIVop = 0;
    int bitsPerPVop = 0;
};

// Largest picture the decoder accepts (width x height), so that a header cannot make it
// allocate planes for 8176 x 8176.
constexpr uint32_t kMaxPictureArea = 4096u * 4096u;

class SDVisualObject {
public:
    SDVisualObject(VideoOut* out, const char* options, VideoFormat* format);
    ~SDVisualObject();

    // Decodes the headers before the first picture; a message on failure, nullptr on success.
    const char* PreDecode(rt_BitIn& in);
    // Fills the unit buffer with the next coded unit of the source and gives its kind.
    UnitKind ReadUnit(rt_BitIn& in);
    // Decodes the picture of the unit buffer. Sets `picture` when a picture was produced and
    // `time` to its time in seconds (negative without one); returns the message or nullptr.
    const char* DecodePicture(bool& picture, double& time);
    void Describe(std::string& text) const;

    const char* LastMessage() const { return lastMessage_; }
    void SetLastMessage(const char* m) { lastMessage_ = m; }
    SDVideoPlane* Plane() { return plane_.get(); }
    SDBFilter* Filter() { return filter_.get(); }
    bool ShortHeader() const { return vol_.shortHeader; }
    int DisplayWidth() const { return displayWidth_; }
    int DisplayHeight() const { return displayHeight_; }
    int ProfileAndLevel() const { return profileAndLevel_; }
    const VolParams& Vol() const { return vol_; }
    const std::vector<uint8_t>& Unit() const { return unit_; }
    // Shows the last picture (through the post filter when enabled) on the output.
    void WriteOutput();

private:
    const char* DecodeVolHeader(rt_BitIn& in);
    const char* DecodeComplexityHeader(rt_BitIn& in);
    bool ReadMatrix(rt_BitIn& in, std::array<uint8_t, 64>& m);
    bool DecodeGov(rt_BitIn& in);

    VideoOut* out_;
    VideoFormat* format_;
    bool postFilter_ = false;
    const char* lastMessage_ = nullptr;
    int profileAndLevel_ = 0;
    int visualObjectType_ = 1;
    VolParams vol_;
    int displayWidth_ = 0, displayHeight_ = 0;
    int paddedWidth_ = 0, paddedHeight_ = 0;
    bool fixedVopRate_ = false;
    std::unique_ptr<SDVideoPlane> plane_;
    std::unique_ptr<SDBFilter> filter_;
    std::unique_ptr<SDVopComplexityEstHeader> complexity_;
    SDGroupOfVOP gov_;
    std::vector<uint8_t> unit_;
    size_t unitMax_ = 0;
    double time_ = 0;
    int lastTemporalReference_ = -1;
    uint64_t pictures_ = 0;
};

}  // namespace framedecoder
