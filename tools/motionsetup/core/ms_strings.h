// MotionSetup's string resources: the built-in English texts by resource id,
// replaced text by text by "motionsetup<lang>.txt" beside the program when
// that file passes its check (string 61305 reads "TQ004MDTOOL").
#pragma once

#include <cstdint>

#include "platform/resources/string_table.h"

// Ids the code names; the rest are looked up by number.
enum MS_StringId : uint32_t {
    kMsStrAppTitle = 57344,       // the caption of most boxes
    kMsStrToolName = 61212,       // "Motion Detection Setting Tool": window titles
    kMsStrGetControlFailed = 61221,
    kMsStrReleaseControlFailed = 61222,
    kMsStrOperateFailed = 61223,
    kMsStrCommunicationError = 61239,
    kMsStrPortRange = 61279,
    kMsStrRecordingUnavailable = 61287,
    kMsStrAreaNameConflict = 61304,
    kMsStrLanguageCheck = 61305,  // only a language file holds it
    kMsStrLanguageInvalid = 61306,
    kMsStrSettingLanguage = 61307,  // the setting protocol's "lg" value
};

// What string 61305 of a usable language file reads.
inline constexpr const char* kMsLanguageCheck = "TQ004MDTOOL";
// The language file's name before the language's hexadecimal id.
inline constexpr const char* kMsLanguagePrefix = "motionsetup";

// The program's table (one per process).
platform::resources::StringTable& MS_Strings();
