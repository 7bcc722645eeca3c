// Audio stream records: the plain field copies of the record table.
#include "nvr/soundport/audio/stream_record.h"

#include <algorithm>
#include <cstring>

#include "nvr/soundport/http/base_types.h"

namespace soundport {
namespace {
// Converts audio stream records between their wire bytes and separate fields. The first byte is
// the kind, and this table, indexed by it, gives the record's full length for both directions.
// Parse fills the fields of the kind it finds, and Serialize builds the bytes again from the
// fields. Both work in the same wire_ buffer, so the bytes of one call last until the next.
constexpr size_t kSizes[12] = {1, 2, 86, 1, 6, 1, 8, 2, 17, 6, 4, 2};
}

// 0 means an unknown kind, since the known ones take at least one byte.
size_t RecordSize(uint8_t kind) {
    return kind < 12 ? kSizes[kind] : 0;
}

// Takes the exact lower-case name or its number as text; anything else, an empty name included,
// gives kCodecNone.
uint8_t CodecIdFromName(std::string_view name) {
    if (name == "g711" || name == "0") return kCodecLinear8;
    if (name == "g711ulaw" || name == "1") return kCodecMuLaw;
    if (name == "g711alaw" || name == "2") return kCodecALaw;
    return kCodecNone;
}

void AudioStreamRecord::Reset() {
    kind_ = status_ = level_ = codec_ = info_ = 0;
    counter_ = seconds_ = sender_id_ = 0;
    hundredths_ = param16_ = 0;
    std::memset(payload_, 0, sizeof payload_);
    std::memset(codec_list_, 0, sizeof codec_list_);
    std::memset(wire_, 0, sizeof wire_);
    wire_length_ = 0;
}

// The caller's array must hold the full payload, as no length is passed or checked.
void AudioStreamRecord::SetPayload(const uint8_t* bytes80) {
    std::memcpy(payload_, bytes80, sizeof payload_);
}
void AudioStreamRecord::SetCodecList(const uint8_t* ids16) {
    std::memcpy(codec_list_, ids16, sizeof codec_list_);
}

void AudioStreamRecord::Parse(const uint8_t* bytes, size_t length) {
    length = std::min(length, kRecordWireMax);
    if (length == 0 || bytes == nullptr) {
        wire_length_ = 0;
        kind_ = 0;
        return;
    }
    // Copied before the kind is checked, so wire_ and wire_length_ also hold records that are then
    // turned down.
    std::memcpy(wire_, bytes, length);
    wire_length_ = int(length);
    const uint8_t kind = wire_[0];
    if (kind >= 12) {
        // A kind this control does not know: its fields stay as they were,
        // and its kind tells every reader to pass it by.
        kind_ = kind;
        return;
    }
    // A longer record is accepted and its extra bytes are ignored. An audio record of 85 bytes is
    // one short of 86 and becomes kind 0.
    if (length < kSizes[kind]) {
        // Too short for its kind: the fields would come from an earlier record.
        kind_ = 0;
        return;
    }
    // From here just the fields of this kind change; the others keep values from earlier records,
    // so readers must go by the kind.
    kind_ = kind;
    const uint8_t* w = wire_;
    switch (RecordKind(kind)) {
        case RecordKind::kStatus:
            status_ = GetU8(w, 1);
            break;
        case RecordKind::kAudio:
            counter_ = GetU32(w, 2);
            std::memcpy(payload_, w + 6, kRecordAudioBytes);
            break;
        case RecordKind::kSilence:
            level_ = GetU8(w, 1);
            counter_ = GetU32(w, 2);
            break;
        case RecordKind::kTime:
            hundredths_ = GetU16(w, 2);
            seconds_ = GetU32(w, 4);
            break;
        case RecordKind::kCodec:
            codec_ = GetU8(w, 1);
            break;
        case RecordKind::kCodecList:
            std::memcpy(codec_list_, w + 1, 16);
            break;
        case RecordKind::kSenderId:
            sender_id_ = GetU32(w, 2);
            break;
        case RecordKind::kParam16:
            param16_ = GetU16(w, 2);
            break;
        case RecordKind::kInfo:
            info_ = GetU8(w, 1);
            break;
        default:
            break;
    }
}

const uint8_t* AudioStreamRecord::Serialize(int* length) {
    // A kind of 12 or more is not rebuilt: the bytes Parse stored go out unchanged, with their
    // received length.
    if (kind_ < 12) {
        uint8_t* w = wire_;
        const size_t size = kSizes[kind_];
        // Clears the gaps between fields, such as byte 1 of an audio or time record, so that no
        // bytes of an earlier record go out.
        std::memset(w, 0, size);
        PutU8(w, 0, kind_);
        switch (RecordKind(kind_)) {
            case RecordKind::kStatus:
                PutU8(w, 1, status_);
                break;
            case RecordKind::kAudio:
                PutU32(w, 2, counter_);
                std::memcpy(w + 6, payload_, kRecordAudioBytes);
                break;
            case RecordKind::kSilence:
                PutU8(w, 1, level_);
                PutU32(w, 2, counter_);
                break;
            case RecordKind::kTime:
                PutU16(w, 2, hundredths_);
                PutU32(w, 4, seconds_);
                break;
            case RecordKind::kCodec:
                PutU8(w, 1, codec_);
                break;
            case RecordKind::kCodecList:
                std::memcpy(w + 1, codec_list_, 16);
                break;
            case RecordKind::kSenderId:
                PutU32(w, 2, sender_id_);
                break;
            case RecordKind::kParam16:
                PutU16(w, 2, param16_);
                break;
            case RecordKind::kInfo:
                PutU8(w, 1, info_);
                break;
            // Kinds without fields here go out as the kind byte followed by zeros up to their
            // table size.
            default:
                break;
        }
        wire_length_ = int(size);
    }
    if (length) *length = wire_length_;
    // Points into this object: copy the bytes before the next Parse, Serialize or Reset.
    return wire_;
}

}  // namespace soundport
