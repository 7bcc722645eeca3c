// UI services that record what logic asks of the user interface (see recording_ui_services.h).
#include "platform/ui/recording_ui_services.h"

namespace platform::ui {

namespace {

// Plays the user interface for a test: it answers what logic asks and keeps boxes, posts and
// opened addresses for the test to read back. A box takes a queued answer, else asks the answerer,
// else falls to the button chosen here, where the mask drops icon bits, so MB_RETRYCANCEL |
// MB_ICONERROR (0x15) is matched as 0x5. One mutex guards the mutable state. The answerer and
// closer are copied under it and run after its release, because they may call back into this
// object and the mutex is not recursive.
int first_button(uint32_t style) {
    switch (style & MB_TYPEMASK) {
        case MB_ABORTRETRYIGNORE:
            return IDABORT;
        case MB_YESNOCANCEL:
        case MB_YESNO:
            return IDYES;
        case MB_RETRYCANCEL:
            return IDRETRY;
        default:
            return IDOK;
    }
}

}  // namespace

RecordingUiServices::RecordingUiServices(const resources::StringTable* strings) : strings_(strings) {}

void RecordingUiServices::answer_next(int button) {
    std::lock_guard lock(mutex_);
    answers_.push_back(button);
}

void RecordingUiServices::set_answerer(Answerer answerer) {
    std::lock_guard lock(mutex_);
    answerer_ = std::move(answerer);
}

void RecordingUiServices::set_closer(Closer closer) {
    std::lock_guard lock(mutex_);
    closer_ = std::move(closer);
}

int RecordingUiServices::close_requests() const {
    std::lock_guard lock(mutex_);
    return close_requests_;
}

int RecordingUiServices::close_message_boxes() {
    Closer closer;
    {
        // The request counts even when no closer is set. The copy also lets another thread replace
        // closer_ while this one runs.
        std::lock_guard lock(mutex_);
        ++close_requests_;
        closer = closer_;
    }
    // Without the lock: the closer may end an answerer that records its box.
    return closer ? closer() : 0;
}

void RecordingUiServices::set_string(uint32_t id, std::u16string text) {
    std::lock_guard lock(mutex_);
    overrides_[id] = std::move(text);
}

// Nothing erases from closed_, so a window stays closed for this object's lifetime. Posts recorded
// for it earlier can still be taken.
void RecordingUiServices::close_window(WindowHandle target) {
    std::lock_guard lock(mutex_);
    closed_.insert(target);
}

std::vector<RecordingUiServices::Box> RecordingUiServices::boxes() const {
    std::lock_guard lock(mutex_);
    return boxes_;
}

std::vector<std::u16string> RecordingUiServices::box_texts() const {
    std::lock_guard lock(mutex_);
    std::vector<std::u16string> texts;
    texts.reserve(boxes_.size());
    for (const Box& box : boxes_) texts.push_back(box.text);
    return texts;
}

int RecordingUiServices::wait_cursor_depth() const {
    std::lock_guard lock(mutex_);
    return cursor_depth_;
}

int RecordingUiServices::wait_cursor_begins() const {
    std::lock_guard lock(mutex_);
    return cursor_begins_;
}

std::vector<RecordingUiServices::Post> RecordingUiServices::take_posts() {
    std::lock_guard lock(mutex_);
    // Leaves posts_ empty, so a later wait_for_posts counts from zero again.
    return std::exchange(posts_, {});
}

bool RecordingUiServices::wait_for_posts(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The predicate is tested before sleeping, so posts that came before the call count too. The
    // mutex is released during the wait, which lets post_message add to the list.
    return posted_.wait_for(lock, timeout, [&] { return posts_.size() >= count; });
}

int RecordingUiServices::message_box(std::u16string_view text, std::u16string_view caption, uint32_t style,
                                     uint32_t help_id) {
    Box box{std::u16string(text), std::u16string(caption), style, help_id, 0};
    Answerer answerer;
    {
        std::lock_guard lock(mutex_);
        if (!answers_.empty()) {
            box.answer = answers_.front();
            answers_.pop_front();
        } else {
            answerer = answerer_;
        }
    }
    // The answerer runs without the lock: it may look at what was recorded.
    if (box.answer == 0) box.answer = answerer ? answerer(box) : first_button(style);
    // The box is recorded only once it has its answer. An answerer that calls boxes() therefore
    // doesn't find its own box there, and a box shown from inside an answerer is recorded ahead of
    // the outer one.
    std::lock_guard lock(mutex_);
    boxes_.push_back(box);
    return box.answer;
}

void RecordingUiServices::begin_wait_cursor() {
    std::lock_guard lock(mutex_);
    ++cursor_depth_;
    ++cursor_begins_;
}

void RecordingUiServices::end_wait_cursor() {
    std::lock_guard lock(mutex_);
    // Not clamped at zero: an end without a begin leaves -1 for the test to see.
    --cursor_depth_;
}

std::u16string RecordingUiServices::load_string(uint32_t id) {
    {
        std::lock_guard lock(mutex_);
        if (auto it = overrides_.find(id); it != overrides_.end()) return it->second;
    }
    return strings_ != nullptr ? strings_->get_wide(id) : std::u16string();
}

bool RecordingUiServices::post_message(WindowHandle target, uint32_t message, thread::Param wparam,
                                       thread::Param lparam, thread::Payload payload) {
    {
        std::lock_guard lock(mutex_);
        // A refused post frees its payload as the caller's argument goes.
        if (target == nullptr || closed_.contains(target)) return false;
        posts_.push_back(Post{target, message, wparam, lparam, std::move(payload)});
    }
    // Wakes all waiters, since each may wait for a different count. The lock is already released,
    // so a woken thread needn't wait for this one to leave it.
    posted_.notify_all();
    return true;
}

bool RecordingUiServices::open_url(std::u16string_view url) {
    std::lock_guard lock(mutex_);
    urls_.emplace_back(url);
    return true;
}

std::vector<std::u16string> RecordingUiServices::opened_urls() const {
    std::lock_guard lock(mutex_);
    return urls_;
}

}  // namespace platform::ui
