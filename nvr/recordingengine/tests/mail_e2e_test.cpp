// Notification mails delivered to a real SMTP server on loopback (the
// aiosmtpd package, scripted per case), then read back with Python's email
// package: headers (Date and Message-ID as RFC 5322 has them), encoded
// subjects in Japanese and English, bodies with a "." line; POP before SMTP
// against a small POP3 stand-in in the same script; and the whole engine
// mailing an operator trigger under the mail rule of its priority.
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
#include <utility>
#include <vector>

#include "nvr/recordingengine/control/re_events.h"
#include "nvr/recordingengine/mail/re_mail.h"
#include "nvr/recordingengine/re_settings.h"
#include "deploy/testing/camera_config.h"
#include "nvr/lib/support/testing/fcgi_test_client.h"
#include "nvr/recordingengine/tests/engine_process.h"
#include "deploy/testing/recorded_media.h"
#include "sim/simulator.h"
#include "platform/testing/temp_dir.h"
#include "platform/text/utf.h"
#include "platform/testing/ports.h"
#include "platform/testing/tools.h"

#ifndef CAPTURE_DAEMON_BIN
#error "CAPTURE_DAEMON_BIN must name the program under test"
#endif

using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;

using platform::testing::in_ci;

// A Python that has the aiosmtpd package (Debian's python3-aiosmtpd).
std::string find_python() {
    // Candidates are fixed absolute paths tried in order, and the first one whose import of the
    // package exits with 0 wins. When neither passes, the empty string returned below is what
    // SetUp tests to skip or fail.
    for (const char* py : {"/usr/bin/python3", "/usr/local/bin/python3"}) {
        if (::access(py, X_OK) != 0) continue;
        const std::string cmd = std::string(py) + " -c 'import aiosmtpd' >/dev/null 2>&1";
        if (std::system(cmd.c_str()) == 0) return py;
    }
    return {};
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
// expected texts (UTF-8 files; a missing file is not compared): subject, From
// and To decoded, the charset, the body; and checks its Date and Message-ID.
constexpr const char* kCheck = R"PY(
import email, email.header, email.utils, os, re, sys, time
mail, exp = sys.argv[1], sys.argv[2]
m = email.message_from_bytes(open(mail, 'rb').read())
def dec(h):
    return str(email.header.make_header(email.header.decode_header(h))) if h is not None else ''
def want(n):
    p = os.path.join(exp, n)
    return open(p, encoding='utf-8').read() if os.path.exists(p) else None
errors = []
for field, name in (('Subject', 'subject'), ('From', 'from'), ('To', 'to')):
    if want(name) is not None and dec(m[field]) != want(name):
        errors.append('%s: %r != %r' % (field, dec(m[field]), want(name)))
charset = m.get_content_charset()
if want('charset') is not None and (charset or '') != want('charset'):
    errors.append('charset: %r != %r' % (charset, want('charset')))
body = m.get_payload(decode=True).decode(charset or 'ascii').replace('\r\n', '\n')
if want('body') is not None and body != want('body') + '\n':
    errors.append('body: %r != %r' % (body, want('body')))
if m['X-mailer'] != 'Dudivuz Edero Zazeradu ZD-Mini Series Version 2.0.0':
    errors.append('X-mailer: %r' % m['X-mailer'])
# RFC 5322: one Date (a date-time with its zone, sent just now) and one Message-ID.
try:
    sent = email.utils.parsedate_to_datetime(m['Date'])
    if sent.tzinfo is None or abs(sent.timestamp() - time.time()) > 600:
        errors.append('Date: %r' % m['Date'])
except Exception as e:
    errors.append('Date: %r (%s)' % (m['Date'], e))
ids = m.get_all('Message-ID') or []
atom = r"[A-Za-z0-9!#$%&'*+/=?^_`{|}~-]+(\.[A-Za-z0-9!#$%&'*+/=?^_`{|}~-]+)*"
if len(ids) != 1 or not re.fullmatch('<' + atom + '@' + atom + '>', ids[0]):
    errors.append('Message-ID: %r' % ids)
if len(m.get_all('Date') or []) != 1:
    errors.append('Date lines: %r' % m.get_all('Date'))
sys.stderr.write('\n'.join(errors))
sys.exit(1 if errors else 0)
)PY";

