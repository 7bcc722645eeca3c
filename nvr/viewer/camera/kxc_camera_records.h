// Operations on the camera session records (the records themselves are shared
// with the protocol plug-ins and live in vh_protocol.h): finding a camera's
// record, resets, copies, the camera-number rule and the two name sets.
//
// KXC_FindCameraInfo / KXC_FindCameraInfoEx find a camera's record; KXC_CopyServerInfo copies under
// both records' locks; KXC_VerifyCamId is the camera-number rule.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/clock/clock.h"
#include "vh_protocol.h"

// The record of a camera. On a server that is not multiplexed the number is
// replaced by the selected camera first. Number 0 gives the first record;
// otherwise the first present record with that camera id. Null when none
// matches, and always for a number outside 0..4 (the selected camera is -1
// once a session has ended).
KXC_CameraInfo* KXC_FindCameraInfo(KXC_CameraServerInfo& server, int32_t& camera);
// The same over the extended records, matching on camera id only.
KXC_CameraInfoEx* KXC_FindCameraInfoEx(KXC_CameraServerInfo& server, int32_t& camera);

void KXC_ResetCameraInfo(KXC_CameraInfo& info);
void KXC_ResetCameraInfos(std::array<KXC_CameraInfo, 4>& infos);
void KXC_ResetPresetInfo(KXC_PresetInfo& preset);
void KXC_ResetPresetInfos(std::array<KXC_PresetInfo, 20>& presets);
void KXC_ResetCameraInfoEx(KXC_CameraInfoEx& info);
void KXC_ResetCameraInfoExs(std::array<KXC_CameraInfoEx, 4>& infos);

void KXC_CopyCameraInfo(const KXC_CameraInfo& from, KXC_CameraInfo& to);
// Only what one camera-information reply sets; every other field of `to` stays.
void KXC_CopyCameraValues(const KXC_CameraInfo& from, KXC_CameraInfo& to);
// A reply against a record the info stream renews while the camera answers. `before` is the
// record as it was when the request went out: a value the record changed since then (the stream's
// report of a move, a focus or white balance change during the exchange) is newer than the
// reply's and takes its place in `reply`.
// The position (pan, tilt, zoom) and the backlight: what a position read answers.
void KXC_KeepRenewedPosition(const KXC_CameraInfo& before, const KXC_CameraInfo& record, KXC_CameraInfo& reply);
// Puts a camera-information reply into the record as KXC_CopyCameraValues does, keeping the
// position, backlight, focus mode and white balance the record renewed during the exchange.
void KXC_MergeCameraReply(const KXC_CameraInfo& before, KXC_CameraInfo reply, KXC_CameraInfo& record);
void KXC_CopyPresetInfo(const KXC_PresetInfo& from, KXC_PresetInfo& to);
void KXC_CopyPanoramaInfo(const KXC_PanoramaInfo& from, KXC_PanoramaInfo& to);
// A whole session record under both records' locks (the target keeps its own
// lock). The panorama image bytes stay owned by the source: the copy
// points at them and must not outlive it.
void KXC_CopyServerInfo(const KXC_CameraServerInfo& from, KXC_CameraServerInfo& to);

// A preset exists when one of its names is not empty.
bool KXC_PresetExists(const KXC_PresetInfo& preset);
// The slots of the named presets of `camera` (0: of every camera), in slot
// order: the order in which the preset operations count presets.
std::vector<size_t> KXC_NamedPresetSlots(const KXC_CameraServerInfo& server, int32_t camera);

// The camera-number rule of the per-camera operations. Below 1: invalid. On a
// server that is not multiplexed a valid number becomes the selected camera,
// accepted only while that lies in 1..4; on a multiplexed one the number must
// lie in 1..4 with its record present.
bool KXC_VerifyCamId(const KXC_CameraServerInfo& server, int32_t& camera);

// The name of the user-interface language's set (1041: set 2), falling back to
// set 1 when that one is empty.
const std::u16string& KXC_PickName(const std::u16string& set1, const std::u16string& set2, uint32_t language);

// ---- the control right: our own answers and the camera's reports ----
// A 2008-protocol camera answers a claim or release on the control channel and reports its control
// state again on its info stream. The stream may still carry a state from before the request when
// the answer has been stored: such a report would turn a granted right back into "none" (or a
// released one back into "held"). So the answer is remembered as the echo awaited, and reports
// that differ from it are dropped until one matches it. A camera that never echoes must not keep
// its reports out for good: after KXC_ControlEchoBound they are believed again. The bound is a
// peer's latency, not one of the session's own pauses, and is not scaled.
// The other way round, the answer may come in after the stream has already reported a later state
// (our claim answered "waiting", the grant reported first): an answer is stored only when no report
// was counted since its request went out (`control_reports`), else it would step the right back.
inline constexpr platform::clock::Millis KXC_ControlEchoBound{5000};

// Under the record lock: stores our own request's answer as the right and awaits its echo.
void KXC_StoreOwnControlAnswer(KXC_CameraServerInfo& server, int32_t right, platform::clock::MonoTime now);
// Under the record lock: a right the camera reported. Stored and true when it is believed; false
// when it is dropped as older than our last claim or release. A matching report ends the wait.
// A report believed counts in `control_reports`, except the echo: that one restates our answer.
bool KXC_StoreReportedControl(KXC_CameraServerInfo& server, int32_t right, platform::clock::MonoTime now);
// Under the record lock: no echo awaited any more (a new connection, a lost one).
void KXC_ForgetControlEcho(KXC_CameraServerInfo& server);
