// The stream client's process-wide manager: exactly one command connection
// per storage-server address, shared by reference count among all streams
// (tiles, clip export, event managers, the live event log); the client id
// counter; the master storage server's address, where servers known under a
// loopback name are reached. Also the shared HTTP session of the camera client.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "nvr/viewer/model/stream/vsp_types.h"
#include "platform/http/http.h"

class VSP_Connect;

// Time-outs of the connections made afterwards (sessions of 30 s each by
// default); the receive time-out also bounds every read of a data
// connection and, plus 5 s, a caller's wait in VSP_Connect::vc_Execute.
struct VSP_ConnectOptions {
    std::chrono::milliseconds connect{30000};
    std::chrono::milliseconds receive{30000};
};

class VSP_Mgr {
  public:
    // The manager, made on first use (thread-safe); it lives until the
    // process exits and then releases whatever connections are left.
    static VSP_Mgr* vm_GetInstance();
    ~VSP_Mgr();
    VSP_Mgr(const VSP_Mgr&) = delete;
    VSP_Mgr& operator=(const VSP_Mgr&) = delete;

    // The next client id of the process: 1 first, then 2, 3, ... (0 is no client).
    int32_t NextClientId();

    // The master storage server's host and port texts, set after the login.
    void vm_SetMasterHost(std::u16string_view host);
    void vm_SetMasterPort(std::u16string_view port);
    std::u16string vm_GetMasterHost() const;
    std::u16string vm_GetMasterPort() const;

    // The connection for host:port, made on first use; every call takes one
    // reference, which vm_Release gives back. A callback given for an
    // existing connection replaces its notification callback and context.
    VSP_Connect* vm_Connect(std::u16string_view host, std::u16string_view port, std::u16string_view user,
                            std::u16string_view password, void* notify_context, VSP_NotifyCallback notify);
    // Gives back one reference of a connection vm_Connect returned; the last
    // one destroys the connection, which sends "shutdown" and waits for its
    // threads: never call it holding the connection's client lock.
    void vm_Release(VSP_Connect* connection);

    void vm_SetConnectOptions(const VSP_ConnectOptions& options);
    VSP_ConnectOptions vm_GetConnectOptions() const;

  private:
    VSP_Mgr() = default;

    struct Entry {
        int32_t references = 0;
        VSP_Connect* connection = nullptr;  // owned
    };

    std::mutex id_mutex_;  // the client id counter
    int32_t last_client_id_ = 0;

    mutable std::mutex mutex_;                     // map, master address, options; a leaf
    std::map<std::u16string, Entry> connections_;  // "host:port"
    std::u16string master_host_;
    std::u16string master_port_;
    VSP_ConnectOptions options_;
};

// The process-wide HTTP session on which the camera client sends the requests
// nobody waits for (a request is aborted or closed at once, from any thread).
// Made on first use; a closed one is made anew by the next call. Holders keep
// their session alive after CloseSharedInternetSession.
std::shared_ptr<platform::http::Session> GetSharedInternetSession();
void CloseSharedInternetSession();
