// The packet log's entries and file.
#include "tools/netprimer/core/npr_packet_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/endian/endian.h"
#include "tools/netprimer/core/npr_settings.h"

namespace netprimer {
namespace {

using platform::endian::load_be16;
using platform::endian::load_be32;

// Turns received datagrams and finished replies into readable text entries and appends them to one
// log file. Both entry builders begin with a time line, print the fixed header fields by their
// byte offsets and pass the options area to OptionDump, and PacketLog::Write then stores the text.
// The only state that changes between writes is truncated_, which makes the first successful open
// of a PacketLog empty the file and later ones append. An entry that can't be stored is dropped
// without a report to the caller.
const char* OptionName(uint8_t code) {
    static constexpr const char* kNames[] = {
        "DHCP_PAD_OPT", "DHCP_SUBNET_MASK", "DHCP_TIME_OFFSET", "DHCP_ROUTER_OPT", "DHCP_TIME_SERV_OPT",
        "DHCP_NAME_SERV_OPT", "DHCP_DNS_SERV_OPT", "DHCP_LOG_SERV_OPT", "DHCP_COOKIE_SERV_OPT",
        "DHCP_LPR_SERV_OPT", "DHCP_IMPRESS_SERV_OPT", "DHCP_RESRC_LOC_SERV_OPT", "DHCP_HOST_NAME",
        "DHCP_BOOT_FILE_SIZE", "DHCP_MERIT_DUMP_FILE", "DHCP_DOMAIN_NAME", "DHCP_SWAP_SERV", "DHCP_ROOT_PATH",
        "DHCP_EXT_PATH", "DHCP_IP_FORWARD", "DHCP_NON_LOCAL_SRC_ROUTE", "DHCP_POLICY_FILTER_OPT",
        "DHCP_MAX_DATA_REAS_SIZE", "DHCP_DEF_IP_TTL", "DHCP_PATH_MTU_TIMEOUT_OPT", "DHCP_PATH_MTU_PLAT_TBL_OPT",
        "DHCP_IF_MTU_OPT", "DHCP_ALL_SUBNET_LOCAL_OPT", "DHCP_BROADCAST_ADDR_OPT", "DHCP_PERF_MASK_DISCVR_OPT",
        "DHCP_MASK_SUPPLIER_OPT", "DHCP_PERF_ROUTER_DISCVR_OPT", "DHCP_ROUTER_SOLIC_ADDR_OPT",
        "DHCP_STATIC_ROUTE_OPT", "DHCP_TRAIL_ENC_OPT", "DHCP_ARP_CACHE_TIMEOUT_OPT", "DHCP_ETHER_ENC_OPT",
        "DHCP_TCP_DEF_TTL_OPT", "DHCP_TCP_KEEPALIVE_INT_OPT", "DHCP_TCP_KEEPALIVE_GRB_OPT", "DHCP_NIS_DOMAIN_OPT",
        "DHCP_NIS_SERV_OPT", "DHCP_NET_TIME_PROTOSERV_OPT", "DHCP_VENDER_SPEC", "DHCP_NBT_NAME_SERV_OPT",
        "DHCP_NBT_DATA_DIST_SERV_OPT", "DHCP_NBT_NODE_TYPE_OPT", "DHCP_NBT_SCOPE_OPT", "DHCP_XWINSYS_FONT_SERV_OPT",
        "DHCP_XWINSYS_DISP_MGR_OPT", "DHCP_REQUIERED_IP_ADDR", "DHCP_IP_ADDR_LEASE_TIME", "DHCP_OPT_OVERLOAD",
        "DHCP_MSG_TYPE", "DHCP_SERV_IDENTIFIER", "DHCP_PARAM_REQ_LIST", "DHCP_MESSAGE", "DHCP_MAX_MSG_SIZE",
        "DHCP_RENEW_TIME_VAL", "DHCP_REBIND_TIME_VAL", "DHCP_CLASS_IDENTIFIER", "DHCP_CLIENT_IDENTIFIER",
    };
    // The option code is the index, so entry 53 has to be the name for code 53. The assertion
    // catches a name added or lost, but not two names that changed places.
    static_assert(std::size(kNames) == 62);
    if (code < std::size(kNames)) return kNames[code];
    if (code == kOptResult) return "DHCP_AUTH_CHK";
    if (code == kOptResultV2) return "DHCP_AUTH_CHK_V2";
    if (code == kOptEnd) return "DHCP_END_OPT";
    return "unknown code";
}

const char* MessageTypeName(uint8_t type) {
    static constexpr const char* kNames[] = {"(DHCP_DISCOVER)", "(DHCP_OFFER)", "(DHCP_REQUEST)", "(DHCP_DECLINE)",
                                             "(DHCP_ACK)",      "(DHCP_NAK)",   "(DHCP_RELEASE)"};
    // Types count from 1 while the array counts from 0: type 5 picks kNames[4], "(DHCP_ACK)". Type
    // 0 must be kept out, since it would index before the array.
    if (type >= 1 && type <= std::size(kNames)) return kNames[type - 1];
    return "(undefined type)";
}

// Formats through a fixed buffer, so one call adds at most 511 characters. Strings of any length
// are therefore added with += by the callers instead.
void Append(std::string& out, const char* format, auto... args) {
    char line[512];
    const int n = std::snprintf(line, sizeof line, format, args...);
    // snprintf returns the length the full text would have had, not what it stored. For a text of
    // 600 characters n is 600, and the limit keeps the copy to the 511 that are in the buffer.
    if (n > 0) out.append(line, std::min(size_t(n), sizeof line - 1));
}

// A text field of the header: up to its first zero byte, within the field,
// control bytes shown as ".".
std::string FieldText(const uint8_t* p, size_t size) {
    std::string s;
    // A newline inside a field would otherwise break the entry's one-line-per-field layout. Bytes
    // from 0x80 up pass through unchanged.
    for (size_t i = 0; i < size && p[i] != 0; ++i) s += p[i] < 0x20 || p[i] == 0x7F ? '.' : char(p[i]);
    return s;
}

std::string AsctimeLine(platform::clock::WallTime now, uint8_t op) {
    const time_t t = std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::seconds>(now));
    tm local{};
    ::localtime_r(&t, &local);
    char stamp[64] = {};
    ::asctime_r(&local, stamp);
    // asctime_r ends its text with a newline, so the op part starts a line of its own.
    std::string out = stamp;
    const char* kind = op == 1 ? "BOOTP/DHCP Request\n" : op == 2 ? "BOOTP/DHCP Reply\n" : "BOOTP/DHCP unkown \n";
    Append(out, " --- op(%d) : %s", int(op), kind);
    return out;
}

std::string Address(const uint8_t* p) { return AddressText(load_be32(p)); }

// MacText takes a Datagram, so the reply's header is copied into a temporary one, just as far as
// the end of the hardware address. When MacText gives no value the result is an empty text.
std::string HeaderMac(const uint8_t* bytes) {
    Datagram d;
    std::memcpy(d.bytes.data(), bytes, kChaddrOffset + kChaddrSize);
    return MacText(d).value_or("");
}

// The cut is made at the end, so an overlong entry loses its closing status line and blank line.
std::string Cut(std::string entry) {
    if (entry.size() > kMaxLogEntry) entry.resize(kMaxLogEntry);
    return entry;
}

}  // namespace

