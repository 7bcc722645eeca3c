// Fuzz target for the viewer's data connection reader: arbitrary bytes, cut
// into reads of a size the first byte picks, go through the packet reader and
// the dispatcher. Every packet ends cleanly or ends the stream; frames hold
// their body less the 12-byte head; notices carry codes 0 and 1 only; event
// lists are walked inside their body and each line parsed.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "fuzz/check.h"
#include "nvr/viewer/model/events/mdl_event_line.h"
#include "nvr/viewer/model/stream/vsp_packet.h"

namespace {

using fuzz::check;

struct CheckingSink : VSP_PacketSink {
    const VSP_PacketHead* head = nullptr;
    void DeliverVideo(uint32_t, const VSP_TimeStamp& t, uint32_t, const uint8_t* data, uint32_t size) override {
        const bool valid_time = (t.seconds >= 0 && t.milliseconds < 1000) ||
                                (t.seconds == VSP_INVALID_SECONDS && t.milliseconds == VSP_INVALID_MILLISECONDS);
        if (data != nullptr) {
            check(head->type == VSP_BLOB_FRAME, "frame data from another packet type");
            check(size == head->length - VSP_FRAME_HEAD_SIZE && size <= VSP_MAX_FRAME_SIZE, "frame size");
            check(valid_time, "frame time");
            volatile uint8_t sum = 0;
            for (uint32_t i = 0; i < size; ++i) sum = uint8_t(sum + data[i]);  // every byte readable
        } else {
            check(size == VSP_FRAME_END_OF_STREAM || size == VSP_FRAME_MARKER, "notice code");
            check(size == VSP_FRAME_END_OF_STREAM || valid_time, "marker time");
        }
    }
    void DeliverEventText(uint32_t, const uint8_t* data, uint32_t size) override {
        if (data == nullptr) return;
        check(size == head->length, "event list size");
        VSP_ForEachEventLine(data, size, [&](std::string_view line) {
            const auto* p = reinterpret_cast<const uint8_t*>(line.data());
            check(p >= data + 4 && p + line.size() <= data + size, "line outside the body");
            MDL_EventRecord r;
            if (MDL_ParseEventLine(line, r)) check(r.milliseconds >= 0 && r.milliseconds < 1000, "event time");
        });
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t chunk = data[0] == 0 ? size : data[0];
    const uint8_t* bytes = data + 1;
    const size_t total = size - 1;
    size_t at = 0;
    const VSP_PacketReader::Source source = [&](uint8_t* b, size_t n, size_t& got) {
        got = std::min({n, chunk, total - at});
        std::copy_n(bytes + at, got, b);
        at += got;
        return true;
    };
    VSP_PacketReader reader;
    CheckingSink sink;
    // Each step reads at least one byte or ends: the loop is bounded by the input.
    for (size_t steps = 0; steps <= 2 * size + 4; ++steps) {
        const int r = reader.Receive(source);
        if (r == VSP_RECEIVE_INCOMPLETE) continue;
        if (r != VSP_RECEIVE_COMPLETE) return 0;
        check(reader.Head().type < VSP_BLOB_FIRST_INVALID && reader.Head().length <= VSP_MAX_BODY_SIZE, "head");
        sink.head = &reader.Head();
        if (VSP_DispatchPacket(reader.Head(), reader.Body(), sink)) return 0;
        reader.Restart();
    }
    check(false, "the reader did not end");
    return 0;
}
