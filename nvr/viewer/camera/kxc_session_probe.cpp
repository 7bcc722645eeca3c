// The main thread's opening order on one command object, and the record as JSON.
#include "nvr/viewer/camera/kxc_session_probe.h"

#include "nvr/viewer/camera/kxc_camera_records.h"
#include "platform/text/json.h"

// Runs a camera session's opening step by step on one command object and turns the resulting
// record into JSON. `kxc_ProbeSession` works on its own copy of the record: it connects, opens,
// reads names, camera details, presets and panoramas, and copies the record to `out` at the end,
// also when the open failed. The order matters, since later steps use what earlier ones stored,
// such as the names for the camera details and the panorama list for the pictures. `kxc_ProbeJson`
// then reads only that output and the hashes its caller supplies.
void kxc_ProbeSession(kxc_HttpCommand& cmd, KXC_CameraServerInfo r, kxc_SessionProbe& out) {
    cmd.Connect(&r, r.host, r.port, r.address, r.user, r.password, 120000);
    out.opened = cmd.OpenCameraServer(&r, nullptr);
    if (out.opened == 1) {
        (void)cmd.VH_Authenticate(r);
        (void)cmd.SetPriority(r, r.priority);
        (void)cmd.VH_GetCameraServerInfo(r, r.video_port, r.control_port);
        (void)cmd.GetServerVersion(r, r.server_model);

        // One count is handed to both list reads and stored in the record after the second.
        int32_t count = r.camera_count;
        const int32_t english = cmd.VH_GetCameraList(&r, out.names1033, 1033, count);
        const int32_t japanese = cmd.VH_GetCameraList(&r, out.names1041, 1041, count);
        out.lists = english == 1 && japanese == 1 ? 1 : 0;
        r.camera_count = count;
        std::vector<kxc_CameraEntry> entries;
        for (int32_t n = 1; n <= 4; ++n) {
            const auto e = out.names1033.find(n), j = out.names1041.find(n);
            // A camera found in only one of the two lists still gets an entry, with its other name
            // empty. Numbers run from 1 to 4 and the record's arrays from 0, so camera 3 is stored
            // at index 2.
            if (e == out.names1033.end() && j == out.names1041.end()) continue;
            kxc_CameraEntry entry;
            entry.number = n;
            if (e != out.names1033.end()) entry.name1 = e->second;
            if (j != out.names1041.end()) entry.name2 = j->second;
            entries.push_back(entry);
            r.camera_names1[size_t(n - 1)] = entry.name1;
            r.camera_names2[size_t(n - 1)] = entry.name2;
        }
        out.infos = cmd.GetCamerasInfo(r, entries);

        // Reset once, before both reads: they fill the same array, so a reset between them would
        // lose what the first one stored.
        KXC_ResetPresetInfos(r.presets);
        // A copy, so both preset reads are given the same cameras even if the first changes the
        // record.
        const std::array<KXC_CameraInfo, 4> cameras = r.cameras;
        const int32_t p1 = cmd.VH_GetPresetList(r, r.presets, 1033, cameras);
        const int32_t p2 = cmd.VH_GetPresetList(r, r.presets, 1041, cameras);
        out.presets = p1 == 1 && p2 == 1 ? 1 : 0;

        out.panoramas = cmd.VH_GetPanoramaList(r, r.panorama_count, r.panoramas);
        for (const KXC_CameraInfo& c : r.cameras) {
            // A camera id of zero or less marks a slot without a camera.
            if (c.camera_id <= 0) continue;
            for (size_t i = 0; i < r.panoramas.size(); ++i) {
                if (r.panoramas[i].camera_id != c.camera_id) continue;
                // The picture is stored under the panorama's index `i`, not the camera's.
                // `kxc_ProbeJson` pairs sizes and hashes with panoramas by that same index.
                if (cmd.VH_GetPanoramaImage(r, c.camera_id, out.panorama_bytes[i], out.panorama_sizes[i]) == 1) {
                    // The record describes a picture only after its bytes have arrived; a failed
                    // read leaves this entry as it was.
                    r.panorama_images[i].date_and_time = r.panoramas[i].date_and_time;
                    r.panorama_images[i].width = r.panoramas[i].image_width;
                    r.panorama_images[i].height = r.panoramas[i].image_height;
                    r.panorama_images[i].size = out.panorama_sizes[i];
                }
                // Ends at the first panorama of this camera, whether or not its picture could be
                // read, so at most one picture is requested for each camera.
                break;
            }
        }
    }
    out.server_class = cmd.GetServerClass(r);
    KXC_CopyServerInfo(r, out.record);
}

