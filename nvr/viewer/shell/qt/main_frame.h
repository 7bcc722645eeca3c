// CUI_MainFrame: the viewer's main window on Qt Widgets. So far the plain
// frame: its title, the File menu's Change Master Storage Server and Exit,
// and the close that asks the application first.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

class CCanvasUIApp;

class CUI_MainFrame : public QMainWindow {
  public:
    // `menu`: false leaves the frame without a menu bar ("-disablemenu=1").
    CUI_MainFrame(CCanvasUIApp* app, bool menu);

    // The title for the master storage server's name; empty: without one.
    void SetFrameTitle(const std::u16string& server_name);
    // A command of the menu, or one posted to the frame.
    void OnCommand(uint32_t command);
    // The ordered close as Exit runs it: false when it was refused.
    bool CloseFrame();

    QAction* CommandAction(uint32_t command) const;

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    QAction* AddCommand(QMenu* menu, const QString& text, uint32_t command, bool enabled);

    CCanvasUIApp* app_;
    std::map<uint32_t, QAction*> actions_;
};
