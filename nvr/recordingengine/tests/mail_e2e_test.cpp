// Notification mails delivered to a real SMTP server on loopback (the
// aiosmtpd package, scripted per case), then read back with Python's email
// package: headers, encoded subjects in Japanese and English, bodies with a
// "." line; POP before SMTP against a small POP3 stand-in in the same script.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "nvr/recordingengine/control/re_events.h"
#include "nvr/recordingengine/mail/re_mail.h"
#include "nvr/recordingengine/re_settings.h"
#include "nvr/recordingengine/tests/engine_process.h"
#include "platform/testing/temp_dir.h"
#include "platform/text/utf.h"

namespace {

namespace fs = std::filesystem;

bool in_ci() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

// A Python that has the aiosmtpd package (Debian's python3-aiosmtpd).
std::string find_python() {
    for (const char* py : {"/usr/bin/python3", "/usr/local/bin/python3"}) {
        if (::access(py, X_OK) != 0) continue;
        const std::string cmd = std::string(py) + " -c 'import aiosmtpd' >/dev/null 2>&1";
        if (std::system(cmd.c_str()) == 0) return py;
    }
    return {};
}

uint16_t free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

// The SMTP server: every message in "mailNNN.eml", the dialogue's events in
// "events.txt". Modes: plain; ehlo502 (EHLO refused, HELO taken); noquit (no
// 221, the connection just closes); pop (MAIL FROM refused with 550 until
// the POP3 stand-in saw a login).
constexpr const char* kServer = R"PY(
import asyncio, os, sys
from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP

out, smtp_port, pop_port, mode = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
pop_log = sys.argv[5] if len(sys.argv) > 5 else ''

async def pop_seen():
    if mode != 'dovecot':
        return state['pop']
    # The real POP3 server's log tells whether the login happened; its log
    # process may write the line a moment after the client got its +OK.
    for _ in range(100):
        try:
            if 'Login: user=<alice>' in open(pop_log).read():
                return True
        except OSError:
            pass
        await asyncio.sleep(0.05)
    return False
state = {'pop': False}

def event(text):
    with open(os.path.join(out, 'events.txt'), 'a') as f:
        f.write(text + '\n')

class Handler:
    async def handle_HELO(self, server, session, envelope, hostname):
        event('HELO ' + hostname)
        session.host_name = hostname
        return '250 hello'
    async def handle_MAIL(self, server, session, envelope, address, options):
        if mode in ('pop', 'dovecot') and not await pop_seen():
            event('MAIL refused')
            return '550 log in to POP first'
        event('MAIL ' + address)
        envelope.mail_from = address
        envelope.mail_options.extend(options)
        return '250 OK'
    async def handle_DATA(self, server, session, envelope):
        n = len([f for f in os.listdir(out) if f.endswith('.eml')])
        path = os.path.join(out, 'mail%03d.eml' % n)
        with open(path + '.part', 'wb') as f:
            f.write(envelope.original_content)
        os.rename(path + '.part', path)
        event('DATA')
        return '250 stored'

class Server(SMTP):
    async def smtp_MAIL(self, arg):
        event('MAIL-ARG ' + str(arg))
        await super().smtp_MAIL(arg)
    async def smtp_RCPT(self, arg):
        event('RCPT-ARG ' + str(arg))
        await super().smtp_RCPT(arg)
    async def smtp_EHLO(self, arg):
        if mode == 'ehlo502':
            event('EHLO refused')
            await self.push('502 5.5.1 EHLO not here')
            return
        event('EHLO ' + arg)
        await super().smtp_EHLO(arg)
    async def smtp_QUIT(self, arg):
        if mode == 'noquit':
            event('QUIT unanswered')
            self.transport.close()
            return
        await super().smtp_QUIT(arg)

class Ctl(Controller):
    def factory(self):
        return Server(self.handler, **self.SMTP_kwargs)

async def pop_client(reader, writer):
    writer.write(b'+OK ready\r\n')
    user = None
    while True:
        line = await reader.readline()
        if not line:
            break
        cmd = line.decode().rstrip('\r\n')
        if cmd.startswith('USER '):
            user = cmd[5:]
            writer.write(b'+OK\r\n')
        elif cmd.startswith('PASS '):
            ok = user == 'alice' and cmd[5:] == 's3cret'
            event('POP login ' + ('ok' if ok else 'refused'))
            state['pop'] = state['pop'] or ok
            writer.write(b'+OK in\r\n' if ok else b'-ERR no\r\n')
        else:
            writer.write(b'-ERR\r\n')
        await writer.drain()
    writer.close()

ctl = Ctl(Handler(), hostname='127.0.0.1', port=smtp_port)
ctl.start()
async def pop_main():
    server = await asyncio.start_server(pop_client, '127.0.0.1', pop_port)
    async with server:
        await server.serve_forever()
if mode == 'dovecot':
    import threading
    threading.Event().wait()
else:
    asyncio.run(pop_main())
)PY";

