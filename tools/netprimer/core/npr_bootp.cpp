// BOOTP/DHCP datagrams of the initial setting exchange.
#include "tools/netprimer/core/npr_bootp.h"

#include <cstring>

#include "platform/endian/endian.h"
#include "platform/text/base64.h"

namespace netprimer {
namespace {

using platform::endian::load_be32;
using platform::endian::store_be16;
using platform::endian::store_be32;

// The scan shared by options and sub-options, over `area` from `from`.
std::optional<std::span<const uint8_t>> Scan(std::span<const uint8_t> area, size_t from, uint8_t code) {
    // The first match wins, and a matching option of length 0 gives an empty span, which callers
    // must tell apart from nothing.
    size_t at = from;
    while (at < area.size()) {
        const uint8_t c = area[at];
        if (c == kOptEnd || c == kOptPad) return std::nullopt;
        // The length byte is read only once it is known to lie inside the area; a lone code in the
        // last byte ends the scan.
        if (at + 2 > area.size()) return std::nullopt;
        const size_t length = area[at + 1];
        // This check comes before the code is compared, so a returned span never reaches past the
        // area, even for the wanted code.
        if (at + 2 + length > area.size()) return std::nullopt;
        if (c == code) return area.subspan(at + 2, length);
        at += 2 + length;
    }
    return std::nullopt;
}

// An integer sub-option: the value bytes fill a 32-bit integer from its least
// significant byte upwards (at most 4 bytes).
int32_t SubOptionInt(std::span<const uint8_t> block, uint8_t code, int32_t absent) {
    const auto v = FindSubOption(block, code);
    if (!v) return absent;
    uint32_t n = 0;
    // Bytes 2C 01 give 0x012C = 300, and four bytes of FF give -1. A present but empty value gives
    // 0, not `absent`.
    for (size_t i = 0; i < v->size() && i < 4; ++i) n |= uint32_t((*v)[i]) << (8 * i);
    return int32_t(n);
}

std::optional<uint32_t> AddressOption(std::span<const uint8_t> area, uint8_t code) {
    const auto v = FindOption(area, code);
    if (!v || v->size() != 4) return std::nullopt;  // another length counts as absent
    return load_be32(v->data());
}

// Text up to its first zero byte, at most `limit` bytes.
std::string_view CText(std::span<const uint8_t> v, size_t limit) {
    std::string_view s(reinterpret_cast<const char*>(v.data()), v.size());
    // Without a zero byte, find gives npos and the whole value is kept. The view points into the
    // datagram, which must outlive it.
    s = s.substr(0, s.find('\0'));
    return s.substr(0, limit);
}

// Appends options to a fixed area. One failed write clears ok_ for good, so a caller may ignore
// the single results and ask Finish once at the end.
class OptionWriter {
  public:
    explicit OptionWriter(std::span<uint8_t> area) : area_(area) {}
    // Keeps room for the closing 255.
    bool Put(uint8_t code, std::span<const uint8_t> value) {
        // Two bytes for code and length, one for the closing 255. Nothing is written on failure,
        // and 255 is the most a length byte can hold.
        if (value.size() > 255 || at_ + 2 + value.size() + 1 > area_.size()) return ok_ = false;
        area_[at_++] = code;
        area_[at_++] = uint8_t(value.size());
        Raw(value);
        return true;
    }
    bool PutRaw(std::span<const uint8_t> bytes) {
        if (at_ + bytes.size() + 1 > area_.size()) return ok_ = false;
        Raw(bytes);
        return true;
    }
    bool Finish() {
        if (!ok_ || at_ >= area_.size()) return false;
        area_[at_++] = kOptEnd;
        return true;
    }