// N is deduced from the array and counts char16_t units, while sizeof dst counts bytes. The buffer
// is cleared first and at most N - 1 units are copied, so a terminating zero is left and longer
// text is cut: a char16_t[4] given u"alice" ends up as "ali" plus the zero.
template <size_t N>
void set16(char16_t (&dst)[N], std::u16string_view s) {
    std::memset(dst, 0, sizeof dst);
    std::copy_n(s.begin(), std::min(s.size(), N - 1), dst);
}

// The stream is a temporary that is flushed and closed at the end of the statement, so a child
// process started on the next line can read the whole file. Binary mode keeps line ends exactly as
// given.
void write_file(const fs::path& p, const std::string& s) {
    std::ofstream(p, std::ios::binary) << s;
}

// Most cases run the mail module inside the test process and talk to a Python SMTP server running
// as a child. The two sides meet only at the loopback ports and in out_, where the child leaves
// its mails and its event log. A case calls start() first, then adjusts the settings, queues,
// delivers, and finally reads the folder through mails(), events() and check().
class MailE2eTest : public ::testing::Test {
  protected:
    void SetUp() override {
        python_ = find_python();
        if (python_.empty()) {
            // FAIL and GTEST_SKIP both return from SetUp, and GoogleTest then leaves out the test
            // body but still runs TearDown. TearDown therefore must not depend on anything set up
            // below this point.
            if (in_ci()) FAIL() << "python3 with aiosmtpd (python3-aiosmtpd) is required in CI";
            GTEST_SKIP() << "python3-aiosmtpd is not installed";
        }
        ASSERT_TRUE(tmp_.ok());
        out_ = tmp_.path() / "server";
        fs::create_directories(out_);
        write_file(tmp_.path() / "server.py", kServer);
        write_file(tmp_.path() / "check.py", kCheck);
        smtp_port_ = platform::testing::free_loopback_port();
        pop_port_ = platform::testing::free_loopback_port();
        ASSERT_NE(smtp_port_, 0);
        // The timings live in the mail module, not in the fixture, so they outlast a test.
        // TearDown hands back a default set.
        re_MailSetTimings({std::chrono::milliseconds(20000), std::chrono::milliseconds(10), std::chrono::milliseconds(10)});
        re_MailStart();
        // A first value of 0 goes with a POP login ahead of the mail, which is what the POP cases
        // expect. The refusal case overrides it with 1 to hold the login back.
        re_MailSetPopTuning(ReMailPopTuning{0, 30000});
        // Held to the end of SetUp, because e below is a reference into the settings the engine
        // code shares, not a copy.
        std::lock_guard lock(re_SettingsLock());
        NvrEmail& e = re_Settings().email;
        // Starting from an empty record drops what an earlier case left behind, such as a
        // from_name or smtp_auth = 2.
        e = NvrEmail{};
        e.flags = 1;
        // This is the mailing threshold that EventsAtOrBelowTheThresholdAreMailed relies on:
        // priority 3 is mailed and priority 4 is not. Changing it changes what that case proves.
        e.priority = 3;
        std::strcpy(e.smtp_host, "127.0.0.1");
        e.smtp_port = smtp_port_;
        std::strcpy(e.pop_host, "127.0.0.1");
        e.pop_port = pop_port_;
        // No display names are set here, so a case that adds none must expect the bare address, as
        // the Japanese case does for To.
        set16(e.from_address, u"cam@example.org");
        set16(e.to_address, u"ops@example.org");
        // The same user and password are written into pop_client in the server script and into the
        // users file of the Dovecot class. All three places have to change together.
        set16(e.credentials.user, u"alice");
        set16(e.credentials.password, u"s3cret");
    }
    // Puts back state that belongs to the whole process rather than to the fixture, including the
    // LC_ALL that the Japanese case sets. Otherwise the result of a case would depend on which one
    // ran before it.
    void TearDown() override {
        re_SetMailHook({});
        re_MailSetTimings({});
        re_MailSetPopTuning(std::nullopt);
        ::unsetenv("LC_ALL");
    }

