// VideoDec pass-through, MP4SPdec frame decoding and skipping, VideoDecProxy construction.
#include "nvr/lib/framedecoder/core/video_dec.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "nvr/lib/framedecoder/core/sd_visual_object.h"
#include "nvr/lib/framedecoder/core/video_out.h"

namespace framedecoder {

// Moves frames from a bit source to an output, either by copying raw frames of a fixed size or by
// handing MPEG-4 units to an SDVisualObject. Both decoders work on the same input_, output_ and
// format_: initialising fills format_ and the output's timing record, and a decode call then reads
// between Prepare and Release and tells the output through SetFormat and Deliver. Input and output
// should be set before initialising, because that step already writes the output's timing and, for
// MPEG-4, the input's look-back.
static void InitTiming(VideoOut* out, uint32_t kind, uint32_t rate) {
    if (out == nullptr) return;
    TimingRecord* t = out->GetTiming();
    if (t == nullptr) return;
    t->words = {kind, 0, rate == 0 ? 0u : 100000u / rate, 0, rate, 1};
}

// Does nothing when the source gives no timing, when no output is set, or when the output keeps no
// timing record, as with the base VideoOut.
void VideoDec::CopyTiming(const TimingRecord* timing) {
    if (timing == nullptr || output_ == nullptr) return;
    if (TimingRecord* t = output_->GetTiming()) *t = *timing;
}

// Needs at least 36 bytes and ignores what follows them. Stride and size are taken as stored in
// the record, not recomputed, and DecodeFrame reads format_.size bytes per frame.
bool VideoDec::Configure(const uint8_t* record, size_t length, const char*) {
    if (record == nullptr || length < VideoFormat::kSize) return false;
    if (!VideoFormat::Load({record, length}, format_)) return false;
    // The rate counts frames per 100 seconds, so 2500 gives 100000 / 2500 = 40 milliseconds per
    // frame in words[2]; an unknown rate of 0 gives 0 there.
    InitTiming(output_, 0, format_.rate);
    return true;
}

bool VideoDec::InitFromMemory(const uint8_t* bytes, size_t length, const char* options) {
    return Configure(bytes, length, options);
}

bool VideoDec::Init(rt_BitIn* source, const char* options) {
    if (source == nullptr) return false;
    uint8_t record[VideoFormat::kSize];
    // A short read fails here, before format_ is touched.
    if (source->ReadBytes(record, int32_t(sizeof record)) != int32_t(sizeof record)) return false;
    return Configure(record, sizeof record, options);
}

int64_t VideoDec::DecodeFrame() {
    if (input_ == nullptr) return -1;
    const uint64_t start = input_->Position();
    CopyTiming(input_->Prepare());
    frame_.resize(format_.size);
    const int32_t got = format_.size == 0 ? 0 : input_->ReadBytes(frame_.data(), int32_t(format_.size));
    // Pairs with Prepare above and comes before the returns below, so every path from here on has
    // released the source.
    input_->Release();
    const int64_t consumed = int64_t(input_->Position() - start);
    if (output_ == nullptr) return consumed;
    // A short read or a zero frame size counts as the end of input: the output loses its input
    // format, still gets a Deliver, and the caller sees 0.
    if (got < int32_t(format_.size) || format_.size == 0) {
        output_->SetFormat(nullptr);
        output_->Deliver();
        return 0;
    }
    if (output_->SetFormat(&format_)) {
        const VideoFormat& of = output_->OutputFormat();
        const uint32_t code = of.code;
        // Rows are copied unconverted, so both sides must use the same code, and only these three
        // are handled. For other pairs Deliver still runs, but the buffer is left as it was.
        if (code == format_.code && (code == 20 || code == 2304 || code == 26880) && output_->Buffer() != nullptr) {
            // The output buffer was sized by its own record: never copy beyond it.
            const size_t n = std::min<size_t>({format_.size, of.size, output_->BufferSize()});
            std::memcpy(output_->Buffer(), frame_.data(), n);
        }
        output_->Deliver();
    }
    return consumed;
}

// ---------------------------------------------------------------- MP4SPdec

MP4SPdec::MP4SPdec() { format_.SetCode(0); }
// Defined here because the header only forward-declares SDVisualObject, and unique_ptr needs the
// complete type to delete it.
MP4SPdec::~MP4SPdec() = default;

bool MP4SPdec::InitFromMemory(const uint8_t* bytes, size_t length, const char* options) {
    if (bytes == nullptr) return false;
    rt_BitIn temp;
    temp.AttachBuffer(bytes, length);
    const bool ok = Init(&temp, options);
    // Runs on failure too, so temp is destroyed without the caller's bytes attached.
    temp.DetachBuffer();
    return ok;
}

bool MP4SPdec::Init(rt_BitIn* source, const char* options) {
    if (source == nullptr) return false;
    source->SetLookBack(32);
    object_.reset(new (std::nothrow) SDVisualObject(output_, options, &format_));
    if (!object_) return false;
    // PreDecode returns nullptr on success. On failure the object is dropped, which makes later
    // DecodeFrame and SkipFrame calls return -1.
    if (object_->PreDecode(*source) != nullptr) {
        object_.reset();
        return false;
    }
    // Both setters recompute, so stride and size are final after the second one: 176x144 gives
    // stride 176 and size 176 * 144 * 3 / 2 = 38016.
    format_.SetDimensions(uint16_t(object_->DisplayWidth()), uint16_t(object_->DisplayHeight()));
    format_.SetCode(kFormatPlanar420);
    // The source read above may be the temporary one of InitFromMemory, so the input used for
    // decoding needs its own look-back.
    if (input_ != nullptr) input_->SetLookBack(32);
    InitTiming(output_, kStreamKindMpeg4, 0);
    return true;
}

bool MP4SPdec::Describe(std::string& text) {
    if (!object_) return false;
    object_->Describe(text);
    return true;
}

bool MP4SPdec::ResetPictures() {
    if (!object_ || object_->Plane() == nullptr) return false;
    object_->Plane()->ResetPictures();
    return true;
}

const char* MP4SPdec::LastMessage() const { return object_ ? object_->LastMessage() : nullptr; }

int64_t MP4SPdec::DecodeFrame() {
    if (input_ == nullptr || !object_) return -1;
    const uint64_t start = input_->Position();
    CopyTiming(input_->Prepare());
    const UnitKind kind = object_->ReadUnit(*input_);
    switch (kind) {
        case UnitKind::kSequenceEnd:
            if (output_ != nullptr) {
                output_->SetFormat(nullptr);
                output_->Deliver();
            }
            break;
        case UnitKind::kVideoObject:
        case UnitKind::kGov:
        case UnitKind::kVop:
        case UnitKind::kShortPicture: {
            // Comes before decoding so that an output which allocates in SetFormat has its buffer
            // by the time WriteOutput runs.
            if (output_ != nullptr) output_->SetFormat(&format_);
            bool picture = false;
            double time = -1;
            object_->SetLastMessage(object_->DecodePicture(picture, time));
            if (picture) object_->WriteOutput();
            if (output_ != nullptr) {
                // A time still at -1 leaves the timing copied from the source in place; a time of
                // 1.5 puts 1500 into words[1].
                if (TimingRecord* t = output_->GetTiming(); t != nullptr && time >= 0) {
                    t->words[1] = uint32_t(time * 1000.0);
                    t->words[3] = 0;
                }
                output_->Deliver();
            }
            break;
        }
        default:
            break;
    }
    input_->Release();
    const char* m = object_->LastMessage();
    // A message that starts with '?' does not count as a failure, so the consumed length is still
    // returned for it.
    if (m != nullptr && m[0] != '?') return -1;
    return int64_t(input_->Position() - start);
}

// Reads one unit as DecodeFrame does but never calls DecodePicture, so no picture is written and
// the last message plays no part in the result.
int64_t MP4SPdec::SkipFrame() {
    if (input_ == nullptr || !object_) return -1;
    const uint64_t start = input_->Position();
    CopyTiming(input_->Prepare());
    const UnitKind kind = object_->ReadUnit(*input_);
    switch (kind) {
        case UnitKind::kSequenceStart:
        case UnitKind::kGov:
        case UnitKind::kVop:
        case UnitKind::kShortPicture:
            break;
        case UnitKind::kSequenceEnd:
            if (output_ != nullptr) {
                output_->SetFormat(nullptr);
                output_->Deliver();
            }
            break;
        default:
            // Released once: the source's Release is not repeated for this path.
            input_->Release();
            return -1;
    }
    input_->Release();
    return int64_t(input_->Position() - start);
}

// Afterwards decoding returns -1 until another Init succeeds, while GetFormat still shows the last
// format.
bool MP4SPdec::ReleaseDecoder() {
    object_.reset();
    return true;
}

// If the allocation fails, inner_ stays null and the facade answers as one built from nullptr.
VideoDecProxy::VideoDecProxy() : inner_(new (std::nothrow) MP4SPdec) {}

}  // namespace framedecoder
