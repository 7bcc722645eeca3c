// The sessions' input: stamped elementary-stream blocks, and MP4 initialisation segments and
// movie fragments walked box by box into coded bytes and frame durations.
#include "nvr/lib/framedecoder/decoder_session.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <vector>

#include "nvr/lib/framedecoder/mp4_boxes.h"
#include "platform/endian/endian.h"

namespace framedecoder::playback {

using platform::endian::load_be32;

// The limit is set before the engine starts, so decoding never runs under an earlier one.
int32_t DecoderSession::Start(int64_t maxInput) {
    SetInputLimit(maxInput);
    return engine_.Start();
}

// Only a stopped or failed engine refuses input. The Feed methods go on when this answers 0, so no
// refusal may ever be given the value 0.
int32_t DecoderSession::EngineRefusal() const {
    switch (engine_.State()) {
        case kStopped:
            return kFeedStopped;
        case kFailed:
            return kFeedFailed;
        default:
            return 0;
    }
}

// ---------------------------------------------------------------- ElementarySession

int64_t ElementarySession::ChooseInputLimit(int64_t blockSize, uint32_t low, int32_t high) {
    // low and high are the two halves of one 64-bit limit. A negative limit, or one from 1 up to
    // the block size, gives twice the block size; zero and larger limits give the default. With
    // blocks of 1228800, a limit of 1000000 gives 2457600 and a limit of 2000000 gives 6291456.
    if (high < 0 || (high == 0 && low != 0 && int64_t(low) <= blockSize)) return 2 * blockSize;
    return kDefaultInputLimit;
}

int32_t ElementarySession::BlockDuration(const uint8_t* previous, const uint8_t* current) {
    using platform::endian::load_le16;
    using platform::endian::load_le32;
    // A stamp holds little-endian seconds at byte 0 and milliseconds at byte 8. From 100 s 900 ms
    // to 101 s 50 ms this is 1000 - 900 + 50 = 150. Unsigned arithmetic wraps harmlessly, and the
    // cast turns a step back in time into a negative duration.
    const uint32_t ms =
        (load_le32(current) - load_le32(previous)) * 1000u - load_le16(previous + 8) + load_le16(current + 8);
    return int32_t(ms);
}

int32_t ElementarySession::OpenSession(const OpenArgs& args) {
    std::lock_guard<std::mutex> lock(sessionMutex_);
    // Opening an open session succeeds and changes nothing, so the first caller's settings stay in
    // force.
    if (opened_ != 0) return 1;
    // A size below 0 is as meaningless as 0: the default.
    largestBlock_ = args.a5 > 0 ? args.a5 : kDefaultBlockSize;
    inputLimit_ = ChooseInputLimit(largestBlock_, uint32_t(args.a6), args.a7);
    opened_ = 1;
    return Start(inputLimit_);
}

int32_t ElementarySession::CloseSession() {
    std::lock_guard<std::mutex> lock(sessionMutex_);
    opened_ = 0;
    engine_.Stop();
    return 1;
}

int32_t ElementarySession::Feed(const uint8_t* bytes, int32_t length, const uint8_t* stamp) {
    std::lock_guard<std::mutex> lock(sessionMutex_);
    if (opened_ == 0) return kFeedNotOpened;
    if (const int32_t refusal = EngineRefusal()) return refusal;
    // Every block needs its bytes and its time stamp.
    if (bytes == nullptr || length <= 0 || stamp == nullptr) return kFeedBadForm;
    // The first block has no predecessor to measure from, so it queues bytes but no timing record.
    // A refusal here leaves opened_ at 1, and the next block must again begin with the start code.
    if (opened_ == 1) {
        static constexpr uint8_t kSequenceStart[4] = {0x00, 0x00, 0x01, 0xB0};
        if (length < 4 || std::memcmp(bytes, kSequenceStart, 4) != 0) return kFeedBadForm;
        if (!engine_.WriteInput(bytes, size_t(length))) return kFeedNoRoom;
        std::memcpy(previous_.data(), stamp, previous_.size());
        opened_ = 2;
        engine_.SignalInput();
        return kFeedAccepted;
    }
    {
        TimingRecord record;
        // The record belongs to the block before this one: its length is known only once the next
        // stamp arrives. Blocks stamped 0, 40 and 80 ms therefore give two records of 40 ms, the
        // second written with the third block.
        record.durationMs = BlockDuration(previous_.data(), stamp);
        record.stamp = previous_;
        if (!engine_.WriteInput(bytes, size_t(length))) return kFeedNoRoom;
        if (!engine_.WriteTimings(&record, 1)) return kFeedNoRoom;
        // Moved on only after both writes, so a refused block that is fed again is still measured
        // from the same stamp.
        std::memcpy(previous_.data(), stamp, previous_.size());
        engine_.SignalInput();
    }
    // The caller is told to slow down once another block of the largest size seen might not fit;
    // this block has been taken all the same. With a limit of 6291456 and a largest block of
    // 1228800 that begins when InputCount passes 5062656.
    largestBlock_ = std::max<int64_t>(largestBlock_, length);
    return inputLimit_ - int64_t(engine_.InputCount()) < largestBlock_ ? kFeedSlowDown : kFeedAccepted;
}

// ---------------------------------------------------------------- FragmentSession

namespace {

constexpr uint32_t kMoov = BoxType("moov"), kTrak = BoxType("trak"), kMdia = BoxType("mdia"),
                   kMinf = BoxType("minf"), kStbl = BoxType("stbl"), kMvex = BoxType("mvex"),
                   kStsd = BoxType("stsd"), kMp4v = BoxType("mp4v"), kMdhd = BoxType("mdhd"),
                   kTrex = BoxType("trex"), kEsds = BoxType("esds"), kStts = BoxType("stts"),
                   kMdat = BoxType("mdat"), kMoof = BoxType("moof"), kTraf = BoxType("traf"), kFtyp = BoxType("ftyp"),
                   kTfhd = BoxType("tfhd"), kTrun = BoxType("trun");

constexpr size_t kSampleTableHeader = 8;   // stsd: version, flags, entry count
constexpr size_t kVisualSampleEntry = 78;  // mp4v: the fields before its child boxes
// Bounds what an initialisation segment's stts may queue: a camera's init describes the few
// samples of its own mdat, and a count read from the network must not drive a loop unchecked.
constexpr uint64_t kMaxInitSamples = 65536;

constexpr uint32_t kTfhdBaseDataOffset = 0x000001, kTfhdSampleDescription = 0x000002,
                   kTfhdDefaultDuration = 0x000008, kTfhdDurationIsEmpty = 0x010000;
// The four bits of kTrunFieldMask each announce one 4-byte field per sample: duration, size, flags
// and composition time offset.
constexpr uint32_t kTrunDataOffset = 0x000001, kTrunFirstSampleFlags = 0x000004, kTrunDuration = 0x000100,
                   kTrunFieldMask = 0x000F00;

// The top byte is the box version and is masked off. Needs 4 readable bytes, which callers check
// first.
uint32_t Flags24(const uint8_t* data) {
    return load_be32(data) & 0xFFFFFFu;
}

}  // namespace

int32_t FragmentSession::OpenSession(const OpenArgs& args) {
    std::lock_guard<std::mutex> lock(sessionMutex_);
    if (opened_ != 0) return 1;
    // A negative lag limit would flush every fragment: the default instead.
    lagLimitMs_ = args.a5 > 0 ? args.a5 : kDefaultLagLimitMs;
    SetLoadControl(args.meter, args.threshold);
    opened_ = 1;
    return Start(0);
}

int32_t FragmentSession::CloseSession() {
    std::lock_guard<std::mutex> lock(sessionMutex_);
    opened_ = 0;
    // A reopened session expects an initialisation segment again, so no scale, fraction or
    // configuration of the old stream may remain.
    timeScale_ = defaultDuration_ = remainder_ = 0;
    config_.clear();
    engine_.Stop();
    return 1;
}

// At 90000 units a second, a duration of 3003 is 33 ms and 3666 ten-thousandths. Three such
// samples give 33, 33 and 34 ms, leaving 998 in remainder_. Without the carry, playback would gain
// on the stream with every sample.
int32_t FragmentSession::DisplayDuration(uint32_t duration) {
    if (timeScale_ == 0 || duration == 0) return 0;
    const uint64_t scaled = uint64_t(duration) * 1000u;
    uint64_t whole = scaled / timeScale_;
    // Each addition is below 10000 and so is the carried value, so the sum stays below 20000 and
    // one subtraction restores the range.
    remainder_ += uint32_t((scaled % timeScale_) * 10000u / timeScale_);
    if (remainder_ >= 10000) {
        ++whole;
        remainder_ -= 10000;
    }
    return int32_t(std::min<uint64_t>(whole, INT32_MAX));
}

int32_t FragmentSession::Feed(const uint8_t* bytes, int32_t length, const uint8_t*) {
    std::lock_guard<std::mutex> lock(sessionMutex_);
    if (opened_ == 0) return kFeedNotOpened;
    if (const int32_t refusal = EngineRefusal()) return refusal;
    // Eight bytes are a box's size and type, which also covers the read of the type at offset 4
    // below.
    if (bytes == nullptr || length < 8) return kFeedBadForm;
    if (opened_ == 1) return FeedInit(bytes, size_t(length), false);
    // A camera's stream started anew begins with its movie box again.
    const uint32_t first = load_be32(bytes + 4);
    if (first == kMoov || first == kFtyp) return FeedInit(bytes, size_t(length), true);
    return FeedFragment(bytes, size_t(length));
}

// Queues the coded bytes (two pieces, added in one piece) and one timing record per duration;
// nothing of a block is queued before its walk has succeeded.
int32_t FragmentSession::Commit(const uint8_t* first, size_t firstLength, const uint8_t* second,
                                size_t secondLength, const std::vector<uint32_t>& durations) {
    // DisplayDuration advances remainder_ as it converts. If the engine refuses the bytes, the old
    // value is put back, so feeding the same block again yields the same durations.
    const uint32_t savedRemainder = remainder_;
    std::vector<TimingRecord> records;
    try {
        records.resize(durations.size());
    } catch (const std::bad_alloc&) {
        return kFeedNoRoom;
    }
    for (size_t i = 0; i < durations.size(); ++i) records[i].durationMs = DisplayDuration(durations[i]);
    bool written;
    if (firstLength == 0) {
        written = engine_.WriteInput(second, secondLength);
    } else {
        std::vector<uint8_t> joined;
        try {
            joined.reserve(firstLength + secondLength);
        } catch (const std::bad_alloc&) {
            remainder_ = savedRemainder;
            return kFeedNoRoom;
        }
        joined.insert(joined.end(), first, first + firstLength);
        joined.insert(joined.end(), second, second + secondLength);
        written = engine_.WriteInput(joined.data(), joined.size());
    }
    if (!written) {
        remainder_ = savedRemainder;
        return kFeedNoRoom;
    }
    // An initialisation segment may list no samples, and then there is no record to write.
    if (!records.empty() && !engine_.WriteTimings(records.data(), records.size())) return kFeedNoRoom;
    engine_.SignalInput();
    return kFeedAccepted;
}

// Walks nested boxes in one flat loop: a container advances pos by its header only, so its first
// child is read next, while other boxes are skipped whole. Values gather in locals and reach the
// members only at mdat, so a malformed segment leaves the session's settings alone.
int32_t FragmentSession::FeedInit(const uint8_t* bytes, size_t length, bool again) {
    uint32_t timeScale = timeScale_;
    uint32_t defaultDuration = defaultDuration_;
    const uint8_t* info = nullptr;
    size_t infoLength = 0;
    std::vector<uint32_t> durations;
    size_t pos = 0;
    while (pos < length) {
        BoxHeader box;
        if (!ReadBoxHeader(bytes + pos, length - pos, box)) return kFeedBadForm;
        const uint8_t* d = box.data;
        const size_t n = box.dataSize;
        switch (box.type) {
            case kMoov:
            case kTrak:
            case kMdia:
            case kMinf:
            case kStbl:
            case kMvex:
                pos += 8;  // into the container
                continue;
            case kStsd:
                if (n < kSampleTableHeader) return kFeedBadForm;
                // stsd and mp4v carry fixed fields ahead of their children, so the step covers
                // those too: 16 bytes for stsd, 86 for mp4v.
                pos += 8 + kSampleTableHeader;
                continue;
            case kMp4v:
                if (n < kVisualSampleEntry) return kFeedBadForm;
                pos += 8 + kVisualSampleEntry;
                continue;
            case kMdhd: {
                // Version 1 has 64-bit creation and modification times in front of the scale.
                const size_t at = (n > 0 && d[0] == 1) ? 20 : 12;
                if (n < at + 4) return kFeedBadForm;
                timeScale = load_be32(d + at);
                break;
            }
            case kTrex:
                if (n < 16) return kFeedBadForm;
                defaultDuration = load_be32(d + 12);
                break;
            case kEsds:
                // Within the box (which also keeps the length at most the box size - 34).
                if (!FindDecoderSpecificInfo(d, n, info, infoLength)) return kFeedBadForm;
                break;
            case kStts: {
                if (n < 8) return kFeedBadForm;
                const uint32_t entries = load_be32(d + 4);
                // Multiplied in 64 bits: 0x20000000 entries times 8 would wrap to 0 in 32 bits and
                // pass.
                if (uint64_t(entries) * 8 > n - 8) return kFeedBadForm;
                uint64_t samples = durations.size();
                for (uint32_t e = 0; e < entries; ++e) {
                    const uint32_t count = load_be32(d + 8 + 8 * size_t(e));
                    // The total is checked before the insert, so a huge count is refused before it
                    // takes memory. An entry of count 3 and duration 1000 adds 1000 three times.
                    samples += count;
                    if (samples > kMaxInitSamples) return kFeedBadForm;
                    durations.insert(durations.end(), count, load_be32(d + 12 + 8 * size_t(e)));
                }
                break;
            }
            case kMdat: {
                // mdat ends the walk, so the decoder configuration must come before it and later
                // boxes are not read.
                if (info == nullptr) return kFeedBadForm;
                if (again) {
                    if (infoLength != config_.size() || !std::equal(info, info + infoLength, config_.begin())) {
                        engine_.Stop();
                        return kFeedStopped;
                    }
                    // Set before Commit, which converts durations with timeScale_. The matching
                    // configuration is not queued a second time.
                    timeScale_ = timeScale;
                    defaultDuration_ = defaultDuration;
                    return Commit(nullptr, 0, d, n, durations);
                }
                try {
                    config_.assign(info, info + infoLength);
                } catch (const std::bad_alloc&) {
                    return kFeedNoRoom;
                }
                timeScale_ = timeScale;
                defaultDuration_ = defaultDuration;
                const int32_t r = Commit(info, infoLength, d, n, durations);
                // Until the samples are accepted the session stays at 1, so the whole segment can
                // be fed again.
                if (r == kFeedAccepted) opened_ = 2;
                return r;
            }
            default:
                break;
        }
        pos += box.size;
    }
    return kFeedBadForm;
}

// A sample's duration comes from its trun record, else from the tfhd default, else from the trex
// default. Durations of all trun boxes ahead of mdat are collected in order.
int32_t FragmentSession::FeedFragment(const uint8_t* bytes, size_t length) {
    uint32_t fragmentDefault = defaultDuration_;
    std::vector<uint32_t> durations;
    size_t pos = 0;
    while (pos < length) {
        BoxHeader box;
        if (!ReadBoxHeader(bytes + pos, length - pos, box)) return kFeedBadForm;
        const uint8_t* d = box.data;
        const size_t n = box.dataSize;
        switch (box.type) {
            case kMoof:
            case kTraf:
                pos += 8;
                continue;
            case kTfhd: {
                if (n < 8) return kFeedBadForm;
                const uint32_t flags = Flags24(d);
                // A fragment declared empty keeps the track default; the box is stepped over whole.
                if (flags & kTfhdDurationIsEmpty) break;
                // The optional fields lie in flag order. With flags 0x00000B the default duration
                // is at 8 + 8 + 4 = 20, so the box needs 24 bytes of data.
                size_t at = 8;  // version, flags, track id
                if (flags & kTfhdBaseDataOffset) at += 8;
                if (flags & kTfhdSampleDescription) at += 4;
                if (flags & kTfhdDefaultDuration) {
                    if (n < at + 4) return kFeedBadForm;
                    fragmentDefault = load_be32(d + at);
                } else {
                    // Keeps an earlier traf's default from carrying over into this one.
                    fragmentDefault = defaultDuration_;
                }
                break;
            }
            case kTrun: {
                if (n < 8) return kFeedBadForm;
                const uint32_t flags = Flags24(d);
                const uint32_t count = load_be32(d + 4);
                if (count > kMaxTrunSamples) return kFeedBadForm;
                size_t at = 8;
                if (flags & kTrunDataOffset) at += 4;
                if (flags & kTrunFirstSampleFlags) at += 4;
                // Flags 0x000300 mean two fields, so a record of 8 bytes, and 30 samples need 240
                // bytes.
                const size_t record = 4 * size_t(std::popcount(flags & kTrunFieldMask));
                // at is compared first, since n - at would wrap if the box ended before its
                // records.
                if (at > n || size_t(count) * record > n - at) return kFeedBadForm;
                // Duration is the first field of a record when present, so the record's start is
                // its offset.
                for (uint32_t i = 0; i < count; ++i)
                    durations.push_back((flags & kTrunDuration) ? load_be32(d + at + i * record)
                                                                : fragmentDefault);
                break;
            }
            case kMdat:
                if (durations.empty()) return kFeedBadForm;
                // A live session that fell behind drops what is queued rather than fall further.
                if (engine_.Lag() >= lagLimitMs_) engine_.Flush();
                return Commit(nullptr, 0, d, n, durations);
            default:
                break;
        }
        pos += box.size;
    }
    return kFeedBadForm;
}

}  // namespace framedecoder::playback
