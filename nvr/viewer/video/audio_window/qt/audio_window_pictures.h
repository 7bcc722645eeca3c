// The audio window's toggle pictures, drawn in code into the program's picture table: the
// receive toggle's loudspeaker (852 on, 853 off; 854 and 855 while the camera offers no sound)
// and the send toggle's microphone (858 on, 851 off; 856 and 857 unavailable), 32 x 32 each.
#pragma once

#include <cstdint>

inline constexpr uint32_t kAudioReceivePictures[] = {852, 853, 854, 855};
inline constexpr uint32_t kAudioSendPictures[] = {858, 851, 856, 857};
inline constexpr int kAudioPictureSide = 32;

// Registers the eight pictures; calling it again replaces them with the same ones.
void RegisterAudioWindowPictures();
