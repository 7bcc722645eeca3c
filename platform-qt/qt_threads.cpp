#include "platform-qt/qt_threads.h"

#include <QDBusConnection>
#include <QSemaphore>
#include <QString>
#include <QThreadPool>

// The leak checker's switches, there when the program links the checker. Looked
// up when the program runs: a source compiled without the sanitizers may be
// linked into a program that has them.
extern "C" {
[[gnu::weak]] void __lsan_disable();
[[gnu::weak]] void __lsan_enable();
}

namespace platform::qt {

void KeepQtThreadsOutOfLeakCheck() {
    if (__lsan_disable == nullptr || __lsan_enable == nullptr) return;
    QThreadPool* pool = QThreadPool::globalInstance();
    pool->setExpiryTimeout(-1);
    const int threads = pool->maxThreadCount();
    static QSemaphore started, release;  // outlive every waiter
    __lsan_disable();
    for (int i = 0; i < threads; ++i) pool->start([] {
            started.release();
            release.acquire();
        });
    started.acquire(threads);
    // Qt's D-Bus thread, which Qt on xcb starts on its first look for a session bus, keeps its
    // record past the program's end now and then as well. Made here, with the checker paused, by
    // a connection to an address that leads nowhere: it fails at once and is dropped, and the
    // thread is there for Qt's own use later.
    const QString probe = QStringLiteral("leak-check-probe");
    (void)QDBusConnection::connectToBus(QStringLiteral("unix:path=/dev/null/none"), probe);
    QDBusConnection::disconnectFromBus(probe);
    __lsan_enable();
    release.release(threads);
}

}  // namespace platform::qt
