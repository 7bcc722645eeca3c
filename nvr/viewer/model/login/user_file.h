// The storage server's copies of the viewer's caches ("user files"): the
// model cache, the shared layouts and the user's own layouts, read (HEAD for
// the time, GET for the bytes) and replaced (POST) through the recording
// engine's "nvr_userget.fcgi" and "nvr_userset.fcgi" with the user's Digest
// login. Each call has its own session (120 s connect and idle receive
// time-outs) and blocks its caller; a server of another version (505) is sent
// to four times in all. Passwords are never logged.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/clock/calendar.h"

enum NVR_UserFileKind : int32_t {
    NVR_USERFILE_CAMERAS = 0,  // "cameras": the model cache (config.cui)
    NVR_USERFILE_PLAYOUT = 1,  // "playout": the shared layouts (playout.cui)
    NVR_USERFILE_ULAYOUT = 2,  // "ulayout": the user's own layouts (ulayout.cui)
};

// Longest body moved either way (the engine's own limit of an upload).
inline constexpr size_t kNvrUserFileMaxBytes = size_t(64) << 20;

// HEAD: true on 200 with a valid Last-Modified, which `out` (zeroed first)
// then holds in UTC. False for an unknown kind (no request), any other status,
// a missing or malformed date, or a failed transfer.
[[nodiscard]] bool NVR_GetUserFileTime(int32_t kind, std::u16string_view host, std::u16string_view port,
                                       std::u16string_view user, std::u16string_view password,
                                       platform::clock::SystemTime& out);

// GET into `path`: the body goes to a temporary file beside it (mode 0600),
// which gets the answer's Last-Modified as its modification time and then
// replaces the file whole. An empty 200 body deletes the file and answers
// true. False (the old file unchanged) on any other status, a transfer cut
// short, a body above kNvrUserFileMaxBytes, or a missing or malformed
// Last-Modified with a body.
[[nodiscard]] bool NVR_DownloadUserFile(const std::string& path, int32_t kind, std::u16string_view host,
                                        std::u16string_view port, std::u16string_view user,
                                        std::u16string_view password);

// POST of the whole file at `path` (nothing is sent when it is empty,
// unreadable or too large). On 200 the file gets the answer's Last-Modified
// as its modification time (left as it is, with a warning, when the answer
// has none that parses) and the call answers true.
[[nodiscard]] bool NVR_UploadUserFile(const std::string& path, int32_t kind, std::u16string_view host,
                                      std::u16string_view port, std::u16string_view user,
                                      std::u16string_view password);

// The modification time of a UTC calendar time on `path` (and `fd`, when
// given, for a file still open); false when it cannot be set.
[[nodiscard]] bool NVR_SetFileTime(const std::string& path, const platform::clock::SystemTime& utc, int fd = -1);