    // The order of the arguments is the order in which kServer reads sys.argv. pop_log is appended
    // only when given, since the script checks the length before reading a fifth argument.
    void start(const char* mode, const std::string& pop_log = {}) {
        std::vector<std::string> argv{python_, (tmp_.path() / "server.py").string(), out_.string(),
                                      std::to_string(smtp_port_), std::to_string(pop_port_), mode};
        if (!pop_log.empty()) argv.push_back(pop_log);
        server_ = std::make_unique<EngineProcess>(argv, std::vector<std::string>{}, tmp_.path());
        ASSERT_TRUE(server_->started());
        // Ready once both ports take connections.
        auto listening = [](uint16_t port) {
            // Each probe opens and closes a socket of its own, so a refused attempt leaves nothing
            // behind for the next try.
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(port);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            ::close(fd);
            return ok;
        };
        // In "dovecot" mode the script opens no POP port, so the second half of this wait is
        // answered by the real dovecot. That is why the Dovecot object has to exist before start()
        // is called.
        ASSERT_TRUE(wait_until([&] { return listening(smtp_port_) && listening(pop_port_); }))
            << EngineProcess::slurp(tmp_.path() / "stderr.txt");
        // The probes above are connections too: start the record afresh.
        fs::remove(out_ / "events.txt");
    }

    // The server writes to "mailNNN.eml.part" and renames when done. The extension of an
    // unfinished file is ".part", so it is not counted, and a counted mail is complete.
    int mails() const {
        int n = 0;
        for (const auto& f : fs::directory_iterator(out_)) n += f.path().extension() == ".eml";
        return n;
    }
    // Returns the log in the order the server wrote it. Cases search for several lines joined by
    // "\n" to prove that one event directly followed another.
    std::string events() const { return EngineProcess::slurp(out_ / "events.txt"); }

    // Checks stored mail `index` against the expected texts.
    void check(int index, const std::string& subject, const std::string& from, const std::string& to,
               const std::string& charset, const std::string& body) {
        // Passing all five fields makes the script compare each of them; the overload below does
        // the work and also accepts fewer.
        check(mail_name(index), {{"subject", subject}, {"from", from}, {"to", to}, {"charset", charset}, {"body", body}});
    }
    // Must give the same name as the server script, which numbers a mail by the count of .eml
    // files already stored. The first mail is therefore mail000.eml and index 0.
    static std::string mail_name(int index) {
        char name[32];
        std::snprintf(name, sizeof name, "mail%03d.eml", index);
        return name;
    }
    // Checks a stored mail against the texts given (field name, text).
    void check(const std::string& name, const std::vector<std::pair<std::string, std::string>>& expected) {
        // One folder per mail, with one file per field. Expected texts travel as files rather than
        // arguments, so quotes, line breaks and Japanese characters never pass through the shell
        // command below.
        const fs::path exp = tmp_.path() / ("expect-" + name);
        fs::create_directories(exp);
        // The body is given without its last line break, because the script appends one "\n"
        // before comparing.
        for (const auto& [field, text] : expected) write_file(exp / field, text);
        const std::string cmd = python_ + " " + (tmp_.path() / "check.py").string() + " " + (out_ / name).string() +
                                " " + exp.string() + " 2>" + (tmp_.path() / "check.txt").string();
        // The script exits with 0 only if it found no differences. Its findings go to check.txt,
        // which is printed on failure together with the raw mail.
        EXPECT_EQ(std::system(cmd.c_str()), 0) << EngineProcess::slurp(tmp_.path() / "check.txt") << "\n"
                                               << EngineProcess::slurp(out_ / name);
    }

    // Members are destroyed in reverse order, so server_ goes first, while the folder it works in
    // still exists.
    platform::testing::TempDir tmp_{"nvr-mail"};
    fs::path out_;
    std::string python_;
    uint16_t smtp_port_ = 0, pop_port_ = 0;
    std::unique_ptr<EngineProcess> server_;
};

TEST_F(MailE2eTest, EnglishMailWithEncodedSubjectAndADotLineArrivesIntact) {
    start("plain");
    {
        // The lock has a scope of its own, so it is released before the mail functions below are
        // called.
        std::lock_guard lock(re_SettingsLock());
        set16(re_Settings().email.from_name, u"Gate Camera");
        set16(re_Settings().email.to_name, u"Jos\u00e9 Ops");
    }
    // A return of 0 means the mail was accepted into the queue; nothing is expected at the server
    // until the next call.
    ASSERT_EQ(re_MailQueue(u"Alarm at the caf\u00e9 door", u"first line\n.\n..two dots\nlast \u00e9"), 0);
    // Delivery is finished when this returns, which is why the count below is taken at once, with
    // no waiting loop.
    re_MailDeliverQueued();
    ASSERT_EQ(mails(), 1) << events();
    check(0, "Alarm at the caf\u00e9 door", "Gate Camera <cam@example.org>", "Jos\u00e9 Ops <ops@example.org>", "utf-8",
          "first line\n.\n..two dots\nlast \u00e9");
    EXPECT_NE(events().find("EHLO [127.0.0.1]"), std::string::npos) << events();
    // Addresses go out in angle brackets, as RFC 5321 has them.
    EXPECT_NE(events().find("MAIL-ARG FROM:<cam@example.org>"), std::string::npos) << events();
    EXPECT_NE(events().find("RCPT-ARG TO:<ops@example.org>"), std::string::npos) << events();
}

