// The camsvr request body (see camsvr_request.h).
#include "nvr/viewer/config/servers/camsvr_request.h"

#include <algorithm>
#include <cstring>

#include "nvr/viewer/model/admin/admin_client.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "nvr/viewer/model/servers/camera_server.h"
#include "platform/text/utf.h"

namespace {

// Turns a camera server into the fixed-size record sent to a storage server, and can queue a
// request for fresh details. The record's arrays have hard limits, so texts are cut, ports clamped
// and counts capped on the way in. The details request is separate: it is allocated here, queued
// on the administration connection and freed by its own callback.
template <size_t N>
void CopyText(char16_t (&dst)[N], std::u16string_view text) {
    (void)platform::text::copy_utf16(dst, N, text.substr(0, N - 1));
}

// The size limit counts UTF-8 bytes, not characters, so the cut is moved to a character boundary
// and one byte is kept for the terminator.
template <size_t N>
void CopyHost(char (&dst)[N], std::u16string_view host) {
    const std::string bytes = platform::text::utf16_to_utf8(host);
    const size_t n = platform::text::utf8_boundary(bytes, N - 1);
    std::memcpy(dst, bytes.data(), n);
    dst[n] = 0;
}

// A text without a usable number gives 0, and 70000 gives 65535.
uint16_t PortNumber(std::u16string_view text) {
    return uint16_t(std::clamp<long>(CFG_PortNumber(text), 0, 65535));
}

}  // namespace

// "8080x" gives 8080 and "x" gives -1. Leading zeros count towards the six digits, a limit that
// also keeps the value from overflowing.
long CFG_PortNumber(std::u16string_view text) {
    long value = 0;
    size_t digits = 0;
    for (char16_t c : text) {
        if (c < u'0' || c > u'9') break;
        if (++digits > 6) return -1;
        value = value * 10 + (c - u'0');
    }
    return digits ? value : -1;
}

NvrDocumentPtr CFG_MakeCamsvrDocument(const CameraServer& server, uint32_t action, const std::u16string* new_host,
                                      const std::u16string* new_port) {
    NvrDocumentPtr doc(nvrxml_alloc_document());
    if (!doc) return doc;
    doc->type = NVR_DOC_CAMSVR;
    doc->action = action;
    doc->camsvr_count = 1;
    NvrCameraServer& c = doc->camsvrs[0];
    const uint32_t type = uint32_t(server.GetType()) & CameraServer::kTypeMask;
    // Types above the highest one listed are sent as 0.
    c.type = type <= NVR_CAMSVR_TYPE_KX_R6 ? type : 0;
    CopyText(c.name_en, server.GetName());
    CopyHost(c.host, server.GetRecordingHost());
    c.port = PortNumber(server.GetRecordingPort());
    // The comparison is on text, so "080" against "80" counts as a change though both ports are
    // 80.
    if (new_host && new_port &&
        (*new_host != server.GetRecordingHost() || *new_port != server.GetRecordingPort())) {
        CopyHost(c.new_host, *new_host);
        c.new_port = PortNumber(*new_port);
    }
    CopyHost(c.live_host, server.GetHost());
    c.live_port = PortNumber(server.GetPort());
    CopyText(c.credentials.user, server.GetUser());
    CopyText(c.credentials.password, server.GetPassword());
    // The clamp bounds the writes to `sensors` below, and turns a negative count into 0.
    const int32_t sensors = std::clamp(server.GetSensorInputCount(), 0, 2);
    c.sensor_count = uint32_t(sensors);
    for (int32_t i = 0; i < sensors; ++i) {
        c.sensors[i].id = i;
        c.sensors[i].flags = server.IsSensorInverted(i) ? 1 : 0;
    }
    c.rec_stream = server.GetExtraFlag() ? 1 : 0;
    const auto& cameras = server.GetCameras();
    // Cameras past the fourth are left out.
    c.camera_count = uint32_t(std::min<size_t>(cameras.size(), 4));
    for (uint32_t i = 0; i < c.camera_count; ++i) {
        const Camera& cam = *cameras[i];
        NvrCamera& out = c.cameras[i];
        out.id = action == NVR_ACTION_ADD ? 0 : cam.GetStorageId();
        // Camera ids count from 1 here and from 0 in the record, so camera 1 is sent as 0.
        out.server_id = cam.GetCameraId() - 1;
        // The drive's root ("D:\"): the recording engine takes a directory naming its drive.
        if (cam.GetDriveLetter()) {
            // Going through uint8_t keeps a negative char from being sign-extended into a wrong
            // UTF-16 unit.
            out.dir.path[0] = char16_t(uint8_t(cam.GetDriveLetter()));
            out.dir.path[1] = u':';
            out.dir.path[2] = u'\\';
        }
        CopyText(out.name_en, cam.GetName());
        CopyText(out.name_ja, cam.GetJapaneseName());
    }
    return doc;
}

namespace {

// The one-off request's end: the request freed, its answer left to the client to free.
int DropCamsvrDetails(Admin_Connect*, void* request, void*, int32_t, int32_t, NvrDocument*) {
    delete static_cast<Admin_Request*>(request);
    return 0;
}

}  // namespace

bool CFG_RequestCamsvrDetails(StorageServer* server) {
    if (server == nullptr) return false;
    Admin_Connect* connection = Admin_Mgr::am_GetInstance()->am_GetConnection(server);
    if (connection == nullptr) return false;
    auto* request = new Admin_Request("RE_Get.fcgi", "camsvrdetails", connection);
    // The request is its own callback context, which is how the callback gets the pointer to
    // delete.
    request->SetCallback(DropCamsvrDetails, request, nullptr);
    // Once queued, the request belongs to the callback and must not be touched here; a refused one
    // is still ours to delete.
    if (connection->ac_Queue(request)) return true;
    delete request;
    return false;
}
