// E-mail notification: queue, Email thread, SMTP and POP3 dialogues over
// blocking sockets whose every connect, send and receive is time-bounded.
#include "nvr/recordingengine/mail/re_mail.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "nvr/lib/support/log.h"
#include "nvr/recordingengine/re_engine.h"
#include "nvr/recordingengine/storage/re_eventfile.h"
#include "nvr/recordingengine/control/re_events.h"
#include "nvr/recordingengine/mail/re_mailcompose.h"
#include "nvr/recordingengine/control/re_registry.h"
#include "nvr/recordingengine/re_resources.h"
#include "nvr/recordingengine/re_settings.h"
#include "platform/text/format.h"
#include "platform/text/utf.h"

namespace {

// A reply log keeps at most this much of one mail's dialogue (its tail).
constexpr size_t kReplyLogMax = 64 * 1024;
// Bounds two separate loops: the SMTP attempts deliver makes for one mail, and the POP3
// connections a single pop_login call may open.
constexpr int kAttempts = 3;

// Guards g_timings and also g_pop_tuning below. Readers take whole copies through timings() and
// pop_tuning(), so a setter on another thread can't change a value halfway through its use.
std::mutex g_timing_lock;
ReMailTimings g_timings;

ReMailTimings timings() {
    std::lock_guard lock(g_timing_lock);
    return g_timings;
}

std::optional<ReMailPopTuning> g_pop_tuning;

std::optional<ReMailPopTuning> pop_tuning() {
    std::lock_guard lock(g_timing_lock);
    return g_pop_tuning;
}

// Held just for pushing, popping or clearing, not during a delivery, so queuing a mail doesn't
// have to wait for a slow server.
std::mutex g_queue_lock;
std::deque<ReMailText> g_queue;

// Sockets of the exchange in progress, so that another thread can end it.
std::mutex g_sock_lock;
// -1 means no open connection. g_sock_lock guards both slots as well as the two flags below,
// because re_MailStop and re_MailCloseSockets touch them from outside the delivery.
int g_smtp_fd = -1;
int g_pop_fd = -1;
bool g_force_pop = true;
bool g_stopping = false;

// Kept for the thread's life: the last POP3 login and the EHLO address.
bool g_pop_done = false;
// Tick count of the last successful login. It has meaning only while g_pop_done is true, which is
// why re_MailStart can reset that flag and leave this value alone.
uint32_t g_pop_ticks = 0;
std::string g_local_address;

bool stopping() {
    std::lock_guard lock(g_sock_lock);
    return g_stopping;
}

void log_errno(int err) {
    log_error("Error %d: %s\n", err, log_format_error(err).c_str());
}

// A failed name lookup: the resolver's own message for its code.
void log_lookup_error(int err) {
    // re_Resolve returns -1 when the lookup succeeded but gave no usable address; there is no
    // resolver message for that case, so the text is supplied here.
    log_error("Error %d: %s\n", err, err == -1 ? "No IPv4 address for the name" : ::gai_strerror(err));
}

// One connection with its reply log.
class MailSocket {
  public:
    // The slot is one of the global descriptor variables and must outlive this object. It is how
    // other threads reach the connection, while ownership of the descriptor stays here.
    explicit MailSocket(int& slot) : slot_(slot) {}
    ~MailSocket() { close(); }
    MailSocket(const MailSocket&) = delete;
    MailSocket& operator=(const MailSocket&) = delete;

