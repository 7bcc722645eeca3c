// QtDispatcher: the dispatcher of an object bound to the Qt UI thread (a component such as the
// audio control). Posts from any thread wake the UI thread through a queued Qt event and are
// handled there in order; timers are QTimers on the UI thread; a nested wait runs Qt's event
// loop, so the window keeps painting and taking input while the object waits.
//
// Threads: post() from any thread; everything else on the thread that made the dispatcher.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <map>

#include "platform/thread/dispatcher.h"
#include "platform/thread/message_queue.h"

namespace platform::qt {

class QtDispatcher final : public QObject, public thread::Dispatcher {
  public:
    explicit QtDispatcher(QObject* parent = nullptr);
    ~QtDispatcher() override;

    void attach(Handler handler) override;
    void detach() override;
    [[nodiscard]] thread::PostResult post(uint32_t message, thread::Param wparam = 0,
                                          thread::Param lparam = 0, thread::Payload payload = {}) override;
    [[nodiscard]] bool set_timer(uint32_t id, clock::Millis interval) override;
    bool kill_timer(uint32_t id) override;
    void dispatch_now(uint32_t message) override;
    void dispatch_all() override;
    [[nodiscard]] bool wait_until(const std::function<bool()>& done, clock::Millis timeout) override;

  protected:
    void customEvent(QEvent* event) override;

  private:
    void handle(const thread::Message& m);

    thread::MessageQueue queue_;
    Handler handler_;
    std::map<uint32_t, QPointer<QTimer>> timers_;
};

}  // namespace platform::qt
