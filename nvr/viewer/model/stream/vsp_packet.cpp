// Packet reader and dispatcher of the data connection (see vsp_packet.h).
#include "nvr/viewer/model/stream/vsp_packet.h"

#include <cstring>

#include "nvr/lib/support/log.h"
#include "nvr/viewer/model/stream/vsp_time.h"
#include "platform/endian/endian.h"

namespace {

// The access engine's refusal of the client version, sent instead of packets.
constexpr char kRefusal[] = "Reply: 413";
// Leaves out the terminating zero, which the server's text need not contain: 11 - 1 = 10 bytes are
// compared.
constexpr size_t kRefusalSize = sizeof kRefusal - 1;

// A head that cannot start a packet the reader accepts.
bool head_is_broken(const VSP_PacketHead& h) {
    if (h.type >= VSP_BLOB_FIRST_INVALID) return true;
    // The length comes from the stream and can be close to 4 GB, so it is bounded before Receive
    // sizes the buffer by it.
    if (h.length > VSP_MAX_BODY_SIZE) {
        log_warn("VSP_Data::vd_receiveBlob - packet body of %u bytes refused\n", h.length);
        return true;
    }
    // VSP_DispatchPacket relies on these minimums: it reads the fixed fields unchecked and
    // subtracts VSP_FRAME_HEAD_SIZE from the unsigned length, which would wrap to a huge size for
    // a shorter body.
    if ((h.type == VSP_BLOB_FRAME && h.length < VSP_FRAME_HEAD_SIZE) ||
        (h.type == VSP_BLOB_MARKER && h.length < VSP_MARKER_BODY_SIZE)) {
        log_warn("VSP_Data::vd_receiveBlob - packet of type %d with a body of %u bytes refused\n",
                 int(h.type), h.length);
        return true;
    }
    return false;
}

}  // namespace

VSP_PacketReader::VSP_PacketReader() : buffer_(VSP_FIRST_BUFFER_CAPACITY) {}

// Makes at most one read for the head and one for the body, keeping progress in held_ between
// calls. If 40 bytes of a 100-byte body arrive, the result is incomplete and the next call skips
// the head and asks for the other 60. After a complete packet the caller must call Restart before
// the next one.
int VSP_PacketReader::Receive(const Source& read) {
    if (held_ < VSP_PACKET_HEAD_SIZE) {
        size_t got = 0;
        // Asks only for the rest of the head, so no byte of the body is taken before its length is
        // known.
        if (!read(buffer_.data() + held_, VSP_PACKET_HEAD_SIZE - held_, got)) return VSP_RECEIVE_BROKEN;
        // Tested before the bytes are read as a head. Counting the held bytes too finds a refusal
        // that arrives in pieces, such as 4 bytes and then 6.
        if (held_ + got >= kRefusalSize && std::memcmp(buffer_.data(), kRefusal, kRefusalSize) == 0)
            return VSP_RECEIVE_REFUSED;
        if (got == 0) return VSP_RECEIVE_BROKEN;  // the server closed the stream
        held_ += got;
        if (held_ < VSP_PACKET_HEAD_SIZE) return VSP_RECEIVE_INCOMPLETE;
        const uint8_t* h = buffer_.data();
        head_.task_id = platform::endian::load_be32(h);
        head_.client_id = platform::endian::load_be32(h + 4);
        head_.length = platform::endian::load_be32(h + 8);
        head_.type = h[12];
    }
    if (head_is_broken(head_)) return VSP_RECEIVE_BROKEN;
    const size_t need = VSP_PACKET_HEAD_SIZE + size_t(head_.length);
    // A need of 1000 bytes gives a buffer of 1250, so slightly larger packets later need no new
    // allocation. Resizing may move the buffer, so earlier pointers into it no longer hold.
    if (buffer_.size() < need) buffer_.resize(need * 5 / 4);  // keeps the head; grows by a quarter more
    // A packet without a body ends here; a read of 0 bytes would be taken below for a closed
    // stream.
    if (held_ == need) return VSP_RECEIVE_COMPLETE;
    size_t got = 0;
    if (!read(buffer_.data() + held_, need - held_, got) || got == 0) return VSP_RECEIVE_BROKEN;
    held_ += got;
    return held_ == need ? VSP_RECEIVE_COMPLETE : VSP_RECEIVE_INCOMPLETE;
}

