// The main of every Qt test program: one QApplication for all tests, on the
// offscreen platform unless QT_QPA_PLATFORM names another.
#include <gtest/gtest.h>

#include <QApplication>

#include "platform-qt/qt_threads.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    // Before any test, so that no test starts one of Qt's pool threads.
    platform::qt::KeepQtThreadsOutOfLeakCheck();
    return RUN_ALL_TESTS();
}
