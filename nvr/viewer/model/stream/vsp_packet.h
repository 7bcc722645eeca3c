// The packets of a data connection as the viewer reads them: a 13-byte
// big-endian head (task id, client id, body length, type) and a body. The
// reader takes exactly the head, then exactly the body, from any byte source,
// so two packets in one network read part cleanly; the dispatcher hands each
// packet to a sink by type. Both are free of the HTTP layer, so that a fuzzer
// drives them with arbitrary bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "nvr/viewer/model/stream/vsp_types.h"

inline constexpr size_t VSP_PACKET_HEAD_SIZE = 13;

enum VSP_PacketType : uint8_t {
    VSP_BLOB_START = 0,       // body: the data connection id
    VSP_BLOB_FRAME = 1,       // body: recorder time (8), zone word (4), the frame's bytes
    VSP_BLOB_EVENTS = 2,      // body: count (4), that many NUL-terminated lines
    VSP_BLOB_RESERVED = 3,    // never sent: skipped with a warning
    VSP_BLOB_KEEPALIVE = 4,   // no body
    VSP_BLOB_CLOSE = 5,       // no body: the server ends the data connection
    VSP_BLOB_END_STREAM = 6,  // no body: a stream (task) has ended
    VSP_BLOB_MARKER = 7,      // body: play position (8), time of the next frame waiting (8)
    VSP_BLOB_FIRST_INVALID = 8,
};

// Fixed parts of bodies, which a packet must hold.
inline constexpr uint32_t VSP_FRAME_HEAD_SIZE = 12;
inline constexpr uint32_t VSP_MARKER_BODY_SIZE = 16;
// The longest frame accepted; a longer body is a damaged stream. (The access
// engine skips stored frames above 16 MiB.)
inline constexpr uint32_t VSP_MAX_FRAME_SIZE = 16u << 20;
inline constexpr uint32_t VSP_MAX_BODY_SIZE = VSP_MAX_FRAME_SIZE + VSP_FRAME_HEAD_SIZE;
// The receive buffer's first capacity (the growth rule applied to 100).
inline constexpr size_t VSP_FIRST_BUFFER_CAPACITY = 125;

struct VSP_PacketHead {
    uint32_t task_id = 0;    // 0 for packets of no task; used in log lines only
    uint32_t client_id = 0;  // the client_id the stream was started with
    uint32_t length = 0;     // body bytes
    uint8_t type = 0;
};

// Results of VSP_PacketReader::Receive.
enum VSP_ReceiveResult : int {
    VSP_RECEIVE_COMPLETE = 0,    // a whole packet is held
    VSP_RECEIVE_INCOMPLETE = 1,  // call again
    VSP_RECEIVE_REFUSED = 2,     // the answer is the access engine's refusal, "Reply: 413 ..."
    VSP_RECEIVE_BROKEN = 3,      // closed, failed, or not a packet stream
};

class VSP_PacketReader {
  public:
    // Reads at most `size` bytes into `buffer`; `got` 0 with true: the stream
    // has ended. False on failure (the source logs why).
    using Source = std::function<bool(uint8_t* buffer, size_t size, size_t& got)>;

    VSP_PacketReader();

    // One step of reading the current packet: at most one read for the head
    // and one for the body. A packet whose type is 8 or above, whose body is longer than
    // VSP_MAX_BODY_SIZE, or whose body is shorter than its type's fixed part
    // (frame 12, marker 16 bytes) is broken, before anything is allocated.
    int Receive(const Source& read);
    // Starts the next packet (after a complete one, or over a refusal).
    void Restart() { held_ = 0; }

    const VSP_PacketHead& Head() const { return head_; }
    const uint8_t* Body() const { return buffer_.data() + VSP_PACKET_HEAD_SIZE; }
    size_t Capacity() const { return buffer_.size(); }

  private:
    std::vector<uint8_t> buffer_;  // head and body of the packet being read
    size_t held_ = 0;              // bytes of it held
    VSP_PacketHead head_;
};

// Where the dispatcher delivers packets, by the client id of their head.
class VSP_PacketSink {
  public:
    virtual void DeliverVideo(uint32_t client_id, const VSP_TimeStamp& time, uint32_t info,
                              const uint8_t* data, uint32_t size) = 0;
    virtual void DeliverEventText(uint32_t client_id, const uint8_t* data, uint32_t size) = 0;

  protected:
    ~VSP_PacketSink() = default;
};

// Hands one complete packet (as the reader checked it) to the sink: a frame
// (time, zone word, bytes), a marker (code 1 with the play position), an end
// of stream (code 0 to the video client, then an empty event text), an event
// list (its whole body). True only for the close packet: the reader stops.
bool VSP_DispatchPacket(const VSP_PacketHead& head, const uint8_t* body, VSP_PacketSink& sink);

// Event-list bodies: the count (the first big-endian word, 0 without one),
// and the lines, walked inside the body only: at most `count` of them, each
// ending at its NUL (a last line without one ends at the body's end).
uint32_t VSP_EventListCount(const uint8_t* body, size_t size);
void VSP_ForEachEventLine(const uint8_t* body, size_t size,
                          const std::function<void(std::string_view)>& line);
