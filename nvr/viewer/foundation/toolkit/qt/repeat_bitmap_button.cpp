// The repeat button's press, timers and release.
#include "nvr/viewer/foundation/toolkit/qt/repeat_bitmap_button.h"

#include <QMouseEvent>
#include <QTimer>
#include <algorithm>

#include "platform-qt/posted_message.h"

namespace {

// The default timers: one QTimer per id, owned here.
class QtButtonTimers final : public NvrButtonTimers {
  public:
    void Start(int id, int periodMs, std::function<void()> expired) override {
        auto& timer = timers_[id];
        if (!timer) timer = std::make_unique<QTimer>();
        // The QTimer of an id is reused, so the old callback is dropped first; otherwise each
        // restart would add another one and a single expiry would run them all.
        timer->disconnect();
        QObject::connect(timer.get(), &QTimer::timeout, std::move(expired));
        timer->start(periodMs);
    }
    void Stop(int id) override {
        const auto it = timers_.find(id);
        // An id never started is ignored, and a stopped timer stays in the map for the next Start.
        if (it != timers_.end()) it->second->stop();
    }

  private:
    std::map<int, std::unique_ptr<QTimer>> timers_;
};

}  // namespace

CRepeatBitmapButton::CRepeatBitmapButton(QWidget* parent)
    : NvrBitmapButton(parent), keyboard_([] { return NvrKeyboardRepeat{}; }) {
    SetTimers(nullptr);
}

CRepeatBitmapButton::~CRepeatBitmapButton() {
    StopTimer();
}

void CRepeatBitmapButton::SetTimers(std::shared_ptr<NvrButtonTimers> timers) {
    // The running timer belongs to the old set, so it is stopped before that set is replaced.
    StopTimer();
    timers_ = timers ? std::move(timers) : std::make_shared<QtButtonTimers>();
}

void CRepeatBitmapButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return NvrBitmapButton::mousePressEvent(event);
    Press(event->position().toPoint());
}

void CRepeatBitmapButton::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return NvrBitmapButton::mouseDoubleClickEvent(event);
    // Qt reports the second press of a quick pair here, so it too sends a command and starts the
    // delay afresh.
    Press(event->position().toPoint());
}

void CRepeatBitmapButton::mouseMoveEvent(QMouseEvent* event) {
    // Only the position is noted; OnTimer tests it at the next expiry, so leaving and coming back
    // between two expiries does not end the repeat.
    last_ = event->position().toPoint();
}

void CRepeatBitmapButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return NvrBitmapButton::mouseReleaseEvent(event);
    last_ = event->position().toPoint();
    // The state is already 0 when OnTimer ended the repeat outside the button.
    if (state_ != 0) {
        StopTimer();
        state_ = 0;
        update();
    }
    setDown(false);
}

void CRepeatBitmapButton::Press(const QPoint& at) {
    last_ = at;
    // Posted before any timer starts, so a click shorter than the delay sends exactly one command.
    PostCommand();
    const NvrKeyboardRepeat keyboard = keyboard_();
    const int delay = std::clamp(keyboard.delay, 0, 3);
    // Read once per press and kept for the second timer. The clamp keeps its period between 400 ms
    // (speed 0) and 28 ms (speed 31).
    speed_ = std::clamp(keyboard.speed, 0, 31);
    StopTimer();
    timerId_ = NVR_REPEAT_FIRST_TIMER;
    timers_->Start(timerId_, (delay + 1) * 250, [this] { OnTimer(NVR_REPEAT_FIRST_TIMER); });
    state_ = 1;
    setDown(true);
}

void CRepeatBitmapButton::OnTimer(int id) {
    // Drops an expiry of a timer that is no longer current; after StopTimer the id is 0, which
    // matches neither timer.
    if (id != timerId_) return;
    if (!rect().contains(last_)) {
        StopTimer();
        state_ = 0;
        setDown(false);
        update();
        return;
    }
    // The first expiry swaps timers and then falls through to the post below: with delay 1 and
    // speed 31, commands come at 0, 500, 528 and 556 ms.
    if (state_ == 1) {
        timers_->Stop(NVR_REPEAT_FIRST_TIMER);
        timerId_ = NVR_REPEAT_TIMER;
        timers_->Start(timerId_, 400 - 12 * speed_, [this] { OnTimer(NVR_REPEAT_TIMER); });
        state_ = 2;
        update();
    }
    if (state_ == 2) PostCommand();
}

void CRepeatBitmapButton::StopTimer() {
    if (timerId_ != 0 && timers_) timers_->Stop(timerId_);
    timerId_ = 0;
}

void CRepeatBitmapButton::PostCommand() {
    QWidget* owner = parentWidget();
    // Without a parent nothing is posted, though the timers still run.
    if (!owner) return;
    const auto self = reinterpret_cast<platform::thread::Param>(platform::qt::window_handle(this));
    (void)platform::qt::post_message(
        platform::qt::window_handle(owner), NVR_WM_COMMAND,
        static_cast<platform::thread::Param>(static_cast<uint32_t>(GetDlgCtrlID())), self);
}
