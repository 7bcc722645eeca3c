// The initial setting exchange.
#include "tools/netprimer/core/npr_exchange.h"

#include <cerrno>
#include <cstdio>

#include "tools/netprimer/core/npr_strings.h"

namespace netprimer {

// Runs one setting exchange at a time as a small state machine and keeps the camera rows current
// from the other datagrams. StartExchange stores the entered values and waits for a discover from
// the target MAC; the offer moves the state to waiting for a request, and that request leads to a
// result message and, if accepted, an acknowledgement. Success, refusal, timeout and a failed send
// each clear the waiting flags and the entered values. The host owns the actual timer and must
// call OnTimer when NextDeadline is reached.
NetPrimerCore::NetPrimerCore(CoreHost& host, const platform::clock::Clock& clock, std::string host_name)
    : host_(host), clock_(clock), host_name_(std::move(host_name)) {}

bool NetPrimerCore::StartExchange(const ExchangeRequest& request) {
    if (ended_ || exchange_running()) return false;
    // Checking the address here means the replies can convert the same text again later without a
    // failure path of their own.
    if (!CredentialTextFits(request.user, request.password) || !TextToAddress(request.new_address)) return false;
    entered_ = request;
    credential_text_ = MakeCredentialText(request.user, request.password);
    waiting_for_discover_ = true;
    exchange_deadline_ = clock_.monotonic_now() + kExchangeTimeout;
    host_.DeadlineChanged();
    return true;
}

void NetPrimerCore::OnPacketReceived(const Datagram& d) {
    if (ended_) return;
    const auto values = ReadPacketValues(d);
    if (!values) return;  // hlen passes chaddr: not a datagram to read
    const PacketValues& v = *values;
    const bool tagged = IsTaggedRequest(OptionsArea(d));
    // Logging comes before the tag test, so untagged requests appear in the log although they
    // never reach the list.
    if (log_) log_->LogReceivedPacket(d, tagged);
    if (!tagged) return;
    const bool from_target = exchange_running() && v.mac_text == entered_.target_mac;

    if (v.message_type == kDhcpDiscover && waiting_for_discover_ && from_target) {
        // The state changes before the offer is sent because a failed send clears both flags;
        // setting them afterwards would revive an ended exchange.
        waiting_for_discover_ = false;
        waiting_for_request_ = true;
        SendOffer(d);
        return;
    }
    // last_server_address_ was stored with the offer, so a request naming another DHCP server does
    // not finish the exchange. It falls through and merely updates the row.
    if (waiting_for_request_ && v.server_id == last_server_address_ && from_target &&
        v.message_type == kDhcpRequest) {
        // The flag goes down before the message box opens, so a repeated request arriving through
        // a nested event loop is treated as an ordinary row update and opens no second box.
        waiting_for_request_ = false;
        EndExchangeTimer();
        EndPause();
        // An accepting camera without option 50 takes the offered address.
        const std::string new_address =
            v.requested_address ? AddressText(*v.requested_address) : entered_.new_address;
        // The address had to be copied out above: a refusal clears entered_ in this call and
        // SendAck clears it on success, yet the row update still needs it.
        const int result = CheckSettingResult(d);
        host_.CloseProgress();
        if (result == 0) {
            // When the send fails, SendReplyOf has already told the host to end the program, so
            // the main window is not given back.
            if (!SendAck(d)) return;
            cameras_.UpdateCameraRow(v, new_address);
            cameras_.AddToSetList(v.mac_text);
            host_.RowsChanged();
        }
        host_.GiveMainWindowBack();
        return;
    }
    if (v.message_type == kDhcpDiscover && waiting_for_request_ && from_target) {
        // Another offer restarts the 3 s pause but leaves the 60 s exchange deadline alone, so a
        // camera repeating its discover cannot prolong the exchange.
        SendOffer(d);  // the camera repeated its discover
        return;
    }
    if (v.message_type == kDhcpNak) return;
    if (cameras_.UpdateCameraRow(v, AddressText(v.source))) host_.RowsChanged();
}

std::optional<platform::clock::MonoTime> NetPrimerCore::NextDeadline() const {
    // The earlier of the two is returned. Right after an offer that is usually the pause, unless
    // less than 3 s of the exchange remain.
    if (pause_until_ && exchange_deadline_) return std::min(*pause_until_, *exchange_deadline_);
    return pause_until_ ? pause_until_ : exchange_deadline_;
}

void NetPrimerCore::OnTimer() {
    const auto now = clock_.monotonic_now();
    // Both deadlines can be due in one late call; the pause is handled first and the timeout then
    // closes the exchange.
    if (pause_until_ && now >= *pause_until_) {
        EndPause();
        if (exchange_running()) host_.ProgressText(kStrVerifying);
    }
    if (exchange_deadline_ && now >= *exchange_deadline_) {
        // All state is reset before the host is called, since the modal message at the end may let
        // datagrams in again. A late request then no longer counts as coming from the target.
        waiting_for_discover_ = false;
        waiting_for_request_ = false;
        EndExchangeTimer();
        EndPause();
        ClearEnteredValues();
        host_.CloseProgress();
        host_.GiveMainWindowBack();
        host_.ShowMessage(kStrReplyTimeout, Icon::kError);
    }
    // The host's timer may fire only once, so it is armed again even if nothing was due.
    host_.DeadlineChanged();
}

bool NetPrimerCore::SendOffer(const Datagram& d) {
    host_.ProgressText(kStrSaving);
    if (!SendReplyOf(d, kDhcpOffer)) return false;
    // The camera gets time to check the offer; datagrams wait in the socket.
    pause_until_ = clock_.monotonic_now() + kOfferPause;
    host_.PauseReading(true);
    host_.DeadlineChanged();
    return true;
}

bool NetPrimerCore::SendAck(const Datagram& d) {
    if (!SendReplyOf(d, kDhcpAck)) return false;
    // This must precede ClearEnteredValues, which wipes the time zone. A simple setting carries
    // none and leaves the remembered one untouched.
    if (entered_.time_zone) remembered_time_zone_ = entered_.time_zone;
    ClearEnteredValues();
    return true;
}

bool NetPrimerCore::SendReplyOf(const Datagram& d, uint8_t type) {
    ReplyFields f;
    f.message_type = type;
    f.new_address = ParseDottedQuad(entered_.new_address).value_or(0);
    f.server_address = d.local_address;
    f.host_name = host_name_;
    f.mask_text = entered_.mask;
    f.gateway_text = entered_.gateway;
    f.credential_text = credential_text_;
    // The vendor block travels with the offer only; the acknowledgement is built without it.
    if (type == kDhcpOffer) f.vendor_block = entered_.vendor_block.bytes();
    last_server_address_ = d.local_address;

    const auto reply = BuildReply(d, f);
    SendOutcome out;
    if (reply)
        out = host_.SendReply(*reply, {d.interface_index, d.local_address});
    else
        out = {SendFailure::kSend, EMSGSIZE};  // the entered values are bounded before: not reached
    // A reply is logged only if sending got past socket() and setsockopt(); a failed sendto() is
    // still logged, marked as not sent.
    if (log_ && reply && out.failure != SendFailure::kSocket && out.failure != SendFailure::kSetsockopt)
        log_->LogReplyPacket(*reply, entered_.new_address, entered_.user, out.failure == SendFailure::kNone);
    if (out.failure == SendFailure::kNone) return true;

    std::string text;
    if (out.failure == SendFailure::kSocket) {
        text = "Error on socket() for reply.";
    } else if (out.failure == SendFailure::kSetsockopt) {
        text = "Error on setsockopt() for reply.";
    } else {
        char line[96];
        std::snprintf(line, sizeof line,
                      type == kDhcpOffer ? "Calling &sendto() failed for reply.(Err=%d)"
                                         : "Calling sendto() failed for reply.(Err=%d)",
                      out.error);
        text = line;
    }
    // Set before the host is told, so that datagrams or a new StartExchange arriving while the
    // program closes are turned away.
    ended_ = true;
    waiting_for_discover_ = false;
    waiting_for_request_ = false;
    EndExchangeTimer();
    EndPause();
    ClearEnteredValues();
    host_.EndProgram(text);
    return false;
}

int NetPrimerCore::CheckSettingResult(const Datagram& d) {
    const auto area = OptionsArea(d);
    uint32_t message = 0;
    Icon icon = Icon::kWarning;
    int result = -1;
    if (!IsTaggedRequest(area)) {
        message = kStrTagError;
    } else {
        auto value = FindOption(area, kOptResult);
        // The second option code is tried only when the first is absent; an empty first option
        // counts as found.
        if (!value) value = FindOption(area, kOptResultV2);
        if (!value) {
            message = kStrResultMissing;
        } else {
            // An option without a value becomes -1, which is meant to reach the default branch and
            // be reported as an invalid reply.
            switch (value->empty() ? -1 : int((*value)[0])) {
                case kResultAccepted:
                    message = kStrRebooting;
                    icon = Icon::kInformation;
                    result = 0;
                    break;
                case kResultRefused: message = kStrWrongCredentials; break;
                case kResultFailed: message = kStrSettingFailed; break;
                case kResultWirelessConflict: message = kStrWirelessConflict; break;
                case kResultPppConflict: message = kStrPppConflict; break;
                default:
                    message = kStrInvalidReply;
                    icon = Icon::kError;
            }
        }
    }
    // On success the values stay, because the acknowledgement sent after the box still carries the
    // address and credential text.
    if (result != 0) ClearEnteredValues();
    // Modal: the acknowledgement goes out once the user has closed the box.
    host_.ShowMessage(message, icon);
    return result;
}

void NetPrimerCore::EndExchangeTimer() {
    if (!exchange_deadline_) return;
    exchange_deadline_.reset();
    host_.DeadlineChanged();
}

void NetPrimerCore::EndPause() {
    // Without a pause running, the host is not asked to resume reading or to arm its timer again.
    if (!pause_until_) return;
    pause_until_.reset();
    host_.PauseReading(false);
    host_.DeadlineChanged();
}

void NetPrimerCore::ClearEnteredValues() {
    entered_ = ExchangeRequest{};
    credential_text_.clear();
}

}  // namespace netprimer