    // 0, or the failed step (1 lookup, 2 socket, 3 connect) with its error.
    int open(const char* host, uint16_t port, int* err) {
        // Each failing step returns at once and leaves cleanup to the destructor: after step 3 the
        // descriptor is already in fd_, and after steps 1 and 2 there is nothing to close.
        sockaddr_in addr{};
        const int r = re_Resolve(host, port, &addr);
        if (r != 0) {
            *err = r;
            return 1;
        }
        // Non-blocking, so that connect returns immediately and the waiting is done in wait(),
        // where the time limit applies.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
        if (fd < 0) {
            *err = errno;
            return 2;
        }
        {
            // Publishing the descriptor and testing g_stopping happen under one lock. re_MailStop
            // therefore either finds the descriptor in the slot or has set the flag before it is
            // read here; no connection slips between the two.
            std::lock_guard lock(g_sock_lock);
            fd_ = slot_ = fd;
            if (g_stopping) ::shutdown(fd, SHUT_RDWR);
        }
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            if (errno != EINPROGRESS) {
                *err = errno;
                return 3;
            }
            // EINPROGRESS is the normal answer of a non-blocking connect; the socket becomes
            // writable once the attempt has ended, whether well or badly.
            if (!wait(POLLOUT)) {
                *err = ETIMEDOUT;
                return 3;
            }
            int so = 0;
            socklen_t len = sizeof so;
            // Being writable doesn't prove success, so the outcome is fetched with SO_ERROR: 0 for
            // connected, otherwise the errno of the failed connect, such as ECONNREFUSED.
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so, &len) != 0 || so != 0) {
                *err = so ? so : errno;
                return 3;
            }
        }
        return 0;
    }

    int fd() const { return fd_; }

    // Sends everything or returns false. A short send drops the accepted bytes from the front of
    // the view and waits again, so the time limit applies to each piece and not to the whole
    // message.
    [[nodiscard]] bool send_all(std::string_view data) {
        while (!data.empty()) {
            if (!wait(POLLOUT)) return false;
            // MSG_NOSIGNAL turns a write to a connection the peer has closed into an EPIPE error;
            // without it SIGPIPE would by default end the process.
            const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
            if (n <= 0) {
                if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
                return false;
            }
            data.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    }

    // Receives until the reply is complete; the final line, or nothing on a
    // closed, failed or silent connection.
    std::optional<std::string> reply(bool smtp = true) {
        std::string received;
        while (true) {
            if (!wait(POLLIN)) return std::nullopt;
            char buf[1024];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (n <= 0) return std::nullopt;
            received.append(buf, static_cast<size_t>(n));
            append_log(std::string_view(buf, static_cast<size_t>(n)));
            // Trimming from the front is harmless to the parsing, because the completeness test
            // and the returned line both look at the end of the data.
            if (received.size() > kReplyLogMax) received.erase(0, received.size() - kReplyLogMax);
            // An SMTP reply may span several lines and is finished when its last line is no
            // continuation. A POP3 reply is taken as finished when the data received so far ends
            // in a line feed.
            if (smtp ? re_SmtpReplyCode(received) != -2 : received.back() == '\n') break;
        }
        // The last character is the closing line feed, so the search for the previous one starts
        // before it. "250-a\r\n250 b\r\n" yields "250 b\r\n"; a single line has no earlier line
        // feed and is returned whole; a lone "\n" is handled apart because end - 1 would wrap
        // around.
        const size_t end = received.size() - 1;
        const size_t prev = end == 0 ? std::string::npos : received.rfind('\n', end - 1);
        return received.substr(prev == std::string::npos ? 0 : prev + 1);
    }

    const std::string& log() const { return log_; }
    void clear_log() { log_.clear(); }

    // Closing and clearing the slot are one step under the lock. Otherwise another thread could
    // call shutdown on a number the system had already given to a different descriptor. Repeated
    // calls do nothing, so deliver can close early and the destructor can follow.
    void close() {
        std::lock_guard lock(g_sock_lock);
        if (fd_ >= 0) {
            ::close(fd_);
            if (slot_ == fd_) slot_ = -1;
            fd_ = -1;
        }
    }

  private:
    // True when the socket is ready or in an error state: POLLHUP and POLLERR count as ready so
    // that the following call reports what happened. A timeout gives false. An interrupted poll
    // starts again with the full timeout.
    bool wait(short events) {
        pollfd p{fd_, events, 0};
        const auto ms = static_cast<int>(timings().io_timeout.count());
        while (true) {
            const int r = ::poll(&p, 1, ms);
            if (r < 0 && errno == EINTR) continue;
            return r > 0 && (p.revents & (events | POLLHUP | POLLERR)) != 0 && (p.revents & POLLNVAL) == 0;
        }
    }

    void append_log(std::string_view s) {
        log_.append(s);
        // The end is kept since the last replies are the ones that explain a failure.
        if (log_.size() > kReplyLogMax) log_.erase(0, log_.size() - kReplyLogMax);
    }

    int& slot_;
    int fd_ = -1;
    std::string log_;
};

