// OperatorConsole: the viewer program. The command line is taken (and its
// passwords wiped from the process's arguments) before anything else; the
// application object then runs the start-up, the event loop runs, and the
// shutdown writes the settings after the main window is gone.
#include <QApplication>
#include <string>

#include "nvr/viewer/layouts/qt/layout_pictures.h"
#include "nvr/viewer/shell/canvas_ui_app.h"
#include "nvr/viewer/shell/command_line.h"
#include "nvr/viewer/shell/qt/app_host.h"
#include "nvr/viewer/shell/viewer_strings.h"
#include "nvr/viewer/video/audio_window/qt/audio_window_pictures.h"
#include "nvr/viewer/video/control_window/qt/control_window_pictures.h"
#include "nvr/viewer/events/panel/qt/event_panel_pictures.h"
#include "nvr/viewer/video/tile/qt/tile_pictures.h"
#include "platform-qt/qt_threads.h"
#include "platform-qt/qt_ui_services.h"

int main(int argc, char** argv) {
    const std::u16string line = JoinArguments(argc, argv);
    ScrubPasswordArguments(argc, argv);
    QApplication qapp(argc, argv);
    QApplication::setApplicationName(QString::fromUtf16(kCanvasUIAppName));
    platform::qt::KeepQtThreadsOutOfLeakCheck();
    platform::qt::QtUiServices ui(&CUI_Strings());
    platform::ui::set_ui_services(&ui);
    RegisterTilePictures();
    RegisterControlWindowPictures();
    RegisterLayoutPictures();
    RegisterEventPanelPictures();
    RegisterAudioWindowPictures();

    int result = 0;
    {
        CUI_QtAppHost host;
        CCanvasUIApp app(host);
        host.SetApp(&app);
        if (app.InitInstance(line)) {
            host.CatchStopSignals();
            result = QApplication::exec();
        }
        host.DestroyMainFrame();
        app.Shutdown();
        host.SetApp(nullptr);
    }
    platform::ui::set_ui_services(nullptr);
    return result;
}
