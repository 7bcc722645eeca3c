// LayoutSequenceDisplayer: walks through a LayoutSequence, showing each entry's layout for the
// entry's dwell time, then the next, starting again after the last; it can be paused and resumed.
// Its timing runs on the camera manager's timer service: each change reaches the slate window as
// the show-layout message carrying the layout's 64-bit id, which the UI thread looks up (a layout
// gone meanwhile is not shown). Start, pause, resume, the current layout and the title run on the
// UI thread; the timer callback on the timer thread. One lock serialises them.
//
// The timer callback reaches the displayer through a shared state (the lock and the displayer's
// address) that the destructor clears under the lock, so a callback that was already running
// when the displayer went finds nothing to act on.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "nvr/viewer/foundation/nvr_timer.h"
#include "nvr/viewer/layouts/layout_displayer.h"
#include "platform/ui/ui_services.h"

class KXC_CameraMgr;
class LayoutSequence;

// The show-layout message: wparam the 64-bit id of the layout to show.
inline constexpr uint32_t kShowLayoutMessage = 0x500;
// Resuming with less than this left moves on at once (ms).
inline constexpr int32_t kSequenceResumeMinimumMs = 3000;
// String id of the paused mark in the title.
inline constexpr uint32_t IDS_SEQUENCE_PAUSED = 674;

class LayoutSequenceDisplayer : public LayoutBaseDisplayer {
  public:
    // `timers`: the timer service (null: the camera manager's). Neither pointer is owned.
    LayoutSequenceDisplayer(LayoutSlateCore* slate, LayoutSequence* sequence,
                            KXC_CameraMgr* timers = nullptr);

    // Shows entry 0 (nothing when its layout is missing) and arms the timer with its dwell.
    void Start() override;
    // Stops the timer, keeping the time that was left.
    void pause() override;
    bool IsSequence() const override { return true; }
    // Less than 3 s left: the next layout at once with its full dwell; else the time that was left.
    void resume() override;
    // The current entry's layout; a missing one moves on first.
    Layout* CurrentLayout() override;
    // "sequence : layout", with " [Paused] " while the timer does not run.
    std::u16string GetCaption() override;
    // The sequence's id or the id of a layout it has an entry for.
    bool IsShowing(uint64_t id) const override;
    // Only a sequence is taken.
    void SetLayout(LayoutBase* item) override;

    // The timer does not run.
    bool IsPaused() const override;
    virtual LayoutSequence* GetSequence() const;
    virtual bool ContainsLayout(uint64_t id) const;
    virtual void stopTimer();

    // The current entry (tests and the title).
    size_t CurrentIndex() const;
    // What was left of the dwell when the timer stopped (ms).
    int32_t RemainingMs() const;

  protected:
    // Stops the timer under the lock and lets go of the shared state.
    ~LayoutSequenceDisplayer() override;

  private:
    struct Shared {
        std::mutex lock;
        LayoutSequenceDisplayer* self = nullptr;  // null once the displayer is gone
    };

    // The rest runs under the lock.
    // Shows entry `index`, or the first existing one after it (one pass at most); with `start`
    // the timer is armed. False when no entry's layout exists: the timer stays stopped and the
    // shown layout stays.
    bool ShowEntryLocked(size_t index, bool start);
    bool AdvanceLocked(bool start);
    void StartTimerLocked(int32_t ms);
    void StopTimerLocked();
    Layout* CurrentLayoutLocked();
    int32_t OnTimerLocked(NVR_Timer::TimerId id);
    void PostShow(const Layout& layout);
    // The slate window's handle, read on the UI thread.
    void TakeWindowLocked();

    std::shared_ptr<Shared> shared_;
    KXC_CameraMgr* timers_;
    platform::ui::WindowHandle window_ = nullptr;
    size_t index_ = 0;
    bool timer_running_ = false;
    int32_t remaining_ms_ = 0;
    NVR_Timer::TimerId timer_id_{-1, 0, 0};
};