// What one mail needs from the settings, copied so that no settings lock is held during a network
// dialogue that can last minutes.
struct MailSettings {
    NvrEmail email{};
    bool japanese = false;
    uint32_t v11_mode = 0;
    uint32_t interval = 30000;
};

MailSettings snapshot() {
    MailSettings s;
    {
        std::lock_guard lock(re_SettingsLock());
        s.email = re_Settings().email;
        // The change flag is consumed here and turned into g_force_pop, so new account data leads
        // to a fresh login even inside the interval. Lock order is settings lock first, then
        // g_sock_lock; taking them the other way round elsewhere could deadlock.
        if (re_Settings().email_changed) {
            re_Settings().email_changed = false;
            std::lock_guard sl(g_sock_lock);
            g_force_pop = true;
        }
    }
    s.japanese = re_UserLanguage() == RE_LANG_JAPANESE;
    // A tuning, when set, replaces both parameters together, never just one.
    const auto tuning = pop_tuning();
    s.v11_mode = tuning ? tuning->v11_mode : re_Params().pop_before_smtp_v11_mode;
    s.interval = tuning ? tuning->interval_ms : re_Params().pop_before_smtp_interval;
    return s;
}

// The status must be followed by a blank or CR: "+OK\r\n" and "+OK ready\r\n" pass, "+OKAY\r\n"
// does not.
bool pop_ok(const std::string& line) {
    return line.size() >= 4 && line.compare(0, 3, "+OK") == 0 && (line[3] == '\r' || line[3] == ' ');
}

// POP3 login for POP before SMTP; the connection is closed without QUIT.
bool pop_login(const MailSettings& s) {
    const NvrEmail& e = s.email;
    // Type 2 is the one that uses this login. Any other type fails without opening a connection,
    // so a refusal that asks for POP ends as an ordinary failed attempt.
    if (e.smtp_auth != 2) {
        log_info("Attempting authentication with unknown type %d\n", static_cast<int>(e.smtp_auth));
        return false;
    }
    const std::string user = platform::text::utf16_to_utf8(e.credentials.user);
    const std::string pass = platform::text::utf16_to_utf8(e.credentials.password);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        // A new socket for each attempt, so the reply log printed on failure covers this
        // connection alone. The step number from open() picks the message below; entry 0 is a
        // filler because step 0 means success.
        MailSocket sock(g_pop_fd);
        int err = 0;
        const int step = sock.open(e.pop_host, e.pop_port, &err);
        if (step != 0) {
            static constexpr const char* kFail[] = {"", "Error resolving name for POP server %s:%u\n",
                                                    "Error creating socket for POP server %s:%u\n",
                                                    "Error connecting socket for POP server %s:%u\n"};
            log_error(kFail[step], e.pop_host, static_cast<unsigned>(e.pop_port));
            if (step == 1)
                log_lookup_error(err);
            else
                log_errno(err);
            log_note_error_now();
            continue;
        }
        auto greeting = sock.reply(false);
        bool ok = false;
        // The chain goes on only while each step succeeds. The branches with an empty body are
        // failures too: they leave ok false and fall through to the log of the server's replies.
        if (!greeting || !pop_ok(*greeting)) {
            log_error("POP connection error: %.4s\n", greeting ? greeting->c_str() : "");
        } else if (!sock.send_all("USER " + user + "\r\n")) {
        } else if (auto r = sock.reply(false); !r || !pop_ok(*r)) {
        } else if (!sock.send_all("PASS " + pass + "\r\n")) {
        } else if (auto p = sock.reply(false); !p || !pop_ok(*p)) {
            log_error("POP password error: %.4s\n", p ? p->c_str() : "");
        } else {
            ok = true;
        }
        if (ok) {
            // The pause comes before returning, so the caller's next SMTP connection starts that
            // much later than the login. The POP3 connection stays open until the return destroys
            // sock.
            std::this_thread::sleep_for(timings().pop_pause);
            return true;
        }
        // The POP3 log holds no password: the server's replies only.
        log_error("POP response: %s\n", sock.log().c_str());
        log_note_error_now();
    }
    return false;
}

