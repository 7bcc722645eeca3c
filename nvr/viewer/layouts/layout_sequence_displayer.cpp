// The sequence displayer (see layout_sequence_displayer.h).
#include "nvr/viewer/layouts/layout_sequence_displayer.h"

#include <algorithm>

#include "nvr/lib/support/log.h"
#include "nvr/viewer/camera/kxc_camera_object.h"
#include "nvr/viewer/foundation/slate/window_services.h"
#include "nvr/viewer/layouts/layout_slate_core.h"
#include "nvr/viewer/model/layouts/layout_sequence.h"
#include "nvr/viewer/shell/viewer_strings.h"

// Steps through a sequence's layouts by posting each layout's id to the slate's window. Each timer
// serves one entry: when it fires, the next entry that still has a layout is posted and a new
// timer starts with that entry's dwell time. Stopping saves the time left in remaining_ms_, and
// resume either uses it up or advances. The index, the timer state and the saved time are guarded
// by the lock in shared_, which the timer callback takes too; outside the constructor, methods
// ending in Locked expect it to be held.
static_assert(sizeof(platform::thread::Param) >= sizeof(uint64_t),
              "the show-layout message carries a 64-bit id");

namespace {

constexpr int32_t kMaxDwellMs = 9999 * 1000;

int32_t DwellMs(int32_t seconds) {
    // Clamped in seconds before the multiplication, so the product cannot overflow: 20000 becomes
    // 9999 and then 9999000 ms, while a negative value becomes 0.
    return std::clamp(seconds, 0, kMaxDwellMs / 1000) * 1000;
}

}  // namespace

LayoutSequenceDisplayer::LayoutSequenceDisplayer(LayoutSlateCore* slate, LayoutSequence* sequence,
                                                 KXC_CameraMgr* timers)
    : LayoutBaseDisplayer(slate, sequence), shared_(std::make_shared<Shared>()), timers_(timers) {
    // Timer callbacks share ownership of this block, so the lock outlives the displayer, and
    // `self` is their only way back to it.
    shared_->self = this;
    TakeWindowLocked();
}

LayoutSequenceDisplayer::~LayoutSequenceDisplayer() {
    std::lock_guard guard(shared_->lock);
    StopTimerLocked();
    // A callback waiting for the lock finds no displayer.
    shared_->self = nullptr;
}

void LayoutSequenceDisplayer::TakeWindowLocked() {
    LayoutSlateCore* slate = GetSlate();
    // Without a slate or its services the handle taken earlier stays.
    if (slate != nullptr && slate->Services() != nullptr) window_ = slate->Services()->GetWindowHandle();
}

LayoutSequence* LayoutSequenceDisplayer::GetSequence() const {
    return dynamic_cast<LayoutSequence*>(GetLayout());
}

void LayoutSequenceDisplayer::SetLayout(LayoutBase* item) {
    // Anything but a sequence is ignored, and the item set before stays.
    if (dynamic_cast<LayoutSequence*>(item) == nullptr) return;
    // A timer callback may be reading the sequence, so the exchange needs the lock.
    std::lock_guard guard(shared_->lock);
    LayoutBaseDisplayer::SetLayout(item);
}

void LayoutSequenceDisplayer::Start() {
    std::lock_guard guard(shared_->lock);
    TakeWindowLocked();
    index_ = 0;
    const LayoutSequence* sequence = GetSequence();
    if (sequence == nullptr) return;
    int32_t seconds = 0;
    std::u16string name;
    if (Layout* layout = sequence->GetEntry(0, seconds, name)) {
        PostShow(*layout);
        StartTimerLocked(DwellMs(seconds));
    }
}

// The message carries the id and not a pointer, so a layout deleted before it is handled leaves
// nothing dangling. A post also does not wait for the window while the lock is held.
void LayoutSequenceDisplayer::PostShow(const Layout& layout) {
    // A window that is gone refuses the post; nothing else happens.
    (void)platform::ui::ui_services().post_message(window_, kShowLayoutMessage,
                                                   platform::thread::Param(layout.GetId()), 0);
}

