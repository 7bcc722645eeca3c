#include "platform-qt/pool_threads.h"

#include <QSemaphore>
#include <QThreadPool>

// The leak checker's switches, there when the program links the checker. Looked
// up when the program runs: a source compiled without the sanitizers may be
// linked into a program that has them.
extern "C" {
[[gnu::weak]] void __lsan_disable();
[[gnu::weak]] void __lsan_enable();
}

namespace platform::qt {

void KeepPoolThreadsOutOfLeakCheck() {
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
    __lsan_enable();
    release.release(threads);
}

}  // namespace platform::qt