std::filesystem::path DefaultPacketLogPath() {
    return XdgFolder("XDG_STATE_HOME", ".local/state") / "halvi" / "NetPrimer.LOG";
}

// Walks the area as code, length and data, writing one line per option with the hex bytes first
// and the name last. A length that runs past the area is tolerated: only the bytes that exist are
// printed.
std::string OptionDump(std::span<const uint8_t> area, bool mask_credential) {
    std::string out;
    if (HasCookie(area)) Append(out, "\n\t: %02X %02X %02X %02X ---> Magic cookie\n", area[0], area[1], area[2], area[3]);
    // The walk starts behind the cookie's place even when HasCookie said no, so those first bytes
    // are then not shown at all.
    size_t at = sizeof kCookie;
    while (at < area.size()) {
        const uint8_t code = area[at];
        // The end code has no length byte, so it moves on by one. The walk goes on after it, which
        // makes the bytes behind it visible in the log too.
        if (code == kOptEnd) {
            Append(out, "\t: %02X ---> %s\n", code, OptionName(code));
            ++at;
            continue;
        }
        // The first zero code is taken as the start of the padding: the rest of the area goes on a
        // single line and the walk ends. Without this, each padding byte would take a line.
        if (code == kOptPad) {
            out += "\t:";
            for (; at < area.size(); ++at) Append(out, " %02X", area[at]);
            Append(out, " ---> %s\n", OptionName(kOptPad));
            break;
        }
        out += "\t:";
        Append(out, " %02X", code);
        size_t length = 0;
        // A code in the last byte of the area has no length byte. The length then stays 0, the
        // data loop doesn't run and the walk ends.
        if (at + 1 < area.size()) {
            length = area[at + 1];
            Append(out, " %02X", unsigned(length));
        }
        const size_t from = at + 2;
        // With a length of 200 and 10 bytes left, end stops at the area's size and 10 bytes are
        // printed. The later step to from + length lands past the area, which ends the outer loop.
        const size_t end = std::min(area.size(), from + length);
        for (size_t i = from; i < end; ++i) {
            // Each data byte becomes one "**", so the option's length can still be read while its
            // content can't.
            if (mask_credential && code == kOptVendorSpecific)
                out += " **";
            else
                Append(out, " %02X", area[i]);
        }
        Append(out, " ---> %s", OptionName(code));
        // A message type option without data is read as type 0 and shown as "(undefined type)",
        // which avoids reading beyond the option.
        if (code == kOptMessageType) out += MessageTypeName(from < end ? area[from] : 0);
        out += '\n';
        at = from + length;
    }
    return out;
}

