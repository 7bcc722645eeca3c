// CRepeatBitmapButton: a bitmap button that sends its command (WM_COMMAND
// with its control id and handle, posted to its parent) at the press, then
// again and again while it is held, at the keyboard's repeat delay and
// speed: first after (delay + 1) x 250 ms (timer 99), then every
// 400 - 12 x speed ms (timer 100). Once the pointer is found outside the
// button the repeat stops for good, until the next press.
//
// The keyboard settings and the timers are injected; by default the
// settings are delay 1 and speed 31 and the timers are QTimers. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "nvr/viewer/foundation/toolkit/qt/bitmap_button.h"

inline constexpr uint32_t NVR_WM_COMMAND = 0x0111;
inline constexpr int NVR_REPEAT_FIRST_TIMER = 99;
inline constexpr int NVR_REPEAT_TIMER = 100;

// The keyboard's repeat delay (0 to 3) and speed (0 to 31) settings.
struct NvrKeyboardRepeat {
    int delay = 1;
    int speed = 31;
};
using NvrKeyboardRepeatSource = std::function<NvrKeyboardRepeat()>;

// Periodic timers by id: Start (re)starts the timer, which calls `expired`
// every `periodMs` until Stop.
class NvrButtonTimers {
  public:
    virtual ~NvrButtonTimers() = default;
    virtual void Start(int id, int periodMs, std::function<void()> expired) = 0;
    virtual void Stop(int id) = 0;
};

class CRepeatBitmapButton : public NvrBitmapButton {
  public:
    explicit CRepeatBitmapButton(QWidget* parent = nullptr);
    ~CRepeatBitmapButton() override;

    void SetKeyboardRepeatSource(NvrKeyboardRepeatSource source) { keyboard_ = std::move(source); }
    // Null: the QTimer default.
    void SetTimers(std::shared_ptr<NvrButtonTimers> timers);
    // 0 idle, 1 waiting for the first repeat, 2 repeating.
    int RepeatState() const { return state_; }

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    void Press(const QPoint& at);
    void OnTimer(int id);
    void StopTimer();
    void PostCommand();

    NvrKeyboardRepeatSource keyboard_;
    std::shared_ptr<NvrButtonTimers> timers_;
    int state_ = 0;
    int timerId_ = 0;
    int speed_ = 31;
    QPoint last_;
};
