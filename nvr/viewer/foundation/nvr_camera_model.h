// Process-wide helpers the camera client, video tiles, configuration pages and
// event manager share: which window drives camera control, the tests that
// sort cameras into the maker's generations (by camera-server type code or by
// the model name a camera server reports), the event code index, and the
// platform question of the CPU meter's callers.
#pragma once

#include <cstdint>
#include <string_view>

#include "nvr/lib/recording/document/document.h"  // NvrCamsvrType: the type codes tested here

// Who drives camera control.
enum NvrCameraControlOwner : int32_t {
    NVR_CAMCTRL_OWNER_MAIN_VIEW = 0,
    NVR_CAMCTRL_OWNER_ADD_CAMERA = 1,  // the add-camera dialog of the configuration pages
    NVR_CAMCTRL_OWNER_NONE = 3,
};

// Written on the UI thread, read by camera session threads: atomics. The
// owner is NVR_CAMCTRL_OWNER_NONE until the main view sets it. The active
// camera control window has one registry, the camera client's
// (KXC_SetControlWindow, nvr/viewer/camera/kxc_control_window.h), where the
// session threads look it up.
int32_t GetCameraControlOwner();
void SetCameraControlOwner(int32_t owner);

// Type tests on a camera-server type code.
bool IsKxR5CameraType(uint32_t type);         // 4, 5, 6
bool IsKxR5OrNewerCameraType(uint32_t type);  // 4, 5, 6, 11, 15
bool IsKxR3CameraType(uint32_t type);         // 11
bool IsKxR3OrR61CameraType(uint32_t type);    // 11, 15
bool IsAudioCameraType(uint32_t type);        // 4, 6, 11, 15
bool IsR61CameraType(uint32_t type);          // 15

// Model-name tests: case-sensitive prefixes of the model name a camera server
// reports (its server information record); false for an empty name.
bool IsNewerCameraModel(std::u16string_view model);   // KX-R5i KX-R5Fi KX-R5FSi KX-R3 R61 TQ004 KX-R9 KX-R6
bool IsKxR3OrR61Model(std::u16string_view model);     // KX-R3 R61
bool IsR61Model(std::u16string_view model);           // R61
bool IsKxR3OrLaterModel(std::u16string_view model);   // KX-R3 R61 TQ004 KX-R9 KX-R6
bool IsTq004OrLaterModel(std::u16string_view model);  // TQ004 KX-R9 KX-R6
// A "KX-R5i..." model whose firmware ("major.minor.patch", each part's
// leading digits) is above 1.2.73; false with fewer than three parts.
bool IsKxR5iWithNewFirmware(std::u16string_view model, std::u16string_view firmware);

// The index of a five-character event code with its state digit ("MOTN1") in
// the 40-entry event code table (2 x code position + digit): 2 to 39, or 1
// when no entry from 2 up matches ("XXXX0" and "XXXX1" included).
int EventCodeToIndex(std::string_view code);

// The CPU meter's callers ask this before they show the meter: always true here.
bool IsWindowsNT();
