// LAN camera search: one UDP datagram broadcast to every attached IPv4
// subnet and to the limited broadcast address; each valid reply becomes a
// ResponsePacket, completed with the camera names read over a short HTTP
// session on a name thread, and handed to the result callback.
//
// The datagram goes to each directed broadcast (with more than two IPv4 entries) and the limited
// one. The receive thread polls the socket and its kill event together and starts one name thread
// per reply, at most 64 at once (replies beyond are dropped); a reply from an address and port
// already looked up in this search starts none. The table, port and limited address
// can be injected, so tests stay on loopback.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nvr/viewer/camera/kxc_http_command.h"
#include "nvr/viewer/foundation/nvr_thread_object.h"

// The search datagram (43 bytes, no final line end) and its port.
inline constexpr char kxc_kSearchDatagram[] = "MV-SEARCH * HTTPU\r\nST: KX\r\nOPTION: HOSTNAME";
inline constexpr uint16_t kxc_kSearchPort = 52220;
inline constexpr size_t kxc_kSearchReplyMax = 1024;
// Name lookups running at once; replies beyond are dropped while at the cap,
// so a flood of replies cannot pile up threads and connections.
inline constexpr int kxc_kMaxNameLookups = 64;

class ResponsePacket {
  public:
    virtual ~ResponsePacket() = default;
    // Dotted text of the sender's address.
    std::string GetAddress() const;
    const std::u16string& GetHostName() const { return host_name; }
    const std::u16string& GetCameraNames() const { return camera_names; }
    const std::u16string& GetModel() const { return model; }
    const std::u16string& GetVersion() const { return version; }
    int32_t GetPort() const { return port; }
    virtual void SetModel(std::u16string text) { model = std::move(text); }

    uint32_t address = 0;  // network byte order, as received
    int32_t port = 80;
    std::u16string host_name, camera_names, model, version;
};

// An owning pointer to a packet: it deletes the packet it holds (the name thread holds its own
// this way until it hands it to the result callback).
using ResponsePacketOwner = std::unique_ptr<ResponsePacket>;

class KXC_RPCallbackIF {
  public:
    virtual ~KXC_RPCallbackIF() = default;
    // Once per answering camera, on that camera's name thread; the receiver
    // owns the packet from then on.
    virtual int result(ResponsePacket* packet) = 0;
};

// Binds a member function of the dialog as the result callback.
template <typename T>
class KXC_RPCallbackImpl : public KXC_RPCallbackIF {
  public:
    using Member = int (T::*)(ResponsePacket*);
    KXC_RPCallbackImpl(T* target, Member member) : target_(target), member_(member) {}
    int result(ResponsePacket* packet) override { return (target_->*member_)(packet); }

  private:
    T* target_;
    Member member_;
};

// Reads a reply datagram by the search's rules: true for a valid one, with
// `packet`'s port, host name, model and version filled (the address is the
// caller's) and `location` the location text.
bool kxc_ParseSearchReply(std::string_view reply, ResponsePacket& packet, std::string* location = nullptr);

// One IPv4 entry of the host's address table, in host byte order.
struct kxc_Ipv4Entry {
    uint32_t address = 0;
    uint32_t mask = 0;
};

// The host's IPv4 entries with their masks (getifaddrs; loopback counts).
std::vector<kxc_Ipv4Entry> kxc_HostIpv4Table();

// The broadcast targets in sending order (host byte order): with more than
// two table entries each distinct directed broadcast, then `limited`.
std::vector<uint32_t> kxc_BroadcastTargets(const std::vector<kxc_Ipv4Entry>& table, uint32_t limited);

// Where the search goes: the real table, port and limited broadcast unless
// a test puts loopback ones in their place. `on_reply` (tests) hears each
// datagram's fate on the receive thread.
// Repeated: a reply from an address and port this search has looked up already.
enum class kxc_ReplyFate { Ignored, Looked, Dropped, Repeated };
struct kxc_SearchNetwork {
    std::function<std::vector<kxc_Ipv4Entry>()> table = kxc_HostIpv4Table;
    uint16_t port = kxc_kSearchPort;
    uint32_t limited = 0xFFFFFFFFu;
    std::function<void(kxc_ReplyFate)> on_reply;
};

// One reply's name lookup.
class CNameThread : public nvr_CThreadObject {
  public:
    CNameThread(int32_t language, KXC_RPCallbackIF* callback, ResponsePacketOwner packet,
                std::atomic<int>* running);
    ~CNameThread() override;
    virtual std::u16string GetNames(int32_t language);

  protected:
    void MainLoop() override;

  private:
    kxc_HttpCommand http_;
    int32_t language_;
    KXC_RPCallbackIF* callback_;
    ResponsePacketOwner packet_;
    std::atomic<int>* running_;  // the receive thread's count of running lookups
};

class CRecvThread : public nvr_CThreadObject {
  public:
    CRecvThread(int32_t language, int socket, KXC_RPCallbackIF* callback, std::function<void(kxc_ReplyFate)> on_reply);
    ~CRecvThread() override;

  protected:
    void MainLoop() override;

  private:
    void handle(std::string_view datagram, uint32_t sender);

    int32_t language_;
    int socket_;
    KXC_RPCallbackIF* callback_;
    std::function<void(kxc_ReplyFate)> on_reply_;
    std::vector<std::unique_ptr<CNameThread>> names_;
    std::atomic<int> running_lookups_{0};
    std::set<std::pair<uint32_t, int32_t>> looked_up_;  // address (network order) and port
};

class CSearchCamera {
  public:
    // Takes ownership of `callback`.
    CSearchCamera(KXC_RPCallbackIF* callback, int32_t language, kxc_SearchNetwork network = {});
    ~CSearchCamera();
    CSearchCamera(const CSearchCamera&) = delete;
    CSearchCamera& operator=(const CSearchCamera&) = delete;

    // Opens the socket, starts the receive thread and broadcasts; a socket
    // failure ends the start silently.
    void Start();
    bool Broadcast();

  private:
    std::unique_ptr<KXC_RPCallbackIF> callback_;
    kxc_SearchNetwork network_;
    int socket_ = -1;
    std::unique_ptr<CRecvThread> recv_;
    int32_t language_;
};

// Nothing to start on this system; kept for the start-up's call.
inline bool InitWinsock() { return true; }
