// The motion detector: coefficient buffer pair, block comparison inside the region and
// the hold / rearm state machine on a monotonic clock.
#include <algorithm>
#include <ctime>
#include <new>

#include "block_difference.h"
#include "motion.h"

namespace {

// Grid fractions as the single-precision constants the settings were tuned with.
constexpr double kColumnStep = double(0.0125f);   // 1/80
constexpr double kRowStep = double(1.0f / 60.0f);  // 1/60

motion_stamp now_of(const motion_state* s) {
    return s->clock.now ? s->clock.now(s->clock.user) : motion_monotonic_now();
}

int32_t clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace

motion_stamp motion_monotonic_now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return {int64_t(ts.tv_sec), int32_t(ts.tv_nsec / 1'000'000)};
}

double motion_elapsed_seconds(motion_stamp later, motion_stamp earlier) {
    return double(later.seconds - earlier.seconds) + 0.001 * double(later.ms - earlier.ms);
}

void motion_frame::block(size_t i, int16_t* out) const {
    if (!packed) {
        std::fill_n(out, 64, int16_t(0));
        motion_entries_lay_out(entries.data() + first[i], count[i], out);
        return;
    }
    if (wide[i] != 0) {
        std::copy_n(wide_values.data() + size_t(wide[i] - 1) * 64, 64, out);
        return;
    }
    const uint8_t* bytes = ac.data() + first[i];
    const int values = 16 * chunks[i];
    for (int k = 0; k < 64; ++k) out[k] = k < values ? int16_t(int8_t(bytes[k] ^ kPackedZero)) : 0;
    out[0] = dc[i];
}

void motion_buffers_free(motion_state* s) {
    if (!s) return;
    s->buffers = motion_buffers{};
    s->pair = motion_pair{};
}

void motion_init(motion_state* s) {
    if (!s) return;
    s->on = s->latched = s->started = s->seen = s->previous = false;
    s->motion_since = s->still_since = motion_stamp{};
    motion_buffers_free(s);
}

int16_t* motion_buffer_alloc(void* user, int32_t w, int32_t h, size_t values) {
    auto* s = static_cast<motion_state*>(user);
    motion_buffers& b = s->buffers;
    if (w != b.w || h != b.h) {
        if (b.capacity < values || !b.buf1 || !b.buf2) {
            b.buf1.reset(new (std::nothrow) int16_t[values]);
            b.buf2.reset(new (std::nothrow) int16_t[values]);
            if (!b.buf1 || !b.buf2) {
                motion_buffers_free(s);
                return nullptr;
            }
            b.capacity = values;
        }
        b.w = w;
        b.h = h;
        b.current = -1;
        b.count = 0;
    }
    if (b.count < 2) ++b.count;
    b.current = (b.count == 1 || b.current == 2) ? 1 : 2;
    return b.current == 1 ? b.buf1.get() : b.buf2.get();
}

namespace {

// The region in blocks and the rule that marks a block changed by its difference u.
struct ChangeRule {
    int32_t xl, xh, yl, yh;
    int64_t gain;
    int shift;
    int64_t limit;
    ChangeRule(const motion_state* s, int32_t w, int32_t h) {
        // Region bounds in blocks, truncated toward zero; a region beyond the grid is cut to it.
        xl = clamp(int32_t(w * s->x1 * kColumnStep), 0, w);
        xh = clamp(int32_t(w * s->x2 * kColumnStep), 0, w);
        yl = clamp(int32_t(h * s->y1 * kRowStep), 0, h);
        yh = clamp(int32_t(h * s->y2 * kRowStep), 0, h);
        const motion_level_scale scale = motion_level_scale_for(s->sensitivity);
        gain = scale.factor;
        shift = scale.shift;
        limit = 257 - int64_t(s->level);
    }
    bool changed(uint32_t u) const { return motion_scaled_level(u, {gain, shift}) > limit; }
    // With a positive gain the scaled difference grows with u, so the rule is u >= the
    // returned value (UINT64_MAX: never; 0: always). Nothing for other gains.
    bool threshold(uint64_t& t) const {
        if (gain <= 0) return false;
        if (limit >= 255)
            t = UINT64_MAX;
        else if (limit < 0)
            t = 0;
        else
            t = ((uint64_t(limit + 1) << shift) + uint64_t(gain) - 1) / uint64_t(gain);
        return true;
    }
};

}  // namespace

int32_t motion_compare_frames(const motion_state* s, const int16_t* a, const int16_t* b) {
    const int32_t w = s->buffers.w, h = s->buffers.h;
    const ChangeRule rule(s, w, h);
    int32_t changed = 0;
    for (int32_t y = rule.yl; y < rule.yh; ++y) {
        for (int32_t x = rule.xl; x < rule.xh; ++x) {
            const size_t at = (size_t(y) * size_t(w) + size_t(x)) * 64;
            if (rule.changed(motion_block_difference(a + at, b + at))) ++changed;
        }
    }
    return changed;
}