// Reads one stored mail with the email package and compares it with the
// expected texts (UTF-8 files): subject, From and To decoded, the charset, the body.
constexpr const char* kCheck = R"PY(
import email, email.header, os, sys
mail, exp = sys.argv[1], sys.argv[2]
m = email.message_from_bytes(open(mail, 'rb').read())
def dec(h):
    return str(email.header.make_header(email.header.decode_header(h))) if h is not None else ''
def want(n):
    return open(os.path.join(exp, n), encoding='utf-8').read()
errors = []
for field, name in (('Subject', 'subject'), ('From', 'from'), ('To', 'to')):
    if dec(m[field]) != want(name):
        errors.append('%s: %r != %r' % (field, dec(m[field]), want(name)))
charset = m.get_content_charset()
if (charset or '') != want('charset'):
    errors.append('charset: %r != %r' % (charset, want('charset')))
body = m.get_payload(decode=True).decode(charset or 'ascii').replace('\r\n', '\n')
if body != want('body') + '\n':
    errors.append('body: %r != %r' % (body, want('body')))
if m['X-mailer'] != 'Dudivuz Edero Zazeradu ZD-Mini Series Version 2.0.0':
    errors.append('X-mailer: %r' % m['X-mailer'])
sys.stderr.write('\n'.join(errors))
sys.exit(1 if errors else 0)
)PY";

template <size_t N>
void set16(char16_t (&dst)[N], std::u16string_view s) {
    std::memset(dst, 0, sizeof dst);
    std::copy_n(s.begin(), std::min(s.size(), N - 1), dst);
}

void write_file(const fs::path& p, const std::string& s) {
    std::ofstream(p, std::ios::binary) << s;
}

class MailE2eTest : public ::testing::Test {
  protected:
    void SetUp() override {
        python_ = find_python();
        if (python_.empty()) {
            if (in_ci()) FAIL() << "python3 with aiosmtpd (python3-aiosmtpd) is required in CI";
            GTEST_SKIP() << "python3-aiosmtpd is not installed";
        }
        ASSERT_TRUE(tmp_.ok());
        out_ = tmp_.path() / "server";
        fs::create_directories(out_);
        write_file(tmp_.path() / "server.py", kServer);
        write_file(tmp_.path() / "check.py", kCheck);
        smtp_port_ = free_port();
        pop_port_ = free_port();
        ASSERT_NE(smtp_port_, 0);
        re_MailSetTimings({std::chrono::milliseconds(20000), std::chrono::milliseconds(10), std::chrono::milliseconds(10)});
        re_MailStart();
        re_MailSetPopTuning(ReMailPopTuning{0, 30000});
        std::lock_guard lock(re_SettingsLock());
        NvrEmail& e = re_Settings().email;
        e = NvrEmail{};
        e.flags = 1;
        e.priority = 3;
        std::strcpy(e.smtp_host, "127.0.0.1");
        e.smtp_port = smtp_port_;
        std::strcpy(e.pop_host, "127.0.0.1");
        e.pop_port = pop_port_;
        set16(e.from_address, u"cam@example.org");
        set16(e.to_address, u"ops@example.org");
        set16(e.credentials.user, u"alice");
        set16(e.credentials.password, u"s3cret");
    }
    void TearDown() override {
        re_SetMailHook({});
        re_MailSetTimings({});
        re_MailSetPopTuning(std::nullopt);
        ::unsetenv("LC_ALL");
    }

