// Configuration, status and trigger requests of the Web thread: re_get
// writes details documents, re_set applies camera-server and schedule
// documents and saves the configuration, re_trigger starts an operator
// recording.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "nvr/lib/recording/document/document.h"
#include "nvr/recordingengine/web/re_web.h"

struct CameraEntry;
struct CamsvrEntry;

// Request bodies larger than this are refused whole: a document is never
// applied from a cut body.
inline constexpr size_t RE_BODY_MAX = 1u << 20;

// Reads the whole body (bounded by CONTENT_LENGTH and RE_BODY_MAX) and parses
// it at once, so that no character is split between pieces. Nothing when the
// body is empty (`*empty` then true), too large, shorter than announced, not
// a well-formed document, or memory runs out.
[[nodiscard]] NvrDocumentPtr re_ReadBodyDocument(NvrFcgiRequest& request, std::string* last_line = nullptr,
                                                 bool* empty = nullptr);

// Presets of a camera server that addresses its cameras by number belong to
// camera slots: an undefined preset is given to `camera`'s slot, one of
// another slot gives err_camera_in_preset. `preset` is the index 0..19.
[[nodiscard]] uint32_t re_TriggerPresetOwner(CameraEntry* camera, int32_t preset);

// A camera of a CAMERA record added to `server`: the result code.
[[nodiscard]] uint32_t re_AddCameraFromDocument(CamsvrEntry* server, const NvrCamera& record);

// Flips the current state of a server's sensor and raises SENS with the new
// state for each of its cameras.
void re_ToggleSensorState(CamsvrEntry* server, uint32_t sensor);

void re_get(NvrFcgiRequest& request, const ReQuery& query);
void re_set(NvrFcgiRequest& request, const ReQuery& query);
void re_trigger(NvrFcgiRequest& request, const ReQuery& query);
