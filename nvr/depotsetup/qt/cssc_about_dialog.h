// CSSC_AboutDialog: DepotSetup's about box (the name, the product line, build,
// maker's notice and the licence acknowledgement, OK), and the program's icon,
// drawn here: a storage box with two drive bays and a lit status lamp.
#pragma once

#include <QDialog>
#include <QIcon>

class QLabel;
class QPlainTextEdit;
class QPushButton;

// The window icon (icon 128), at 16, 32 and 48 pixels.
QIcon SSC_AppIcon();

class CSSC_AboutDialog : public QDialog {
  public:
    explicit CSSC_AboutDialog(QWidget* parent = nullptr);

    QLabel* NameText() const { return name_; }         // control 1001
    QPlainTextEdit* Details() const { return details_; }  // edit 1012
    QPushButton* OkButton() const { return ok_; }

  private:
    QLabel* name_;
    QPlainTextEdit* details_;
    QPushButton* ok_;
};
