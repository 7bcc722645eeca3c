// The single instance between real processes: a later start hands its
// command line (password masked) to the first copy and ends with 0; a
// restart waits for the old copy's lock, and starts without it when the old
// copy keeps it past the wait; a killed copy locks nobody out.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include "nvr/viewer/shell/qt/single_instance.h"
#include "platform/testing/scoped_env.h"
#include "platform/testing/temp_dir.h"

namespace {

constexpr int kBoundMs = 30000;  // generous: the machine may be loaded

class SingleInstance : public ::testing::Test {
  protected:
    void Start(QProcess& p, const QStringList& args) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime_.path().string()));
        p.setProcessEnvironment(env);
        p.start(SINGLE_INSTANCE_PROBE, args);
        ASSERT_TRUE(p.waitForStarted(kBoundMs));
    }
    // Waits for the next whole output line.
    static QString Line(QProcess& p) {
        while (!p.canReadLine())
            if (!p.waitForReadyRead(kBoundMs)) return "<no line: " + QString::number(p.state()) + ">";
        return QString::fromUtf8(p.readLine()).trimmed();
    }
    static void End(QProcess& p) {
        if (p.state() == QProcess::NotRunning) return;
        p.kill();
        p.waitForFinished(kBoundMs);
    }

    platform::testing::TempDir runtime_;
};

TEST_F(SingleInstance, LaterStartActivatesTheFirstAndEnds) {
    QProcess first, later;
    Start(first, {"-l=4"});
    ASSERT_EQ(Line(first), "first");
    Start(later, {"-h=srv", "-pw=secret", "-u=op"});
    ASSERT_TRUE(later.waitForFinished(kBoundMs));
    EXPECT_EQ(later.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(later.exitCode(), 0);
    EXPECT_EQ(Line(later), "activated-other");
    EXPECT_EQ(Line(first), "activated -h=srv -pw=**** -u=op");
    ASSERT_TRUE(first.waitForFinished(kBoundMs));
    EXPECT_EQ(first.exitCode(), 0);
}

TEST_F(SingleInstance, RestartWaitsForTheOldCopy) {
    QProcess old_copy, restarted;
    Start(old_copy, {});
    ASSERT_EQ(Line(old_copy), "first");
    Start(restarted, {"-appstart=42"});
    EXPECT_FALSE(restarted.canReadLine());  // still waiting (it may not even have tried yet)
    End(old_copy);
    EXPECT_EQ(Line(restarted), "first");
    End(restarted);
}

// The old copy keeps its lock past the restart's wait (here a short one): the restart starts all the
// same, without the lock and without listening, so the old copy still answers later starts.
TEST_F(SingleInstance, ARestartStartsWhenTheOldCopyKeepsTheLockPastTheWait) {
    QProcess old_copy, later;
    Start(old_copy, {});
    ASSERT_EQ(Line(old_copy), "first");
    const platform::testing::ScopedEnv runtime("XDG_RUNTIME_DIR", runtime_.path().c_str());
    CUI_SingleInstance restarted;
    restarted.SetRestartWait(std::chrono::milliseconds(100));
    EXPECT_EQ(restarted.Ensure(true, u"-appstart=42", {}), CUI_InstanceResult::kRestartWithoutLock);
    Start(later, {"-l=4"});
    ASSERT_TRUE(later.waitForFinished(kBoundMs));
    EXPECT_EQ(Line(later), "activated-other");
    EXPECT_EQ(Line(old_copy), "activated -l=4");
    End(old_copy);
}

TEST_F(SingleInstance, AKilledCopyLocksNobodyOut) {
    QProcess killed, next;
    Start(killed, {});
    ASSERT_EQ(Line(killed), "first");
    End(killed);  // SIGKILL: its socket file stays behind
    Start(next, {});
    EXPECT_EQ(Line(next), "first");
    End(next);
}

}  // namespace
