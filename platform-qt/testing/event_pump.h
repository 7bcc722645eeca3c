// Runs the UI thread's event loop for a while, as a window shown by a test or a test tool lives
// between its checks: posted calls, timers, paints and whatever other threads queued.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>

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

}  // namespace platform::qt
