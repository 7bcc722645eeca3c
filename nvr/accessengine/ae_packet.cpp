// Packet encoding, field by field through the big-endian helpers.
#include "nvr/accessengine/ae_packet.h"

#include <cstdlib>
#include <cstring>

#include "nvr/lib/support/log.h"
#include "platform/endian/endian.h"

using platform::endian::store_be32;

namespace {

// A malloc'd buffer of `size` bytes for a header and its fixed body; null (and
// the failure logged) when memory runs out.
uint8_t* new_blob(uint32_t size, const char* failure) {
    auto* blob = static_cast<uint8_t*>(std::malloc(size));
    // The text goes through "%s", so a percent sign in it would be printed as it stands. Callers
    // only need to test for null and return.
    if (!blob) log_error("%s", failure);
    return blob;
}

// Offset 0 queues the blob from its first byte. The blob is handed over by this call, so a writer
// must have filled it completely before and must not touch it afterwards.
bool append(ByteChain& chain, uint8_t* blob, uint32_t size, const char* failure) {
    if (chain.append(blob, size, 0)) return true;
    log_error("%s", failure);
    return false;
}

// Keeps the low 32 bits of a 64-bit id. Going through uint64_t makes negative ids well defined: -1
// becomes 0xffffffff, and 0x100000005 becomes 5.
uint32_t client_word(int64_t client_id) {
    return uint32_t(uint64_t(client_id) & 0xffffffffu);
}

// The span is built from a bare pointer without a length check, so the blob must hold at least 13
// bytes.
std::span<uint8_t, AE_PACKET_HEADER_SIZE> head_of(uint8_t* blob) {
    return std::span<uint8_t, AE_PACKET_HEADER_SIZE>(blob, AE_PACKET_HEADER_SIZE);
}

// The three-field header only: keep-alive, close, end of task.
bool bare_packet(ByteChain& chain, uint32_t word0, uint32_t word1, uint8_t type, const char* failure) {
    uint8_t* blob = new_blob(AE_PACKET_HEADER_SIZE, failure);
    if (!blob) return false;
    ae_packet_header(head_of(blob), word0, word1, 0, type);
    return append(chain, blob, AE_PACKET_HEADER_SIZE, failure);
}

// Writes 8 bytes at p. The field offsets in the writers rest on that width: a time at 13 ends
// where the next field starts, at 21.
void put_time(uint8_t* p, const NvrTime& t) {
    UT_nvrtime_to_network(t, std::span<uint8_t, UT_NVRTIME_WIRE_SIZE>(p, UT_NVRTIME_WIRE_SIZE));
}

}  // namespace

uint32_t ae_packet_size(uint8_t type) {
    switch (type) {
        case AE_PKT_START:
        case AE_PKT_EVENTS:
            return 17;
        case AE_PKT_MARKER:
            return 29;
        case AE_PKT_RESERVED8:
            return 33;
        case AE_PKT_FRAME:
        case AE_PKT_RESERVED3:
        case AE_PKT_KEEPALIVE:
        case AE_PKT_CLOSE:
        case AE_PKT_END_TASK:
            // For a frame this is the header alone; the 12 bytes of time and zone that
            // ae_strm_frame writes behind it are counted in the header's body length instead.
            return 13;
        default:
            return 0;
    }
}

// The four stores fill the 13 bytes without a gap: the words at 0, 4 and 8, the type at 12. The
// length excludes the header itself.
void ae_packet_header(std::span<uint8_t, AE_PACKET_HEADER_SIZE> out, uint32_t word0, uint32_t word1,
                      uint32_t body_length, uint8_t type) {
    store_be32(out.data(), word0);
    store_be32(out.data() + 4, word1);
    store_be32(out.data() + 8, body_length);
    out[12] = type;
}

bool ae_strm_start(ByteChain& chain, int32_t data_connection_id) {
    const char* failure = "Unable to malloc new_blob in ae_strm_start\n";
    uint8_t* blob = new_blob(17, failure);
    if (!blob) return false;
    ae_packet_header(head_of(blob), 0, 0, 4, AE_PKT_START);
    // The id is the whole 4-byte body, which gives 13 + 4 = 17 bytes. Both header words stay 0
    // because the packet belongs to no task.
    store_be32(blob + 13, uint32_t(data_connection_id));
    return append(chain, blob, 17, failure);
}

