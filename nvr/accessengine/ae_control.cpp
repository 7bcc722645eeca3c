// Control thread: request parsing, client check, replies, the command table and
// the connection commands setup, shutdown, keepalive, camera and data.
#include "nvr/accessengine/ae_control.h"

#include <strings.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "nvr/accessengine/ae_messages.h"
#include "nvr/lib/support/fcgi.h"
#include "nvr/lib/support/log.h"
#include "nvr/lib/support/parse.h"
#include "platform/text/url.h"

// ---- query -----------------------------------------------------------------

namespace {

// "+" to a blank, "%XX" to its byte; in place (the result is never longer).
void decode_piece(char* s) {
    // The decoded text comes back as a separate string, so the copy does not overlap its source.
    // Copying size + 1 bytes brings the terminating NUL along and ends a shortened piece at its
    // new length: "a%20b" takes 5 bytes before and 3 after.
    const auto decoded = platform::text::url_decode(s, platform::text::UrlEscapes::kKeepInvalid);
    std::memcpy(s, decoded->c_str(), decoded->size() + 1);
}

}  // namespace

// Cuts the text after the first "?" into pieces at every "&" and "=", inside the query's own
// buffer. The pieces are pointers into that buffer, so they live only as long as the AeQuery, and
// a plain copy of it would still point into the old one. A missing URI or one without "?" is no
// error: it gives 0 pieces and result 0. Only a query that does not fit gives -1.
int ae_split_query(const char* request_uri, AeQuery& query) {
    query.count = 0;
    query.out_of_pointers = false;
    query.pieces[0] = query.pieces[1] = nullptr;
    const char* mark = request_uri ? std::strchr(request_uri, '?') : nullptr;
    if (!mark) return 0;
    const size_t length = std::strlen(mark + 1);
    // A longer query is refused rather than cut: a cut could change a value.
    if (length >= AE_QUERY_BUFFER) return -1;
    std::memcpy(query.buffer, mark + 1, length + 1);

    // Filled as a local list first because decoding below needs writable pointers.
    char* pieces[AE_QUERY_MAX_PIECES];
    int count = 1;
    pieces[0] = query.buffer;
    for (char* p = query.buffer; *p; ++p) {
        if (*p != '&' && *p != '=') continue;
        // Tested before the separator is overwritten, so when the pointers run out the last piece
        // keeps the whole rest of the query, separators included. The result is still 0; only
        // out_of_pointers tells the caller.
        if (count == AE_QUERY_MAX_PIECES) {
            log_info("Out of URL buf ptrs\n");
            query.out_of_pointers = true;
            break;
        }
        *p = '\0';
        pieces[count++] = p + 1;
    }
    for (int i = 0; i < count; ++i) query.pieces[i] = pieces[i];
    // Two nulls follow the last piece, which is why query.pieces needs room for
    // AE_QUERY_MAX_PIECES + 2 entries.
    query.pieces[count] = query.pieces[count + 1] = nullptr;
    query.count = count;
    log_trace("Input pointers used %d\n", count + 2);
    log_trace("Buffer length used %d\n", int(length + 1));
    // Decoding has to come after the splitting: an escaped separator is then plain data, so
    // "a%26b" becomes the one value "a&b" and not two pieces. When the pointers ran out, every
    // piece stays as it was sent.
    if (!query.out_of_pointers) {
        for (int i = 0; i < count; ++i) decode_piece(pieces[i]);
    }
    return 0;
}

// Reads the pieces as alternating keys and values: "command=setup&camera_id=3" arrives as four
// pieces and sets two members. The members are not copies but point into the query's buffer, so
// the query must outlive the options. Unknown keys are ignored, and a key that was not sent leaves
// its member null, which handlers tell apart from an empty value.
void ae_parse_options(const AeQuery& query, AeOptions& options) {
    // Ties a key to the AeOptions member it fills through a pointer to member, so a new option
    // needs only a table row and the member itself.
    struct Field {
        const char* key;
        const char* AeOptions::*member;
    };
    static constexpr Field kFields[] = {
        {"command", &AeOptions::command},       {"connection_id", &AeOptions::connection_id},
        {"frame_rate", &AeOptions::frame_rate}, {"play_rate", &AeOptions::play_rate},
        {"camera_id", &AeOptions::camera_id},   {"transfer", &AeOptions::transfer},
        {"time_range", &AeOptions::time_range}, {"client_id", &AeOptions::client_id},
        {"stream_id", &AeOptions::stream_id},   {"command_id", &AeOptions::command_id},
    };
    options = {};
    for (int i = 0; i < query.count; i += 2) {
        const char* key = query.pieces[i];
        // A key without "=value" at the end of the query counts as present and empty.
        const char* value = i + 1 < query.count ? query.pieces[i + 1] : "";
        for (const Field& f : kFields) {
            // The first occurrence wins: after "command=setup&command=data" the command is still
            // "setup", since a member that is already set is not written again. Keys match in any
            // letter case.
            if (strcasecmp(key, f.key) == 0 && !(options.*f.member)) options.*f.member = value;
        }
    }
}

