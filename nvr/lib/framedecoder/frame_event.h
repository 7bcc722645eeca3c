// The picture-ready event of a decoder session: manual reset, waited on with a time limit or
// through poll() on its descriptor, and reference counted so that it outlives every waiter.
// Header-only on purpose: the viewer reaches the event through the opaque handle that Open
// hands out and must not depend on any export beyond the module's ten.
#pragma once

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>

namespace framedecoder {

class FrameEvent {
  public:
    // A new, clear event holding one reference; nullptr when memory runs out.
    static FrameEvent* Create() { return new (std::nothrow) FrameEvent(); }
    // The event behind a handle that Open stored (nullptr stays nullptr).
    static FrameEvent* FromHandle(void* handle) { return static_cast<FrameEvent*>(handle); }
    void* Handle() { return this; }

    FrameEvent(const FrameEvent&) = delete;
    FrameEvent& operator=(const FrameEvent&) = delete;

    // A waiter that may still wait after the session's last Close takes its own reference
    // and drops it when done; the event is freed with the last reference.
    void Retain() { refs_.fetch_add(1, std::memory_order_relaxed); }
    void Release() {
        if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }

    void Set() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (set_) return;
        set_ = true;
        if (fd_ >= 0) {
            const uint64_t one = 1;
            // The counter stays far below its limit (one pending unit at most), so the write
            // cannot block or fail for room.
            [[maybe_unused]] const ssize_t n = ::write(fd_, &one, sizeof one);
        }
        cv_.notify_all();
    }

    void Reset() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!set_) return;
        set_ = false;
        if (fd_ >= 0) {
            uint64_t value = 0;
            [[maybe_unused]] const ssize_t n = ::read(fd_, &value, sizeof value);
        }
    }

    bool IsSet() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return set_;
    }

    // True when the event is (or becomes) set within timeoutMs; a negative time (or one
    // beyond a year, which a deadline could not hold) waits without limit. The event stays
    // set: it is manual reset.
    bool Wait(int64_t timeoutMs) {
        constexpr int64_t kYearMs = int64_t(366) * 24 * 3600 * 1000;
        std::unique_lock<std::mutex> lock(mutex_);
        if (timeoutMs < 0 || timeoutMs > kYearMs) {
            cv_.wait(lock, [this] { return set_; });
            return true;
        }
        return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return set_; });
    }

    // Readable (POLLIN) exactly while the event is set; -1 when no descriptor could be made,
    // in which case Wait still works.
    int Fd() const { return fd_; }

  private:
    FrameEvent() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~FrameEvent() {
        if (fd_ >= 0) ::close(fd_);
    }

    std::atomic<int32_t> refs_{1};
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool set_ = false;
    const int fd_;
};

// Owns one reference to a FrameEvent.
class FrameEventRef {
  public:
    FrameEventRef() = default;
    // Adopts a reference the caller already holds (as Create returns it).
    static FrameEventRef Adopt(FrameEvent* event) {
        FrameEventRef r;
        r.event_ = event;
        return r;
    }
    // Takes a new reference to an event someone else holds.
    static FrameEventRef Share(FrameEvent* event) {
        if (event != nullptr) event->Retain();
        return Adopt(event);
    }
    FrameEventRef(FrameEventRef&& o) noexcept : event_(o.event_) { o.event_ = nullptr; }
    FrameEventRef& operator=(FrameEventRef&& o) noexcept {
        if (this != &o) {
            reset();
            event_ = o.event_;
            o.event_ = nullptr;
        }
        return *this;
    }
    FrameEventRef(const FrameEventRef&) = delete;
    FrameEventRef& operator=(const FrameEventRef&) = delete;
    ~FrameEventRef() { reset(); }

    void reset() {
        if (event_ != nullptr) event_->Release();
        event_ = nullptr;
    }
    FrameEvent* get() const { return event_; }
    FrameEvent* operator->() const { return event_; }
    explicit operator bool() const { return event_ != nullptr; }

  private:
    FrameEvent* event_ = nullptr;
};

}  // namespace framedecoder