int32_t motion_count_changed(const motion_state* s, int32_t w, int32_t h, const uint32_t* difference) {
    const ChangeRule rule(s, w, h);
    int32_t changed = 0;
    uint64_t t = 0;
    const bool simple = rule.threshold(t);
    if (simple && t > UINT32_MAX) return 0;
    // In 32 bits, which the compiler counts several blocks at a time.
    const uint32_t t32 = uint32_t(t);
    for (int32_t y = rule.yl; y < rule.yh; ++y) {
        const uint32_t* row = difference + size_t(y) * size_t(w);
        if (simple) {
            for (int32_t x = rule.xl; x < rule.xh; ++x) changed += row[x] >= t32 ? 1 : 0;
        } else {
            for (int32_t x = rule.xl; x < rule.xh; ++x)
                if (rule.changed(row[x])) ++changed;
        }
    }
    return changed;
}

namespace {

// Motion when more blocks changed than the area threshold of the region allows.
int area_verdict(const motion_state* s, int32_t c, int32_t t) {
    const int64_t cells = int64_t(s->x2 - s->x1) * int64_t(s->y2 - s->y1) * t / 4800;
    const int64_t threshold = int64_t(double(float(cells)) * double(s->area) * 0.01);
    return c > threshold ? 1 : 0;
}

}  // namespace

int motion_test_frame(motion_state* s, int32_t sensitivity, int32_t* changed, int32_t* total) {
    int32_t c = 0, t = 0;
    int result = 0;
    if (s->buffers.count >= 2) {
        s->sensitivity = sensitivity;
        c = motion_compare_frames(s, s->buffers.buf1.get(), s->buffers.buf2.get());
        t = s->buffers.w * s->buffers.h;
        result = area_verdict(s, c, t);
    }
    if (changed) *changed = c;
    if (total) *total = t;
    return result;
}

int motion_detect(motion_state* s, const uint8_t* jpeg, int64_t len, int32_t* changed, int32_t* total,
                  bool use_levels) {
    if (!s) return motion_undecodable;
    int32_t sens = 30;
    // The frame is decoded into the pair's other frame, and compared block by block with the
    // latest one while it is decoded. A frame that fails to decode leaves the pair as it
    // was: the next frame is compared with the last good one, not with a half-filled frame.
    motion_pair& p = s->pair;
    const int32_t next = p.current == 0 ? 1 : 0;
    const motion_frame* latest = p.count >= 1 ? &p.frame[p.current] : nullptr;
    const int32_t w = latest ? latest->w : -1, h = latest ? latest->h : -1;
    if (jpeg_coeff_decode_frame(jpeg, len, &p.frame[next], p.packed, latest, &p.difference, &sens) != 0)
        return motion_undecodable;
    if (p.frame[next].w != w || p.frame[next].h != h) p.count = 0;  // a new size starts the pair again
    if (p.count < 2) ++p.count;
    p.current = next;
    if (use_levels && sens >= 0 && sens <= 4) sens = 10 + 20 * sens;

    int32_t c = 0, t = 0;
    bool d = false;
    if (p.count >= 2) {
        s->sensitivity = sens;
        const motion_frame& f = p.frame[next];
        c = motion_count_changed(s, f.w, f.h, p.difference.data());
        t = f.w * f.h;
        // The form of the next frame, from the share of blocks that differ at all.
        p.packed = double(f.differing) >= double(t) * (p.packed ? kMotionSparseBelow : kMotionPackedFrom);
        d = area_verdict(s, c, t) != 0;
    }
    if (changed && total) {
        *changed = c;
        *total = t;
    }

    const motion_stamp now = now_of(s);
    if (!s->started) {
        s->motion_since = s->still_since = now;
        s->started = true;
        s->previous = false;
        return motion_nothing;
    }
    if (d) {
        s->seen = true;
        if (!s->on && !s->previous) s->motion_since = now;
        s->previous = true;
        if (motion_elapsed_seconds(now, s->motion_since) >= s->hold) {
            if (s->on) return motion_continues;
            s->on = true;
            if (s->latched) return motion_restarted;
            s->latched = true;
            return motion_started;
        }
        return motion_nothing;
    }
    if (s->on && s->previous) s->still_since = now;
    s->previous = false;
    if (motion_elapsed_seconds(now, s->still_since) < s->hold) return s->seen ? motion_continues : motion_nothing;
    s->motion_since = now;
    if (s->on) {
        s->still_since = now;
        s->on = false;
        return motion_ended;
    }
    if (motion_elapsed_seconds(now, s->still_since) < s->rearm) return motion_still;
    if (s->latched) {
        s->latched = false;
        return motion_rearmed;
    }
    return motion_nothing;
}
