// MotionSetup: the motion detection setting tool. Start-up: the command line read and its
// passwords overwritten before anything else, Qt, the string table behind the UI services, then
// CMotionSetupApp's start-up (language, self-test, command line, duplicate check, main window).
// The process ends with ExitInstance's code: 255 for an unusable command line or after a fatal
// error, 254 when another copy shows the camera.
#include <QApplication>
#include <string>

#include "platform-qt/qt_threads.h"
#include "platform-qt/qt_ui_services.h"
#include "platform-qt/window_instances.h"
#include "platform/clock/clock.h"
#include "platform/cmdline/cmdline.h"
#include "tools/motionsetup/core/ms_app.h"
#include "tools/motionsetup/core/ms_strings.h"
#include "tools/motionsetup/qt/ms_app_host.h"

int main(int argc, char** argv) {
    // The text keeps the passwords; /proc shows them overwritten from here on.
    std::u16string line = platform::cmdline::Join(argc, argv);
    platform::cmdline::ScrubPasswordArguments(argc, argv, {kMsPasswordOptions, false, true});

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("MotionSetup"));
    platform::qt::KeepQtThreadsOutOfLeakCheck();
    platform::qt::QtUiServices ui(&MS_Strings());
    platform::ui::set_ui_services(&ui);

    int code = 0;
    {
        platform::qt::WindowInstances instances;
        // Every window of the tool, its message boxes included, can be found by its title.
        instances.PublishTopLevels();
        MS_QtAppHost host(instances, platform::clock::real_clock());
        CMotionSetupApp tool(host, QCoreApplication::applicationDirPath().toStdString());
        host.SetApp(&tool);
        if (tool.InitInstance(std::move(line))) (void)app.exec();
        code = tool.ExitInstance();
    }
    platform::ui::set_ui_services(nullptr);
    return code;
}
