// Runs the UI thread's event loop for a while, as a window shown by a test or a test tool lives
// between its checks: posted calls, timers, paints and whatever other threads queued.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <chrono>

namespace platform::qt {

// Handles events for `ms` milliseconds (at least one pass).
inline void pump_events(int ms) {
    QElapsedTimer t;
    t.start();
    do {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        if (t.elapsed() < ms) QThread::msleep(2);
    } while (t.elapsed() < ms);
}

// Handles events until `done()` holds; false when it still does not after `bound` (a bound for
// failures only: what must happen happens well before it).
template <class Done>
bool pump_events_until(Done&& done, std::chrono::milliseconds bound) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > bound.count()) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

}  // namespace platform::qt