    void start(const char* mode, const std::string& pop_log = {}) {
        std::vector<std::string> argv{python_, (tmp_.path() / "server.py").string(), out_.string(),
                                      std::to_string(smtp_port_), std::to_string(pop_port_), mode};
        if (!pop_log.empty()) argv.push_back(pop_log);
        server_ = std::make_unique<EngineProcess>(argv, std::vector<std::string>{}, tmp_.path());
        ASSERT_TRUE(server_->started());
        // Ready once both ports take connections.
        auto listening = [](uint16_t port) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(port);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            ::close(fd);
            return ok;
        };
        ASSERT_TRUE(wait_until([&] { return listening(smtp_port_) && listening(pop_port_); }))
            << EngineProcess::slurp(tmp_.path() / "stderr.txt");
        // The probes above are connections too: start the record afresh.
        fs::remove(out_ / "events.txt");
    }

    int mails() const {
        int n = 0;
        for (const auto& f : fs::directory_iterator(out_)) n += f.path().extension() == ".eml";
        return n;
    }
    std::string events() const { return EngineProcess::slurp(out_ / "events.txt"); }

    // Checks stored mail `index` against the expected texts.
    void check(int index, const std::string& subject, const std::string& from, const std::string& to,
               const std::string& charset, const std::string& body) {
        const fs::path exp = tmp_.path() / ("expect" + std::to_string(index));
        fs::create_directories(exp);
        write_file(exp / "subject", subject);
        write_file(exp / "from", from);
        write_file(exp / "to", to);
        write_file(exp / "charset", charset);
        write_file(exp / "body", body);
        char name[32];
        std::snprintf(name, sizeof name, "mail%03d.eml", index);
        const std::string cmd = python_ + " " + (tmp_.path() / "check.py").string() + " " + (out_ / name).string() +
                                " " + exp.string() + " 2>" + (tmp_.path() / "check.txt").string();
        EXPECT_EQ(std::system(cmd.c_str()), 0) << EngineProcess::slurp(tmp_.path() / "check.txt") << "\n"
                                               << EngineProcess::slurp(out_ / name);
    }

    platform::testing::TempDir tmp_{"nvr-mail"};
    fs::path out_;
    std::string python_;
    uint16_t smtp_port_ = 0, pop_port_ = 0;
    std::unique_ptr<EngineProcess> server_;
};

TEST_F(MailE2eTest, EnglishMailWithEncodedSubjectAndADotLineArrivesIntact) {
    start("plain");
    {
        std::lock_guard lock(re_SettingsLock());
        set16(re_Settings().email.from_name, u"Gate Camera");
        set16(re_Settings().email.to_name, u"Jos\u00e9 Ops");
    }
    ASSERT_EQ(re_MailQueue(u"Alarm at the caf\u00e9 door", u"first line\n.\n..two dots\nlast \u00e9"), 0);
    re_MailDeliverQueued();
    ASSERT_EQ(mails(), 1) << events();
    check(0, "Alarm at the caf\u00e9 door", "Gate Camera <cam@example.org>", "Jos\u00e9 Ops <ops@example.org>", "utf-8",
          "first line\n.\n..two dots\nlast \u00e9");
    EXPECT_NE(events().find("EHLO [127.0.0.1]"), std::string::npos) << events();
    // Addresses go out in angle brackets, as RFC 5321 has them.
    EXPECT_NE(events().find("MAIL-ARG FROM:<cam@example.org>"), std::string::npos) << events();
    EXPECT_NE(events().find("RCPT-ARG TO:<ops@example.org>"), std::string::npos) << events();
}

