// The decoder interface of the core and its three implementations: VideoDec (a pass-through
// of uncompressed frames), MP4SPdec (MPEG-4 Simple Profile) and VideoDecProxy (the facade
// the playback engine creates, forwarding to its MP4SPdec).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "nvr/lib/framedecoder/core/bit_in.h"
#include "nvr/lib/framedecoder/core/video_format.h"

namespace framedecoder {

// Puts raw and MPEG-4 decoding behind one interface, so that a caller can drive either in the same
// way. VideoDec holds the input, output and format that MP4SPdec inherits, and VideoDecProxy owns
// an MP4SPdec and forwards calls to it. A caller sets input and output, initialises from a source
// or from memory, and then calls DecodeFrame or SkipFrame once per unit. Failures come back as
// false, nullptr or -1.
class VideoOut;
class SDVisualObject;

class IVideoDecoder {
public:
    virtual const char* GetName() = 0;
    virtual IVideoDecoder* GetInner() = 0;
    virtual bool SetInput(rt_BitIn* source) = 0;
    virtual bool SetOutput(VideoOut* output) = 0;
    // The bytes carry only the setup data; frames are later read from the source given to
    // SetInput.
    [[nodiscard]] virtual bool InitFromMemory(const uint8_t* bytes, size_t length, const char* options) = 0;
    [[nodiscard]] virtual bool Init(rt_BitIn* source, const char* options) = 0;
    virtual bool Describe(std::string& text) = 0;
    // Points into the decoder itself, so the pointer must not be used after the decoder is
    // destroyed.
    virtual const VideoFormat* GetFormat() = 0;
    virtual bool ResetPictures() = 0;
    // Bits consumed from the source, or -1.
    virtual int64_t DecodeFrame() = 0;
    virtual int64_t SkipFrame() = 0;
    virtual bool ReleaseDecoder() = 0;
    virtual ~IVideoDecoder() = default;
};

// Also serves as the base that supplies MP4SPdec with its setters, GetFormat and CopyTiming.
class VideoDec : public IVideoDecoder {
public:
    const char* GetName() override { return "VideoDec"; }
    IVideoDecoder* GetInner() override { return nullptr; }
    bool SetInput(rt_BitIn* source) override {
        input_ = source;
        return true;
    }
    bool SetOutput(VideoOut* output) override {
        output_ = output;
        return true;
    }
    bool InitFromMemory(const uint8_t* bytes, size_t length, const char* options) override;
    bool Init(rt_BitIn* source, const char* options) override;
    bool Describe(std::string& text) override {
        text = "Video Decoder";
        return true;
    }
    const VideoFormat* GetFormat() override { return &format_; }
    bool ResetPictures() override { return true; }
    int64_t DecodeFrame() override;
    // Skipping is not supported for raw frames: nothing is read and the source does not move.
    int64_t SkipFrame() override { return -1; }
    bool ReleaseDecoder() override { return true; }

protected:
    [[nodiscard]] bool Configure(const uint8_t* record, size_t length, const char* options);
    void CopyTiming(const TimingRecord* timing);

    // Both pointers are borrowed: the decoder does not delete them, so source and output must stay
    // alive while it uses them.
    rt_BitIn* input_ = nullptr;
    VideoOut* output_ = nullptr;
    VideoFormat format_;
    // Kept as a member so that its storage is reused from frame to frame.
    std::vector<uint8_t> frame_;
};

// Has a working state only between a successful Init and ReleaseDecoder; outside it object_ is
// null and DecodeFrame, SkipFrame, Describe and ResetPictures fail.
class MP4SPdec : public VideoDec {
public:
    MP4SPdec();
    ~MP4SPdec() override;
    const char* GetName() override { return "MP4SPdec"; }
    bool InitFromMemory(const uint8_t* bytes, size_t length, const char* options) override;
    bool Init(rt_BitIn* source, const char* options) override;
    bool Describe(std::string& text) override;
    bool ResetPictures() override;
    int64_t DecodeFrame() override;
    int64_t SkipFrame() override;
    bool ReleaseDecoder() override;

    // The decoder object's last message (nullptr when none).
    const char* LastMessage() const;
    // The stream's header object after a successful Init (nullptr otherwise).
    const SDVisualObject* Object() const { return object_.get(); }

private:
    // Receives a pointer to the base's format_ when created; as a member of the derived class it
    // is destroyed before that format.
    std::unique_ptr<SDVisualObject> object_;
};

class VideoDecProxy : public IVideoDecoder {
public:
    VideoDecProxy();
    // A facade without an inner decoder answers 0, false or -1.
    explicit VideoDecProxy(std::nullptr_t) {}
    const char* GetName() override { return inner_ ? inner_->GetName() : nullptr; }
    // Passes the question on, and MP4SPdec inherits the nullptr answer of VideoDec. Use Inner() to
    // reach the wrapped decoder.
    IVideoDecoder* GetInner() override { return inner_ ? inner_->GetInner() : nullptr; }
    bool SetInput(rt_BitIn* s) override { return inner_ && inner_->SetInput(s); }
    bool SetOutput(VideoOut* o) override { return inner_ && inner_->SetOutput(o); }
    bool InitFromMemory(const uint8_t* b, size_t n, const char* o) override {
        return inner_ && inner_->InitFromMemory(b, n, o);
    }
    bool Init(rt_BitIn* s, const char* o) override { return inner_ && inner_->Init(s, o); }
    bool Describe(std::string& t) override { return inner_ && inner_->Describe(t); }
    const VideoFormat* GetFormat() override { return inner_ ? inner_->GetFormat() : nullptr; }
    bool ResetPictures() override { return inner_ && inner_->ResetPictures(); }
    int64_t DecodeFrame() override { return inner_ ? inner_->DecodeFrame() : -1; }
    int64_t SkipFrame() override { return inner_ ? inner_->SkipFrame() : -1; }
    bool ReleaseDecoder() override { return inner_ && inner_->ReleaseDecoder(); }
    MP4SPdec* Inner() { return inner_.get(); }

private:
    // May be null after a failed allocation or the nullptr constructor, so each forwarder tests it
    // first.
    std::unique_ptr<MP4SPdec> inner_;
};

}  // namespace framedecoder
