// ScrollBtnContainer: the child window at a bottom corner of the event panel that holds the
// timeline's scroll buttons. The repeat buttons post their commands to the window they sit in;
// the container hands every command it receives to the panel's command routing, so that the
// buttons act as the panel's own. UI thread only.
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>

class ScrollBtnContainer : public QWidget {
  public:
    using CommandRoute = std::function<void(uint32_t command)>;

    ScrollBtnContainer(QWidget* parent, CommandRoute route);

  protected:
    void customEvent(QEvent* event) override;

  private:
    CommandRoute route_;
};
