// An event stream (see vsp_event.h).
#include "nvr/viewer/model/stream/vsp_event.h"

#include <mutex>

#include "nvr/lib/support/log.h"
#include "nvr/viewer/model/stream/vsp_command.h"
#include "nvr/viewer/model/stream/vsp_connect.h"
#include "nvr/viewer/model/stream/vsp_mgr.h"
#include "nvr/viewer/model/stream/vsp_time.h"

// Gives back the connection if the user did not. That can destroy it and wait for its threads, so
// the client lock must not be held here either.
VSP_Event::~VSP_Event() {
    if (connection_.load() != nullptr) ve_Disconnect();
}

// While connected, a further call keeps the present connection, ignores its arguments and takes no
// second reference, so one ve_Disconnect is enough. The null callback leaves a shared connection's
// notification callback in place.
bool VSP_Event::ve_Connect(std::u16string_view host, std::u16string_view port, std::u16string_view user,
                           std::u16string_view password) {
    if (connection_.load() != nullptr) return true;
    VSP_Connect* c = VSP_Mgr::vm_GetInstance()->vm_Connect(host, port, user, password, nullptr, nullptr);
    c->RegisterStream(this);
    connection_ = c;
    return true;
}

void VSP_Event::ve_SetCallback(void* context, VSP_EventCallback callback) {
    VSP_Connect* c = connection_.load();
    std::unique_lock<std::recursive_mutex> lock;
    if (c != nullptr) lock = std::unique_lock(c->ClientLock());
    context_ = context;
    callback_ = callback;
}

// Takes a fresh client id for each start, so lists still arriving for an earlier start find no
// client. The client is entered before the command is queued, so the first answer cannot miss it.
// True means only that the request was handed to the queue, not that the server accepted it.
bool VSP_Event::ve_StartEvent(const std::string& camera_id, int64_t start, int64_t end) {
    VSP_Connect* c = connection_.load();
    if (c == nullptr) return false;
    std::lock_guard lock(c->ClientLock());
    // Before the first start the id is 0, which NextClientId does not hand out, so nothing is
    // removed.
    c->SetEventClient(client_id_, nullptr, nullptr);
    client_id_ = c->Manager().NextClientId();
    c->SetEventClient(client_id_, context_, callback_);
    const std::string range = VSP_EventTimeRange(start, end);
    log_detail("VSP_Event::ve_StartEvent() - %s for range %s\n", camera_id.c_str(), range.c_str());
    VSP_Command command("event", this);
    command.SetParameter("client_id", int64_t(client_id_.load()));
    command.SetParameter("camera_id", camera_id);
    command.SetParameter("time_range", range);
    (void)c->Queue(command);
    log_detail("VSP_Event::ve_StartEvent() - done\n");
    return true;
}

bool VSP_Event::ve_StopEvent(bool no_stop) {
    VSP_Connect* c = connection_.load();
    if (c == nullptr) return false;
    std::lock_guard lock(c->ClientLock());
    log_detail("VSP_Event::ve_StopEvent() client_id = 0x%x\n", unsigned(reinterpret_cast<uintptr_t>(this)));
    // The client goes first: "stop" is only queued, and lists may still arrive until it has been
    // executed.
    c->SetEventClient(client_id_, nullptr, nullptr);
    if (!no_stop) (void)c->Queue(VSP_Command("stop", this));
    return true;
}

// The reference taken by ve_Connect is still held afterwards, so ve_Disconnect or the destructor
// must follow.
void VSP_Event::ve_Detach() {
    VSP_Connect* c = connection_.load();
    if (c == nullptr) return;
    std::lock_guard lock(c->ClientLock());
    c->SetEventClient(client_id_, nullptr, nullptr);
    c->UnregisterStream(this);
    context_ = nullptr;
    callback_ = nullptr;
}

void VSP_Event::ve_Disconnect() {
    VSP_Connect* c = connection_.load();
    if (c == nullptr) return;
    log_detail("VSP_Event::ve_Disconnect()\n");
    {
        // This scope ends before vm_Release, which may destroy the connection and with it wait for
        // threads that need the client lock. Clearing connection_ inside makes later calls return
        // early; the local pointer is kept for the release.
        std::lock_guard lock(c->ClientLock());
        c->UnregisterStream(this);
        c->SetEventClient(client_id_, nullptr, nullptr);
        connection_ = nullptr;
    }
    c->Manager().vm_Release(c);
    log_detail("VSP_Event::ve_Disconnect() - done\n");
}
