// The storage servers' connections watched for a loss (see storage_server_watch.h).
#include "nvr/viewer/shell/storage_server_watch.h"

#include "nvr/lib/support/log.h"
#include "nvr/viewer/model/config/config_system.h"
#include "nvr/viewer/model/events/mdl_event_mgr.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/servers/camera_server.h"
#include "nvr/viewer/model/servers/storage_server.h"
#include "nvr/viewer/model/stream/vsp_connect.h"
#include "nvr/viewer/model/stream/vsp_mgr.h"
#include "nvr/viewer/shell/viewer_strings.h"
#include "platform/text/utf.h"

// Opens a connection for each non-null storage server of the configuration and turns its
// notifications into log lines, posted questions and lost marks on event streams. Each connection
// gets its own Watched record as callback context, through which the static Notify finds the watch
// and the server and passes both to OnNotify. The records sit on the heap so that their addresses
// stay valid while watched_ grows. Owner and server are filled in before connecting, because
// Notify reads both. A server that yields no connection drops its record, so the destructor can
// use every stored connection without a null check.
CUI_StorageServerWatch::CUI_StorageServerWatch(const ConfigSystem& config, Poster post)
    : post_(std::move(post)) {
    for (StorageServer* server : config.GetStorageServers()) {
        if (server == nullptr) continue;
        auto watched = std::make_unique<Watched>();
        watched->owner = this;
        watched->server = server;
        watched->connection =
            VSP_Mgr::vm_GetInstance()->vm_Connect(server->GetHost(), server->GetPort(), server->GetUser(),
                                                  server->GetPassword(), watched.get(), &Notify);
        if (watched->connection != nullptr) watched_.push_back(std::move(watched));
    }
}

// The callback goes before the release, and the records and post_ are destroyed only after this
// body, so a notification still running finds them alive.
CUI_StorageServerWatch::~CUI_StorageServerWatch() {
    for (const std::unique_ptr<Watched>& watched : watched_) {
        // Under the client lock: a running notification ends first.
        watched->connection->SetNotifyCallback(nullptr, nullptr);
        VSP_Mgr::vm_GetInstance()->vm_Release(watched->connection);
    }
}

void CUI_StorageServerWatch::Notify(void* context, int32_t code) {
    auto* watched = static_cast<Watched*>(context);
    if (watched != nullptr && watched->owner != nullptr && watched->server != nullptr)
        watched->owner->OnNotify(*watched->server, code);
}

void CUI_StorageServerWatch::OnNotify(StorageServer& server, int32_t code) {
    // The codes 5, 5, 0, 5 post two questions, on the first and the last: 0 clears the flag that
    // held back the second.
    if (code == 0) {
        server.SetFailureReported(false);
        return;
    }
    if (!server.GetFailureReported()) {
        // Set before posting, so a post that fails is not tried again in the same outage.
        server.SetFailureReported(true);
        const std::u16string name = server.GetName();
        log_error("Lost connection to storage server %s\n", platform::text::utf16_to_utf8(name).c_str());
        if (post_) (void)post_(CUI_TextWithInsert(143, name));
    }
    // The cameras it records ask for their events again once reconnected.
    for (CameraServer* cameras : server.GetCameraServers())
        if (cameras != nullptr)
            for (Camera* camera : cameras->GetCameras())
                if (camera != nullptr) camera->GetEventMgr().mem_MarkLost();
}
