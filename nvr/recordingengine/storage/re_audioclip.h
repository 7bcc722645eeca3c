// The audio clips of recording sets written through the clip store
// (libClipStore.so): the ReAudioClipOps the engine installs at start-up.
#pragma once

#include <cstdint>
#include <string>

#include "nvr/recordingengine/storage/re_fileset.h"

// Region of the clip's media area that holds a recording's audio and text.
inline constexpr uint32_t RE_AUDIO_REGION = 16;
inline constexpr uint32_t RE_AUDIO_RATE = 8000;

// A clip being recorded has its sound synced to disk before each flush
// writes the tables that refer to it (the clip store itself only writes), so
// after a crash or power loss a clip's tables show at most its last flush,
// never sound that is missing.
//
// The clip store's operations over VF_FILE handles. Every failure of the
// clip store is logged (level 1, with the clip's path and the error's text)
// and recorded in the error history, except a failed mu-law addition, whose
// code goes back to the writer to report with the camera's name.
const ReAudioClipOps& re_ClipStoreAudioOps();
// Installs them for the recording sets and the repair.
void re_AudioClipInstall();
// Text of a clip store error code: a container code (bit 0x20000000) or an errno value.
std::string re_AudioClipErrorText(uint32_t code);
