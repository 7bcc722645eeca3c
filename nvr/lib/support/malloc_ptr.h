// Owners of message and stream data: payloads pass from queues to byte chains
// and are released wherever they end, with free() unless they say otherwise.
#pragma once

#include <cstdlib>
#include <memory>

struct FreeDeleter {
    void operator()(void* p) const noexcept { std::free(p); }
};
using MallocPtr = std::unique_ptr<void, FreeDeleter>;

// Owner of a payload that may have a release function of its own (records
// that share memory with others); without one it is released with free().
struct ReleaseDeleter {
    void (*release)(void*) = nullptr;
    void operator()(void* p) const noexcept {
        if (release) {
            release(p);
        } else {
            std::free(p);
        }
    }
};
using PayloadPtr = std::unique_ptr<void, ReleaseDeleter>;
