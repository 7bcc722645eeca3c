// The main of every Qt test program: one QApplication for all tests, on the
// offscreen platform unless QT_QPA_PLATFORM names another.
#include <gtest/gtest.h>

#include <QApplication>
#include <QSemaphore>
#include <QThreadPool>

// The leak checker's switches, there when the program links the checker. Looked
// up when the program runs: the test programs' own sources are compiled without
// the sanitizers (the libraries they test with them), so no compile-time test
// would tell.
extern "C" {
[[gnu::weak]] void __lsan_disable();
[[gnu::weak]] void __lsan_enable();
}

namespace {

// Allocations this thread makes while one lives are not reported as leaks.
class LeakCheckPause {
public:
    LeakCheckPause() {
        if (__lsan_disable != nullptr) __lsan_disable();
    }
    ~LeakCheckPause() {
        if (__lsan_enable != nullptr) __lsan_enable();
    }
    LeakCheckPause(const LeakCheckPause&) = delete;
    LeakCheckPause& operator=(const LeakCheckPause&) = delete;
};

// Qt's painting hands work to its global thread pool. A pool thread's own
// record, made when Qt starts the thread, is now and then reported by the leak
// checker at exit (Qt's threads are detached and end on their own). The pool's
// threads are started here, all of them, before any test, and kept for the
// program's life, so that no test starts one: their records are made once,
// outside the leak checker's view.
void StartQtPoolThreads() {
    QThreadPool* pool = QThreadPool::globalInstance();
    pool->setExpiryTimeout(-1);
    const int threads = pool->maxThreadCount();
    static QSemaphore started, release;  // outlive every waiter
    const LeakCheckPause pause;
    for (int i = 0; i < threads; ++i) pool->start([] {
            started.release();
            release.acquire();
        });
    started.acquire(threads);
    release.release(threads);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    StartQtPoolThreads();
    return RUN_ALL_TESTS();
}
