// Fuzz target: the access engine's control requests from the query on: the
// REQUEST_URI split at "&" and "=" and decoded in place, the options read from
// the pieces and what the commands make of their values (command names, ids,
// rates, time ranges, the client check).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "nvr/accessengine/ae_control.h"
#include "nvr/accessengine/ae_playback.h"

namespace {

// The pieces are NUL-ended texts inside the query's own buffer, and the list
// ends with two nulls.
void check_pieces(const AeQuery& q) {
    const char* begin = q.buffer;
    const char* end = q.buffer + AE_QUERY_BUFFER;
    bool ok = q.count >= 0 && q.count <= AE_QUERY_MAX_PIECES && q.pieces[q.count] == nullptr &&
              q.pieces[q.count + 1] == nullptr;
    for (int i = 0; ok && i < q.count; ++i) {
        const char* p = q.pieces[i];
        ok = p != nullptr && p >= begin && p < end && std::memchr(p, 0, size_t(end - p)) != nullptr;
    }
    if (!ok) {
        std::fprintf(stderr, "query pieces outside their buffer (count %d)\n", q.count);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // REQUEST_URI as the FastCGI parameters give it: a NUL-ended text.
    const std::string uri(reinterpret_cast<const char*>(data), size);
    auto query = std::make_unique<AeQuery>();
    if (ae_split_query(uri.c_str(), *query) != 0) return 0;
    check_pieces(*query);
    AeOptions o;
    ae_parse_options(*query, o);
    (void)ae_command_code(o.command);
    (void)ae_find_command(o.command);
    (void)ae_parse_id(o.connection_id);
    (void)ae_parse_id(o.stream_id);
    (void)ae_parse_id(o.command_id);
    auto task = std::make_unique<AeTask>();
    ae_build_video_task(o, 1, *task);
    ae_build_event_task(o, 2, *task);
    auto modify = std::make_unique<AeModify>();
    ae_build_modify(o, 3, *modify);
    // The client's version headers are outside text as well.
    (void)ae_client_check(o.client_id, o.transfer, o.time_range);
    return 0;
}