// Gives 0 for a null name as well as for one not in the table. That table is separate from the
// handler table: "audioinfo" has a handler but no code, so it gives 0 here too.
int ae_command_code(const char* command) {
    struct Code {
        const char* name;
        int code;
    };
    static constexpr Code kCodes[] = {
        {"setup", AE_CMD_SETUP},   {"shutdown", AE_CMD_SHUTDOWN},   {"video", AE_CMD_VIDEO},
        {"audio", AE_CMD_AUDIO},   {"frame", AE_CMD_FRAME},         {"event", AE_CMD_EVENT},
        {"camera", AE_CMD_CAMERA}, {"modify", AE_CMD_MODIFY},       {"stop", AE_CMD_STOP},
        {"pause", AE_CMD_PAUSE},   {"resume", AE_CMD_RESUME},       {"next", AE_CMD_NEXT},
        {"prev", AE_CMD_PREV},     {"keepalive", AE_CMD_KEEPALIVE}, {"data", AE_CMD_DATA},
    };
    if (!command) return 0;
    for (const Code& c : kCodes) {
        if (strcasecmp(command, c.name) == 0) return c.code;
    }
    return 0;
}

// Callers treat 0 as "no usable id" and refuse it before they search the registry.
int32_t ae_parse_id(const char* text) {
    return UT_parse_int(text);
}

bool ae_client_check(const char* client, const char* client_version, const char* vap_version) {
    if (!client || !client_version) return false;
    if (std::strncmp(client, "Viewer", 6) == 0) {
        // Versions are compared as whole hundredths: "2.5" becomes 250 and equals "2.50", while
        // digits past the second decimal are cut off and do not count. This applies just to
        // clients whose name begins with "Viewer"; others need to name some version but may be of
        // any age.
        const double mine = std::strtod(AE_SERVER_VERSION, nullptr) * 100.0;
        const double theirs = std::strtod(client_version, nullptr) * 100.0;
        // A negative, huge or non-numeric version fails: converting it to an
        // unsigned number would be undefined (and could pass).
        if (!(theirs >= 0.0) || theirs > 4294967295.0) return false;
        if (uint32_t(theirs) < uint32_t(mine)) return false;
    }
    return vap_version != nullptr;
}

// ---- replies ---------------------------------------------------------------

namespace {

struct ReplyText {
    int code;
    const char* text;
};

// The whole vocabulary; 201, 301, 302, 401 and 405 to 409 are never sent.
constexpr ReplyText kReplies[] = {
    {200, "Reply: %d OK\r\n"},
    {201, "Reply: %d OK, already setup\r\n"},
    {301, "Reply: %d No events\r\n"},
    {302, "Reply: %d Too much data\r\n"},
    {400, "Reply: %d Internal error\r\n"},
    {401, "Reply: %d Not setup\r\n"},
    {402, "Reply: %d Insufficient data connections\r\n"},
    {403, "Reply: %d Insufficient server resources\r\n"},
    {404, "Reply: %d No such camera\r\n"},
    {405, "Reply: %d No such video\r\n"},
    {406, "Reply: %d Server not capable of live\r\n"},
    {407, "Reply: %d Video unavailable\r\n"},
    {408, "Reply: %d No such stream\r\n"},
    {409, "Reply: %d Stream is no a video stream\r\n"},
    {410, "Reply: %d Invalid command\r\n"},
    {411, "Reply: %d Invalid connection id\r\n"},
    {412, "Reply: %d Function not implemented\r\n"},
    {413, "Reply: %d Invalid client version\r\n"},
};

}  // namespace

// Gives an empty string for a code that is not in the table; ae_reply_text then sends the headers
// without a reply line.
std::string ae_reply_line(int code) {
    for (const ReplyText& r : kReplies) {
        if (r.code != code) continue;
        std::string line = r.text;
        // Each text in the table must contain "%d": without it find() returns npos and replace()
        // throws std::out_of_range. Code 404 becomes "Reply: 404 No such camera".
        line.replace(line.find("%d"), 2, std::to_string(code));
        return line;
    }
    return {};
}

