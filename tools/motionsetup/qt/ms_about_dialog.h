// CAboutDlg: the about box (dialog 100, "Version information"): the tool's name and version
// and an OK button, shown modally by command 57664.
#pragma once

#include <QDialog>
#include <functional>

// The version the about box shows.
inline constexpr char kMsVersionText[] = "Version 2.0";

class CAboutDlg final : public QDialog {
  public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};

// Shows the about box over `frame`; afterwards the widget that had the focus gets it back
// unless `exit_code` (asked after the box) is no longer 0.
void MS_ShowAbout(QWidget* frame, const std::function<int()>& exit_code);
