// Control base types: serial counter, lock, big-endian field access.
#include "nvr/soundport/http/base_types.h"

#include "platform/endian/endian.h"

namespace soundport {

// Numbers lockable objects and reads or writes big-endian fields in raw buffers.
std::atomic<int> LockableObject::next_serial_{0};

// Relaxed order is enough, since only the uniqueness of the number matters.
LockableObject::LockableObject() : serial_(next_serial_.fetch_add(1, std::memory_order_relaxed)) {}

// The release store pairs with the acquire load in Alive().
LockableObject::~LockableObject() {
    alive_.store(0, std::memory_order_release);
}

// The getters return the value and also store it when the pointer is not null. Nothing checks
// bounds, so the caller must ensure the whole field fits.
uint8_t GetU8(const uint8_t* buffer, size_t offset, uint8_t* value) {
    const uint8_t v = buffer[offset];
    if (value) *value = v;
    return v;
}

uint16_t GetU16(const uint8_t* buffer, size_t offset, uint16_t* value) {
    const uint16_t v = platform::endian::load_be16(buffer + offset);
    if (value) *value = v;
    return v;
}

uint32_t GetU32(const uint8_t* buffer, size_t offset, uint32_t* value) {
    const uint32_t v = platform::endian::load_be32(buffer + offset);
    if (value) *value = v;
    return v;
}

void PutU8(uint8_t* buffer, size_t offset, uint8_t value) {
    buffer[offset] = value;
}
// High byte first: 0x1234 is stored as 0x12, 0x34.
void PutU16(uint8_t* buffer, size_t offset, uint16_t value) {
    platform::endian::store_be16(buffer + offset, value);
}
void PutU32(uint8_t* buffer, size_t offset, uint32_t value) {
    platform::endian::store_be32(buffer + offset, value);
}

}  // namespace soundport