// Ends with the blank line that closes the header block, so whatever is appended afterwards is
// body.
std::string ae_reply_headers() {
    return std::string("Cache-Control: no-cache\r\n") + "Pragma: no-cache\r\n" + "zd90-vap-version: 1.0\r\n" +
           "zd90-server: Access Engine\r\n" + "zd90-server-version: " + AE_SERVER_VERSION + "\r\n" +
           "Content-type: text/plain\r\n\r\n";
}

std::string ae_reply_text(const AeReply& reply) {
    // Code 0 stands for "send nothing": the dispatcher's send function drops an empty text,
    // headers and all.
    if (reply.code == 0) return {};
    std::string text = ae_reply_headers() + ae_reply_line(reply.code);
    // The ids go out as a pair or not at all; one that is still 0 suppresses both lines.
    if (reply.with_ids && reply.data_connection_id != 0 && reply.task_id != 0) {
        text += "connection-id: " + std::to_string(reply.data_connection_id) + "\r\n";
        text += "stream-id: " + std::to_string(reply.task_id) + "\r\n";
    }
    return text + reply.extra;
}

// ---- command table -----------------------------------------------------------

namespace {

// Maps names to handlers; several names may share one. "next", "prev" and "frame" all reach
// ae_control_frame, which gets the name itself only through the command's options.
constexpr AeCommandEntry kCommands[] = {
    {"setup", ae_control_setup},   {"shutdown", ae_control_shutdown},   {"video", ae_control_video},
    {"audio", ae_control_audio},   {"audioinfo", ae_control_audio},     {"frame", ae_control_frame},
    {"event", ae_control_event},   {"camera", ae_control_camera},       {"stop", ae_control_stop},
    {"modify", ae_control_modify}, {"keepalive", ae_control_keepalive}, {"data", ae_control_data},
    {"pause", ae_control_pause},   {"resume", ae_control_resume},       {"next", ae_control_frame},
    {"prev", ae_control_frame},
};

}  // namespace

void ae_reply_code(AeCommand& command, int code) {
    AeReply r;
    r.code = code;
    command.send(r);
}

AeHandler ae_find_command(const char* name) {
    if (!name) return nullptr;
    for (const AeCommandEntry& e : kCommands) {
        if (strcasecmp(name, e.name) == 0) return e.handler;
    }
    return nullptr;
}

// ---- connection commands -------------------------------------------------------

void ae_control_setup(AeCommand& c) {
    // The order of the checks matters: expired setups are reaped first, so they no longer count
    // against the user or the total when the two limits are tested.
    AeContext& ctx = c.context;
    const auto now = std::chrono::steady_clock::now();
    // Connections whose data request never came would otherwise stay forever.
    (void)ctx.links.reap_unopened(now, ctx.unopened_timeout);
    // Setups nobody uses count against their own user alone: one user
    // cannot fill the registry and lock everyone else out.
    if (ctx.links.count_unopened(c.user) >= ctx.max_unopened_per_user) {
        log_warn("Too many connections without a data connection for %s in ae_control_setup\n",
                 c.user.c_str());
        ae_reply_code(c, 403);
        return;
    }
    if (ctx.links.count() >= ctx.max_links) {
        log_error("Too many connections (%u) in ae_control_setup\n", ctx.links.count());
        ae_reply_code(c, 400);
        return;
    }
    AeLink* link = ctx.links.new_link(c.user, now);
    if (!link) {
        log_error("Unable to get a link in ae_control_setup\n");
        ae_reply_code(c, 400);
        return;
    }
    AeReply r;
    r.code = 200;
    r.extra = "Connection-id: " + std::to_string(link->connection_id) + "\r\nNum-data-connections: 1\r\n" +
              "Data-connection-ids: " + std::to_string(link->data_connection_id) + "\r\n";
    c.send(r);
    log_info("Control adding link with control_id %d and stream_id %d\n", link->connection_id,
             link->data_connection_id);
    // Released last, because the reply and the log line above still read the ids from the link.
    ctx.links.release(link);
}

void ae_control_shutdown(AeCommand& c) {
    if (ae_command_code(c.options.command) != AE_CMD_SHUTDOWN) {
        log_error("ae_control_shutdown called for command that wasn't a shutdown\n");
        ae_reply_code(c, 400);
        return;
    }
    const int32_t id = ae_parse_id(c.options.connection_id);
    if (id == 0) {
        c.send(AeReply{});  // no body at all
        return;
    }
    // The search takes the user along with the id, and a failed search gets the same 411 whatever
    // its cause.
    AeLink* link = c.context.links.find_control_for(id, c.user);
    if (!link) {
        ae_reply_code(c, 411);
        return;
    }
    // Without an open data connection the command is refused with 402 and nothing is posted.
    if (!c.context.links.data_open(link)) {
        c.context.links.release(link);
        ae_reply_code(c, 402);
        return;
    }
    // Holding a shared pointer keeps the queue alive through the post, even if the link drops its
    // own reference meanwhile. The 200 below says that the message was posted, not that the stream
    // has ended.
    const std::shared_ptr<MQueue> queue = c.context.links.stream_queue(link);
    (void)UT_mqueue_post(queue.get(), nullptr, AEM_SHUTDOWN, link, 0);
    c.context.links.release(link);
    ae_reply_code(c, 200);
}

