// The main of every Qt test program: one QApplication for all tests, on the
// offscreen platform unless QT_QPA_PLATFORM names another.
#include <gtest/gtest.h>

#include <QApplication>
#include <QThreadPool>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    const int result = RUN_ALL_TESTS();
    // Qt's painting hands image work to the global thread pool, whose threads are detached. Left
    // to the pool's own destruction at exit, a thread can still be ending while the leak checker
    // runs, and its thread data is then reported as leaked: the pool's threads end here, while
    // the application still stands.
    QThreadPool::globalInstance()->waitForDone();
    return result;
}
