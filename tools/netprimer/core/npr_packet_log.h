// The packet log: every datagram received and every reply sent, as text, in
// "NetPrimer.LOG" under the user's state folder, when the settings file
// turns it on. The password and the credential bytes of replies are masked,
// the file is the user's alone (mode 0600), and it stops growing at a cap.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/clock/clock.h"
#include "tools/netprimer/core/npr_bootp.h"

namespace netprimer {

inline constexpr uint64_t kPacketLogCap = 10 * 1024 * 1024;
inline constexpr size_t kMaxLogEntry = 10240;
inline constexpr const char* kPasswordMask = "********";

// $XDG_STATE_HOME/halvi/NetPrimer.LOG, else ~/.local/state/halvi/NetPrimer.LOG.
std::filesystem::path DefaultPacketLogPath();

// The entries' texts (each at most 10,240 bytes).
std::string ReceivedPacketEntry(const Datagram& d, bool tagged, platform::clock::WallTime now);
std::string ReplyPacketEntry(const Reply& reply, const std::string& new_address, const std::string& user, bool sent,
                             platform::clock::WallTime now);
// The option dump of an area as the log shows it.
std::string OptionDump(std::span<const uint8_t> area, bool mask_credential);

class PacketLog {
  public:
    PacketLog(std::filesystem::path path, const platform::clock::Clock& clock, uint64_t cap = kPacketLogCap);

    void LogReceivedPacket(const Datagram& d, bool tagged);
    void LogReplyPacket(const Reply& reply, const std::string& new_address, const std::string& user, bool sent);
    const std::filesystem::path& path() const { return path_; }

  private:
    // The first entry of a run truncates the file; a failed open skips the
    // entry; an entry that would take the file past the cap is skipped.
    void Write(const std::string& entry);

    std::filesystem::path path_;
    const platform::clock::Clock& clock_;
    uint64_t cap_;
    bool truncated_ = false;
};

}  // namespace netprimer
