// The stream client's manager and the shared HTTP session (see vsp_mgr.h).
#include "nvr/viewer/model/stream/vsp_mgr.h"

#include <climits>
#include <vector>

#include "nvr/lib/support/log.h"
#include "nvr/viewer/model/stream/vsp_connect.h"

VSP_Mgr* VSP_Mgr::vm_GetInstance() {
    static VSP_Mgr instance;
    return &instance;
}

// Takes the connections out under the lock and deletes them after it, whatever their reference
// counts, because each deletion waits for a thread.
VSP_Mgr::~VSP_Mgr() {
    std::vector<VSP_Connect*> left;
    {
        std::lock_guard lock(mutex_);
        for (auto& [key, entry] : connections_) left.push_back(entry.connection);
        connections_.clear();
    }
    for (VSP_Connect* c : left) delete c;
}

// Starts over at 1 after 2147483647, which avoids signed overflow and skips 0. It has a lock of
// its own, so callers may hold a client lock, as VSP_Event::ve_StartEvent does.
int32_t VSP_Mgr::NextClientId() {
    std::lock_guard lock(id_mutex_);
    if (last_client_id_ == INT32_MAX) last_client_id_ = 0;  // ids stay positive
    return ++last_client_id_;
}

void VSP_Mgr::vm_SetMasterHost(std::u16string_view host) {
    std::lock_guard lock(mutex_);
    master_host_ = host;
}

void VSP_Mgr::vm_SetMasterPort(std::u16string_view port) {
    std::lock_guard lock(mutex_);
    master_port_ = port;
}

// Answers a copy, so the caller's text cannot change under it when another thread sets a new host.
std::u16string VSP_Mgr::vm_GetMasterHost() const {
    std::lock_guard lock(mutex_);
    return master_host_;
}

std::u16string VSP_Mgr::vm_GetMasterPort() const {
    std::lock_guard lock(mutex_);
    return master_port_;
}

// Each connection gets a copy when it is made; existing ones keep their time-outs.
void VSP_Mgr::vm_SetConnectOptions(const VSP_ConnectOptions& options) {
    std::lock_guard lock(mutex_);
    options_ = options;
}

VSP_ConnectOptions VSP_Mgr::vm_GetConnectOptions() const {
    std::lock_guard lock(mutex_);
    return options_;
}

VSP_Connect* VSP_Mgr::vm_Connect(std::u16string_view host, std::u16string_view port, std::u16string_view user,
                                 std::u16string_view password, void* notify_context,
                                 VSP_NotifyCallback notify) {
    std::u16string key(host);
    key += u':';
    key += port;
    VSP_Connect* existing = nullptr;
    VSP_ConnectOptions options;
    {
        std::lock_guard lock(mutex_);
        const auto it = connections_.find(key);
        if (it != connections_.end()) {
            // Counted under the same lock as the lookup, so a release on another thread cannot
            // destroy the connection in between.
            ++it->second.references;
            existing = it->second.connection;
        }
        options = options_;
    }
    if (existing != nullptr) {
        // Called after mutex_ is released, because it takes the client lock and mutex_ must stay
        // the last lock taken.
        if (notify != nullptr) existing->SetNotifyCallback(notify_context, notify);
        return existing;
    }
    // The connection reads the master address itself: made outside the lock.
    auto* made = new VSP_Connect(*this, host, port, user, password, notify_context, notify, options);
    VSP_Connect* raced = nullptr;
    {
        std::lock_guard lock(mutex_);
        // Decides a race between two first callers. If both found nothing, the first enters its
        // connection with 1 reference; the second finds that entry, raises it to 2 and later
        // deletes its own.
        auto [it, inserted] = connections_.try_emplace(key, Entry{1, made});
        if (!inserted) {
            ++it->second.references;
            raced = made;
            made = it->second.connection;
        }
    }
    if (raced != nullptr) {
        // Another thread made the same connection meanwhile: theirs is kept.
        delete raced;
        if (notify != nullptr) made->SetNotifyCallback(notify_context, notify);
    }
    return made;
}

// Searches by pointer, as the caller has no key; a null or unknown pointer changes nothing. The
// entry is erased under the lock, so the next vm_Connect for the address makes a new connection
// instead of finding the dying one. The deletion comes after the lock, since it waits for threads.
void VSP_Mgr::vm_Release(VSP_Connect* connection) {
    log_detail("VSP_Mgr::vm_Release()\n");
    VSP_Connect* destroy = nullptr;
    {
        std::lock_guard lock(mutex_);
        for (auto it = connections_.begin(); it != connections_.end(); ++it) {
            if (it->second.connection != connection) continue;
            if (--it->second.references <= 0) {
                destroy = connection;
                connections_.erase(it);
            }
            break;
        }
    }
    delete destroy;
    log_detail("VSP_Mgr::vm_Release() - done\n");
}

namespace {

std::mutex g_shared_session_mutex;
std::shared_ptr<platform::http::Session> g_shared_session;

}  // namespace

// Test and creation share one lock, so simultaneous first callers get the same session.
std::shared_ptr<platform::http::Session> GetSharedInternetSession() {
    std::lock_guard lock(g_shared_session_mutex);
    if (!g_shared_session) g_shared_session = std::make_shared<platform::http::Session>();
    return g_shared_session;
}

void CloseSharedInternetSession() {
    std::lock_guard lock(g_shared_session_mutex);
    g_shared_session.reset();
}
