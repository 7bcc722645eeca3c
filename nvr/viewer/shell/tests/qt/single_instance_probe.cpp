// A test program that takes the viewer's single instance as the viewer does:
// it prints "first" and then one "activated <command line>" line for the
// next later start and ends, or "activated-other" / "other-copy" when another
// copy runs ("first-without-lock" for a restart that started without the lock).
// "-appstart=" among its arguments makes it a restart.
#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <cstring>

#include "nvr/viewer/shell/command_line.h"
#include "nvr/viewer/shell/qt/single_instance.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    CUI_CommandLine options;
    const std::u16string line = JoinArguments(argc, argv);
    ParseCommandLine(line, options, nullptr);
    CUI_SingleInstance instance;
    std::string error;
    const CUI_InstanceResult result = instance.Ensure(
        options.restart != 0, line,
        [&app](const QString& request) {
            std::printf("activated %s\n", request.toUtf8().constData());
            std::fflush(stdout);
            QTimer::singleShot(0, &app, &QCoreApplication::quit);
        },
        &error);
    switch (result) {
        case CUI_InstanceResult::kActivated:
            std::printf("activated-other\n");
            return 0;
        case CUI_InstanceResult::kRestartWithoutLock:
            std::printf("first-without-lock\n");
            return 0;
        case CUI_InstanceResult::kOtherCopy:
            std::printf("other-copy %s\n", error.c_str());
            return 0;
        case CUI_InstanceResult::kFirst:
            break;
    }
    std::printf("first\n");
    std::fflush(stdout);
    return app.exec();
}
