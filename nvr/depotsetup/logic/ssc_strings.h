// DepotSetup's string resources: the built-in English texts by resource id,
// replaced text by text by "sscres<lang>.txt" beside the program when one is
// there, and the name every message box carries as its title.
#pragma once

#include <cstdint>
#include <string>

#include "platform/resources/string_table.h"

inline constexpr const char16_t* kSscAppName = u"Storage Server Configuration";
// The single-instance socket's name.
inline constexpr const char* kSscInstanceName = "NVR_StorageServerConfiguration";

// Ids the code names; the rest are only looked up by number.
enum SSC_StringId : uint32_t {
    kSscStrAboutItem = 101,
    kSscStrEditUser = 105,
    kSscStrSettings = 106,
    kSscStrUserManagement = 107,
    kSscStrEventNotification = 108,
    kSscStrDays = 109,
    kSscStrWeeks = 110,
    kSscStrPriority1 = 111,  // to 115
    kSscStrHours = 116,
    kSscStrFileMB = 117,
    kSscStrLimitMB = 118,
    kSscStrLimitGB = 119,
    kSscStrLicence = 120,
    kSscStrEvents = 121,
    kSscStrConfigWriteError = 128,
    kSscStrUsersWriteError = 129,
    kSscStrHistoryShortened = 200,
    kSscStrSaveChanges = 201,
    kSscStrRemoveUser = 202,
    kSscStrTitle = 339,
    kSscStrDriveRestart = 407,
    kSscStrRecordingChanged = 408,
    kSscStrProxyRestart = 422,
    // Not among the original resources: the end of the bounded wait for a
    // restart at Exit.
    kSscStrRestartNotDone = 440,
    kSscStrSupervisedAccount = 441,
    // Not among the original resources: a save the running engine could not be told of.
    kSscStrEngineNotTold = 446,
};

// The about box's texts: its caption, its name line (control 1001), and its
// details (edit 1012): the product line, the build number, the maker's notice,
// an empty line and the licence acknowledgement (string 120), CR LF between.
inline constexpr const char16_t* kSscAboutCaption = u"About Storage Server Configuration";
inline constexpr const char16_t* kSscProductLine = u"Dudivuz Edero Zazeradu ZD-Mini v2.0";
inline constexpr const char16_t* kSscBuildNumber = u"2.0.0.86";
inline constexpr const char16_t* kSscMakerNotice = u"Copyright (C) Dudivuz Edero Zazeradu. All rights reserved.";
std::u16string SSC_AboutDetails();

// The program's table (one per process).
platform::resources::StringTable& SSC_Strings();
// The text of `id` with its one number insert ("%1!d!"), as the boxes show it.
std::u16string SSC_FormatString(uint32_t id, int insert);