TEST_F(MailE2eTest, JapaneseMailIsIso2022JpWithTheWaveDash) {
    ::setenv("LC_ALL", "ja_JP.UTF-8", 1);
    start("plain");
    {
        std::lock_guard lock(re_SettingsLock());
        set16(re_Settings().email.from_name, u"\u6b63\u9580\u30ab\u30e1\u30e9");
    }
    // A subject long enough to need several encoded words.
    const std::u16string subject = u"\u8b66\u5831\uff1a\u6b63\u9580\u30ab\u30e1\u30e9\u3067\u30bb\u30f3\u30b5\u30fc"
                                   u"\u304c\u53cd\u5fdc\u3057\u307e\u3057\u305f";
    ASSERT_EQ(re_MailQueue(subject, u"\u6642\u523b 10\uff5e11\n.\n\u4ee5\u4e0a"), 0);
    re_MailDeliverQueued();
    ASSERT_EQ(mails(), 1) << events();
    check(0, platform::text::utf16_to_utf8(subject), "\u6b63\u9580\u30ab\u30e1\u30e9 <cam@example.org>",
          "ops@example.org", "iso-2022-jp", "\u6642\u523b 10\u301c11\n.\n\u4ee5\u4e0a");
}

TEST_F(MailE2eTest, RefusedEhloFallsBackToHelo) {
    start("ehlo502");
    ASSERT_EQ(re_MailQueue(u"s", u"body"), 0);
    re_MailDeliverQueued();
    EXPECT_EQ(mails(), 1);
    EXPECT_NE(events().find("EHLO refused\nHELO [127.0.0.1]"), std::string::npos) << events();
}

TEST_F(MailE2eTest, MailTakenButQuitUnansweredIsNotSentAgain) {
    start("noquit");
    ASSERT_EQ(re_MailQueue(u"s", u"body"), 0);
    re_MailDeliverQueued();
    EXPECT_EQ(mails(), 1) << events();
}

TEST_F(MailE2eTest, PopBeforeSmtpLogsInFirstAndOnceForTwoMails) {
    start("pop");
    {
        std::lock_guard lock(re_SettingsLock());
        re_Settings().email.smtp_auth = 2;
    }
    ASSERT_EQ(re_MailQueue(u"one", u"1"), 0);
    ASSERT_EQ(re_MailQueue(u"two", u"2"), 0);
    re_MailDeliverQueued();
    EXPECT_EQ(mails(), 2);
    EXPECT_EQ(events().rfind("POP login ok\nEHLO", 0), 0u) << events();
    EXPECT_EQ(events().find("POP login"), events().rfind("POP login")) << events();
    EXPECT_EQ(events().find("MAIL refused"), std::string::npos) << events();
}

TEST_F(MailE2eTest, SmtpRefusalTriggersOnePopLoginWhenLoginsBeforeEachMailAreOff) {
    start("pop");
    {
        std::lock_guard lock(re_SettingsLock());
        re_Settings().email.smtp_auth = 2;
    }
    // Only the refusal asks for the login here.
    re_MailSetPopTuning(ReMailPopTuning{1, 30000});
    ASSERT_EQ(re_MailQueue(u"s", u"body"), 0);
    re_MailDeliverQueued();
    EXPECT_EQ(mails(), 1) << events();
    EXPECT_NE(events().find("MAIL refused\nPOP login ok\nEHLO"), std::string::npos) << events();
}

