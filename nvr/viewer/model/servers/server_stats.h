// Status values of a storage server's drives and of a camera's recording,
// filled and shown by the configuration views; neither is persisted.
#pragma once

#include <array>
#include <cstdint>

#include "nvr/viewer/foundation/objectstore/pobject.h"

// One recording drive of a storage server (a DRIVE entry of its document).
class SS_DriveStats : public Pobject {
  public:
    static constexpr uint16_t kClassId = 4504;

    SS_DriveStats() = default;
    explicit SS_DriveStats(ObjInputStream&) {}

    uint16_t classId() const override { return kClassId; }
    // Writes nothing.
    void write(ObjOutputStream&) override {}
    // Reads nothing; the letter, the primary flag and the type return to their defaults.
    Pobject* read(ObjInputStream& in) override;

    bool IsPrimary() const { return primary_; }
    void SetPrimary(bool on) { primary_ = on; }
    int32_t GetType() const { return type_; }
    void SetType(int32_t type) { type_ = type; }
    // Copies the drive letter only.
    void Assign(const SS_DriveStats& other) { letter_ = other.letter_; }
    char GetDriveLetter() const { return letter_; }
    void SetDriveLetter(char letter) { letter_ = letter; }
    bool IsSystem() const { return system_; }
    void SetSystem(bool on) { system_ = on; }

  private:
    char letter_ = 'c';
    bool primary_ = false;
    bool system_ = false;
    int32_t type_ = 0;  // the drive usage type
};

// The recording status of one camera (kept by value in each Camera): state
// 0..6 (4 shown in red), error pair, rate, mode, frame rate, quality, stream
// kind, size, bit rate, frames waiting, as the configuration views set them.
class CS_RecordingStats : public Pobject {
  public:
    static constexpr uint16_t kClassId = 4300;

    uint16_t classId() const override { return kClassId; }

    // Positions 1 and 3 to 7; nothing when assigning to itself.
    void Assign(const CS_RecordingStats& other);
    void GetPair(int32_t& first, int32_t& second) const {
        first = pair_[0];
        second = pair_[1];
    }
    void SetPair(int32_t first, int32_t second) { pair_ = {first, second}; }
    int32_t GetState() const { return state_; }
    void SetState(const int32_t* state) { state_ = *state; }
    int32_t GetValue3() const { return value3_; }
    void SetValue3(const int32_t* v) { value3_ = *v; }
    int32_t GetValue4() const { return value4_; }
    void SetValue4(const int32_t* v) { value4_ = *v; }
    float GetValue5() const { return value5_; }
    void SetValue5(const float* v) { value5_ = *v; }
    int32_t GetValue6() const { return value6_; }
    void SetValue6(const int32_t* v) { value6_ = *v; }
    uint8_t GetValue7() const { return value7_; }
    void SetValue7(const uint8_t* v) { value7_ = *v; }
    int32_t GetValue8() const { return value8_; }
    void SetValue8(int32_t v) { value8_ = v; }
    float GetValue9() const { return value9_; }
    void SetValue9(float v) { value9_ = v; }
    int32_t GetValue10() const { return value10_; }
    void SetValue10(int32_t v) { value10_ = v; }

    friend bool operator==(const CS_RecordingStats& a, const CS_RecordingStats& b) {
        return a.state_ == b.state_ && a.pair_[0] == b.pair_[0] && a.pair_[1] == b.pair_[1] &&
               a.value3_ == b.value3_ && a.value4_ == b.value4_ && a.value5_ == b.value5_ &&
               a.value6_ == b.value6_ && a.value7_ == b.value7_ && a.value8_ == b.value8_ &&
               a.value9_ == b.value9_ && a.value10_ == b.value10_;
    }

  private:
    int32_t state_ = 1;
    std::array<int32_t, 2> pair_{};
    int32_t value3_ = 0;
    int32_t value4_ = 2;
    float value5_ = 0.0f;
    int32_t value6_ = 50;
    uint8_t value7_ = 99;
    int32_t value8_ = 0;
    float value9_ = 0.0f;
    int32_t value10_ = 0;
};
