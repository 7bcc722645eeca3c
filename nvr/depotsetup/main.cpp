// DepotSetup: the storage server configuration tool. Start-up: the language
// file, one copy per storage server (a second start raises the first), the
// program's folder as the current directory, then the main dialog.
#include <QApplication>
#include <QDir>
#include <cstdlib>
#include <memory>

#include "nvr/depotsetup/logic/ssc_strings.h"
#include "nvr/depotsetup/qt/ssc_main_dialog.h"
#include "nvr/depotsetup/qt/ssc_single_instance.h"
#include "platform-qt/qt_threads.h"
#include "platform-qt/qt_ui_services.h"
#include "platform/fs/data_root.h"
#include "platform/service/service_backend.h"
#include "platform/text/utf.h"

int main(int argc, char** argv) {
    // A data folder given relative to where the tool was started is made
    // absolute before the program's folder becomes the current directory.
    if (const char* root = std::getenv("DAZ_ROOT"); root && *root)
        ::setenv("DAZ_ROOT", platform::fs::data_root().c_str(), 1);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromUtf16(kSscAppName));
    platform::qt::KeepQtThreadsOutOfLeakCheck();
    const QString folder = QCoreApplication::applicationDirPath();
    // A missing language file leaves the built-in English texts.
    (void)SSC_Strings().load_language_file(folder.toStdString(), platform::resources::user_language());
    platform::qt::QtUiServices ui(&SSC_Strings());
    platform::ui::set_ui_services(&ui);

    std::unique_ptr<CSSC_MainDialog> dialog;
    SSC_SingleInstance instance;
    std::string error;
    const SSC_InstanceResult first = instance.Ensure(
        [&dialog] {
            // Only a window on the screen is brought forward.
            if (dialog && dialog->isVisible()) {
                dialog->showNormal();
                dialog->raise();
                dialog->activateWindow();
            }
        },
        error);
    if (first == SSC_InstanceResult::Signalled) return 0;
    if (first == SSC_InstanceResult::OtherAccount) {
        ui.message_box(platform::text::utf8_to_utf16(error), kSscAppName,
                       platform::ui::MB_OK | platform::ui::MB_ICONINFORMATION);
        return 0;
    }
    if (!QDir::setCurrent(folder)) return 1;

    SSC_Settings settings;
    dialog = std::make_unique<CSSC_MainDialog>(
        settings, std::make_unique<SSC_ServiceControl>(platform::service::make_service_backend()));
    dialog->Initialize();
    const int result = dialog->exec();
    dialog.reset();
    platform::ui::set_ui_services(nullptr);
    return result == QDialog::Accepted || result == QDialog::Rejected ? 0 : 1;
}
