// Data-connection packets: the 13-byte big-endian header and the writers that
// queue packets on a stream's output chain.
#pragma once

#include <cstdint>
#include <span>

#include "nvr/accessengine/ae_messages.h"
#include "nvr/lib/support/bytechain.h"
#include "nvr/lib/support/malloc_ptr.h"
#include "nvr/lib/support/nvrtime.h"

inline constexpr uint32_t AE_PACKET_HEADER_SIZE = 13;

// Packet types; 3 and 8 are reserved and never sent.
enum : uint8_t {
    AE_PKT_START = 0,
    AE_PKT_FRAME = 1,
    AE_PKT_EVENTS = 2,
    AE_PKT_RESERVED3 = 3,
    AE_PKT_KEEPALIVE = 4,
    AE_PKT_CLOSE = 5,
    AE_PKT_END_TASK = 6,
    AE_PKT_MARKER = 7,
    AE_PKT_RESERVED8 = 8,
};

// Header plus the fixed part of the body: 17 for start and events, 29 for a
// marker, 33 for type 8, 13 for types 1 and 3 to 6, 0 (invalid) from 9 on.
uint32_t ae_packet_size(uint8_t type);

// Writes the header: task id (or 0), low 32 bits of the client id (or 0), body
// length, type; all big-endian.
void ae_packet_header(std::span<uint8_t, AE_PACKET_HEADER_SIZE> out, uint32_t word0, uint32_t word1,
                      uint32_t body_length, uint8_t type);

// Packet writers: each appends to the chain and answers whether it did (a
// memory failure is logged and drops the packet). Records handed in are owned
// by the chain afterwards, also on failure, and are sent from their own
// buffers without a copy, and released by their owner's release function
// (frames: aef_frame_release_payload; events records: free()).
[[nodiscard]] bool ae_strm_start(ByteChain& chain, int32_t data_connection_id);
[[nodiscard]] bool ae_strm_frame(ByteChain& chain, PayloadPtr frame_record, int64_t client_id);
[[nodiscard]] bool ae_strm_event(ByteChain& chain, PayloadPtr events_record, int64_t client_id);
[[nodiscard]] bool ae_strm_keepalive(ByteChain& chain);
[[nodiscard]] bool ae_strm_end_stream(ByteChain& chain, uint32_t task_id, int64_t client_id);
// A position marker: where playback stands, and the time of the next frame
// waiting to be sent (zero when none waits).
[[nodiscard]] bool ae_strm_no_frame(ByteChain& chain, uint32_t task_id, int64_t client_id,
                                    const NvrTime& position, const NvrTime& next_frame);
// The close packet as bytes, for writing straight to the request.
void ae_close_packet(std::span<uint8_t, AE_PACKET_HEADER_SIZE> out);