// dovecot as a service of the test's own: its folders, users file and log in
// the temporary folder, POP3 only, on a loopback port. Run as root, its login
// and mail processes take the package's unprivileged accounts.
class Dovecot {
  public:
    Dovecot(const fs::path& dir, uint16_t port) : dir_(dir) {
        const bool root = ::geteuid() == 0;
        std::string user = "dovenull", internal = "dovecot", group = "dovecot", uid = "nobody", gid = "nogroup";
        if (!root) {
            user = internal = uid = std::to_string(::getuid());
            group = gid = std::to_string(::getgid());
        }
        fs::create_directories(dir / "run");
        fs::create_directories(dir / "state");
        fs::create_directories(dir / "mail");
        fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
        fs::permissions(dir / "mail", fs::perms::all);
        write_file(dir / "users", "alice:{PLAIN}s3cret\n");
        fs::permissions(dir / "users", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                           fs::perms::others_read);
        const std::string d = dir.string();
        write_file(dir / "dovecot.conf",
                   "base_dir = " + d + "/run\nstate_dir = " + d + "/state\nlog_path = " + d +
                       "/dovecot.log\ninfo_log_path = " + d +
                       "/dovecot.log\nprotocols = pop3\nlisten = 127.0.0.1\nssl = no\n"
                       "disable_plaintext_auth = no\nauth_mechanisms = plain\n"
                       "default_login_user = " + user + "\ndefault_internal_user = " + internal +
                       "\ndefault_internal_group = " + group + "\nmail_location = maildir:" + d +
                       "/mail/%u\npassdb {\n  driver = passwd-file\n  args = scheme=PLAIN " + d +
                       "/users\n}\nuserdb {\n  driver = static\n  args = uid=" + uid + " gid=" + gid +
                       " home=" + d + "/mail/%u\n}\nservice pop3-login {\n  inet_listener pop3 {\n"
                       "    address = 127.0.0.1\n    port = " + std::to_string(port) +
                       "\n  }\n  chroot =\n}\nservice anvil {\n  chroot =\n}\n"
                       "service imap-login {\n  chroot =\n}\n");
        process_ = std::make_unique<EngineProcess>(
            std::vector<std::string>{"/usr/sbin/dovecot", "-F", "-c", (dir / "dovecot.conf").string()},
            std::vector<std::string>{}, dir);
    }
    ~Dovecot() {
        // The master ends its login and mail processes when asked to stop.
        if (process_ && process_->started()) {
            process_->signal(SIGTERM);
            (void)process_->wait_exit(std::chrono::seconds(20));
        }
    }
    std::string log_path() const { return (dir_ / "dovecot.log").string(); }
    std::string log() const { return EngineProcess::slurp(dir_ / "dovecot.log"); }

  private:
    fs::path dir_;
    std::unique_ptr<EngineProcess> process_;
};

TEST_F(MailE2eTest, PopBeforeSmtpAgainstDovecotLogsInBeforeTheMailIsSent) {
    if (::access("/usr/sbin/dovecot", X_OK) != 0) {
        if (in_ci()) FAIL() << "dovecot (dovecot-pop3d) is required in CI";
        GTEST_SKIP() << "dovecot-pop3d is not installed";
    }
    // dovecot's unprivileged processes reach their folder through ours.
    fs::permissions(tmp_.path(), fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
    Dovecot dovecot(tmp_.path() / "dovecot", pop_port_);
    // The SMTP server refuses MAIL FROM until dovecot has logged the login.
    start("dovecot", dovecot.log_path());
    {
        std::lock_guard lock(re_SettingsLock());
        re_Settings().email.smtp_auth = 2;
    }
    ASSERT_EQ(re_MailQueue(u"s", u"body"), 0);
    re_MailDeliverQueued();
    EXPECT_EQ(mails(), 1) << events() << dovecot.log();
    EXPECT_NE(dovecot.log().find("Login: user=<alice>"), std::string::npos) << dovecot.log();
    EXPECT_EQ(events().find("MAIL refused"), std::string::npos) << events();
}

TEST_F(MailE2eTest, EventsAtOrBelowTheThresholdAreMailed) {
    start("plain");
    ReEventValues v;
    v.s1 = u"admin";
    re_EngineEvent(nullptr, NVR_EVENT_USER, -1, 3, 1, v);  // priority 3, PRI 3: mailed
    re_EngineEvent(nullptr, NVR_EVENT_USER, -1, 4, 1, v);  // priority 4: not
    re_EngineEvent(nullptr, NVR_EVENT_USER, -1, 2, 0, v);  // ended: not
    re_MailDeliverQueued();
    ASSERT_EQ(mails(), 1) << events();
    const std::string mail = EngineProcess::slurp(out_ / "mail000.eml");
    EXPECT_NE(mail.find("An event of priority 3 occurred on "), std::string::npos) << mail;
}

}  // namespace
