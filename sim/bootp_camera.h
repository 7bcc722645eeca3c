// A new camera's BOOTP/DHCP side, for the initial setting tool's tests: it
// broadcasts tagged DHCPDISCOVERs from its interface, checks the credentials
// of a setting tool's offer and answers with a DHCPREQUEST carrying its
// result, reboots onto the address of the acknowledgement (with an HTTP
// server of the simulator there), and takes a plain DHCP server's lease like
// any DHCP client. It runs on a thread of its own inside a test's network
// namespace, and shares no code with the tool: one misreading of the
// exchange cannot hide on both sides.
//
// Threads: start() makes the camera's thread; status() and wait_until()
// may be called from any thread (one mutex guards what they read).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace camsim {

class CameraServer;

// Where the device tag goes in option 43.
enum class TagForm {
    Plain,     // the 8 bytes "UVVPUlZF"
    Twelve,    // 4 leading bytes, then the tag
    TagFirst,  // the tag in the first 8 of 12 bytes: a tool takes it as untagged
    Wrong,     // not the tag
};

// The vendor block's option code.
enum class VendorBlockCode { Code129, Code241, None };

struct BootpCameraProfile {
    std::string interface = "eth0";
    std::string model = "KX-R6";
    int extendedSupport = 1;  // sub-option 32
    int addressState = 0;     // sub-option 48 while not set: 0, or 2 for a configured camera
    int videoSignal = 1;      // sub-option 64: 1 NTSC, 2 PAL; -1: none sent
    VendorBlockCode vendorBlock = VendorBlockCode::Code129;
    TagForm tag = TagForm::Plain;
    std::string user = "admin";
    std::string password = "12345";
    std::chrono::milliseconds discoverInterval{1000};
    // After a request to a setting tool the camera waits this long for the
    // acknowledgement, sending nothing, before it discovers again.
    std::chrono::milliseconds ackWait{5000};
    // A configured camera's own settings at start ("" for a new camera).
    std::string address, mask, router;

    // ---- the answer to a setting tool's offer ----
    std::optional<int> result;   // the result byte; default 1 (accepted) or 0 (wrong credentials)
    bool resultV2 = false;       // the result under option 240 instead of 128
    bool noResult = false;       // no result option at all
    bool ignoreFirstOffer = false;
    bool neverRequest = false;
    bool otherServerId = false;  // option 54 names another server
    bool omitRequestedAddress = false;  // no option 50
    bool wrongRequestTag = false;
    bool sendNak = false;        // a DHCPNAK before the request

    // ---- after the acknowledgement ----
    std::chrono::milliseconds rebootSilence{300};
    bool http = true;  // a simulator server on port 80 of the new address
};

struct BootpCameraStatus {
    std::string mac;  // "00-80-45-00-00-01"
    std::string address, mask, router;  // as on the interface now ("" when none)
    int addressState = 0;
    int discoversSent = 0;
    int offersSeen = 0;
    std::vector<int> resultsSent;      // the result byte of each request to a setting tool
    int acks = 0;                      // the setting tool's acknowledgements taken
    bool rebooted = false;
    uint16_t httpPort = 0;
    std::string leaseServer;           // the DHCP server whose lease the camera took
    std::string offeredCredentials;    // the last offer's option 43, decoded
    std::vector<uint8_t> offeredBlock; // the last offer's vendor block (code, length, sub-options)
    std::vector<std::string> log;      // every datagram sent and received, decoded, one line each
};

class BootpCamera {
  public:
    explicit BootpCamera(BootpCameraProfile profile);
    ~BootpCamera();
    BootpCamera(const BootpCamera&) = delete;
    BootpCamera& operator=(const BootpCamera&) = delete;

    // Starts the camera's thread, in the network namespace `netns` ("/proc/<pid>/ns/net"; empty:
    // the caller's). False with `error` when its interface or socket cannot be had.
    [[nodiscard]] bool start(std::string& error, const std::string& netns = {});
    void stop();

    BootpCameraStatus status() const;
    // Waits until `done` holds for the status (checked at each change) or the time is up.
    bool wait_until(const std::function<bool(const BootpCameraStatus&)>& done, std::chrono::milliseconds limit);

  private:
    struct Message;
    void run();
    bool open(std::string& error);
    void send_discover();
    void send_request(const Message& offer, bool setting_tool, int result);
    void send_nak(const Message& offer);
    void handle(const Message& m);
    void finish_reboot();
    bool configure(const std::string& address, const std::string& mask, const std::string& router);
    void announce(uint32_t address);
    void broadcast(const std::vector<uint8_t>& bytes, const std::string& what);
    void note(const std::string& line);
    std::vector<uint8_t> vendor_block() const;

    const BootpCameraProfile profile_;
    std::string netns_;
    int fd_ = -1;
    int ifindex_ = 0;
    uint8_t mac_[6] = {};
    uint32_t xid_ = 0;
    bool ignoredFirst_ = false;
    std::optional<std::chrono::steady_clock::time_point> waitingAck_;  // a request went to a setting tool
    bool waitingLease_ = false;      // a request went to a DHCP server
    uint32_t requestedServer_ = 0;
    std::string pendingAddress_, pendingMask_, pendingRouter_;
    std::optional<std::chrono::steady_clock::time_point> rebootAt_;
    std::unique_ptr<CameraServer> http_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    BootpCameraStatus status_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    std::mutex startMutex_;
    std::condition_variable started_;
    std::optional<std::string> startError_;
};

}  // namespace camsim