// Hands one complete packet to the sink and answers true only for the close packet, which ends the
// reader's loop. The body lies in the reader's buffer, so a sink must copy what it wants to keep.
bool VSP_DispatchPacket(const VSP_PacketHead& head, const uint8_t* body, VSP_PacketSink& sink) {
    switch (head.type) {
        case VSP_BLOB_START:
            log_detail("VSP_Data::vd_dispatchBlob() - BLOB(START)\n");
            return false;
        case VSP_BLOB_FRAME:
            // The body starts with the recorder time, followed by the info word at offset 8; the
            // frame data begins after VSP_FRAME_HEAD_SIZE bytes.
            sink.DeliverVideo(head.client_id, VSP_TimeStampFromRecorderTime(body),
                              platform::endian::load_be32(body + 8), body + VSP_FRAME_HEAD_SIZE,
                              head.length - VSP_FRAME_HEAD_SIZE);
            return false;
        case VSP_BLOB_EVENTS:
            sink.DeliverEventText(head.client_id, body, head.length);
            return false;
        case VSP_BLOB_KEEPALIVE:
            return false;
        case VSP_BLOB_CLOSE:
            log_detail("VSP_Data::vd_dispatchBlob() - BLOB(CLOSE)\n");
            return true;
        case VSP_BLOB_END_STREAM:
            log_detail("VSP_Data::vd_dispatchBlob() - BLOB(BLOB_END_STREAM) on id = %d\n", int(head.task_id));
            // The head does not say which kind of client the id belongs to, so both kinds are
            // told. With null data the size argument is a code, not a length, so receivers must
            // check the data pointer first.
            sink.DeliverVideo(head.client_id, VSP_TimeStamp{}, 0, nullptr, VSP_FRAME_END_OF_STREAM);
            sink.DeliverEventText(head.client_id, nullptr, 0);
            return false;
        case VSP_BLOB_MARKER:
            sink.DeliverVideo(head.client_id, VSP_TimeStampFromRecorderTime(body), 0, nullptr,
                              VSP_FRAME_MARKER);
            return false;
        default:
            // Not fatal: the body was already read by its length, so the next packet still starts
            // at the right byte.
            log_warn("VSP_Data::vd_dispatchBlob() - UNKNOWN BLOB TYPE (type = %d)\n", int(head.type));
            return false;
    }
}

// A null or too short body counts as an empty list; the end of a stream is delivered that way.
uint32_t VSP_EventListCount(const uint8_t* body, size_t size) {
    return body != nullptr && size >= 4 ? platform::endian::load_be32(body) : 0;
}

// Stops at the count or at the end of the body, whichever comes first, so too large a count cannot
// lead past the data. For a count of 2 followed by "ab", zero, "c", zero (9 bytes), the lines
// start at 4 and 7. A last line without its zero runs to the end. The views point into the body
// and are valid only as long as it is.
void VSP_ForEachEventLine(const uint8_t* body, size_t size,
                          const std::function<void(std::string_view)>& line) {
    const uint32_t count = VSP_EventListCount(body, size);
    size_t at = 4;
    for (uint32_t i = 0; i < count && at < size; ++i) {
        const void* nul = std::memchr(body + at, 0, size - at);
        const size_t end = nul != nullptr ? size_t(static_cast<const uint8_t*>(nul) - body) : size;
        line(std::string_view(reinterpret_cast<const char*>(body) + at, end - at));
        at = end + 1;
    }
}
