// The login's toolkit-free parts: the HTTP date parser (cases from RFC 7231's
// examples and the engine's own form), and the user-file transfers against a
// scripted recording engine (stat() is the oracle of the file's time and mode).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "nvr/viewer/model/login/http_date.h"
#include "nvr/viewer/model/login/user_file.h"
#include "platform/testing/scripted_http_server.h"
#include "platform/testing/temp_dir.h"
#include "platform/text/utf.h"

namespace {

using platform::clock::SystemTime;
using platform::testing::ScriptedConnection;
using platform::testing::ScriptedHttpServer;

TEST(HttpDate, Forms) {
    struct Case {
        const char* text;
        SystemTime want;  // year 0: refused
    };
    const SystemTime nov6{1994, 11, 0, 6, 8, 49, 37, 0};
    const Case cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", nov6},
        {"Sunday, 06-Nov-94 08:49:37 GMT", nov6},
        {"Sun Nov  6 08:49:37 1994", nov6},
        {"Sun Nov 06 08:49:37 1994", nov6},
        {"  sun, 6 NOV 1994 08:49:37 gmt ", nov6},
        {"Mon, 06 Nov 1994 08:49:37 GMT", nov6},  // a weekday that does not fit is ignored
        {"Sun, 3 Jan 2027 04:05:06 GMT", {2027, 1, 0, 3, 4, 5, 6, 0}},
        {"Thu, 29 Feb 2024 12:00:00 GMT", {2024, 2, 4, 29, 12, 0, 0, 0}},
        {"Saturday, 01-Jan-76 00:00:00 GMT", {2076, 1, 3, 1, 0, 0, 0, 0}},  // 50 years ahead of 2026
        {"Saturday, 01-Jan-77 00:00:00 GMT", {1977, 1, 6, 1, 0, 0, 0, 0}},
        {"", {}},
        {"Sun, 31 Feb 2020 00:00:00 GMT", {}},
        {"Sun, 06 Nov 1994 24:00:00 GMT", {}},
        {"Sun, 06 Nov 1994 08:49:60 GMT", {}},
        {"Sun, 06 Nov 1994 08:49:37 UTC", {}},
        {"Sun, 06 Nov 1994 08:49:37 GMT x", {}},
        {"Sun, 006 Nov 1994 08:49:37 GMT", {}},
        {"Sun, 06 Nox 1994 08:49:37 GMT", {}},
        {"Sun, 06 Nov 94 08:49:37 GMT", {}},
        {"Sun, 06 Nov 1994 8:49:37 GMT", {}},
        {"Sunday, 06 Nov 1994 08:49:37 GMT", {}},
        {"Xyz, 06 Nov 1994 08:49:37 GMT", {}},
        {"Sun Nov  6 08:49:37 94", {}},
        {"Sun, 06 Nov 1994 08:49:37", {}},
    };
    for (const Case& c : cases) {
        SystemTime got{1, 1, 1, 1, 1, 1, 1, 1};
        const SystemTime before = got;
        const bool ok = NVR_ParseHttpDate(c.text, got, 2026);
        EXPECT_EQ(ok, c.want.year != 0) << c.text;
        EXPECT_TRUE(got == (ok ? c.want : before)) << c.text << ": " << got.year << "-" << got.month << "-" << got.day
                                                   << " dow " << got.day_of_week;
    }
}

constexpr char kVersion[] = "zd90-server-version: 2.0mn\r\n";
constexpr char kStamp[] = "Last-modified: Sun, 3 Jan 2027 04:05:06 GMT\r\n";
constexpr int64_t kStampUnix = 1798949106;  // the engine's own test pins this pair

