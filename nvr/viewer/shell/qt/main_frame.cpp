// The viewer's main window (see main_frame.h).
#include "nvr/viewer/shell/qt/main_frame.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QMenuBar>
#include <QPalette>

#include "nvr/viewer/shell/canvas_ui_app.h"
#include "nvr/viewer/shell/main_frame_rules.h"
#include "platform-qt/qt_ui_services.h"

CUI_MainFrame::CUI_MainFrame(CCanvasUIApp* app, bool menu) : app_(app) {
    setObjectName("OperatorConsoleZD");
    auto* client = new QWidget(this);
    client->setAutoFillBackground(true);
    QPalette palette = client->palette();
    palette.setColor(QPalette::Window, QColor(65, 65, 65));
    client->setPalette(palette);
    setCentralWidget(client);
    if (menu) {
        QMenu* file = menuBar()->addMenu(tr("&File"));
        AddCommand(file, tr("&Change Master Storage Server..."), ID_CHANGE_MASTER_SERVER, true);
        file->addSeparator();
        AddCommand(file, tr("E&xit"), ID_APP_EXIT, true);
        QMenu* help = menuBar()->addMenu(tr("&Help"));
        AddCommand(help, tr("&About OperatorConsole..."), ID_APP_ABOUT, false);
    }
    SetFrameTitle({});
}

QAction* CUI_MainFrame::AddCommand(QMenu* menu, const QString& text, uint32_t command, bool enabled) {
    QAction* action = menu->addAction(text);
    action->setEnabled(enabled);
    QObject::connect(action, &QAction::triggered, this, [this, command] { OnCommand(command); });
    actions_[command] = action;
    return action;
}

QAction* CUI_MainFrame::CommandAction(uint32_t command) const {
    auto it = actions_.find(command);
    return it == actions_.end() ? nullptr : it->second;
}

void CUI_MainFrame::SetFrameTitle(const std::u16string& server_name) {
    setWindowTitle(platform::qt::to_qstring(CUI_FrameTitle(!server_name.empty(), server_name)));
}

void CUI_MainFrame::OnCommand(uint32_t command) {
    switch (command) {
        case ID_APP_EXIT:
            (void)CloseFrame();
            break;
        case ID_CHANGE_MASTER_SERVER:
            if (app_) app_->OnChangeMasterServer();
            break;
        default:
            break;
    }
}

bool CUI_MainFrame::CloseFrame() {
    if (!close()) return false;
    // A hidden frame ends no event loop by closing.
    QCoreApplication::quit();
    return true;
}

void CUI_MainFrame::closeEvent(QCloseEvent* event) {
    if (app_ && !app_->SaveAllModified()) {
        event->ignore();
        return;
    }
    event->accept();
}
