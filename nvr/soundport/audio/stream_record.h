// AudioStreamRecord: the record every audio exchange of the control is made
// of, one record per HTTP chunk. Kind byte first, big-endian numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace soundport {

enum class RecordKind : uint8_t {
    kKeepAlive = 0,
    kStatus = 1,
    kAudio = 2,
    kEmpty = 3,
    kSilence = 4,
    kEnd = 5,
    kTime = 6,
    kCodec = 7,
    kCodecList = 8,
    kSenderId = 9,
    kParam16 = 10,
    kInfo = 11,
};

// Wire size of each kind 0..11; 0 for kinds beyond.
size_t RecordSize(uint8_t kind);

// Codec ids of the streams.
enum CodecId : uint8_t { kCodecNone = 0, kCodecLinear8 = 1, kCodecMuLaw = 2, kCodecALaw = 3 };

// "g711" or "0" -> 1, "g711ulaw" or "1" -> 2, "g711alaw" or "2" -> 3, any
// other text (other letter case included) -> 0.
uint8_t CodecIdFromName(std::string_view name);

// Status byte of an accepted stream.
inline constexpr uint8_t kStatusAccepted = 0x20;
inline constexpr size_t kRecordAudioBytes = 80;
inline constexpr size_t kRecordWireMax = 200;

// Stream time of the record `counter` blocks after a time record.
inline int64_t RecordTimeMs(uint32_t seconds, uint16_t hundredths, uint32_t counter) {
    return int64_t(seconds) * 1000 + int64_t(hundredths) * 10 + int64_t(counter) * 10;
}

class AudioStreamRecord {
  public:
    AudioStreamRecord() { Reset(); }
    void Reset();

    // Copies at most 200 bytes and fills the fields of the kind in the first
    // byte. A record shorter than its kind's size reads as a keep-alive (kind
    // 0, the other fields as before); a kind of 12 and up is taken as the
    // kind and leaves the other fields alone (readers pass such a record by).
    void Parse(const uint8_t* bytes, size_t length);
    // Writes the current kind's record into the wire buffer; kinds above 11
    // give the previous wire contents unchanged.
    const uint8_t* Serialize(int* length);

    uint8_t Kind() const { return kind_; }
    uint8_t StatusByte() const { return status_; }
    uint32_t Counter() const { return counter_; }
    const uint8_t* Payload() const { return payload_; }
    uint8_t LevelByte() const { return level_; }
    uint32_t Seconds() const { return seconds_; }
    uint16_t Hundredths() const { return hundredths_; }
    uint8_t Codec() const { return codec_; }
    const uint8_t* CodecList() const { return codec_list_; }
    uint32_t SenderId() const { return sender_id_; }
    uint16_t Param16() const { return param16_; }
    uint8_t InfoByte() const { return info_; }
    const uint8_t* Wire() const { return wire_; }
    int WireLength() const { return wire_length_; }

    void SetKind(uint8_t kind) { kind_ = kind; }
    void SetStatusByte(uint8_t v) { status_ = v; }
    void SetCounter(uint32_t v) { counter_ = v; }
    void SetPayload(const uint8_t* bytes80);
    void SetLevelByte(uint8_t v) { level_ = v; }
    void SetSeconds(uint32_t v) { seconds_ = v; }
    void SetHundredths(uint16_t v) { hundredths_ = v; }
    void SetCodec(uint8_t v) { codec_ = v; }
    void SetCodecList(const uint8_t* ids16);
    void SetSenderId(uint32_t v) { sender_id_ = v; }
    void SetParam16(uint16_t v) { param16_ = v; }
    void SetInfoByte(uint8_t v) { info_ = v; }

  private:
    uint8_t kind_;
    uint8_t status_;
    uint32_t counter_;
    uint8_t payload_[kRecordAudioBytes];
    uint8_t level_;
    uint16_t hundredths_;
    uint32_t seconds_;
    uint8_t codec_;
    uint8_t codec_list_[16];
    uint32_t sender_id_;
    uint16_t param16_;
    uint8_t info_;
    uint8_t wire_[kRecordWireMax];
    int wire_length_;
};

}  // namespace soundport
