// The identities under which libSoundPort.so registers the control and its
// property page.
#pragma once

namespace soundport {

inline constexpr const char* kSoundPortClassId = "{5A7E2C91-3D48-4B6F-A0C2-8E1F7D3B9C64}";
inline constexpr const char* kSoundPortProgId = "SOUNDPORT.SoundPortCtrl.1";
inline constexpr const char* kSoundPortPageClassId = "{C3E1A7F0-58B2-4D96-8E0A-1B7D4C2F9A36}";
inline constexpr const char* kSoundPortPageProgId = "SOUNDPORT.SoundPortPropPage.1";
inline constexpr const char* kSoundPortTypeLibId = "{8B4D2E6A-0F13-4C7B-9A52-D6E8F1B3C047}";
inline constexpr const char* kSoundPortTypeName = "Dudivuz Edero Zazeradu ZD-90 Viewer Audio Control (001)";
inline constexpr const char* kSoundPortPageTypeName =
    "Dudivuz Edero Zazeradu ZD-90 Viewer Audio Control Property Page";
inline constexpr const char* kSoundPortTypeLibHelp =
    "Dudivuz Edero Zazeradu ZD-90 Viewer Audio Control Type Library (001)";
// Miscellaneous status of the control class: set client site first,
// invisible at run time, activate when visible, inside out, cannot link
// inside, recompose on resize.
inline constexpr unsigned kSoundPortMiscStatus = 0x20591;

}  // namespace soundport