std::string reply(int status, const std::string& body, const std::string& head = std::string(kVersion) + kStamp) {
    return "HTTP/1.1 " + std::to_string(status) + " S\r\n" + head + "Content-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

// A server that answers every request with the next of `answers` (the last again).
// With `hang_up`, the connection closes after each answer.
struct Engine {
    explicit Engine(std::vector<std::string> answers, bool hang_up = false)
        : list(std::move(answers)), server([this, hang_up](ScriptedConnection& c) {
              while (c.read_request())
                  if (!c.send(list[std::min(n++, list.size() - 1)]) || hang_up) return;
          }) {}
    std::u16string port() const { return platform::text::utf8_to_utf16(std::to_string(server.port())); }
    std::vector<std::string> list;
    std::atomic<size_t> n{0};
    ScriptedHttpServer server;
};

class UserFile : public platform::testing::TempDirTest {
  protected:
    std::string path() const { return (tmp_.path() / "config.cui").string(); }
    void write_old() {
        std::ofstream(path(), std::ios::binary) << "old cache";
        ::chmod(path().c_str(), 0644);
    }
    struct stat stat_of() const {
        struct stat st{};
        EXPECT_EQ(::stat(path().c_str(), &st), 0);
        return st;
    }
};

TEST_F(UserFile, DownloadReplacesWholeWithTheServerTime) {
    write_old();
    Engine engine({reply(200, "new cache bytes")});
    ASSERT_TRUE(NVR_DownloadUserFile(path(), NVR_USERFILE_CAMERAS, u"localhost", engine.port(), u"op", u"pw"));
    EXPECT_EQ(platform::testing::read_text(path()), "new cache bytes");
    const struct stat st = stat_of();
    EXPECT_EQ(st.st_mtime, kStampUnix);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string request = engine.server.requests().at(0);
    EXPECT_EQ(request.substr(0, request.find("\r\n")), "GET /pelorin-nvr/nvr_userget.fcgi?file=cameras HTTP/1.1");
}

TEST_F(UserFile, FailedDownloadsKeepTheOldFile) {
    struct Case {
        const char* what;
        std::string answer;
        size_t sends;
    };
    const Case cases[] = {
        {"cut midway", "HTTP/1.1 200 OK\r\n" + std::string(kVersion) + kStamp + "Content-Length: 100\r\n\r\npartial", 1},
        {"401", reply(401, ""), 1},
        {"505 four times", reply(200, "x", kStamp), 4},
        {"no Last-Modified", reply(200, "x", kVersion), 1},
        {"malformed Last-Modified", reply(200, "x", std::string(kVersion) + "Last-Modified: yesterday\r\n"), 1},
        {"oversize", "HTTP/1.1 200 OK\r\n" + std::string(kVersion) + kStamp + "Content-Length: " +
                         std::to_string(kNvrUserFileMaxBytes + 1) + "\r\n\r\n" + std::string(kNvrUserFileMaxBytes + 1, 'x'),
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_old();
        Engine engine({c.answer}, true);
        EXPECT_FALSE(NVR_DownloadUserFile(path(), NVR_USERFILE_CAMERAS, u"127.0.0.1", engine.port(), u"op", u"pw"));
        engine.server.stop();
        EXPECT_EQ(platform::testing::read_text(path()), "old cache");
        EXPECT_EQ(engine.server.requests().size(), c.sends);
        size_t files = 0;
        for (const auto& e : std::filesystem::directory_iterator(tmp_.path())) files += e.is_regular_file() ? 1 : 0;
        EXPECT_EQ(files, 1u) << "a temporary file was left behind";
    }
}

TEST_F(UserFile, EmptyBodyDeletesTheFile) {
    write_old();
    Engine engine({reply(200, "")});
    EXPECT_TRUE(NVR_DownloadUserFile(path(), NVR_USERFILE_PLAYOUT, u"127.0.0.1", engine.port(), u"op", u"pw"));
    EXPECT_FALSE(std::filesystem::exists(path()));
}

TEST_F(UserFile, TimeAndUpload) {
    Engine engine({reply(200, "")});
    SystemTime t;
    ASSERT_TRUE(NVR_GetUserFileTime(NVR_USERFILE_ULAYOUT, u"127.0.0.1", engine.port(), u"op", u"pw", t));
    EXPECT_TRUE(t == (SystemTime{2027, 1, 0, 3, 4, 5, 6, 0}));
    EXPECT_FALSE(NVR_GetUserFileTime(3, u"127.0.0.1", engine.port(), u"op", u"pw", t)) << "unknown kind";

    write_old();
    ASSERT_TRUE(NVR_UploadUserFile(path(), NVR_USERFILE_CAMERAS, u"127.0.0.1", engine.port(), u"op", u"pw"));
    EXPECT_EQ(stat_of().st_mtime, kStampUnix);
    std::ofstream(path(), std::ios::trunc);
    EXPECT_FALSE(NVR_UploadUserFile(path(), NVR_USERFILE_CAMERAS, u"127.0.0.1", engine.port(), u"op", u"pw"))
        << "an empty file is not sent";
    const auto requests = engine.server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].substr(0, requests[0].find("\r\n")),
              "HEAD /pelorin-nvr/nvr_userget.fcgi?file=ulayout HTTP/1.1");
    EXPECT_EQ(requests[1].substr(0, requests[1].find("\r\n")),
              "POST /pelorin-nvr/nvr_userset.fcgi?file=cameras HTTP/1.1");
    EXPECT_EQ(requests[1].substr(requests[1].find("\r\n\r\n") + 4), "old cache");
}

}  // namespace
