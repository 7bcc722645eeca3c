// NetPrimer's string resources: the built-in English texts by resource id,
// replaced text by text by "NetPrimer<lang>.txt" beside the program when that
// file passes the check string, and the ids the code names.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/resources/string_table.h"

namespace netprimer {

// The language file's string 4000 must be exactly this text.
inline constexpr const char* kCheckString = "TQ004NETPRIMERTOOL";

enum StringId : uint32_t {
    kStrColumnMac = 100,
    kStrColumnAddress = 101,
    kStrTitle = 102,  // every box's caption
    kStrColumnModel = 104,
    kStrSettingTitle = 106,  // "Initial setting -" + model name
    kStrTimeZoneSection = 107,
    kStrVideoSignalSection = 108,
    // Progress window texts.
    kStrSaving = 1000,
    kStrVerifying = 1001,
    kStrConfirmingAddress = 1002,
    kStrPreparing = 1003,
    kStrRebooting = 1004,  // the camera took the settings
    // Messages.
    kStrAddressInUse = 2000,
    kStrTagError = 2001,
    kStrPageFailed = 2002,
    kStrResultMissing = 2003,
    kStrWrongCredentials = 2004,
    kStrInvalidReply = 2005,
    kStrReplyTimeout = 2007,
    kStrPortInUse = 2008,
    kStrWirelessConflict = 2009,
    kStrPppConflict = 2010,
    kStrSettingFailed = 2011,
    kStrSocketError = 2014,
    kStrNotifyError = 2015,
    kStrSetsockoptError = 2016,
    kStrRecvError = 2017,
    kStrNoIcmp = 2019,
    kStrBroadcastAddress = 3000,
    kStrNetworkAddress = 3001,
    kStrAlreadyChanged = 3002,
    kStrInvalidAddress = 3004,
    kStrInvalidMask = 3005,
    kStrInvalidGateway = 3007,
    kStrBadAddressMask = 3008,
    kStrBadAddressGateway = 3009,
    kStrBadGatewayMask = 3010,
    kStrBadLanguageFile = 3011,
    kStrBrowserFailed = 3012,
    kStrSetByDhcp = 3013,
    // Not among the original texts: why OK stays disabled while the user
    // name and password are too long to travel to the camera.
    kStrCredentialsTooLong = 3014,
    kStrFirstTimeZone = 5001,
    kStrFirstVideoSignal = 6001,
};

// The program's table (one per process).
platform::resources::StringTable& Strings();

// Loads "NetPrimer<lang>.txt" from `folder` for a language other than 0 and
// English (1033), keeping it only when its string 4000 is the check string.
// True when the language file was refused (message 3011 is due); a file that
// is not there is no refusal.
bool LoadLanguageFile(const std::filesystem::path& folder, uint32_t lang);

// A message text with its "%s" insert (the address of 2000, 3000, 3001).
std::string FormatMessage(uint32_t id, const std::string& insert = {});

}  // namespace netprimer
