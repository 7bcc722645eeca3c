// The camera-side motion detection parameters of the setting protocol: the
// parameter block, its item vocabulary and ranges, the request items of the
// read and write commands, the reply-line reader with its clamping, and the
// write status.
//
// The block is 148 words. Write status: 241 running or failed, 0 written, 240 conflict.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// One detection area (15 words).
struct KXC_CdArea {
    int32_t ob00 = 0, ob02 = 0, ob03 = 0, ob04 = 0, ob06 = 0, ob07 = 0, ob08 = 0;
    std::array<int32_t, 8> oc{};  // oc00..oc07
};

// The parameter block (148 words, copied by value).
struct KXC_CdParam {
    int32_t oa00 = 0, oa01 = 0, od00 = 0, od02 = 0, od03 = 0, od04 = 0, od01 = 0, od05 = 0, od10 = 0, od11 = 0,
            od20 = 0, od21 = 0;
    int32_t area_count = 0;  // 9 after a read
    std::array<KXC_CdArea, 9> areas{};
};
static_assert(sizeof(KXC_CdParam) == 148 * sizeof(int32_t));

// Write status of the settings session.
inline constexpr int32_t KXC_kCdWriting = 241;
inline constexpr int32_t KXC_kCdWritten = 0;
inline constexpr int32_t KXC_kCdConflict = 240;

// Zero, with the area count 9 (a read starts so).
void KXC_ResetCdParam(KXC_CdParam& block);
// "el=oa00,...,oc07,od00,...,od21".
std::u16string KXC_CdInfoItems();
// The oa assignments, the ob items of areas 1 to 8 and the oc items of areas 0 to 8 (130).
std::u16string KXC_CdParamItems(const KXC_CdParam& block);
// The od assignments, in the camera's order.
std::u16string KXC_CdActionItems(const KXC_CdParam& block);
// One reply line: a "Val" line of a Cd item stores its value, clamped into
// its range; anything else changes nothing.
void KXC_ReadCdLine(std::u16string_view line, KXC_CdParam& block);
// The write status after a write that succeeded, or failed with `message`.
int32_t KXC_CdWriteStatus(bool succeeded, std::u16string_view message);
