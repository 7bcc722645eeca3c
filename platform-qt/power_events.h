// Suspend and resume of the computer for windows that must drop and restore their connections:
// logind's PrepareForSleep signal on the system bus (true before the suspend, false after the
// resume), handed to the window as the power event numbers the tools keep (4 suspend, 7 resume).
// Without a system bus (or without logind) nothing is ever reported. Tests inject both events.
//
// Threads: created, used and destroyed on the UI thread; the handler runs there.
#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>

class QAction;

namespace platform::qt {

enum class PowerEvent : uint32_t {
    kSuspend = 4,        // the computer is about to sleep
    kResumeSuspend = 7,  // it woke up after a suspend
};

class PowerEventSource {
  public:
    using Handler = std::function<void(PowerEvent)>;

    explicit PowerEventSource(Handler handler);
    ~PowerEventSource();
    PowerEventSource(const PowerEventSource&) = delete;
    PowerEventSource& operator=(const PowerEventSource&) = delete;

    // True when logind's signal is subscribed.
    bool listening() const { return listening_; }

    // For tests: every live source reports the event as if logind had sent it.
    static void InjectForTest(PowerEvent event);

  private:
    void Report(bool sleeping);

    Handler handler_;
    // The signal's receiver: an existing slot taking the signal's bool, so no meta-object of our
    // own is needed; its toggles become the events (logind alternates true and false).
    std::unique_ptr<QAction> receiver_;
    bool listening_ = false;
};

}  // namespace platform::qt
