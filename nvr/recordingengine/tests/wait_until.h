// Bounded waiting for the tests: poll a condition until it holds or the bound passes.
#pragma once

#include <chrono>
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
