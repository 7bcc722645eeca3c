// CFG_UpDownCtrl: the up-down arrows beside a settings page's number edit. A press of an arrow
// (held: repeated), or the Up and Down keys in its buddy edit, tells the owner a step of +1 or
// -1 before the control's own position moves within its range; the owner writes the edit's
// text itself. UI thread only.
#pragma once

#include <QWidget>
#include <functional>

class QToolButton;

class CFG_UpDownCtrl : public QWidget {
  public:
    using DeltaHandler = std::function<void(int delta)>;

    explicit CFG_UpDownCtrl(QWidget* parent = nullptr);

    void SetRange(int low, int high);
    void SetPos(int pos);
    int Pos() const { return pos_; }
    // Who hears each step.
    void OnDelta(DeltaHandler handler) { on_delta_ = std::move(handler); }
    // The edit whose Up and Down keys step too.
    void SetBuddy(QWidget* buddy);
    // One step as a press of the up (+1) or down (-1) arrow makes it.
    void Step(int delta);

    QToolButton* UpArrow() const { return up_; }
    QToolButton* DownArrow() const { return down_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QToolButton* up_;
    QToolButton* down_;
    QWidget* buddy_ = nullptr;
    int low_ = 0;
    int high_ = 100;
    int pos_ = 0;
    DeltaHandler on_delta_;
};
