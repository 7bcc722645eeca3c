// The BOOTP/DHCP datagrams of the initial setting exchange: the layout, the
// option and sub-option scans, the device tag, the values a camera's
// datagram carries, the credential text, the vendor block and the replies.
// Every size read from a datagram is bounded here, where it enters.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace netprimer {

inline constexpr size_t kReceiveSize = 2048;  // a read takes at most this, zero-filled
inline constexpr size_t kReplySize = 492;
inline constexpr size_t kChaddrOffset = 28;
inline constexpr size_t kChaddrSize = 16;
inline constexpr size_t kSnameOffset = 44;
inline constexpr size_t kSnameSize = 64;
inline constexpr size_t kOptionsOffset = 236;
inline constexpr size_t kOptionsSize = 256;
inline constexpr uint8_t kCookie[4] = {99, 130, 83, 99};

enum OptionCode : uint8_t {
    kOptPad = 0,
    kOptSubnetMask = 1,
    kOptRouter = 3,
    kOptVendorSpecific = 43,  // the device tag; in replies the credential text
    kOptRequestedAddress = 50,
    kOptMessageType = 53,
    kOptServerId = 54,
    kOptResult = 128,
    kOptVendorBlock = 129,
    kOptResultV2 = 240,
    kOptVendorBlockV2 = 241,
    kOptEnd = 255,
};

enum SubOptionCode : uint8_t {
    kSubTimeZone = 1,
    kSubCountry = 16,
    kSubExtended = 32,
    kSubModel = 33,
    kSubAddressState = 48,
    kSubVideoSignal = 64,
};

enum MessageType : uint8_t {
    kDhcpDiscover = 1,
    kDhcpOffer = 2,
    kDhcpRequest = 3,
    kDhcpDecline = 4,
    kDhcpAck = 5,
    kDhcpNak = 6,
    kDhcpRelease = 7,
};

// Results a camera puts into option 128 (240).
enum SettingResult : uint8_t {
    kResultRefused = 0,  // wrong user name or password
    kResultAccepted = 1,
    kResultFailed = 3,
    kResultWirelessConflict = 17,
    kResultPppConflict = 18,
};

inline constexpr const char* kDeviceTag = "QUORVE";
inline constexpr size_t kMaxTagText = 63;  // a longer option 43 text is no tag
inline constexpr size_t kMaxModelName = 79;
inline constexpr size_t kMaxCredentialText = 79;
inline constexpr size_t kMaxHostName = kSnameSize - 1;
inline constexpr const char* kNoAddress = "0.0.0.0";

// One datagram as read from the listening socket: the buffer is zero-filled
// before the read, so a short datagram reads as zero beyond its end.
struct Datagram {
    std::array<uint8_t, kReceiveSize> bytes{};
    size_t length = 0;
    uint32_t source = 0;         // sender's address, host order
    uint32_t local_address = 0;  // this PC's address on the receiving interface, host order
    int interface_index = 0;     // the receiving interface
};

std::span<const uint8_t> OptionsArea(const Datagram& d);

// Dotted text of a host-order address, and the reverse for exact dotted
// quads ("a.b.c.d", each part 1 to 3 digits, at most 255).
std::string AddressText(uint32_t address);
std::optional<uint32_t> ParseDottedQuad(std::string_view text);

// The camera's MAC text: hlen bytes of chaddr as "%02X" joined by "-";
// nothing when hlen passes the 16 bytes of chaddr.
std::optional<std::string> MacText(const Datagram& d);

// The option scan over a 256-byte area (from after the cookie) and the
// sub-option scan over a vendor value: stops at 255, at a code 0 (not
// skipped) and where an option would pass the end. The value, or nothing.
std::optional<std::span<const uint8_t>> FindOption(std::span<const uint8_t> area, uint8_t code);
std::optional<std::span<const uint8_t>> FindSubOption(std::span<const uint8_t> value, uint8_t code);

// Whether the area starts with the cookie.
bool HasCookie(std::span<const uint8_t> area);
// The cookie, then option 43 whose text (the last 8 bytes of a 12-byte
// value, else the whole value, up to a zero byte) decodes to "QUORVE".
bool IsTaggedRequest(std::span<const uint8_t> area);

// What one camera datagram says, read as the exchange and the list need it.
struct PacketValues {
    std::string mac_text;
    uint32_t source = 0;
    uint8_t message_type = 0;                       // option 53, 0 when absent
    std::optional<uint32_t> server_id;              // option 54 (read from a request only)
    std::optional<uint32_t> requested_address;      // option 50
    std::string model;
    int32_t extended_support = 0;
    int32_t address_state = 0;
    int32_t video_signal = -1;
    bool uses_241 = false;
    std::string mask_text;    // option 1 as dotted text, "" when absent
    std::string router_text;  // option 3 likewise
    bool router_present = false;
};
// Nothing for a datagram whose hlen passes chaddr (it is ignored whole).
std::optional<PacketValues> ReadPacketValues(const Datagram& d);

// The credential text: base64 of "QUORVE:" + user + ":" + password (UTF-8).
std::string MakeCredentialText(std::string_view user, std::string_view password);
// Whether that text stays within 79 characters (user and password together at
// most 49 bytes).
bool CredentialTextFits(std::string_view user, std::string_view password);

// The vendor block of an offer: option code (129, or 241 for a camera that
// uses it), length, sub-options, 255. Built from empty by appending.
class VendorBlock {
  public:
    // Empty: nothing goes into an offer.
    VendorBlock() = default;
    // Starts a block under `code` with no sub-options (code, 1, 255).
    void Reset(uint8_t code);
    void Clear() { size_ = 0; }
    // Appends one sub-option in place of the closing 255; false, with nothing
    // changed, for an empty block or when it would not fit.
    bool AddVendorSubOption(uint8_t code, std::span<const uint8_t> value);
    std::span<const uint8_t> bytes() const { return {bytes_.data(), size_}; }
    bool empty() const { return size_ == 0; }

  private:
    std::array<uint8_t, kOptionsSize> bytes_{};
    size_t size_ = 0;
};

// The extended dialog's block: country 392, the time zone bias (minutes,
// UTC minus local), the video signal (255 when the camera has none).
VendorBlock MakeSettingsBlock(bool uses_241, int32_t time_zone_bias, uint8_t video_signal);

// The fields of a reply besides what is copied from the datagram answered.
struct ReplyFields {
    uint8_t message_type = kDhcpOffer;  // or kDhcpAck
    uint32_t new_address = 0;
    uint32_t server_address = 0;  // this PC's address on the camera's segment
    std::string host_name;
    std::string mask_text;     // "" or "0.0.0.0": no option 1
    std::string gateway_text;  // likewise for option 3
    std::string credential_text;
    std::span<const uint8_t> vendor_block;  // offers only; empty: none
};
using Reply = std::array<uint8_t, kReplySize>;
// The first 492 bytes of the datagram answered, with the header fields and
// the options rewritten. Nothing when the options would not fit the area.
std::optional<Reply> BuildReply(const Datagram& answered, const ReplyFields& fields);

}  // namespace netprimer
