// Byte chain operations; total() always equals the sum of the chunks' remaining bytes.
#include "nvr/lib/support/bytechain.h"

#include <algorithm>
#include <new>

// Queues output as owned chunks for a sender to drain from the front. The sender reads first(),
// writes, reports the count through consume(), and calls pop_first() once nothing remains. Taking
// ownership of data before allocating the chunk releases it on failure.
bool ByteChain::append(void* data, uint32_t size, uint32_t offset, void (*release)(void*)) {
    PayloadPtr owned(data, ReleaseDeleter{release});
    try {
        auto chunk = std::make_unique<ByteChunk>();
        chunk->data = std::move(owned);
        chunk->size = size;
        chunk->offset = offset;
        chunks_.push_back(std::move(chunk));
    } catch (const std::bad_alloc&) {
        return false;
    }
    total_ += size;
    return true;
}

const uint8_t* ByteChain::first() const { return chunks_.empty() ? nullptr : chunks_.front()->position(); }

uint32_t ByteChain::first_remaining() const { return chunks_.empty() ? 0 : chunks_.front()->remaining(); }

void ByteChain::consume(uint32_t n) {
    if (chunks_.empty()) return;
    ByteChunk& c = *chunks_.front();
    // Clamping keeps written from passing size: with 70 bytes left, consume(90) takes 70. The
    // spent chunk stays in front until pop_first().
    n = std::min(n, c.remaining());
    c.written += n;
    total_ -= n;
}

std::unique_ptr<ByteChunk> ByteChain::pop_first() {
    if (chunks_.empty()) return nullptr;
    std::unique_ptr<ByteChunk> c = std::move(chunks_.front());
    chunks_.pop_front();
    total_ -= c->remaining();
    return c;
}

void ByteChain::free_all() {
    chunks_.clear();
    total_ = 0;
}