void ae_control_keepalive(AeCommand& c) {
    ae_reply_code(c, 200);
}

void ae_control_camera(AeCommand& c) {
    ae_reply_code(c, 412);
}

// Hands the FastCGI request over to a new stream thread. Up to that point each failure is answered
// here; after a successful start this function sends nothing, since the response belongs to the
// stream.
void ae_control_data(AeCommand& c) {
    log_detail("ae_control_data called\n");
    AeContext& ctx = c.context;
    if (!c.options.connection_id || !c.options.command_id) {
        log_info("connection or command id not specified\n");
        ae_reply_code(c, 410);
        return;
    }
    // The names cross over: "connection_id" carries the data connection id and "command_id" the
    // control connection id. If setup answered Connection-id 7 and Data-connection-ids 8, the
    // matching request has command_id=7 and connection_id=8.
    const int32_t data_id = ae_parse_id(c.options.connection_id);
    const int32_t connection_id = ae_parse_id(c.options.command_id);
    if (data_id == 0 || connection_id == 0) {
        ae_reply_code(c, 410);
        return;
    }
    AeLink* link = ctx.links.find_control_for(connection_id, c.user);
    // Both ids must belong together; a data id from another connection is refused even when the
    // control id is found.
    if (!link || link->data_connection_id != data_id) {
        ctx.links.release(link);
        ae_reply_code(c, 410);
        return;
    }
    std::shared_ptr<MQueue> queue;
    auto params = std::unique_ptr<AeStreamParams>(new (std::nothrow) AeStreamParams());
    if (params) queue = std::shared_ptr<MQueue>(MQueue::create());
    // Everything the start needs is checked before the link is claimed, so these failures have no
    // claim to undo.
    if (!params || !queue || !c.request || !ctx.start_stream) {
        ctx.links.release(link);
        log_error("Unable to malloc stream params in stream master\n");
        ae_reply_code(c, 400);
        return;
    }
    // One stream per connection: a second data request would start a second
    // thread that overwrites the first one's queue and deletes the link twice.
    if (!ctx.links.claim_stream(link, queue)) {
        ctx.links.release(link);
        log_info("Connection %d already has a data connection\n", connection_id);
        ae_reply_code(c, 410);
        return;
    }
    log_detail("Control thread creating stream thread id %d\n", data_id);
    params->context = &ctx;
    params->queue = queue;
    params->connection_id = connection_id;
    params->data_connection_id = data_id;
    // From here the dispatcher's request pointer is null and a reply would be dropped silently, so
    // the request has to be moved back before an error can be answered.
    params->request = std::move(*c.request);
    params->mreader_queue = ctx.mreader_queue.get();
    params->event_queue = ctx.event_queue.get();
    uint32_t thread_id = 0;
    // On failure the start function gives the parameters back. The request returns to the
    // dispatcher first, so that the 400 can be sent, and the claim is then withdrawn so the client
    // may try its data request again.
    if (!ctx.start_stream(params, &thread_id)) {
        log_error("Error starting stream thread\n");
        *c.request = std::move(params->request);
        ctx.links.unclaim_stream(link);
        ctx.links.release(link);
        ae_reply_code(c, 400);
        return;
    }
    ctx.links.set_stream_thread(link, thread_id);
    ctx.links.release(link);
}

// ---- dispatcher and thread -------------------------------------------------------

