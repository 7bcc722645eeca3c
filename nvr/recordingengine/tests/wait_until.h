// Bounded waiting for the tests: poll a condition until it holds or the bound
// passes, or a count until it reaches its target while it keeps growing.
#pragma once

#include <chrono>
#include <cstddef>
#include <thread>

// Waits until pred() holds, at most `bound`; pred()'s value at the end.
template <class Pred>
bool wait_until(Pred pred, std::chrono::milliseconds bound = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
}

// Waits until count() reaches `target`, as long as it keeps growing: false
// once it has not grown for `stall`. A loaded machine makes the count grow
// slowly, not stop, so the wait follows its progress rather than a quiet
// machine's pace; it still ends, after at most `target` stalls.
template <class Count>
bool wait_progress(Count count, size_t target, std::chrono::milliseconds stall = std::chrono::seconds(10)) {
    size_t last = count();
    auto since = std::chrono::steady_clock::now();
    while (last < target) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const size_t now = count();
        if (now > last) {
            last = now;
            since = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - since > stall) {
            return false;
        }
    }
    return true;
}
