// Text utilities and worker threads.
#include <gtest/gtest.h>

#include <atomic>

#include "nvr/soundport/audio/text_utils.h"
#include "nvr/soundport/audio/worker_thread.h"

namespace soundport {
namespace {

// Pins the edge results of the text helpers, then the life cycle of a worker thread and its wait
// primitive. The text tests are pure input and output. The thread tests share a Runner between the
// test thread and the worker, so each declares the Runner first, letting it outlive the
// WorkerThread that points to it.
TEST(TextUtils, Trim) {
    EXPECT_EQ(Trim("  ab \r\n"), "ab");
    EXPECT_EQ(Trim("   "), "");
    // Bytes above 0x7F are cut from both ends like blanks, while the inner space stays.
    EXPECT_EQ(Trim("\x80x y\xC3"), "x y");
}

TEST(TextUtils, UrlPartsTable) {
    struct Case {
        const char* url;
        const char* scheme;
        const char* host;
        int port;
        const char* path;
        const char* fragment;
    };
    // Rows cover defaults as well as parsing: with no scheme the result is http and port 80,
    // backslashes become slashes, and a drive letter is taken for a file path, not a scheme.
    const Case cases[] = {
        {"http://cam.example:8080/a/b#x", "http", "cam.example", 8080, "/a/b", "x"},
        {"cam.example/path", "http", "cam.example", 80, "/path", ""},
        {"http://10.0.0.5/-qvaudio-01-/recv?codec=1", "http", "10.0.0.5", 80, "/-qvaudio-01-/recv?codec=1",
         ""},
        {"HTTP:\\\\host\\dir\\f", "http", "host", 80, "/dir/f", ""},
        {"ftp://files/x", "ftp", "files", 20, "/x", ""},
        {"telnet://box", "telnet", "box", 23, "", ""},
        {"C:/dir/f.wav", "file", "", 0, "C:/dir/f.wav", ""},
        {"", "http", "", 80, "", ""},
    };
    for (const Case& c : cases) {
        UrlParts u;
        u.Parse(c.url);
        EXPECT_EQ(u.Scheme(), c.scheme) << c.url;
        EXPECT_EQ(u.Host(), c.host) << c.url;
        EXPECT_EQ(u.Port(), c.port) << c.url;
        EXPECT_EQ(u.Path(), c.path) << c.url;
        EXPECT_EQ(u.Fragment(), c.fragment) << c.url;
    }
}

TEST(TextUtils, TokenizerAndSplitAt) {
    // Comma and space in a row give no empty token between a and b.
    Tokenizer t("a, b", ", ");
    EXPECT_EQ(t.Next(), "a");
    EXPECT_EQ(t.Next(), "b");
    EXPECT_FALSE(t.HasMore());
    EXPECT_EQ(t.Next(), "");

    // With the third argument true, the delimiters come back as tokens too.
    Tokenizer d("k=v;w", "=;", true);
    EXPECT_EQ(d.Next(), "k");
    EXPECT_EQ(d.Next(), "=");
    EXPECT_EQ(d.Next(), "v");
    EXPECT_EQ(d.Next(), ";");
    EXPECT_EQ(d.Next(), "w");

    std::string out;
    EXPECT_EQ(SplitAt("name: value", &out, ":"), 4u);
    EXPECT_EQ(out, "name");
    // With no separator, the result is the text's length and the whole text is copied out.
    EXPECT_EQ(SplitAt("none", &out, ":"), 4u);
    EXPECT_EQ(out, "none");
}

struct Runner : Runnable {
    // Atomic because the test thread sets it while Run spins on it; loop is plain, as it is set
    // before Start.
    std::atomic<bool> stop{false};
    std::atomic<int> runs{0};
    bool loop = false;
    void Run() override {
        ++runs;
        while (loop && !stop) std::this_thread::yield();
    }
};

TEST(WorkerThread, StartWhileRunningAndAfterTheEnd) {
    Runner r;
    r.loop = true;
    {
        WorkerThread w(&r);
        // Nothing has been started, so there is no end to report.
        EXPECT_FALSE(w.WaitForEnd(0));
        ASSERT_TRUE(w.Start("worker"));
        EXPECT_TRUE(w.IsRunning());
        EXPECT_FALSE(w.Start("worker"));
        EXPECT_FALSE(w.WaitForEnd(10));
        r.stop = true;
        EXPECT_TRUE(w.WaitForEnd(kInfinite));
        EXPECT_FALSE(w.IsRunning());
        // An ended thread counts as gone: it can start again.
        ASSERT_TRUE(w.Start("worker"));
        // stop is still true, so this second Run counts itself and returns without spinning.
        EXPECT_TRUE(w.WaitForEnd(kInfinite));
    }
    // Two accepted starts; the refused one never reached Run.
    EXPECT_EQ(r.runs, 2);
}

TEST(WorkerThread, ARunThatReturnsAtOnceStillStarts) {
    Runner r;
    WorkerThread w(&r);
    EXPECT_TRUE(w.Start("worker"));
    EXPECT_TRUE(w.WaitForEnd(kInfinite));
    EXPECT_EQ(r.runs, 1);
}

TEST(WaitableEvent, Outcomes) {
    WaitableEvent e;
    // A value that neither outcome is expected to equal, so the checks prove Wait wrote it.
    int outcome = -5;
    // A timeout also returns true; only the outcome tells it from a signal.
    EXPECT_TRUE(e.Wait(0, &outcome));
    EXPECT_EQ(outcome, kWaitTimeout);
    e.Set();
    EXPECT_TRUE(e.Wait(0, &outcome));
    EXPECT_EQ(outcome, kWaitSignalled);
    EXPECT_FALSE(e.IsSet());  // auto reset
}

}  // namespace
}  // namespace soundport
