// E-mail notification: the mail queue, the Email thread's delivery over SMTP
// (optionally after a POP3 login), and the hook through which due events
// become mails.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <netinet/in.h>

// The message the Email thread gets when mail is waiting.
inline constexpr uint32_t RE_MSG_MAIL_WAITING = 0x0400 + 0x125;

// Installs the Email thread's handler and the events' mail hook; called
// before the Email thread starts.
void re_MailStart();
// Queues one mail with the configured names and addresses: 0, or -1.
[[nodiscard]] int re_MailQueue(std::u16string_view subject, std::u16string_view body);
// Ends any exchange in progress (settings applied); the next mail logs in
// to POP3 first.
void re_MailCloseSockets();
// At engine stop: ends the exchange in progress and drops queued mails.
void re_MailStop();
// Delivers every queued mail (the Email thread's work; tests call it).
void re_MailDeliverQueued();

// IPv4 TCP address of host:port: 0, or an error code (EAI_* or -1).
[[nodiscard]] int re_Resolve(const char* host, uint16_t port, sockaddr_in* out);

// The bound on every connect, send and receive of a mail exchange, and the
// pauses between attempts and after a POP3 login (tests shorten them).
struct ReMailTimings {
    std::chrono::milliseconds io_timeout{60000};
    std::chrono::milliseconds retry_pause{1000};
    std::chrono::milliseconds pop_pause{1000};
};
void re_MailSetTimings(const ReMailTimings& t);
// POPbeforeSMTP_V11Mode and POPbeforeSMTP_Interval in place of the engine's
// Parameters values (none: those values).
struct ReMailPopTuning {
    uint32_t v11_mode = 0;
    uint32_t interval_ms = 30000;
};
void re_MailSetPopTuning(const std::optional<ReMailPopTuning>& t);

// Reply parsing of the SMTP dialogue: the code of the final line of what
// was received (a code alone before its line end counts), -2 while the
// reply is incomplete (no line end yet, or a continuation line last), -1
// for a line that is no reply.
int32_t re_SmtpReplyCode(std::string_view received);