// With a Japanese LC_ALL the mail is expected in iso-2022-jp, where the English case expects
// utf-8. The variable belongs to the process and is removed in TearDown.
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
    // The text goes in with U+FF5E, the fullwidth tilde, and is expected back below as U+301C, the
    // wave dash. Both stand for the same JIS character, and Python's decoder picks U+301C. The
    // lone "." checks dot doubling in this charset too.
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
    // The two lines must be adjacent, so HELO was the very next thing the server saw after
    // refusing EHLO.
    EXPECT_NE(events().find("EHLO refused\nHELO [127.0.0.1]"), std::string::npos) << events();
}

// The server answers the data with 250 before QUIT, so the mail already counts as taken when the
// connection closes. If the missing 221 were treated as a failure, a second copy would be stored
// and the count would be 2.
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
        // The value 2 selects POP before SMTP in these cases; SetUp leaves the field at its empty
        // default.
        re_Settings().email.smtp_auth = 2;
    }
    ASSERT_EQ(re_MailQueue(u"one", u"1"), 0);
    ASSERT_EQ(re_MailQueue(u"two", u"2"), 0);
    re_MailDeliverQueued();
    EXPECT_EQ(mails(), 2);
    // rfind with position 0 can only match at the very start, so this asks whether the log begins
    // with the login directly followed by EHLO.
    EXPECT_EQ(events().rfind("POP login ok\nEHLO", 0), 0u) << events();
    // First and last occurrence being the same place means there was exactly one login for the two
    // mails. The check above has already shown that there is at least one, which rules out both
    // searches finding nothing.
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
    // Shows the whole recovery in order: the refusal, then the login, then a fresh greeting to the
    // SMTP server. The mail count of 1 shows that the retry got through.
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
            // Without root a process cannot switch to other accounts, so every role gets the
            // test's own user and group, given as numbers.
            user = internal = uid = std::to_string(::getuid());
            group = gid = std::to_string(::getgid());
        }
        fs::create_directories(dir / "run");
        fs::create_directories(dir / "state");
        fs::create_directories(dir / "mail");
        fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
        // Mailboxes are created here by dovecot's mail process, which under root runs as "nobody"
        // and so needs write access to a folder it does not own.
        fs::permissions(dir / "mail", fs::perms::all);
        write_file(dir / "users", "alice:{PLAIN}s3cret\n");
        fs::permissions(dir / "users", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                           fs::perms::others_read);
        const std::string d = dir.string();
        // Errors and information go to the same log file, because the "Login: user=<alice>" line
        // that both the server script and the test look for is informational. The empty chroot
        // settings matter when not running as root, since only root may change the root folder.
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
        // -F keeps dovecot in the foreground. Otherwise it would detach, and the process held here
        // would not be the one the destructor has to stop.
        process_ = std::make_unique<EngineProcess>(
            std::vector<std::string>{"/usr/sbin/dovecot", "-F", "-c", (dir / "dovecot.conf").string()},
            std::vector<std::string>{}, dir);
    }
    ~Dovecot() {
        // The master ends its login and mail processes when asked to stop.
        if (process_ && process_->started()) {
            // The object is local to the test body, so this stop and wait finish before the
            // fixture removes the folder that holds dovecot's files.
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
    // Built before start(), which waits for this port and needs the log path as an argument.
    Dovecot dovecot(tmp_.path() / "dovecot", pop_port_);
    // The SMTP server refuses MAIL FROM until dovecot has logged the login.
    start("dovecot", dovecot.log_path());
    {
        std::lock_guard lock(re_SettingsLock());
        re_Settings().email.smtp_auth = 2;
    }
    ASSERT_EQ(re_MailQueue(u"s", u"body"), 0);
    re_MailDeliverQueued();
    // On MAIL FROM the server script polls dovecot's log up to 100 times, 0.05 seconds apart, so a
    // login line that is written up to about 5 seconds late still lets the mail through.
    EXPECT_EQ(mails(), 1) << events() << dovecot.log();
    EXPECT_NE(dovecot.log().find("Login: user=<alice>"), std::string::npos) << dovecot.log();
    EXPECT_EQ(events().find("MAIL refused"), std::string::npos) << events();
}

TEST_F(MailE2eTest, EventsAtOrBelowTheThresholdAreMailed) {
    start("plain");
    // The same values serve all three events, so they differ only in priority and in the begin or
    // end flag. The ended one has priority 2, which the threshold of 3 would let through, so it is
    // the flag alone that keeps it from being mailed.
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

// The whole engine: an operator trigger of priority 1 on a recording camera
// is recorded as OPER of priority 1 and mailed under a mail rule for
// priority 1 (the operator events' own priority is 5).
TEST_F(MailE2eTest, OperatorTriggerOfPriorityOneIsMailedUnderAPriorityOneRule) {
    // Here the mail is sent by a separate engine process that reads its own re.cfg. The settings
    // made in SetUp do not reach it; what it shares with the fixture is the SMTP server on
    // smtp_port_.
    start("plain");
    camsim::ServerProfile profile;
    profile.family = camsim::Family::Classic;
    profile.address = "127.0.0.9";
    camsim::Simulator sim;
    std::string error;
    ASSERT_TRUE(sim.start({profile}, error)) << error;
    // The profile names no port, so the number is read back once the simulator runs and then goes
    // into the camera configuration.
    const uint16_t camera_port = sim.server(0).port();

    const fs::path daz = tmp_.path() / "daz";
    const fs::path disk = daz / "drives" / "D";
    fs::create_directories(disk);
    const uint64_t id = 0x7F00000900000001ull;
    {
        NvrDocumentPtr doc = nvr::e2e::cameras_document();
        nvr::e2e::add_server(*doc, nvr::e2e::server_type(profile.family), profile.address, camera_port);
        NvrSchedule sched = nvr::e2e::all_day(5.0);
        sched.op.flags = kNvrModeEnabled | kNvrModeTrigger;  // operator recording allowed (trigger="1")
        sched.op.rate = 5.0;
        nvr::e2e::add_camera(*doc, id, 0, profile.address, camera_port, u"Dock", nvr::e2e::every_day(id, sched));
        // Returns an error text, empty on success. It has to come before re.cfg is written,
        // because nothing else in this test creates the conf folder and an ofstream does not
        // create folders.
        ASSERT_EQ(nvr::e2e::write_cameras_cfg(*doc, daz / "conf"), "");
    }
    std::ofstream(daz / "conf" / "re.cfg", std::ios::binary)
        << "<?xml version=\"1.0\"?>\r\n<DAZ type=\"general\">\r\n<GENERAL>\r\n"
           "<EMAIL enabled=\"1\">\r\n<SMTP auth=\"none\">\r\n<HOST>127.0.0.1:"
        << smtp_port_
        << "</HOST>\r\n</SMTP>\r\n<SUBJECT>NVR event</SUBJECT>\r\n"
           "<FROM>nvr &lt;nvr@example.com&gt;</FROM>\r\n<TO>guard &lt;guard@example.com&gt;</TO>\r\n"
           "<PRI>1</PRI>\r\n</EMAIL>\r\n</GENERAL>\r\n</DAZ>\r\n";

    const uint16_t fcgi_port = platform::testing::free_loopback_port();
    ASSERT_NE(fcgi_port, 0);
    // The engine gets its own output folder, since the SMTP server process already keeps its
    // stderr.txt directly in the temporary one.
    fs::create_directories(tmp_.path() / "engine-out");
    EngineProcess engine({CAPTURE_DAEMON_BIN, "-r", "-l4"},
                         {"DAZ_ROOT=" + daz.string(), "HALVI_REGISTRY=" + (tmp_.path() / "registry").string(),
                          "RE_FCGI_LISTEN=127.0.0.1:" + std::to_string(fcgi_port), "ASAN_OPTIONS=detect_leaks=0"},
                         tmp_.path() / "engine-out");
    ASSERT_TRUE(engine.started());
    auto logs = [&] {
        std::string out;
        for (const auto& f : recmedia::files_named(daz / "logs", ".*")) out += EngineProcess::slurp(f);
        return out;
    };
    // Recording: the camera is connected and its period allows operator recording.
    ASSERT_TRUE(wait_until(
        [&] { return !recmedia::files_named(disk / "Pelorin-DAZ" / "videofiles", "NVR_STANDBY_MEDIA_.*").empty(); },
        30s))
        << engine.err() << logs();

    // The description doubles as a marker: oper_mail below finds the right mail by the words "dock
    // door forced".
    const std::string body = "<?xml version=\"1.0\"?>\r\n<DAZ type=\"trigger\">\r\n<TRIGGER id=\"" +
                             recmedia::hex_id(id) +
                             "\"><PRI>1</PRI><TIME>30</TIME><DESCRIPTION>dock door forced</DESCRIPTION>"
                             "</TRIGGER>\r\n</DAZ>\r\n";
    FcgiTestClient client(fcgi_port);
    ASSERT_TRUE(client.send_request({{"REQUEST_URI", "/pelorin-nvr/re_trigger.fcgi"},
                                     {"SCRIPT_NAME", "/pelorin-nvr/re_trigger.fcgi"},
                                     {"REQUEST_METHOD", "POST"},
                                     {"REMOTE_USER", "operator"},
                                     {"CONTENT_LENGTH", std::to_string(body.size())},
                                     {"HTTP_ZD90_CLIENT", "Viewer"},
                                     {"HTTP_ZD90_CLIENT_VERSION", "2.0mn"},
                                     {"HTTP_ZD90_RAP_VERSION", "1.0"}},
                                    body));
    std::string reply;
    ASSERT_TRUE(client.read_stdout(reply));
    // This only shows that the request was accepted. Recording and mailing happen later in the
    // engine, so both are waited for below.
    ASSERT_NE(reply.find("<HNV-STATUS>success</HNV-STATUS>"), std::string::npos) << reply;

    // Recorded with its priority in the camera's event file.
    auto oper_line = [&] {
        // Returns the entry from the colon before the camera id up to the line end, dropping
        // whatever precedes it, or an empty string while no such entry exists. It reads the files
        // anew on each call, so it can be polled.
        for (const auto& f : recmedia::files_named(disk / "Pelorin-DAZ" / "eventfiles", "NVR_EVENT_.*\\.evt")) {
            const std::string text = EngineProcess::slurp(f);
            if (const size_t at = text.find(":" + recmedia::hex_id(id) + ":OPER1:"); at != std::string::npos)
                return text.substr(at, text.find("\r\n", at) - at);
        }
        return std::string();
    };
    ASSERT_TRUE(wait_until([&] { return !oper_line().empty(); }, 30s)) << logs();
    // The field after OPER1 must be 1, the priority asked for in the request, and not the 5 that
    // operator events have by themselves.
    EXPECT_EQ(oper_line().rfind(":" + recmedia::hex_id(id) + ":OPER1:1:", 0), 0u) << oper_line();
    // Mailed: the mail of this event (other events of priority 1 may be mailed too).
    auto oper_mail = [&] {
        // Unfinished ".part" files are passed over by their extension, so a mail is found only
        // once it is complete.
        for (const auto& f : fs::directory_iterator(out_))
            if (f.path().extension() == ".eml" && EngineProcess::slurp(f.path()).find("dock door forced") !=
                                                       std::string::npos)
                return f.path().filename().string();
        return std::string();
    };
    ASSERT_TRUE(wait_until([&] { return !oper_mail().empty(); }, 30s)) << events() << logs();
    const std::string mail = EngineProcess::slurp(out_ / oper_mail());
    EXPECT_NE(mail.find("An event of priority 1 occurred on "), std::string::npos) << mail;
    // Charset and body are left out and so not compared, but the script still checks Date,
    // Message-ID and X-mailer.
    check(oper_mail(), {{"subject", "NVR event"}, {"from", "nvr <nvr@example.com>"}, {"to", "guard <guard@example.com>"}});

    // The engine is asked to stop and must exit with 0 within 60 seconds. The simulator is stopped
    // after it, so the camera stays reachable while the engine shuts down.
    engine.signal(SIGTERM);
    EXPECT_EQ(engine.wait_exit(60s), 0) << engine.err();
    sim.stop();
}

}  // namespace
