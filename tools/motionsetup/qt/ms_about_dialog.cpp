// CAboutDlg (see ms_about_dialog.h).
#include "tools/motionsetup/qt/ms_about_dialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>
#include <functional>

#include "platform-qt/qt_ui_services.h"
#include "tools/motionsetup/core/ms_strings.h"

// The labels, the layout and the button box get the dialog as parent, so Qt deletes them with it.
// OK is wired to accept(), which ends the exec() in MS_ShowAbout.
CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setObjectName("100");
    setWindowTitle(QStringLiteral("Version information"));
    auto* column = new QVBoxLayout(this);
    auto* name = new QLabel(platform::qt::to_qstring(MS_Strings().get_wide(kMsStrToolName)), this);
    name->setObjectName("AboutName");
    auto* version = new QLabel(QString::fromLatin1(kMsVersionText), this);
    version->setObjectName("AboutVersion");
    column->addWidget(name);
    column->addWidget(version);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    column->addWidget(buttons);
}

void MS_ShowAbout(QWidget* frame, const std::function<int()>& exit_code) {
    // The frame's focus child: what has the focus whenever the frame is the active window.
    QPointer<QWidget> focus = frame ? frame->focusWidget() : QApplication::focusWidget();
    // exec() runs its own event loop, so posted events are handled while the box is open. The
    // focus widget may be deleted or the tool told to end meanwhile, which is why `focus` is a
    // QPointer and the exit code is read afterwards.
    CAboutDlg box(frame);
    box.exec();
    if (focus && exit_code() == 0) focus->setFocus();
}
