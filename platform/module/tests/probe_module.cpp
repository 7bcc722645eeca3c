// A tiny plug-in for the loader's tests. PROBE_PLACE tells the copies built
// into different folders apart.
#include <cstdint>

extern "C" __attribute__((visibility("default"))) int32_t probe_add(int32_t a, int32_t b) {
    return a + b;
}

extern "C" __attribute__((visibility("default"))) int32_t probe_place() {
    return PROBE_PLACE;
}
