// Byte chain: the queue of output a stream connection still has to send. Each
// chunk owns its data (malloc'd, or released by a function of its own); the
// chain counts the bytes not yet written.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>

#include "nvr/lib/support/malloc_ptr.h"

struct ByteChunk {
    PayloadPtr data;
    uint32_t size = 0;     // bytes to send, starting at data + offset
    uint32_t offset = 0;
    uint32_t written = 0;

    const uint8_t* position() const { return static_cast<const uint8_t*>(data.get()) + offset + written; }
    uint32_t remaining() const { return size - written; }
};

class ByteChain {
public:
    // Adds a chunk whose unwritten part is size bytes at data + offset, taking
    // ownership of data (released with `release`, free() when null). false
    // when memory runs out (data is then released).
    [[nodiscard]] bool append(void* data, uint32_t size, uint32_t offset, void (*release)(void*) = nullptr);
    // The first chunk's unwritten bytes, or null when the chain is empty.
    const uint8_t* first() const;
    uint32_t first_remaining() const;
    // Marks n bytes of the first chunk as written (at most what remains of it).
    void consume(uint32_t n);
    // Unlinks the first chunk; its unwritten bytes leave the total.
    std::unique_ptr<ByteChunk> pop_first();
    void free_all();

    uint32_t total() const { return total_; }
    bool empty() const { return chunks_.empty(); }
    uint32_t chunk_count() const { return uint32_t(chunks_.size()); }

private:
    std::deque<std::unique_ptr<ByteChunk>> chunks_;
    uint32_t total_ = 0;
};