// WantsPop is a failure whose reply code suggests that the server would accept the mail after a
// POP3 login; deliver decides whether to try one.
enum class Attempt { Delivered, Failed, WantsPop };

int code_of(const std::optional<std::string>& line) {
    // A lost connection and an unparsable line both give -1, which matches no reply code, so the
    // callers need no separate test.
    return line ? re_SmtpReplyCode(*line) : -1;
}

bool refusal_for_pop(int code, std::initializer_list<int> codes) {
    for (int c : codes)
        if (c == code) return true;
    return false;
}

// Runs one complete dialogue and stops at the first unexpected code. The socket belongs to
// deliver, which reads its log afterwards and closes it before any POP3 login.
Attempt smtp_attempt(const MailSettings& s, const std::string& message, MailSocket& sock) {
    const NvrEmail& e = s.email;
    int err = 0;
    const int step = sock.open(e.smtp_host, e.smtp_port, &err);
    if (step != 0) {
        static constexpr const char* kFail[] = {"", "Error resolving name for SMTP server %s:%u\n",
                                                "Error creating socket for SMTP server %s:%u\n",
                                                "Error connecting to SMTP server %s:%u\n"};
        log_error(kFail[step], e.smtp_host, static_cast<unsigned>(e.smtp_port));
        if (step == 1)
            log_lookup_error(err);
        else
            log_errno(err);
        log_note_error_now();
        return Attempt::Failed;
    }
    if (code_of(sock.reply()) != 220) return Attempt::Failed;
    if (g_local_address.empty()) {
        sockaddr_in local{};
        socklen_t len = sizeof local;
        // Asked after connecting, since only then has the system chosen the outgoing address. The
        // text is cached, so later mails reuse it.
        if (::getsockname(sock.fd(), reinterpret_cast<sockaddr*>(&local), &len) == 0) {
            char a[INET_ADDRSTRLEN] = {};
            if (inet_ntop(AF_INET, &local.sin_addr, a, sizeof a)) g_local_address = a;
        }
    }
    // An address literal, as RFC 5321 wants it.
    const std::string self = "[" + g_local_address + "]";
    auto command = [&](const std::string& text) -> int {
        if (!sock.send_all(text)) return -1;
        return code_of(sock.reply());
    };
    int c = command("EHLO " + self + "\r\n");
    // Codes 500 to 504 say the command isn't supported, so the older HELO gets a try: 502 leads to
    // HELO, while 550 goes straight to the refusal test below.
    if (c >= 500 && c <= 504) c = command("HELO " + self + "\r\n");
    if (c != 250) return refusal_for_pop(c, {550, 554}) ? Attempt::WantsPop : Attempt::Failed;
    // Adds angle brackets only where they are absent: both "a@b" and "<a@b>" become "<a@b>".
    auto angle = [](const std::string& a) { return !a.empty() && a.front() == '<' ? a : "<" + a + ">"; };
    // Envelope addresses come from the settings at delivery time, whereas the From and To headers
    // were fixed when the mail was queued. A CR or LF turned into a blank can't start a second
    // command line.
    const std::string from = re_MailHeaderSafe(platform::text::utf16_to_utf8(e.from_address));
    const std::string to = re_MailHeaderSafe(platform::text::utf16_to_utf8(e.to_address));
    c = command("MAIL FROM:" + angle(from) + "\r\n");
    // Only the listed permanent refusals ask for a POP3 login. Another code, for instance 451, or
    // -1 for a lost connection, is a plain failure and goes to the normal retry.
    if (c != 250) return refusal_for_pop(c, {530, 550, 551, 554}) ? Attempt::WantsPop : Attempt::Failed;
    c = command("RCPT TO:" + angle(to) + "\r\n");
    if (c != 250) return refusal_for_pop(c, {530, 550, 554}) ? Attempt::WantsPop : Attempt::Failed;
    c = command("DATA\r\n");
    if (c != 354) return refusal_for_pop(c, {530, 550, 554}) ? Attempt::WantsPop : Attempt::Failed;
    // The text from re_MailCompose already ends in the line with a single dot, so the server's
    // verdict on the whole mail can be awaited directly.
    c = command(message);
    if (c != 250) return refusal_for_pop(c, {530, 550, 554}) ? Attempt::WantsPop : Attempt::Failed;
    // The server has taken the mail: a missing or odd answer to QUIT must not
    // send it a second time.
    c = command("QUIT\r\n");
    if (c != 221) log_warn("SMTP server %s:%u answered QUIT with %d\n", e.smtp_host, static_cast<unsigned>(e.smtp_port), c);
    return Attempt::Delivered;
}

