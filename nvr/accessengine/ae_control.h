// The control thread: control.fcgi requests parsed into options, the client
// check, the reply vocabulary, the command table and the connection commands.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "nvr/accessengine/ae_context.h"

class NvrFcgiListener;
class NvrFcgiRequest;

// ---- query -----------------------------------------------------------------

inline constexpr size_t AE_QUERY_BUFFER = 1024;
inline constexpr int AE_QUERY_MAX_PIECES = 62;

// The query after the first "?" of REQUEST_URI, cut into pieces at every "&"
// and "=" (even pieces keys, odd ones values) and decoded in place.
struct AeQuery {
    char buffer[AE_QUERY_BUFFER];
    const char* pieces[AE_QUERY_MAX_PIECES + 2];  // ends with two nulls
    int count = 0;
    bool out_of_pointers = false;  // the split stopped at 62 pieces; nothing was decoded
};

// 0, or -1 when the query does not fit the buffer (it is refused, never cut).
[[nodiscard]] int ae_split_query(const char* request_uri, AeQuery& query);

// The options of a request: each the first occurrence of its key (any case), or null.
struct AeOptions {
    const char* command = nullptr;
    const char* connection_id = nullptr;
    const char* frame_rate = nullptr;
    const char* play_rate = nullptr;
    const char* camera_id = nullptr;
    const char* transfer = nullptr;
    const char* time_range = nullptr;
    const char* client_id = nullptr;
    const char* stream_id = nullptr;
    const char* command_id = nullptr;
};
void ae_parse_options(const AeQuery& query, AeOptions& options);
// Whether an option was given with a value.
inline bool ae_has_value(const char* option) {
    return option != nullptr && *option != 0;
}

// Own codes of the commands: setup 1 ... data 16; 0 for a missing or unlisted command.
enum : int {
    AE_CMD_SETUP = 1,
    AE_CMD_SHUTDOWN = 2,
    AE_CMD_VIDEO = 3,
    AE_CMD_AUDIO = 4,
    AE_CMD_FRAME = 5,
    AE_CMD_EVENT = 6,
    AE_CMD_CAMERA = 8,
    AE_CMD_MODIFY = 9,
    AE_CMD_STOP = 10,
    AE_CMD_PAUSE = 11,
    AE_CMD_RESUME = 12,
    AE_CMD_NEXT = 13,
    AE_CMD_PREV = 14,
    AE_CMD_KEEPALIVE = 15,
    AE_CMD_DATA = 16,
};
int ae_command_code(const char* command);

// An id of a connection or task: 0 when missing, without digits, or 0 itself.
int32_t ae_parse_id(const char* text);

// The client check on the HTTP_ZD90_* parameters (null when absent).
bool ae_client_check(const char* client, const char* client_version, const char* vap_version);

// ---- replies ---------------------------------------------------------------

inline constexpr const char* AE_SERVER_VERSION = "2.0mn";

struct AeReply {
    int code = 0;           // 0: no body at all
    bool with_ids = false;  // "connection-id:"/"stream-id:" lines (when both ids are non-zero)
    int32_t data_connection_id = 0;
    uint32_t task_id = 0;
    std::string extra;  // lines after the reply line
};
// A reply of the code alone.
inline AeReply ae_code_reply(int code) {
    AeReply r;
    r.code = code;
    return r;
}
// The reply line of a code ("Reply: 410 Invalid command\r\n"); empty for codes not in the table.
std::string ae_reply_line(int code);
// The common header lines and the content type, ending with the empty line.
std::string ae_reply_headers();
// Headers and body of a reply; empty for code 0.
std::string ae_reply_text(const AeReply& reply);

// ---- commands --------------------------------------------------------------

// One control request as the handlers see it.
struct AeCommand {
    AeContext& context;
    AeOptions options;
    std::string user;                          // REMOTE_USER
    std::unique_ptr<NvrFcgiRequest>* request;  // the data command takes it; null in tests
    std::function<void(const AeReply&)> send;  // writes and flushes the reply at once
};
using AeHandler = void (*)(AeCommand& command);
struct AeCommandEntry {
    const char* name;
    AeHandler handler;
};
// Sends the reply of `code` alone (no body) to the command.
void ae_reply_code(AeCommand& command, int code);
// The handler of a command name (any case), or null.
AeHandler ae_find_command(const char* name);

// Connection commands.
void ae_control_setup(AeCommand& c);
void ae_control_shutdown(AeCommand& c);
void ae_control_keepalive(AeCommand& c);
void ae_control_camera(AeCommand& c);
void ae_control_data(AeCommand& c);
// Playback commands (ae_playback.cpp).
void ae_control_video(AeCommand& c);
void ae_control_event(AeCommand& c);
void ae_control_stop(AeCommand& c);
void ae_control_pause(AeCommand& c);
void ae_control_resume(AeCommand& c);
void ae_control_frame(AeCommand& c);
void ae_control_modify(AeCommand& c);
void ae_control_audio(AeCommand& c);

// Handles one accepted request (may take it for a stream).
void ae_control_dispatch(AeContext& context, std::unique_ptr<NvrFcgiRequest>& request);
// Runs the accept loop until the listener is shut down, then hands the system
// shutdown to every open stream and to the master reader.
void ae_control_thread(AeContext& context, NvrFcgiListener& listener);
// Counts the open data connections, tells each to shut down and tells the
// master reader which stream threads to wait for.
void ae_control_sys_shutdown(AeContext& context);
