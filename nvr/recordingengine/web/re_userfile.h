// The viewers' cache files kept by the recording engine (download, upload,
// time query) and the connection check "nvr_ping".
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

#include "nvr/recordingengine/web/re_web.h"
#include "platform/digest/digest.h"

struct ReUserFile {
    const char* file;     // the query value "file"
    const char* pattern;  // relative to the data folder; %u the user name
};
// "playout", "ulayout", "cameras", ended by a row without a name.
extern const ReUserFile RE_UserFiles[];

// The largest user file an upload may store (the web server in front has the
// same limit); a larger one is answered 413 and the stored file is kept.
inline constexpr uint64_t RE_USER_FILE_MAX = 64ull * 1024 * 1024;
// The limit in force: RE_USER_FILE_MAX unless set otherwise (tests set a
// small one to keep their bodies small).
uint64_t re_UserFileLimit();
void re_SetUserFileLimit(uint64_t bytes);

// At most this many bytes of a user name go into a path.
inline constexpr size_t RE_USER_NAME_MAX = platform::digest::kUserFileNameMax;

// The pattern of a "file" value (case counts), or null.
const char* re_UserFilePattern(std::string_view file);
// A user name that may become part of a file name (platform::digest's
// user_file_name_ok, the rule nvr_userfile applies when it creates users).
[[nodiscard]] bool re_UserNameSafe(std::string_view user);
// Expands a pattern below the data folder: %u the user name, %% a '%', any
// other '%' sequence dropped with the character behind it. False (nothing
// expanded) when the pattern needs a user name that is not safe, or the
// result is no path below the data folder.
[[nodiscard]] bool re_UserFilePath(const char* pattern, std::string_view user, std::filesystem::path& out);
// "Sun, 3 Jan 2027 04:05:06 GMT" (UTC; the day without a leading zero).
std::string re_HttpDate(time_t t);

// The handlers (common headers already written).
void nvr_ping(NvrFcgiRequest& request, const ReQuery& query);
void nvr_userget(NvrFcgiRequest& request, const ReQuery& query);
void nvr_userset(NvrFcgiRequest& request, const ReQuery& query);
void nvr_adminset(NvrFcgiRequest& request, const ReQuery& query);