void deliver(const ReMailText& mail) {
    // Settings and message are fixed once for all attempts, so a retry carries the same date and
    // Message-ID as the first try.
    const MailSettings s = snapshot();
    const std::string message = re_MailCompose(mail, s.japanese);
    std::string mail_log;  // the SMTP dialogue of every attempt of this mail
    bool pop_this_mail = false;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        // Tested before the pause and the connection of each attempt. After re_MailStop the mail
        // is dropped here without an error entry.
        if (stopping()) return;
        if (attempt > 0) std::this_thread::sleep_for(timings().retry_pause);
        MailSocket sock(g_smtp_fd);
        // In this mode the login comes ahead of SMTP, when forced, not yet done, or older than the
        // interval. If it fails the mail is still tried, and pop_this_mail stays false so that a
        // refusal may start another login.
        if (s.v11_mode == 0 && s.email.smtp_auth == 2) {
            bool due;
            {
                std::lock_guard lock(g_sock_lock);
                // The unsigned difference stays right when the tick counter wraps: from 0xFFFFF000
                // to 0x00007000 is 0x8000, or 32768 ticks, which exceeds an interval of 30000.
                due = g_force_pop || !g_pop_done || re_Ticks() - g_pop_ticks > s.interval;
            }
            if (due && pop_login(s)) {
                pop_this_mail = true;
                std::lock_guard lock(g_sock_lock);
                g_force_pop = false;
                g_pop_done = true;
                g_pop_ticks = re_Ticks();
            }
        }
        const Attempt a = smtp_attempt(s, message, sock);
        mail_log += sock.log();
        if (mail_log.size() > kReplyLogMax) mail_log.erase(0, mail_log.size() - kReplyLogMax);
        if (a == Attempt::Delivered) return;
        // Ends the refused SMTP connection before the POP3 dialogue instead of holding it open
        // through the login and its pause.
        sock.close();
        if (a == Attempt::WantsPop && !pop_this_mail) {
            // Set before the login is tried, so a refusal leads to at most one login for this
            // mail. That also keeps the --attempt below from looping for ever against a server
            // that goes on refusing.
            pop_this_mail = true;
            if (pop_login(s)) {
                std::lock_guard lock(g_sock_lock);
                g_pop_done = true;
                g_pop_ticks = re_Ticks();
                --attempt;  // a successful login does not use up the attempt
            }
        }
    }
    log_error("Error sending E-mail. SMTP server log follows:\n%s\n", mail_log.c_str());
    log_note_error_now();
}

void on_mail_waiting(EngineThread*, ReMessage&) {
    re_MailDeliverQueued();
}

// The events' hook: the EMAIL settings decide, the event's text is the body.
bool mail_enabled(uint32_t* threshold) {
    std::lock_guard lock(re_SettingsLock());
    const NvrEmail& e = re_Settings().email;
    *threshold = e.priority;
    // Bit 0 of the flags switches mail on. The threshold is written in either case.
    return (e.flags & 1) != 0;
}

