// Names of the engine messages, for log lines.
#include "nvr/accessengine/ae_messages.h"

namespace {

// Translates engine message codes into text for log lines by searching a constant table. A code
// without an entry gives a fixed text rather than null, so the result can be printed unchecked.
struct MessageName {
    uint32_t code;
    const char* name;
};

// Matched by code, not by position, so the order is free; a new code needs an entry here or it
// logs as unknown. The two added/removed notices appear in logs without the AEM_ prefix.
constexpr MessageName kNames[] = {
    {AEM_SHUTDOWN, "AEM_SHUTDOWN"},
    {AEM_SYS_SHUTDOWN, "AEM_SYS_SHUTDOWN"},
    {AEM_OK, "AEM_OK"},
    {AEM_ERROR, "AEM_ERROR"},
    {AEM_NEW_TASK, "AEM_NEW_TASK"},
    {AEM_STOP_TASK, "AEM_STOP_TASK"},
    {AEM_MODIFY_TASK, "AEM_MODIFY_TASK"},
    {AEM_PAUSE_TASK, "AEM_PAUSE_TASK"},
    {AEM_RESUME_TASK, "AEM_RESUME_TASK"},
    {AEM_SEND_FRAMES, "AEM_SEND_FRAMES"},
    {AEM_CLOSE, "AEM_CLOSE"},
    {AEM_READY_VIDEO, "AEM_READY_VIDEO"},
    {AEM_READY_AUDIO, "AEM_READY_AUDIO"},
    {AEM_VIDEO_OK, "AEM_VIDEO_OK"},
    {AEM_FETCH_FRAMES, "AEM_FETCH_FRAMES"},
    {AEM_END_VIDEO, "AEM_END_VIDEO"},
    {AEM_STREAM_EXIT, "AEM_STREAM_EXIT"},
    {AEM_FRAME, "AEM_FRAME"},
    {AEM_AUDIO, "AEM_AUDIO"},
    {AEM_NO_FRAME, "AEM_NO_FRAME"},
    {AEM_NO_VIDEO, "AEM_NO_VIDEO"},
    {AEM_STREAM_DONE, "AEM_STREAM_DONE"},
    {AEM_MODIFY_DONE, "AEM_MODIFY_DONE"},
    {AEM_TASK_TIME, "AEM_TASK_TIME"},
    {AEM_SLEEPING, "AEM_SLEEPING"},
    {AEM_FETCH_EVENTS, "AEM_FETCH_EVENTS"},
    {AEM_MORE_EVENTS, "AEM_MORE_EVENTS"},
    {AEM_FINISH_EVENTS, "AEM_FINISH_EVENTS"},
    {AEM_END_EVENT, "AEM_END_EVENT"},
    {AEM_EVENT_NOTIFY, "AEM_EVENT_NOTIFY"},
    {AEM_EVENTS_ADDED, "EVENTS_ADDED"},
    {AEM_EVENTS_REMOVED, "EVENTS_REMOVED"},
    {AEM_EVENTS, "AEM_EVENTS"},
    {AEM_NO_MORE_VIDEO, "AEM_NO_MORE_VIDEO"},
    {AEM_NO_TYPE, "AEM_NO_TYPE"},
};

}  // namespace

// Code 17 gives "AEM_FRAME", while 35 matches nothing and gives the fallback. The results are
// string literals: they stay valid and must not be freed.
const char* ae_message_name(uint32_t code) {
    for (const MessageName& m : kNames) {
        if (m.code == code) return m.name;
    }
    return "unknown message";
}