namespace {

using platform::text::json_quote;

std::string json_names(const kxc_CameraNameMap& names) {
    std::string out = "{";
    // Past the opening brace `out` is longer than one character, which is how the first pair goes
    // without a comma. Names A and B for cameras 1 and 2 give {"1":"A","2":"B"}.
    for (const auto& [n, name] : names) out += (out.size() > 1 ? "," : "") + ("\"" + std::to_string(n) + "\":" + json_quote(name));
    return out + "}";
}

}  // namespace

std::string kxc_ProbeJson(const kxc_SessionProbe& p, const std::array<std::string, 4>& sha) {
    const KXC_CameraServerInfo& r = p.record;
    std::string j = "{";
    // `num` and `text` both end with a comma, so another member must follow each call. The object
    // therefore has to end with an array, as it does with the panoramas, or the JSON would be
    // invalid.
    auto num = [&](const char* key, int64_t v) { j += "\"" + std::string(key) + "\":" + std::to_string(v) + ","; };
    auto text = [&](const char* key, const std::u16string& v) { j += "\"" + std::string(key) + "\":" + json_quote(v) + ","; };
    num("opened", p.opened);
    num("failure_reason", r.failure_reason);
    num("server_class", p.server_class);
    text("model", r.server_model);
    text("firmware", r.firmware_version);
    text("address", r.address);
    text("control_port", r.control_port);
    text("video_port", r.video_port);
    num("camera_count", r.camera_count);
    j += "\"names_1033\":" + json_names(p.names1033) + ",";
    j += "\"names_1041\":" + json_names(p.names1041) + ",";
    j += "\"cameras\":[";
    bool first = true;
    for (const KXC_CameraInfo& c : r.cameras) {
        // A camera needs both a valid id and the present flag. `first` tracks the comma instead of
        // the index, because skipped entries may come before the first one written.
        if (c.camera_id <= 0 || !c.present) continue;
        j += std::string(first ? "" : ",") + "{\"camera_id\":" + std::to_string(c.camera_id) +
             ",\"head_model\":" + json_quote(c.head_model) + ",\"enabled\":" + std::to_string(c.enabled) +
             ",\"pan\":" + std::to_string(c.pan) + ",\"tilt\":" + std::to_string(c.tilt) +
             ",\"zoom\":" + std::to_string(c.zoom) + ",\"pan_left_end\":" + std::to_string(c.ends.pan_left) +
             ",\"pan_right_end\":" + std::to_string(c.ends.pan_right) + ",\"restricted\":" +
             std::to_string(c.restricted) + ",\"focus_mode\":" + std::to_string(c.focus_mode) +
             ",\"white_balance\":" + std::to_string(c.white_balance) + ",\"name1\":" + json_quote(c.name1) +
             ",\"name2\":" + json_quote(c.name2) + "}";
        first = false;
    }
    j += "],\"presets\":[";
    first = true;
    for (const KXC_PresetInfo& s : r.presets) {
        if (!KXC_PresetExists(s)) continue;
        j += std::string(first ? "" : ",") + "{\"number\":" + std::to_string(s.number) + ",\"valid\":" +
             std::to_string(s.valid) + ",\"camera_id\":" + std::to_string(s.camera_id) + ",\"pan\":" +
             std::to_string(s.pan) + ",\"tilt\":" + std::to_string(s.tilt) + ",\"zoom\":" + std::to_string(s.zoom) +
             ",\"name1\":" + json_quote(s.name1) + ",\"name2\":" + json_quote(s.name2) + "}";
        first = false;
    }
    // The comma is needed because `panorama_count` follows.
    j += "],";
    num("panorama_count", r.panorama_count);
    j += "\"panoramas\":[";
    first = true;
    for (size_t i = 0; i < r.panoramas.size(); ++i) {
        const KXC_PanoramaInfo& e = r.panoramas[i];
        // Skipping doesn't shift `i`, so the size and hash still belong to the entry being
        // written.
        if (e.camera_id <= 0) continue;
        j += std::string(first ? "" : ",") + "{\"panorama_id\":" + std::to_string(e.panorama_id) +
             ",\"camera_id\":" + std::to_string(e.camera_id) + ",\"image_width\":" + std::to_string(e.image_width) +
             ",\"image_height\":" + std::to_string(e.image_height) + ",\"date_and_time\":" +
             json_quote(e.date_and_time) + ",\"image_bytes\":" + std::to_string(p.panorama_sizes[i]) +
             ",\"sha256\":\"" + sha[i] + "\"}";
        first = false;
    }
    j += "]}";
    return j;
}