// Subject and address are copied in a short scope because re_MailQueue takes the settings lock
// itself.
void mail_event(const EngineEvent* e) {
    std::u16string subject, to;
    {
        std::lock_guard lock(re_SettingsLock());
        subject = re_Settings().email.subject;
        to = re_Settings().email.to_address;
    }
    log_detail("Sending email to %s.\n", platform::text::utf16_to_utf8(to).c_str());
    // Local calendar time of the event with its own zone text.
    const time_t local = static_cast<time_t>(e->time.sec - 60 * (e->time.bias - (e->time.dst ? 60 : 0)));
    struct tm t {};
    // The zone offset is already in the value, so gmtime_r only splits it into fields; localtime_r
    // would shift it again. With a bias of 300 and daylight time, 60 * (300 - 60) = 14400 seconds
    // are subtracted and 18:00 UTC prints as 14:00:00.
    gmtime_r(&local, &t);
    char date[32], clock[32];
    std::snprintf(date, sizeof date, "%04d/%02d/%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
    using platform::text::MessageArg;
    // The template depends on whether the event has a camera. The argument list keeps the same six
    // positions in both cases, with an empty camera name where there is none.
    const std::u16string templ = platform::text::utf8_to_utf16(re_LoadString(e->camera ? 882 : 881));
    std::vector<MessageArg> args = {MessageArg(static_cast<uint64_t>(e->priority)),
                                    MessageArg(platform::text::utf8_to_utf16(date)),
                                    MessageArg(platform::text::utf8_to_utf16(clock)),
                                    MessageArg(platform::text::utf8_to_utf16(re_ZoneText(e->time))),
                                    MessageArg(std::u16string(e->text)),
                                    MessageArg(e->camera ? re_CameraDisplayName(e->camera) : std::u16string())};
    const auto body = platform::text::format_messagew(templ, std::span<const MessageArg>(args));
    // If the template can't be formatted, the mail goes out with the bare event text instead of
    // being lost.
    if (re_MailQueue(subject, body ? *body : std::u16string(e->text)) != 0) log_error("Mail not queued\n");
}

}  // namespace

int32_t re_SmtpReplyCode(std::string_view r) {
    if (r.empty() || r.back() != '\n') return -2;
    std::string_view line = r.substr(0, r.size() - 1);
    const size_t prev = line.rfind('\n');
    if (prev != std::string_view::npos) line = line.substr(prev + 1);
    // Tested before the digits, so a dash in fourth place means "more to come" whatever precedes
    // it. "250-SIZE\r\n" gives -2, and once "250 OK\r\n" has followed, the result is 250.
    if (line.size() >= 4 && line[3] == '-') return -2;
    if (line.size() < 3) return -1;
    int code = 0;
    for (size_t i = 0; i < 3; ++i) {
        if (line[i] < '0' || line[i] > '9') return -1;
        code = code * 10 + (line[i] - '0');
    }
    // A final line is the code followed by a blank, or (some servers) the code
    // alone before its line end.
    if (line.size() == 3 || line[3] == ' ' || line[3] == '\r') return code;
    return -1;
}

int re_Resolve(const char* host, uint16_t port, sockaddr_in* out) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    char service[8];
    std::snprintf(service, sizeof service, "%u", static_cast<unsigned>(port));
    addrinfo* res = nullptr;
    // With the IPv4 hint the first address returned is the one used. `out` is written only on
    // success, and the result list is freed on both paths that received one.
    const int r = ::getaddrinfo(host, service, &hints, &res);
    if (r != 0) return r;
    if (res == nullptr || res->ai_addrlen < sizeof(sockaddr_in)) {
        if (res) ::freeaddrinfo(res);
        return -1;
    }
    std::memcpy(out, res->ai_addr, sizeof(sockaddr_in));
    ::freeaddrinfo(res);
    return 0;
}

void re_MailSetTimings(const ReMailTimings& t) {
    std::lock_guard lock(g_timing_lock);
    g_timings = t;
}