bool LayoutSequenceDisplayer::ShowEntryLocked(size_t index, bool start) {
    const LayoutSequence* sequence = GetSequence();
    const size_t count = sequence ? sequence->GetEntryCount() : 0;
    if (count == 0) return false;
    // One pass over the entries at most: a sequence whose layouts are all gone stops here.
    for (size_t tried = 0; tried < count; ++tried) {
        // With four entries and a start at 3, the entries tried are 3, 0, 1 and 2.
        index_ = (index + tried) % count;
        int32_t seconds = 0;
        std::u16string name;
        Layout* layout = sequence->GetEntry(index_, seconds, name);
        if (layout == nullptr) continue;
        PostShow(*layout);
        if (start) {
            // Time saved by a stop goes before the entry's own dwell time and is used once. A
            // caller that wants the full dwell must clear it first, as resume does.
            StartTimerLocked(remaining_ms_ != 0 ? remaining_ms_ : DwellMs(seconds));
            remaining_ms_ = 0;
        }
        return true;
    }
    return false;
}

bool LayoutSequenceDisplayer::AdvanceLocked(bool start) {
    const LayoutSequence* sequence = GetSequence();
    const size_t count = sequence ? sequence->GetEntryCount() : 0;
    // An empty sequence must leave here, because the modulo below would divide by zero. After the
    // last entry the index wraps to 0.
    if (count == 0) return false;
    return ShowEntryLocked((index_ + 1) % count, start);
}

void LayoutSequenceDisplayer::StartTimerLocked(int32_t ms) {
    // A manager given to the constructor goes before the global one; with neither, no timer
    // starts.
    KXC_CameraMgr* timers = timers_ ? timers_ : KXC_GetCameraMgr();
    if (timers == nullptr) return;
    log_detail("LayoutSequenceDisplayer::startTimer() timer started.\n");
    auto callback = [shared = shared_](NVR_Timer::TimerId id) -> int32_t {
        std::lock_guard guard(shared->lock);
        if (shared->self == nullptr) return 1;  // the displayer is gone
        return shared->self->OnTimerLocked(id);
    };
    // The caller holds the lock, so a callback firing at once on another thread waits until the id
    // and the running flag are set.
    timer_id_ =
        timers->AddTimer(ms, std::make_unique<NVR_Timer::TimerCallbackImpl<decltype(callback)>>(callback));
    timer_running_ = true;
}

int32_t LayoutSequenceDisplayer::OnTimerLocked(NVR_Timer::TimerId id) {
    // A timer stopped while its callback was already on its way is not the running one.
    if (!timer_running_ || !(id == timer_id_)) return 1;
    // This timer is spent. AdvanceLocked sets the flag again when it starts the next one.
    timer_running_ = false;
    // No entry's layout exists any more: the timer stays stopped and the shown layout stays.
    (void)AdvanceLocked(true);
    return 1;
}

void LayoutSequenceDisplayer::stopTimer() {
    std::lock_guard guard(shared_->lock);
    StopTimerLocked();
}

void LayoutSequenceDisplayer::StopTimerLocked() {
    // A second stop leaves here before remaining_ms_ is touched, so the time saved by the first is
    // kept.
    if (!timer_running_) {
        log_detail("LayoutSequenceDisplayer::stopTimer() called but no timer to stop.\n");
        return;
    }
    KXC_CameraMgr* timers = timers_ ? timers_ : KXC_GetCameraMgr();
    int32_t remaining = 0;
    if (timers != nullptr && timers->RemoveTimer(timer_id_, &remaining)) {
        // Saved only when the timer was really removed; a negative rest counts as 0.
        remaining_ms_ = std::max(remaining, 0);
        log_detail("LayoutSequenceDisplayer::stopTimer() timer has been deleted.\n");
    } else {
        log_detail("LayoutSequenceDisplayer::stopTimer() could not delete timer.\n");
    }
    // Cleared even when the removal failed, so a callback already on its way finds no running
    // timer and does nothing.
    timer_running_ = false;
}

