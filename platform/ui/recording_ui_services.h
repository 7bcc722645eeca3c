// UI services for tests: boxes are answered from a script and recorded,
// strings come from a string table (with per-test overrides), posts are kept
// for the test to take, and the wait cursor is counted. Safe from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "platform/resources/string_table.h"
#include "platform/ui/ui_services.h"

namespace platform::ui {

class RecordingUiServices final : public UiServices {
  public:
    struct Box {
        std::u16string text;
        std::u16string caption;
        uint32_t style = 0;
        uint32_t help_id = 0;
        int answer = 0;
    };
    struct Post {
        WindowHandle target = nullptr;
        uint32_t message = 0;
        thread::Param wparam = 0;
        thread::Param lparam = 0;
        thread::Payload payload;
    };
    using Answerer = std::function<int(const Box&)>;
    // What close_message_boxes does in a test that holds a box open (its answerer runs a loop).
    using Closer = std::function<int()>;

    // Strings come from `strings` when given (it must outlive this object).
    explicit RecordingUiServices(const resources::StringTable* strings = nullptr);

    // A box takes the first of the queued answers; without one it asks the
    // answerer, and without that it answers the first button of its style
    // (IDOK, IDABORT, IDYES or IDRETRY).
    void answer_next(int button);
    void set_answerer(Answerer answerer);
    void set_closer(Closer closer);
    // How often close_message_boxes was called.
    int close_requests() const;
    // A text that load_string answers for `id` ahead of the table.
    void set_string(uint32_t id, std::u16string text);
    // Posts to `target` fail from now on, as to a window that was destroyed.
    void close_window(WindowHandle target);

    std::vector<Box> boxes() const;
    // The boxes' texts, oldest first.
    std::vector<std::u16string> box_texts() const;
    // Begins minus ends so far, and the number of begins.
    int wait_cursor_depth() const;
    int wait_cursor_begins() const;
    // The posts recorded so far, oldest first; the test owns their payloads.
    std::vector<Post> take_posts();
    // Waits at most `timeout` until `count` posts wait to be taken.
    [[nodiscard]] bool wait_for_posts(size_t count, std::chrono::milliseconds timeout);

    int message_box(std::u16string_view text, std::u16string_view caption, uint32_t style,
                    uint32_t help_id = 0) override;
    // Counts the request and runs the closer (its answer; 0 without one).
    int close_message_boxes() override;
    void begin_wait_cursor() override;
    void end_wait_cursor() override;
    std::u16string load_string(uint32_t id) override;
    bool post_message(WindowHandle target, uint32_t message, thread::Param wparam, thread::Param lparam,
                      thread::Payload payload = {}) override;
    // Records the address and answers true.
    bool open_url(std::u16string_view url) override;
    std::vector<std::u16string> opened_urls() const;

  private:
    const resources::StringTable* const strings_;
    mutable std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<int> answers_;
    Answerer answerer_;
    Closer closer_;
    int close_requests_ = 0;
    std::map<uint32_t, std::u16string> overrides_;
    std::set<WindowHandle> closed_;
    std::vector<Box> boxes_;
    std::vector<Post> posts_;
    std::vector<std::u16string> urls_;
    int cursor_depth_ = 0;
    int cursor_begins_ = 0;
};

}  // namespace platform::ui
