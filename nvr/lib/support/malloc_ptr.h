// Owner of malloc'd message and stream data: payloads pass from queues to byte
// chains and are released with free() wherever they end.
#pragma once

#include <cstdlib>
#include <memory>

struct FreeDeleter {
    void operator()(void* p) const noexcept { std::free(p); }
};
using MallocPtr = std::unique_ptr<void, FreeDeleter>;