void LayoutSequenceDisplayer::pause() {
    std::lock_guard guard(shared_->lock);
    StopTimerLocked();
    log_detail("LayoutSequenceDisplayer::pause() Timer stopped\n");
}

void LayoutSequenceDisplayer::resume() {
    std::lock_guard guard(shared_->lock);
    if (GetSequence() == nullptr) return;
    TakeWindowLocked();
    // With too little time left, zero included, the next entry is shown at once. Clearing the rest
    // first gives that entry its full dwell time.
    if (remaining_ms_ < kSequenceResumeMinimumMs) {
        remaining_ms_ = 0;
        log_detail("LayoutSequenceDisplayer::resume() advancing layout...\n");
        (void)AdvanceLocked(true);
        return;
    }
    log_detail("LayoutSequenceDisplayer::resume() resuming...\n");
    // The current entry goes on for the rest of its time, without being posted again.
    StartTimerLocked(remaining_ms_);
    // Used up now; left standing, it would replace the next entry's dwell time in ShowEntryLocked.
    remaining_ms_ = 0;
}

Layout* LayoutSequenceDisplayer::CurrentLayoutLocked() {
    const LayoutSequence* sequence = GetSequence();
    if (sequence == nullptr) return nullptr;
    int32_t seconds = 0;
    std::u16string name;
    if (Layout* layout = sequence->GetEntry(index_, seconds, name)) return layout;
    // Asking can move the sequence on: when the current entry's layout is gone, the next one that
    // exists becomes current and is posted. A timer starts only if one was running, so a paused
    // sequence stays paused. The old timer's id no longer matches, so OnTimerLocked ignores it.
    if (!AdvanceLocked(timer_running_)) return nullptr;
    return sequence->GetEntry(index_, seconds, name);
}

Layout* LayoutSequenceDisplayer::CurrentLayout() {
    std::lock_guard guard(shared_->lock);
    return CurrentLayoutLocked();
}

std::u16string LayoutSequenceDisplayer::GetCaption() {
    std::lock_guard guard(shared_->lock);
    const LayoutSequence* sequence = GetSequence();
    if (sequence == nullptr) return {};
    // A sequence "Gates" showing "North" gives "Gates : North"; without a running timer the paused
    // text follows in brackets.
    std::u16string title = sequence->GetName() + u" : ";
    if (const Layout* layout = CurrentLayoutLocked()) title += layout->GetName();
    if (!timer_running_) title += u" [" + CUI_Strings().get_wide(IDS_SEQUENCE_PAUSED) + u"] ";
    return title;
}

// True for every layout the sequence contains, not just the one on screen.
bool LayoutSequenceDisplayer::IsShowing(uint64_t id) const {
    if (LayoutBaseDisplayer::IsShowing(id)) return true;
    return ContainsLayout(id);
}

bool LayoutSequenceDisplayer::IsPaused() const {
    std::lock_guard guard(shared_->lock);
    // There is no flag of its own for a pause: a sequence not yet started, or one that found no
    // layout to show, counts as paused too.
    return !timer_running_;
}

bool LayoutSequenceDisplayer::ContainsLayout(uint64_t id) const {
    const LayoutSequence* sequence = GetSequence();
    return sequence != nullptr && sequence->ContainsLayout(id);
}

size_t LayoutSequenceDisplayer::CurrentIndex() const {
    std::lock_guard guard(shared_->lock);
    return index_;
}

int32_t LayoutSequenceDisplayer::RemainingMs() const {
    std::lock_guard guard(shared_->lock);
    // The time saved by a stop and not yet used up, not the countdown of a running timer.
    return remaining_ms_;
}
