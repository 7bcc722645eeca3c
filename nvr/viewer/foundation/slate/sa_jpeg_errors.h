// How slate pictures meet libjpeg-turbo's errors and warnings: an error jumps
// (longjmp) back to the caller's setjmp on `jump`; warnings are silent, except
// data that ends before the picture does, which fails like an error (a
// truncated frame fails rather than showing grey rows). Whoever decodes a
// slate picture uses these, so every decoder refuses the same frames.
//
// Also where decoded rows go: libjpeg-turbo's SIMD colour conversion writes a
// row that starts on a 16- or 32-byte boundary with streaming stores, which
// send it past the cache to memory. Rows that are copied on right after (to
// the screen, or from a strip to their place) are read back from memory then,
// and the streaming stores cost the decode itself more on a busy machine:
// slate pictures start their rows 8 bytes past a 16-byte boundary instead.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
// jpeglib.h needs FILE and size_t declared first.
#include <jerror.h>
#include <jpeglib.h>

// What the codec may allocate for one picture (progressive pictures keep
// their coefficients whole); beyond it the call fails.
inline constexpr long kSaJpegMaxCodecMemory = 256L << 20;

struct SaJpegErrors {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

namespace sa_jpeg_errors_detail {
[[noreturn]] inline void OnError(j_common_ptr c) { longjmp(reinterpret_cast<SaJpegErrors*>(c->err)->jump, 1); }
inline void OnMessage(j_common_ptr c, int level) {
    if (level < 0 && c->err->msg_code == JWRN_JPEG_EOF) longjmp(reinterpret_cast<SaJpegErrors*>(c->err)->jump, 1);
}
inline void OnOutput(j_common_ptr) {}
}  // namespace sa_jpeg_errors_detail

// Sets `err` up with the policy above; point a codec's `err` at `err.pub`.
inline void SaInitJpegErrors(SaJpegErrors& err) {
    jpeg_std_error(&err.pub);
    err.pub.error_exit = sa_jpeg_errors_detail::OnError;
    err.pub.emit_message = sa_jpeg_errors_detail::OnMessage;
    err.pub.output_message = sa_jpeg_errors_detail::OnOutput;
}

// The bytes a buffer for decoded rows needs beyond the rows, and where in it they start (the
// buffer's start is 8-aligned at least, as any allocation is): 8 bytes past a 16-byte boundary.
inline constexpr size_t kSaJpegRowsSlack = 16;
inline size_t SaJpegRowsOffset(const void* buffer) {
    return (24 - (reinterpret_cast<uintptr_t>(buffer) & 15)) & 15;
}
