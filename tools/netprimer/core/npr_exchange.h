// The initial setting exchange and the camera list it fills: `NetPrimerCore`
// takes each datagram of the listening socket, keeps the rows, answers the
// target camera's DHCPDISCOVER with an offer and its DHCPREQUEST with the
// result and an acknowledgement, and runs the exchange timer. It knows no
// toolkit and no socket: replies, timers, reading and everything the user
// sees go through `CoreHost`; time comes from an injected clock, so a test
// (or a scaled clock) moves the 60 s timer and the 3 s pause.
//
// Threads: one. Every call, and every call back into the host, happens on
// the thread that owns the core. `CoreHost::ShowMessage` may run a nested
// event loop (a modal box) from which `OnPacketReceived` is entered again;
// the core's state is settled before each such call.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/clock/clock.h"
#include "tools/netprimer/core/npr_bootp.h"
#include "tools/netprimer/core/npr_camera_list.h"
#include "tools/netprimer/core/npr_checks.h"
#include "tools/netprimer/core/npr_packet_log.h"

namespace netprimer {

inline constexpr std::chrono::milliseconds kExchangeTimeout{60000};  // timer 12121
inline constexpr std::chrono::milliseconds kOfferPause{3000};
inline constexpr uint32_t kExchangeTimerId = 12121;

enum class Icon { kNone, kInformation, kWarning, kError };

// Where a reply goes: out of the interface that received the datagram
// answered, from this PC's address there, to 255.255.255.255 port 68.
struct ReplyRoute {
    int interface_index = 0;
    uint32_t local_address = 0;
};

// How sending a reply failed (the texts the program ends with).
enum class SendFailure { kNone, kSocket, kSetsockopt, kSend };
struct SendOutcome {
    SendFailure failure = SendFailure::kNone;
    int error = 0;  // errno of the failed call
};

class CoreHost {
  public:
    virtual ~CoreHost() = default;
    // The list changed (rows added or updated).
    virtual void RowsChanged() = 0;
    // The progress window's text (1000, 1001) and its end.
    virtual void ProgressText(uint32_t string_id) = 0;
    virtual void CloseProgress() = 0;
    // A modal box with the caption string 102; returns once it is closed.
    virtual void ShowMessage(uint32_t string_id, Icon icon) = 0;
    // The exchange ended: the main window is the user's again.
    virtual void GiveMainWindowBack() = 0;
    // Reading the listening socket stops (the pause after an offer) and
    // resumes; datagrams meanwhile wait in the socket.
    virtual void PauseReading(bool paused) = 0;
    // NextDeadline() changed: arm the one timer again.
    virtual void DeadlineChanged() = 0;
    // Broadcasts one reply.
    virtual SendOutcome SendReply(std::span<const uint8_t> bytes, const ReplyRoute& route) = 0;
    // A reply could not be sent: close the sockets, end the program, with
    // this fixed text.
    virtual void EndProgram(const std::string& text) = 0;
};

class NetPrimerCore {
  public:
    NetPrimerCore(CoreHost& host, const platform::clock::Clock& clock, std::string host_name);

    // The packet log, when the settings file turns it on (nothing: off).
    void SetPacketLog(std::unique_ptr<PacketLog> log) { log_ = std::move(log); }

    // Starts an exchange for a confirmed dialog: the entered values are kept,
    // the vendor block replaced (an empty one: none), the state is waiting
    // for discover and the exchange timer runs. False when an exchange runs
    // already or the credential text would not fit.
    [[nodiscard]] bool StartExchange(const ExchangeRequest& request);

    // One datagram of the listening socket.
    void OnPacketReceived(const Datagram& d);

    // When the host's one timer should next call OnTimer(), on the clock.
    std::optional<platform::clock::MonoTime> NextDeadline() const;
    // Runs what is due by the clock: the end of the pause after an offer,
    // the exchange timer.
    void OnTimer();

    bool exchange_running() const { return waiting_for_discover_ || waiting_for_request_; }
    bool waiting_for_discover() const { return waiting_for_discover_; }
    bool waiting_for_request() const { return waiting_for_request_; }
    const CameraList& cameras() const { return cameras_; }
    // The time zone of the last successful extended setting (for the next dialog).
    std::optional<int32_t>& remembered_time_zone() { return remembered_time_zone_; }
    // This PC's address as put into the last reply (host order).
    uint32_t last_server_address() const { return last_server_address_; }

  private:
    // The pieces of OnPacketReceived and the replies.
    bool SendOffer(const Datagram& d);
    bool SendAck(const Datagram& d);
    bool SendReplyOf(const Datagram& d, uint8_t type);
    int CheckSettingResult(const Datagram& d);
    void EndExchangeTimer();
    void ClearEnteredValues();
    void EndPause();

    CoreHost& host_;
    const platform::clock::Clock& clock_;
    const std::string host_name_;
    std::unique_ptr<PacketLog> log_;
    CameraList cameras_;

    bool waiting_for_discover_ = false;
    bool waiting_for_request_ = false;
    ExchangeRequest entered_;
    std::string credential_text_;
    uint32_t last_server_address_ = 0;
    std::optional<platform::clock::MonoTime> exchange_deadline_;
    std::optional<platform::clock::MonoTime> pause_until_;
    std::optional<int32_t> remembered_time_zone_;
    bool ended_ = false;  // a reply failed: the program ends
};

}  // namespace netprimer