std::string ReceivedPacketEntry(const Datagram& d, bool tagged, platform::clock::WallTime now) {
    const uint8_t* b = d.bytes.data();
    std::string out = AsctimeLine(now, b[0]);
    Append(out, "Packet Header IP Address : %s\n", AddressText(d.source).c_str());
    Append(out, "Transaction ID : %lu\n", static_cast<unsigned long>(load_be32(b + 4)));
    Append(out, "Client BOOT after seconds : %u\n", unsigned(load_be16(b + 8)));
    // The width is only a minimum: a flags word of 0x8000 prints as "8000" and zero as "00".
    Append(out, "broadcast flag : %02x\n", unsigned(load_be16(b + 10)));
    Append(out, "Client Old IP address : %s\n", Address(b + 12).c_str());
    Append(out, "Client New IP address : %s\n", Address(b + 16).c_str());
    Append(out, "Server IP address : %s\n", Address(b + 20).c_str());
    Append(out, "Relay agent IP address : %s\n", Address(b + 24).c_str());
    Append(out, "Client Hardware(MAC) address : %s\n", MacText(d).value_or("").c_str());
    Append(out, "Optioal server host name : %s\n", FieldText(b + kSnameOffset, kSnameSize).c_str());
    Append(out, "Boot file name : %s\n", FieldText(b + kSnameOffset + kSnameSize, 128).c_str());
    const auto area = OptionsArea(d);
    if (HasCookie(area)) out += "including `Magic cookie'!!!\n";
    // Only the first 64 bytes of a received area are shown; the rest reads as zero.
    std::array<uint8_t, kOptionsSize> shown{};
    std::memcpy(shown.data(), area.data(), 64);
    out += "optional vendor-specific area(HEX) : ";
    // The dump covers the whole array, zeros included. An option cut at byte 64 shows zeros for
    // the rest of its data, and zeros left after that come out as one padding line.
    out += OptionDump(shown, false);
    Append(out, "\t: %s\n\n", tagged ? "A client of RA-Zudere." : "Not a client of RA-Zudere.");
    return Cut(std::move(out));
}