void ae_control_dispatch(AeContext& context, std::unique_ptr<NvrFcgiRequest>& request) {
    // Use this reference only before the handler runs: the data command moves the request to
    // another thread, which may then finish with it at any time.
    NvrFcgiRequest& r = *request;
    const char* uri = r.param("REQUEST_URI");
    log_info("Control REQUEST_URI=%s\n", uri ? uri : "(null)");
    log_info("Control REQUEST_METHOD=%s\n", r.param_or_empty("REQUEST_METHOD").c_str());
    log_info("Control QUERY_STRING=%s\n", r.param_or_empty("QUERY_STRING").c_str());
    log_info("Control REMOTE_HOST=%s:%s\n", r.param_or_empty("REMOTE_ADDR").c_str(),
             r.param_or_empty("REMOTE_PORT").c_str());
    log_info("Control REMOTE_USER=%s\n", r.param_or_empty("REMOTE_USER").c_str());

    // Captures the owning pointer by reference, not the request, and so notices when a handler has
    // given the request away. A failed write is logged and otherwise ignored.
    auto send = [&request](const AeReply& reply) {
        const std::string text = ae_reply_text(reply);
        if (!request || text.empty()) return;
        if (request->put(text) < 0 || request->flush() < 0) log_info("Control reply could not be sent\n");
    };

    // Must stay alive until the handler returns, as the command's options point into its buffer.
    auto query = std::make_unique<AeQuery>();
    if (ae_split_query(uri, *query) != 0) {
        log_info("Query too long, refused\n");
        send(ae_code_reply(410));
        return;
    }
    // The user comes from REMOTE_USER and is empty when the server sets none; handlers use it to
    // find and count connections.
    AeCommand command{context, {}, r.param_or_empty("REMOTE_USER"), &request, send};
    ae_parse_options(*query, command.options);
    // Tested before the client check, so a request without a command ends silently even if its
    // client version would have been refused.
    if (!command.options.command) return;  // finished with no output at all
    if (!ae_client_check(r.param("HTTP_ZD90_CLIENT"), r.param("HTTP_ZD90_CLIENT_VERSION"),
                         r.param("HTTP_ZD90_VAP_VERSION"))) {
        log_info("Client version not permitted.\n");
        send(ae_code_reply(413));
        return;
    }
    const AeHandler handler = ae_find_command(command.options.command);
    if (!handler) {
        log_info("Unknown action %s\n", command.options.command);
        send(ae_code_reply(410));
        return;
    }
    handler(command);
}

void ae_control_thread(AeContext& context, NvrFcgiListener& listener) {
    const uint32_t self = log_current_thread_id();
    const int result = listener.serve(
        [&context](std::unique_ptr<NvrFcgiRequest>& request) {
            ae_control_dispatch(context, request);
            // The pointer is null when a handler passed the request to a stream thread; finishing
            // it is then no longer this thread's task.
            if (request) request->finish();
        },
        [self](int failure) {
            // A failed accept (no descriptors, say) no longer ends the thread.
            log_error("NVR_FCGX_Accept_r() returned %d in control thread %d, retrying\n", failure, int(self));
        });
    log_info("NVR_FCGX_Accept_r() returned %d in control thread %d\n", result, int(self));
    log_trace("sending sys_shutdown messages\n");
    // Reached only once serve() has returned, so this thread dispatches no further command while
    // the streams are being told to stop.
    ae_control_sys_shutdown(context);
}

void ae_control_sys_shutdown(AeContext& context) {
    AeLinks& links = context.links;
    std::vector<uint32_t> threads;
    std::vector<std::shared_ptr<MQueue>> queues;
    try {
        // Every started stream, also one that has not yet marked its data
        // connection open: it would otherwise run on past the shutdown.
        for (AeLink* link = links.first(); link; link = links.next(link)) {
            // A link without a queue has no claimed stream and is left out. The copied pointer
            // keeps each queue valid for the posting below, whatever happens to its link by then.
            std::shared_ptr<MQueue> queue = links.stream_queue(link);
            if (!queue) continue;
            threads.push_back(links.stream_thread_id(link));
            queues.push_back(std::move(queue));
        }
    } catch (const std::bad_alloc&) {
        log_error("Unable to malloc threads_array in ae_control_sys_shutdown\n");
        return;
    }
    // The two lists were filled in step, so one index names the same stream in both.
    const uint32_t n = uint32_t(threads.size());
    // Layout of the message to the mreader: the number of streams, then one 32-bit thread id for
    // each. Three streams make 4 + 4 * 3 = 16 bytes; with none the message is still sent and holds
    // just the count 0.
    auto* array = static_cast<uint32_t*>(std::malloc(4 + 4 * size_t(n)));
    if (!array) {
        log_error("Unable to malloc threads_array in ae_control_sys_shutdown\n");
        return;
    }
    array[0] = n;
    for (uint32_t i = 0; i < n; ++i) {
        array[1 + i] = threads[i];
        (void)UT_mqueue_post(queues[i].get(), nullptr, AEM_SYS_SHUTDOWN, nullptr, 0);
    }
    log_trace("Control telling mreader there are %d streams\n", int(n));
    (void)UT_mqueue_post(context.mreader_queue.get(), nullptr, AEM_SYS_SHUTDOWN, array, 4 + 4 * n);
}
