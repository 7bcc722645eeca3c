// A payload that counts its own destruction, to prove it was freed exactly once.
#pragma once

#include <atomic>

namespace thread_testing {

struct Tracked {
    std::atomic<int>* freed;
    explicit Tracked(std::atomic<int>* f) : freed(f) {}
    ~Tracked() { ++*freed; }
};

}  // namespace thread_testing
