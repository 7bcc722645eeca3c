// AxisLink: the few Axis CGI requests the viewer sends (live motion JPEG,
// identification, firmware), the made-up connection id and the camera record
// of a server without pan, tilt or zoom.
#include "vh_connection_id.h"
#include "vh_protocol.h"
#include "vh_request_text.h"

using namespace vh_text;
namespace T = vh_axis;

namespace {

// Writes Axis CGI request paths into a text supplied by the caller, replacing its old content. The
// identification and firmware requests share this helper and differ only in the parameter group
// they list. Opening and closing a server yield an empty text, and the camera record is filled
// with fixed values without any request.
void parameter(vh_Text& out, std::string_view group) {
    out.assign(u"/axis-cgi/admin/param.cgi?action=list&group=");
    append_ascii(out, group);
}

}  // namespace

// Camera 1 at 5 frames gives "/axis-cgi/mjpg/video.cgi?camera=1&fps=5"; neither number is
// range-checked here.
VH_EXPORT void vh_MakeReqMsgGetImageStream(vh_Text& out, int32_t camera, int32_t fps) {
    out.assign(u"/axis-cgi/mjpg/video.cgi?camera=");
    append_int(out, camera);
    append_ascii(out, "&fps=");
    append_int(out, fps);
}

// Fields not set here keep the caller's values, and a null record is ignored.
VH_EXPORT void VH_GetCameraInfo(KXC_CameraInfo* camera) {
    if (camera == nullptr) return;
    camera->camera_id = 1;
    camera->present = 1;
    camera->enabled = 1;
    camera->ends = KXC_Range6{};
    camera->limits = KXC_Range6{};
}

VH_EXPORT void VH_SetConnectionID(vh_Text& id) { make_time_connection_id(id, "AXIS"); }
// Clearing matters because the caller's text may still hold an earlier request.
VH_EXPORT void vh_MakeReqMsgCloseCServer(vh_Text& out) { out.clear(); }

VH_EXPORT void vh_MakeReqMsgGetCameraServerInfo(vh_Text& out) {
    parameter(out, "root.ImageSource.NbrOfSources");
}

VH_EXPORT void vh_MakeReqMsgGetNotice(vh_Text& out) { parameter(out, "root.Brand.ProdShortName"); }

VH_EXPORT void vh_MakeReqMsgGetServerVersion(vh_Text& out) {
    parameter(out, "root.Properties.Firmware.Version");
}

VH_EXPORT void vh_MakeReqMsgOpenCServer(vh_Text& out) { out.clear(); }

// Pairs the exports above with their types in vh_axis; builders that take only the output text
// share NoArgs.
VH_CHECK_EXPORT(vh_MakeReqMsgGetImageStream, T::GetImageStream);
VH_CHECK_EXPORT(VH_GetCameraInfo, T::GetCameraInfo);
VH_CHECK_EXPORT(VH_SetConnectionID, T::SetConnectionID);
VH_CHECK_EXPORT(vh_MakeReqMsgCloseCServer, T::NoArgs);
VH_CHECK_EXPORT(vh_MakeReqMsgGetCameraServerInfo, T::NoArgs);
VH_CHECK_EXPORT(vh_MakeReqMsgGetNotice, T::NoArgs);
VH_CHECK_EXPORT(vh_MakeReqMsgGetServerVersion, T::NoArgs);
VH_CHECK_EXPORT(vh_MakeReqMsgOpenCServer, T::NoArgs);