void re_MailSetPopTuning(const std::optional<ReMailPopTuning>& t) {
    std::lock_guard lock(g_timing_lock);
    g_pop_tuning = t;
}

void re_MailStart() {
    {
        // Undoes an earlier re_MailStop, so the engine can start again in the same process, and
        // makes the next login ahead of SMTP due regardless of the interval.
        std::lock_guard lock(g_sock_lock);
        g_stopping = false;
        g_force_pop = true;
        g_pop_done = false;
    }
    re_EmailDispatchTable().set(RE_MSG_MAIL_WAITING, &on_mail_waiting);
    ReMailHook hook;
    hook.enabled = &mail_enabled;
    hook.queue = &mail_event;
    re_SetMailHook(hook);
}

// Names and subject are encoded now, with the current settings and language. The body stays
// UTF-16, since re_MailCompose chooses its character set line by line later.
int re_MailQueue(std::u16string_view subject, std::u16string_view body) {
    ReMailText m;
    NvrEmail e{};
    {
        std::lock_guard lock(re_SettingsLock());
        e = re_Settings().email;
    }
    const bool japanese = re_UserLanguage() == RE_LANG_JAPANESE;
    m.from_address = platform::text::utf16_to_utf8(e.from_address);
    m.to_address = platform::text::utf16_to_utf8(e.to_address);
    m.from_name = re_MailToCharsetPhrase(true, e.from_name, japanese);
    m.to_name = re_MailToCharsetPhrase(true, e.to_name, japanese);
    m.subject = re_MailToCharset(true, subject, japanese);
    m.body = std::u16string(body);
    // Dated when queued, and one id for every attempt of this mail.
    m.date = re_MailDate(std::time(nullptr));
    char host[256] = {};
    // One byte less than the buffer is offered, so a name that fills it still ends in the zero
    // already there. On failure the empty name makes re_MailMessageId fall back to another
    // right-hand side.
    if (::gethostname(host, sizeof host - 1) != 0) host[0] = 0;
    m.message_id = re_MailMessageId(m.from_address, host);
    {
        std::lock_guard lock(g_queue_lock);
        g_queue.push_back(std::move(m));
    }
    // The queue is the record; the message only wakes the Email thread. No
    // thread (tests): the caller delivers with re_MailDeliverQueued.
    if (auto* t = re_EmailThread()) (void)t->post(RE_MSG_MAIL_WAITING);
    return 0;
}

void re_MailDeliverQueued() {
    while (true) {
        std::optional<ReMailText> m;
        {
            std::lock_guard lock(g_queue_lock);
            if (g_queue.empty()) return;
            // The mail leaves the queue before delivery, and the lock is released first. One that
            // fails all its attempts is not put back. A wake-up that finds the queue already
            // emptied simply returns.
            m = std::move(g_queue.front());
            g_queue.pop_front();
        }
        deliver(*m);
    }
}

// The two locks are taken one after the other, never nested. The flag stays set until
// re_MailStart, so a mail taken from the queue later is discarded by deliver before it connects.
void re_MailStop() {
    {
        std::lock_guard lock(g_queue_lock);
        g_queue.clear();
    }
    std::lock_guard lock(g_sock_lock);
    g_stopping = true;
    // shutdown wakes a poll that is waiting on the connection, so the delivering thread need not
    // sit out its timeout.
    if (g_smtp_fd >= 0) ::shutdown(g_smtp_fd, SHUT_RDWR);
    if (g_pop_fd >= 0) ::shutdown(g_pop_fd, SHUT_RDWR);
}

void re_MailCloseSockets() {
    std::lock_guard lock(g_sock_lock);
    // shutdown, not close: the Email thread still owns the descriptors and
    // sees its pending receive end.
    if (g_smtp_fd >= 0) ::shutdown(g_smtp_fd, SHUT_RDWR);
    if (g_pop_fd >= 0) ::shutdown(g_pop_fd, SHUT_RDWR);
    // Unlike re_MailStop this leaves g_stopping alone: the interrupted attempt fails and the mail
    // may go on to its next one.
    g_force_pop = true;
}
