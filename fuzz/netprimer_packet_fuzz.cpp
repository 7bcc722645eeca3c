// Fuzz target for NetPrimer's datagram reading: the input is a flags byte,
// then datagrams, each behind a two-byte big-endian length (the rest is the
// last one). With flag bit 0 an exchange runs for the MAC of the first
// datagram, so that offers, requests and acknowledgements are built from
// what arrives; bit 1 advances the fake clock between datagrams. Invariants:
// every reply is 492 bytes with op 2 and the camera's xid; the list stays
// within its cap; the log's entries stay within their size; the option dump
// never reads past the area.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/check.h"
#include "tools/netprimer/core/npr_exchange.h"
#include "tools/netprimer/core/npr_packet_log.h"

using fuzz::check;
using namespace netprimer;

namespace {

struct Host : CoreHost {
    void RowsChanged() override {}
    void ProgressText(uint32_t) override {}
    void CloseProgress() override {}
    void ShowMessage(uint32_t, Icon) override {}
    void GiveMainWindowBack() override {}
    void PauseReading(bool) override {}
    void DeadlineChanged() override {}
    SendOutcome SendReply(std::span<const uint8_t> bytes, const ReplyRoute&) override {
        check(bytes.size() == kReplySize, "a reply of another size");
        check(bytes[0] == 2 && bytes[2] == 6, "a reply's header");
        check(std::memcmp(bytes.data() + 4, answered->bytes.data() + 4, 4) == 0, "a reply without the camera's xid");
        return {};
    }
    void EndProgram(const std::string&) override { check(false, "a reply failed to send"); }
    const Datagram* answered = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t flags = data[0];
    std::vector<Datagram> datagrams;
    for (size_t at = 1; at < size;) {
        size_t length = size - at;
        if (size - at > 2) {
            const size_t prefixed = size_t(data[at]) << 8 | data[at + 1];
            if (prefixed <= size - at - 2) {
                length = prefixed;
                at += 2;
            }
        }
        Datagram d;
        d.length = std::min(length, kReceiveSize);
        std::memcpy(d.bytes.data(), data + at, d.length);
        d.local_address = 0xC6336401;
        d.interface_index = 2;
        datagrams.push_back(d);
        at += length;
    }
    platform::clock::FakeClock clock;
    Host host;
    NetPrimerCore core(host, clock, "fuzz-pc");
    if ((flags & 1) && !datagrams.empty()) {
        if (const auto mac = MacText(datagrams[0])) {
            ExchangeRequest r;
            r.target_mac = *mac;
            r.new_address = "198.51.100.50";
            r.user = "admin";
            r.password = "12345";
            r.mask = "255.255.255.0";
            r.gateway = "198.51.100.254";
            r.vendor_block = MakeSettingsBlock(flags & 4, -540, 1);
            (void)core.StartExchange(r);
        }
    }
    for (const Datagram& d : datagrams) {
        host.answered = &d;
        core.OnPacketReceived(d);
        if (flags & 2) {
            clock.advance(kOfferPause);
            core.OnTimer();
        }
        const std::string entry = ReceivedPacketEntry(d, IsTaggedRequest(OptionsArea(d)), clock.wall_now());
        check(entry.size() <= kMaxLogEntry, "a log entry past its size");
        (void)OptionDump(OptionsArea(d), true);
    }
    check(core.cameras().rows().size() <= kMaxCameraRows, "the list past its cap");
    return 0;
}
