// Suspend and resume: the injected events reach every live source's handler as 4 and 7; without a
// system bus the source listens to nothing.
#include "platform-qt/power_events.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <vector>

using platform::qt::PowerEvent;
using platform::qt::PowerEventSource;

TEST(PowerEventSource, InjectedSuspendAndResumeReachTheHandlerAsTheToolsNumbers) {
    std::vector<uint32_t> heard;
    {
        PowerEventSource source([&](PowerEvent e) { heard.push_back(uint32_t(e)); });
        PowerEventSource::InjectForTest(PowerEvent::kSuspend);
        PowerEventSource::InjectForTest(PowerEvent::kResumeSuspend);
        PowerEventSource::InjectForTest(PowerEvent::kSuspend);
        PowerEventSource::InjectForTest(PowerEvent::kResumeSuspend);
    }
    // A source that is gone hears nothing.
    PowerEventSource::InjectForTest(PowerEvent::kSuspend);
    EXPECT_EQ(heard, (std::vector<uint32_t>{4, 7, 4, 7}));
}

TEST(PowerEventSource, ListensOnlyWhereLogindCanBeReached) {
    PowerEventSource source([](PowerEvent) {});
    // Without a system bus (a container, a CI runner) there is nothing to listen to; with one,
    // the signal's match rule is in place whether logind runs or not.
    EXPECT_EQ(source.listening(), QDBusConnection::systemBus().isConnected());
}