bool ae_strm_frame(ByteChain& chain, PayloadPtr frame_record, int64_t client_id) {
    const auto* frame = static_cast<const AEF_Frame*>(frame_record.get());
    log_trace("ae_strm_frame adding frame with time %d %d %d\n", int(frame->time.year), int(frame->time.day),
              frame->time.ms);
    const char* failure = "Unable to malloc new blob in ae_strm_frame\n";
    uint8_t* blob = new_blob(AE_PACKET_HEADER_SIZE + 12, failure);
    if (!blob) return false;
    // The body is 8 bytes of time, 4 of zone and the data. A 1000-byte frame announces 1012 and
    // takes 1025 bytes on the wire, 25 from this blob and 1000 from the record.
    ae_packet_header(head_of(blob), frame->task_id, client_word(client_id), 12 + frame->length, AE_PKT_FRAME);
    put_time(blob + 13, frame->time);
    store_be32(blob + 21, uint32_t(frame->zone));
    const uint32_t length = frame->length;
    if (!append(chain, blob, AE_PACKET_HEADER_SIZE + 12, failure)) return false;
    // The frame data goes out from the record itself, past its 28-byte head.
    const auto release = frame_record.get_deleter().release;
    // The length was read while the record was still held here; from release() on the chain owns
    // it and `frame` must not be used. The length counts the data only, not the skipped head.
    if (!chain.append(frame_record.release(), length, AEF_FRAME_HEAD, release)) {
        log_error("malloc of video blob failed in ae_strm_frame\n");
        return false;
    }
    return true;
}

bool ae_strm_event(ByteChain& chain, PayloadPtr events_record, int64_t client_id) {
    const auto* events = static_cast<const AeEvents*>(events_record.get());
    log_detail("ae_strm_event sending events %d\n", int(events->count));
    // The walk over the text is done only when its lines would be logged.
    if (log_level() >= LOG_LEVEL_TRACE) {
        const char* text = reinterpret_cast<const char*>(events) + AE_EVENTS_HEAD;
        for (uint32_t at = 0; at < events->length;) {
            // Lines are separated by NUL bytes, and strnlen keeps a last line without one inside
            // the record. For "ab", NUL, "cd" with length 5, `at` goes 0, 3, 6 and the loop ends.
            const size_t n = strnlen(text + at, events->length - at);
            log_trace("%.*s\n", int(n), text + at);
            at += uint32_t(n) + 1;
        }
    }
    const char* failure = "Unable to malloc new_blob in ae_strm_event\n";
    uint8_t* blob = new_blob(17, failure);
    if (!blob) return false;
    // The 4 extra bytes are the count stored at offset 13, so 40 bytes of text give a body length
    // of 44.
    ae_packet_header(head_of(blob), events->task_id, client_word(client_id), 4 + events->length,
                     AE_PKT_EVENTS);
    store_be32(blob + 13, events->count);
    const uint32_t length = events->length;
    if (!append(chain, blob, 17, failure)) return false;
    const auto release = events_record.get_deleter().release;
    if (!chain.append(events_record.release(), length, AE_EVENTS_HEAD, release)) {
        log_error("Unable to malloc event blob in ae_strm_event\n");
        return false;
    }
    return true;
}

bool ae_strm_keepalive(ByteChain& chain) {
    return bare_packet(chain, 0, 0, AE_PKT_KEEPALIVE, "Unable to malloc new_blob in ae_strm_keepalive\n");
}

bool ae_strm_end_stream(ByteChain& chain, uint32_t task_id, int64_t client_id) {
    log_detail("ae_strm_end_stream called on %d\n", int(task_id));
    return bare_packet(chain, task_id, client_word(client_id), AE_PKT_END_TASK,
                       "Unable to malloc new_blob in ae_strm_end_stream\n");
}

bool ae_strm_no_frame(ByteChain& chain, uint32_t task_id, int64_t client_id, const NvrTime& position,
                      const NvrTime& next_frame) {
    log_trace("AE_MARKER time %d %d %d\n", int(position.year), int(position.day), position.ms);
    const char* failure = "Unable to malloc new blob in ae_strm_no_frame\n";
    uint8_t* blob = new_blob(29, failure);
    if (!blob) return false;
    // The body is two 8-byte times, at 13 and 21, so 13 + 16 = 29 bytes.
    ae_packet_header(head_of(blob), task_id, client_word(client_id), 16, AE_PKT_MARKER);
    put_time(blob + 13, position);
    put_time(blob + 21, next_frame);
    return append(chain, blob, 29, failure);
}

// Fills the caller's own buffer, so closing needs neither memory nor an output chain.
void ae_close_packet(std::span<uint8_t, AE_PACKET_HEADER_SIZE> out) {
    ae_packet_header(out, 0, 0, 0, AE_PKT_CLOSE);
}
