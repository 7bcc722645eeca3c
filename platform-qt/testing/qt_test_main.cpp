// The main of every Qt test program: one QApplication for all tests, on the
// offscreen platform unless QT_QPA_PLATFORM names another.
#include <gtest/gtest.h>

#include <QApplication>
#include <QSemaphore>
#include <QThreadPool>

#if defined(__SANITIZE_ADDRESS__)
#define NVR_QT_TEST_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NVR_QT_TEST_LSAN 1
#endif
#endif
#ifdef NVR_QT_TEST_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace {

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
#ifdef NVR_QT_TEST_LSAN
    __lsan::ScopedDisabler disabler;
#endif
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
