// HTTP Digest credentials of the storage server's users: the HA1 hash kept in
// the users file, and the text of the users and groups files Apache reads.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform::digest {

// The realm every user of a storage server belongs to.
inline constexpr std::string_view kRealm = "HALVINVR";
// The group whose members may call the administrators' scripts.
inline constexpr std::string_view kAdminGroup = "nvr_admin";

// Lower-case hex MD5 of the bytes.
std::string md5_hex(std::string_view bytes);

// HA1 = MD5("user:realm:password"), all three as UTF-8 bytes (for ASCII this
// equals the older single-byte form).
std::string digest_ha1(std::string_view user, std::string_view realm, std::string_view password);

// A user name fit for the users file and for a Digest login: non-empty, valid
// UTF-8, without ':' (the field separator) and without control characters
// (which would split or corrupt a line).
bool digest_user_name_ok(std::string_view user);

// The longest user name (in bytes) that may name a user's own files.
inline constexpr size_t kUserFileNameMax = 512;

// A user name that may become part of a file name of the user's own files on
// the storage server (the recording engine's per-user layouts): not empty, at
// most kUserFileNameMax bytes of valid UTF-8, not dots only, no path separator
// ('/', '\\'), no "..", no control character, and none of these once its
// percent escapes are decoded ("%2e%2e"). The one rule for the engine, which refuses
// such a user's files, and for the tools that create users, which refuse the
// name at once.
bool user_file_name_ok(std::string_view user);

// A name that can also be listed in a groups file, whose members are separated
// by white space.
bool digest_group_member_ok(std::string_view user);

// The users file line "user:realm:ha1\n".
std::string digest_users_line(std::string_view user, std::string_view realm, std::string_view ha1);

// Users file text with the line of (user, realm) set to the given HA1: the
// first such line is replaced, later duplicates are dropped, a missing one is
// appended; every other line is kept as it was. Nothing when the name is not
// acceptable or the HA1 is not 32 hex digits.
[[nodiscard]] std::optional<std::string> digest_users_set(std::string_view content, std::string_view user,
                                                          std::string_view realm, std::string_view ha1);

// Users file text without any line of (user, realm).
std::string digest_users_remove(std::string_view content, std::string_view user, std::string_view realm);

// True when the users file text holds a line for (user, realm).
bool digest_users_has(std::string_view content, std::string_view user, std::string_view realm);

// Groups file text ("group: member member ...\n" lines) with the user added to
// or removed from the group. A missing group line is created when adding;
// other lines and members keep their order. Nothing when the name cannot be
// listed in a groups file.
[[nodiscard]] std::optional<std::string> digest_groups_set_member(std::string_view content,
                                                                  std::string_view group,
                                                                  std::string_view user, bool member);

// True when the groups file text lists the user in the group (on any line
// that opens it).
bool digest_groups_has_member(std::string_view content, std::string_view group, std::string_view user);

}  // namespace platform::digest
