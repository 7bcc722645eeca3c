// NetPrimer: the initial network setting tool for new cameras. Start-up
// (shared with the tests), then the main dialog until Exit.
#include <QApplication>

#include "platform-qt/qt_threads.h"
#include "platform-qt/qt_ui_services.h"
#include "platform/resources/string_table.h"
#include "tools/netprimer/core/npr_strings.h"
#include "tools/netprimer/qt/npr_program.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("NetPrimer");
    platform::qt::KeepQtThreadsOutOfLeakCheck();
    platform::qt::QtUiServices ui(&netprimer::Strings());
    platform::ui::set_ui_services(&ui);

    netprimer::StartOptions options;
    options.program = QCoreApplication::applicationFilePath().toStdString();
    options.language = platform::resources::user_language();
    int code = 0;
    std::unique_ptr<netprimer::NetPrimerProgram> program = netprimer::StartNetPrimer(options, code);
    if (program) {
        program->dialog->exec();
        code = program->dialog->exit_code();
        program.reset();
    }
    platform::ui::set_ui_services(nullptr);
    return code;
}