  private:
    void Raw(std::span<const uint8_t> bytes) {
        // An empty span may carry a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (!bytes.empty()) std::memcpy(area_.data() + at_, bytes.data(), bytes.size());
        at_ += bytes.size();
    }
    std::span<uint8_t> area_;
    size_t at_ = 0;
    bool ok_ = true;
};

std::span<const uint8_t> Bytes(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

bool AddressOptionWanted(const std::string& text) { return !text.empty() && text != kNoAddress; }

}  // namespace

std::span<const uint8_t> OptionsArea(const Datagram& d) {
    // Bytes 236 to 491, whatever the datagram's length: a short one reads as zeros here, which end
    // a scan as pad codes.
    return std::span<const uint8_t>(d.bytes).subspan(kOptionsOffset, kOptionsSize);
}

std::string AddressText(uint32_t a) {
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." + std::to_string((a >> 8) & 255) +
           "." + std::to_string(a & 255);
}

std::optional<uint32_t> ParseDottedQuad(std::string_view text) {
    uint32_t value = 0;
    for (int part = 0; part < 4; ++part) {
        // The fourth part takes all that is left, so in "1.2.3.4.5" it is "4.5" and fails on the
        // dot.
        const size_t dot = part < 3 ? text.find('.') : text.size();
        if (dot == std::string_view::npos) return std::nullopt;
        const std::string_view p = text.substr(0, dot);
        // Three digits at most keep n below 1000, so it cannot overflow before the check against
        // 255.
        if (p.empty() || p.size() > 3) return std::nullopt;
        uint32_t n = 0;
        for (char c : p) {
            if (c < '0' || c > '9') return std::nullopt;
            n = n * 10 + uint32_t(c - '0');
        }
        if (n > 255) return std::nullopt;
        value = value << 8 | n;
        text.remove_prefix(part < 3 ? dot + 1 : dot);
    }
    return value;
}

std::optional<std::string> MacText(const Datagram& d) {
    const size_t hlen = d.bytes[2];
    // hlen comes from the sender, so it is bounded before it drives the loop. An hlen of 0 passes
    // and gives an empty text.
    if (hlen > kChaddrSize) return std::nullopt;
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (size_t i = 0; i < hlen; ++i) {
        const uint8_t b = d.bytes[kChaddrOffset + i];
        if (i) text += '-';
        text += {kHex[b >> 4], kHex[b & 15]};
    }
    return text;
}

std::optional<std::span<const uint8_t>> FindOption(std::span<const uint8_t> area, uint8_t code) {
    // Starting behind the cookie does not check it; HasCookie does that. An area of 4 bytes or
    // fewer finds nothing.
    return Scan(area.first(std::min(area.size(), kOptionsSize)), sizeof kCookie, code);
}

std::optional<std::span<const uint8_t>> FindSubOption(std::span<const uint8_t> value, uint8_t code) {
    return Scan(value, 0, code);
}

bool HasCookie(std::span<const uint8_t> area) {
    return area.size() >= sizeof kCookie && std::memcmp(area.data(), kCookie, sizeof kCookie) == 0;
}

bool IsTaggedRequest(std::span<const uint8_t> area) {
    if (!HasCookie(area)) return false;
    const auto v = FindOption(area, kOptVendorSpecific);
    if (!v) return false;
    // The base64 of the 6-byte tag is 8 characters, so a 12-byte value is read as 4 leading bytes
    // and then the text.
    const std::span<const uint8_t> value = v->size() == 12 ? v->subspan(4) : *v;
    const std::string_view text = CText(value, value.size());
    if (text.size() > kMaxTagText) return false;
    const auto decoded = platform::text::base64_decode(text, platform::text::Base64Policy::kStopAtFirstPad);
    return decoded && *decoded == kDeviceTag;
}

std::optional<PacketValues> ReadPacketValues(const Datagram& d) {
    auto mac = MacText(d);
    if (!mac) return std::nullopt;
    PacketValues v;
    v.mac_text = std::move(*mac);
    v.source = d.source;
    const auto area = OptionsArea(d);
    if (const auto t = FindOption(area, kOptMessageType); t && !t->empty()) v.message_type = (*t)[0];
    // Depends on message_type having been read just above; for other messages server_id stays
    // empty even if the option is there.
    if (v.message_type == kDhcpRequest) v.server_id = AddressOption(area, kOptServerId);
    v.requested_address = AddressOption(area, kOptRequestedAddress);
    // Option 129 takes precedence: 241 is looked for, and uses_241 set, only when 129 is absent.
    // The reply's vendor block code follows from that flag.
    std::optional<std::span<const uint8_t>> block = FindOption(area, kOptVendorBlock);
    if (!block) {
        block = FindOption(area, kOptVendorBlockV2);
        v.uses_241 = block.has_value();
    }
    if (block) {
        const auto model = FindSubOption(*block, kSubModel);
        // "unknown" stands for a missing sub-option only; an empty one gives an empty model. The
        // text is copied, so it outlives the datagram.
        v.model = model ? std::string(CText(*model, kMaxModelName)) : "unknown";
        v.extended_support = SubOptionInt(*block, kSubExtended, 0);
        v.address_state = SubOptionInt(*block, kSubAddressState, 0);
        // -1 marks a signal that was not reported, since 0 can be a reported value.
        v.video_signal = SubOptionInt(*block, kSubVideoSignal, -1);
    } else {
        v.model = "KX-R1/KX-R1R";
    }
    if (const auto mask = AddressOption(area, kOptSubnetMask)) v.mask_text = AddressText(*mask);
    if (const auto router = AddressOption(area, kOptRouter)) {
        v.router_text = AddressText(*router);
        v.router_present = v.router_text != kNoAddress;
    }
    return v;
}

std::string MakeCredentialText(std::string_view user, std::string_view password) {
    std::string plain = std::string(kDeviceTag) + ":";
    plain.append(user);
    plain += ':';
    plain.append(password);
    return platform::text::base64_encode(plain);
}

bool CredentialTextFits(std::string_view user, std::string_view password) {
    const size_t plain = std::strlen(kDeviceTag) + 1 + user.size() + 1 + password.size();
    // Base64 turns each started group of 3 bytes into 4 characters. With 49 bytes of user and
    // password, plain is 57 and the text 76; with 50 it is 58 and 80, too long.
    return (plain + 2) / 3 * 4 <= kMaxCredentialText;
}

void VendorBlock::Reset(uint8_t code) {
    bytes_[0] = code;
    // The length counts the closing 255, so size_ is the length byte plus 2 from here on.
    bytes_[1] = 1;
    bytes_[2] = kOptEnd;
    size_ = 3;
}

bool VendorBlock::AddVendorSubOption(uint8_t code, std::span<const uint8_t> value) {
    if (size_ == 0 || value.size() > 255) return false;
    const size_t grown = size_ + 2 + value.size();
    // Both limits are checked before any byte changes. The 256-byte array is the tighter one, as
    // it allows a length byte of 254 at most.
    if (grown > bytes_.size() || bytes_[1] + 2 + value.size() > 255) return false;
    uint8_t* at = bytes_.data() + size_ - 1;  // the closing 255
    at[0] = code;
    at[1] = uint8_t(value.size());
    if (!value.empty()) std::memcpy(at + 2, value.data(), value.size());
    at[2 + value.size()] = kOptEnd;
    // Adding the 2-byte country to a fresh block takes the length from 1 to 5 and size_ from 3 to
    // 7.
    bytes_[1] = uint8_t(bytes_[1] + 2 + value.size());
    size_ = grown;
    return true;
}

VendorBlock MakeSettingsBlock(bool uses_241, int32_t time_zone_bias, uint8_t video_signal) {
    VendorBlock block;
    block.Reset(uses_241 ? kOptVendorBlockV2 : kOptVendorBlock);
    uint8_t country[2];
    store_be16(country, 392);
    uint8_t bias[4];
    // The cast keeps the two's complement bits: -540 is stored as FF FF FD E4.
    store_be32(bias, uint32_t(time_zone_bias));
    const uint8_t video[1] = {video_signal};
    (void)block.AddVendorSubOption(kSubCountry, country);
    (void)block.AddVendorSubOption(kSubTimeZone, bias);
    (void)block.AddVendorSubOption(kSubVideoSignal, video);
    // The sub-options take 4, 6 and 3 bytes on top of the first 3, 16 in all, so none of the
    // appends can fail.
    return block;
}

std::optional<Reply> BuildReply(const Datagram& answered, const ReplyFields& f) {
    Reply r{};
    // Copying first keeps what the reply must echo: the transaction id in bytes 4 to 7 and the
    // hardware address in 28 to 43. The lines below overwrite or clear the rest.
    std::memcpy(r.data(), answered.bytes.data(), kReplySize);
    r[0] = 2;  // op: reply
    r[1] = 1;  // htype: Ethernet
    r[2] = 6;  // hlen
    r[3] = 0;  // hops
    std::memset(r.data() + 8, 0, 8);  // secs, flags, ciaddr
    store_be32(r.data() + 16, f.new_address);
    store_be32(r.data() + 20, f.server_address);
    std::memset(r.data() + 24, 0, 4);  // giaddr
    // The server name and the 128-byte boot file field, 192 bytes that end where the options begin
    // at 236.
    std::memset(r.data() + kSnameOffset, 0, kSnameSize + 128);
    // Cut to 63 bytes, so that the cleared field keeps a closing zero.
    const std::string_view host = std::string_view(f.host_name).substr(0, kMaxHostName);
    std::memcpy(r.data() + kSnameOffset, host.data(), host.size());

    std::span<uint8_t> area(r.data() + kOptionsOffset, kOptionsSize);
    // Removes the request's own options, so none of them shows behind the reply's closing 255.
    std::memset(area.data(), 0, area.size());
    OptionWriter w(area);
    w.PutRaw(kCookie);
    const uint8_t type[1] = {f.message_type};
    w.Put(kOptMessageType, type);
    uint8_t address[4];
    store_be32(address, f.server_address);
    w.Put(kOptServerId, address);
    const std::pair<uint8_t, const std::string*> address_options[] = {{kOptSubnetMask, &f.mask_text},
                                                                      {kOptRouter, &f.gateway_text}};
    for (const auto& [code, text] : address_options) {
        if (!AddressOptionWanted(*text)) continue;
        const auto value = ParseDottedQuad(*text);
        if (!value) continue;  // the dialogs let through dotted quads only
        store_be32(address, *value);
        w.Put(code, address);
    }
    w.Put(kOptVendorSpecific, Bytes(f.credential_text));
    // Written raw because the block brings its own code and length. Its inner 255 lies within that
    // length, so a scan steps over it to the one Finish adds.
    if (!f.vendor_block.empty()) w.PutRaw(f.vendor_block);
    // Covers every write above: if one did not fit, the whole reply is dropped rather than sent
    // with an option missing.
    if (!w.Finish()) return std::nullopt;
    return r;
}

}  // namespace netprimer
