// A map from object addresses to int32 values for the object streams'
// bookkeeping (positions of written objects, states of objects read): open
// addressing over a power-of-two table kept at most half full, so a look-up
// costs one or two cache lines whatever the size of the graph. Entries are
// never removed one by one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class PointerIndex {
  public:
    PointerIndex() { clear(); }

    // The value stored for `key`, or -1.
    int32_t find(const void* key) const {
        const Slot& slot = slots_[probe(key)];
        return slot.key ? slot.value : -1;
    }
    // Stores `value` for `key` unless it has one already; answers the value stored.
    int32_t insert(const void* key, int32_t value) {
        Slot& slot = slotFor(key);
        if (!slot.key) slot = Slot{key, value};
        return slot.value;
    }
    // Stores `value` for `key`, replacing what it had.
    void assign(const void* key, int32_t value) { slotFor(key) = Slot{key, value}; }
    size_t size() const { return count_; }
    void clear() {
        slots_.assign(size_t(1) << kInitialBits, Slot{});
        shift_ = 64 - kInitialBits;
        count_ = 0;
    }

  private:
    struct Slot {
        const void* key = nullptr;
        int32_t value = 0;
    };
    static constexpr int kInitialBits = 10;

    // The slot holding `key`, or the empty one where it belongs. Addresses
    // are spread by Fibonacci hashing (their low bits are mostly alignment).
    size_t probe(const void* key) const {
        const size_t mask = slots_.size() - 1;
        size_t i = size_t((uint64_t(reinterpret_cast<uintptr_t>(key)) * 0x9E3779B97F4A7C15ull) >> shift_);
        while (slots_[i].key && slots_[i].key != key) i = (i + 1) & mask;
        return i;
    }
    Slot& slotFor(const void* key) {
        if ((count_ + 1) * 2 > slots_.size()) grow();
        Slot& slot = slots_[probe(key)];
        if (!slot.key) ++count_;
        return slot;
    }
    void grow() {
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        --shift_;
        for (const Slot& s : old)
            if (s.key) slots_[probe(s.key)] = s;
    }

    std::vector<Slot> slots_;
    int shift_ = 64 - kInitialBits;  // 64 - log2(slots)
    size_t count_ = 0;
};