std::string ReplyPacketEntry(const Reply& r, const std::string& new_address, const std::string& user, bool sent,
                             platform::clock::WallTime now) {
    const uint8_t* b = r.data();
    std::string out = AsctimeLine(now, b[0]);
    out += "Setting New IP address of RA-Zudere : " + new_address + "\n";
    out += "Inputed user name for RA-Zudere : " + user + "\n";
    // The password isn't a parameter here. A fixed mask is written, so not even its length shows
    // in the log.
    out += std::string("Inputed password for RA-Zudere : ") + kPasswordMask + "\n";
    Append(out, "Transaction ID : %lu\n", static_cast<unsigned long>(load_be32(b + 4)));
    Append(out, "broadcast flag : %02x\n", unsigned(load_be16(b + 10)));
    Append(out, "Client own setted IP address : %s\n", Address(b + 12).c_str());
    Append(out, "Client New IP address : %s\n", Address(b + 16).c_str());
    Append(out, "Server IP address : %s\n", Address(b + 20).c_str());
    Append(out, "Relay agent IP address : %s\n", Address(b + 24).c_str());
    Append(out, "Client Hardware(MAC) address : %s\n", HeaderMac(b).c_str());
    const std::span<const uint8_t> area(b + kOptionsOffset, kOptionsSize);
    if (HasCookie(area)) out += "including `Magic cookie'!!!\n";
    out += "optional vendor-specific area(HEX) : ";
    // Unlike a received area, a reply's area is dumped in full, with the vendor option's data
    // masked.
    out += OptionDump(area, true);
    out += sent ? "Congratulations on Sending New IP SUCCEED!!!\n\n" : "Sorry...Setting New IP FAILED...\n\n";
    return Cut(std::move(out));
}

// The clock is held by reference and has to outlive the log.
PacketLog::PacketLog(std::filesystem::path path, const platform::clock::Clock& clock, uint64_t cap)
    : path_(std::move(path)), clock_(clock), cap_(cap) {}

void PacketLog::LogReceivedPacket(const Datagram& d, bool tagged) {
    Write(ReceivedPacketEntry(d, tagged, clock_.wall_now()));
}

// Has to be called after the send attempt, because the entry's last line states its result.
void PacketLog::LogReplyPacket(const Reply& reply, const std::string& new_address, const std::string& user,
                               bool sent) {
    Write(ReplyPacketEntry(reply, new_address, user, sent, clock_.wall_now()));
}

void PacketLog::Write(const std::string& entry) {
    std::error_code ec;
    // create_directories returns true only when it made a folder, so a folder that was already
    // there keeps its mode.
    if (std::filesystem::create_directories(path_.parent_path(), ec)) ::chmod(path_.parent_path().c_str(), 0700);
    // O_NOFOLLOW makes the open fail when the log's own name is a symbolic link, and the entry is
    // skipped.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (truncated_ ? O_APPEND : O_TRUNC);
    const int fd = ::open(path_.c_str(), flags, 0600);
    if (fd < 0) return;
    // Set only once an open has succeeded, so that after a failed first try the next entry still
    // empties the old file.
    truncated_ = true;
    (void)::fchmod(fd, 0600);  // a file left by an earlier run may have had another mode
    struct stat st {};
    // The size is read from the open file, after any truncation. With a cap of 100 and 90 bytes in
    // the file, an entry of 10 bytes is written and one of 11 is skipped whole, though a shorter
    // one may still fit later.
    if (::fstat(fd, &st) == 0 && uint64_t(st.st_size) + entry.size() <= cap_)
        (void)!::write(fd, entry.data(), entry.size());
    ::close(fd);
}

}  // namespace netprimer
