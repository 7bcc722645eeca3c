// Web users of a storage server: the users file Apache's Digest login reads
// ("name:HALVINVR:<HA1>" lines) and the administrators' group file
// ("nvr_admin: name name"), read at start and replaced whole at each save.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs/file_set.h"

class SSC_User {
  public:
    SSC_User(std::string name, std::string password, std::string digest, bool administrator)
        : name_(std::move(name)), password_(std::move(password)), digest_(std::move(digest)),
          administrator_(administrator) {}

    const std::string& name() const { return name_; }
    const std::string& password() const { return password_; }
    const std::string& digest() const { return digest_; }
    bool administrator() const { return administrator_; }
    void set_name(std::string v) { name_ = std::move(v); }
    void set_password(std::string v) { password_ = std::move(v); }
    void set_digest(std::string v) { digest_ = std::move(v); }
    void set_administrator(bool v) { administrator_ = v; }

    // digest = hex(MD5(name ":" realm ":" password)), the HA1 of HTTP Digest.
    bool SSC_MakeDigest(std::string_view realm);

  private:
    std::string name_;      // UTF-8 bytes, as in the file
    std::string password_;  // only while it is being set in this run
    std::string digest_;    // 32 lower-case hex digits
    bool administrator_ = false;
};

// Steps of a users-files save, for tests that make one fail.
enum class SSC_UserWriteStep { UsersTemp, GroupsTemp, Backup, RenameUsers, RenameGroups };
using SSC_UserWriteFault = bool (*)(SSC_UserWriteStep step);
void SSC_SetUserWriteFault(SSC_UserWriteFault fault);
// Every step of a save and of the recovery at the next read or save, for tests
// that stop one there (platform/fs/file_set.h); an empty hook removes it.
void SSC_SetUserWriteHook(platform::fs::FileSetHook hook);

// The users list of the settings, with what its files held when read.
class SSC_UserFiles {
  public:
    std::vector<SSC_User> users;

    // Appends the users of the users file (a missing groups file means no
    // administrators), after finishing or undoing a save that died half-way.
    // False, with `error`, when the users file exists but cannot be read: the
    // files are then never written by this object.
    bool SSC_ReadUserFiles(const char* users_rel, const char* groups_rel, std::string* error = nullptr);
    // Writes both files through ".new" files, complete before either is
    // renamed, keeping the previous pair as ".bak"; under the users-file tools'
    // lock on conf/. Killed at any point, it leaves the old or the new pair.
    // Refused when the users file could not be read or changed since it was
    // read. `err` is the errno value of a failure.
    bool SSC_WriteUserFiles(const char* users_rel, const char* groups_rel, int& err, std::string* error = nullptr);

    // The files' text as written for the list.
    std::string UsersText() const;
    std::string GroupsText() const;

  private:
    bool read_ok_ = true;
    std::optional<std::string> users_read_;   // content when read; nothing when missing
    std::optional<std::string> groups_read_;
};

// Lines of a users or groups file over this many bytes are skipped.
inline constexpr size_t kSscUserLineMax = 511;
