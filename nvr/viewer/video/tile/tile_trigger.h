// The manual recording trigger of a video tile: the document sent to the recording engine's
// "RE_Trigger.fcgi", and the operator's text for a trigger that failed.
//
// MakeTriggerDocument writes one TRIGGER entry through the recording library's writer;
// TriggerFlagsOfKind gives the completion kinds as flag bits; TriggerResultText and
// TriggerFailureText give the texts (0/500 and the engine's 503 "The storage server is not
// responding.", 401 "Access to the storage server is denied.", 505 "Version mismatch."). The tile
// queues the request on the storage server's administration connection; TriggerDone only sets the
// mark or posts the text.
#pragma once

#include <cstdint>
#include <string>

#include "nvr/lib/recording/document/document.h"

// Flags of a finished trigger: 0 done; bit 0 not finished (nothing to report); bit 1 an HTTP
// failure (the code is the status, 0 for none); bit 2 the engine refused (the code is its result).
enum TriggerFlag : int32_t { kTriggerRunning = 1, kTriggerHttp = 2, kTriggerEngine = 4 };

// The flags of an administration request's completion kind.
int32_t TriggerFlagsOfKind(int32_t kind);

// A "trigger" document of one entry: the camera's storage id, priority 1, 60 seconds at 5.0
// pictures a second, no preset, the audio flag when `audio`.
NvrDocumentPtr MakeTriggerDocument(uint64_t cameraId, bool audio);

// The viewer's strings of the failure texts: the head naming camera and storage server, and the
// engine's result codes from kTriggerResultStringIds + code on (each with its English text as
// the fallback; Admin_ResultText).
inline constexpr uint32_t kTriggerFailedStringId = 661;
inline constexpr uint32_t kTriggerResultStringIds = 1000;

// The text of the engine's result code (empty for a code without one): Admin_ResultText.
std::u16string TriggerResultText(int32_t code);

// What the operator is told about a failed trigger; empty for flags that tell no failure.
std::u16string TriggerFailureText(const std::u16string& camera, const std::u16string& server, int32_t flags,
                                  int32_t code);
