// Camera-server and camera document records from the registry.
#include "nvr/recordingengine/control/re_docs.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "nvr/recordingengine/control/re_registry.h"
#include "platform/fs/drive.h"
#include "platform/text/ascii.h"
#include "platform/text/utf.h"

using platform::text::ascii_lower;

namespace {

// Fills document records from registry entries and sends them through an output callback. The
// write functions allocate a record, have the matching build function fill it, serialize it and
// release it. Flags decide whether a camera record also gets its schedules and live state, and
// whether a server record includes its cameras. The build functions take the locks they need, so
// the order matters: registry before camera, and server before camera.
bool named(const std::vector<std::u16string>* days, std::u16string_view name) {
    // No list, or an empty one, selects every day; save() relies on this by passing nullptr.
    if (days == nullptr || days->empty()) return true;
    for (const auto& d : *days) {
        // Equal length is checked first, which keeps name[i] in range below.
        if (d.size() != name.size()) continue;
        bool same = true;
        for (size_t i = 0; i < d.size() && same; ++i) same = ascii_lower(d[i]) == ascii_lower(name[i]);
        if (same) return true;
    }
    return false;
}

void copy_host(char* dst, const std::string& src) {
    // Cuts an overlong host at a character boundary so that it does not end in half a UTF-8
    // sequence. dst needs room for kNvrHostBytes plus the terminator.
    const size_t n = platform::text::utf8_boundary(src, kNvrHostBytes);
    std::memcpy(dst, src.data(), n);
    dst[n] = 0;
}

}  // namespace

uint32_t re_StatusName(int code) {
    // A recording camera reads "recording" whether it records pictures (4) or
    // its fragment stream (5); one whose settings watch for motion without
    // recording reads "monitoring".
    switch (code) {
        case 0:
            return NVR_CAMERA_DISCONNECTED;
        case 1:
            return NVR_CAMERA_IDLE;
        case 2:
            return NVR_CAMERA_STARTING;
        case 3:
            return NVR_CAMERA_MONITORING;
        case 4:
        case 5:
            return NVR_CAMERA_RECORDING;
        case 6:
            return NVR_CAMERA_ERROR;
        // Catches codes below 0 and above 6.
        default:
            return NVR_CAMERA_UNKNOWN;
    }
}

int re_BuildCameraDocument(CameraEntry* c, NvrCamera* out, uint32_t flags,
                           const std::vector<std::u16string>* days) {
    // Fields skipped below, such as the path of a camera without a drive, then read as zero. A day
    // list already attached to out would be lost, so pass a record that owns none.
    std::memset(static_cast<void*>(out), 0, sizeof *out);
    CamsvrEntry* s = c->server;
    copy_host(out->server_host, s->host);
    out->server_port = s->port;
    platform::text::copy_utf16(out->name_en, 17, c->name_en);
    platform::text::copy_utf16(out->name_ja, 17, c->name_ja);
    platform::text::copy_utf16(out->model_type, 16, nvrxml_camsvr_type_name(s->type));
    // Drive 0 leaves the path empty, which re_FindDrive turns back into 0 on loading.
    if (c->drive != 0) {
        platform::text::copy_utf16(out->dir.path, 16, platform::fs::drive_root_text(c->drive));
    }
    out->id = c->id;
    out->server_id = c->slot;
    {
        // The Drive threads set the write times under the camera's lock.
        std::lock_guard clock(c->lock);
        out->last_write1 = static_cast<uint64_t>(c->last_write[0].sec);
        out->last_write1_extra = c->last_write[0].ms;
        out->last_write2 = static_cast<uint64_t>(c->last_write[1].sec);
        out->last_write2_extra = c->last_write[1].ms;
    }
    if (flags & NVR_WRITE_SCHEDULES) {
        // The registry lock comes before the camera's lock; keep this order, as save() already
        // holds the registry lock when it gets here.
        std::lock_guard rlock(re_RegistryLock());
        std::lock_guard clock(c->lock);
        for (uint32_t d = 1; d <= 7; ++d) {
            if (!named(days, re_DayName(d))) continue;
            // Each weekday is passed with the day after it, wrapping at the end: d = 3 uses
            // week[2] and week[3], d = 7 uses week[6] and week[0].
            if (re_DocumentDayFromCamera(c, out, c->schedules.week[d - 1], &c->schedules.week[d % 7],
                                         re_DayName(d)) != 0)
                return -1;
        }
        // Special days have no following day to pass, hence the nullptr. Entries without a special
        // record are skipped.
        for (const ReDayList& l : c->schedules.special) {
            if (l.special == nullptr || !named(days, l.special->name)) continue;
            if (re_DocumentDayFromCamera(c, out, l, nullptr, l.special->name.c_str()) != 0) return -1;
        }
    }
    if (flags & NVR_WRITE_STATE) {
        const int code = re_CameraStatus(c);
        NvrCameraState& st = out->state;
        st.status = re_StatusName(code);
        auto waiting = [&] {
            return static_cast<int32_t>(re_FrameQueuePending(c->image.get()) +
                                        re_FrameQueuePending(c->audio.get()) +
                                        re_FrameQueuePending(c->fragment.get()));
        };
        switch (code) {
            case 0:
                st.error_code = s->last_error.load();
                break;
            case 1: {
                // The purge runs before waiting(), so the count leaves out whatever it removes.
                const ReTime now = re_Now();
                for (FrameQueue* q : {c->image.get(), c->audio.get(), c->fragment.get()})
                    if (q != nullptr) re_FrameQueuePurge(q, now);
                st.wait_frames = waiting();
                break;
            }
            case 3:
                st.wait_frames = waiting();
                // Rates are held in thousandths: 15000 is reported as 15.0.
                st.rate = c->rate / 1000.0;
                break;
            case 4:
            case 5:
                // The writer's measured rate in kilobits per second, as megabits.
                st.rec_rate = c->rec_rate_kbps.load() / 1000.0;
                st.wait_frames = waiting();
                // Code 5 records the fragment stream and so reports that stream's rate; code 4
                // reports the picture rate.
                st.rate = (code == 5 ? c->frag_rate : c->rate.load()) / 1000.0;
                break;
            case 6:
                // Bit 0 takes precedence over the others: flags 0x3 give 1, 0x2 gives 4, and no
                // flags give 0.
                st.error_code = (c->error_flags & 0x1) ? 1 : (c->error_flags != 0 ? 4 : 0);
                break;
            default:
                break;
        }
        std::lock_guard clock(c->lock);
        if (c->working.rate != 0) st.mode |= 0x1;
        // Without a valid period, bits 0x2 and 0x4 stay clear. With one, a single present sensor
        // or enabled event is enough to set its bit.
        if (c->period_valid) {
            for (const auto& sen : c->period.sensors)
                if (sen.present) st.mode |= 0x2;
            for (const auto& ev : c->period.motion.events)
                if (ev.enabled) st.mode |= 0x4;
        }
        if (c->working.m.audio != 0) st.mode |= 0x8;
        st.q = c->working.m.q;
        st.r = c->working.m.r;
        st.width = c->width;
        st.height = c->height;
    }
    return 0;
}

int64_t re_WriteCameraDocument(CameraEntry* c, NvrOutputFn cb, void* user, uint32_t flags,
                               const std::vector<std::u16string>* days) {
    auto* rec = static_cast<NvrCamera*>(calloc(1, sizeof(NvrCamera)));
    if (rec == nullptr) return -1;
    int64_t n = -1;
    // n stays -1 when the build fails, which save() reports as an I/O error. The record is
    // released on both paths.
    if (re_BuildCameraDocument(c, rec, flags, days) == 0) n = nvrxml_write_camera(rec, cb, user, flags);
    nvrxml_free_camera(rec, 1);
    return n;
}

void re_BuildCamsvrDocument(CamsvrEntry* s, NvrCameraServer* out, uint32_t flags) {
    std::memset(static_cast<void*>(out), 0, sizeof *out);
    std::lock_guard slock(s->lock);
    out->type = s->type;
    platform::text::copy_utf16(out->name_en, 33, nvrxml_camsvr_type_name(s->type));
    copy_host(out->host, s->host);
    out->port = s->port;
    copy_host(out->live_host, s->live_host);
    out->live_port = s->live_port;
    platform::text::copy_utf16(out->credentials.user, 101, s->user);
    platform::text::copy_utf16(out->credentials.password, 21, s->password);
    out->rec_stream = s->rec_stream;
    // Packs present sensors into at most two records and keeps the slot number in id: if only slot
    // 1 is present, sensors[0] gets id 1 and its flag from bit 4.
    for (uint32_t i = 0; i < RE_SENSORS && out->sensor_count < 2; ++i) {
        if (!s->sensors[i].present) continue;
        NvrSensor& sen = out->sensors[out->sensor_count++];
        sen.id = static_cast<int32_t>(i);
        sen.flags = (s->flags >> (3 + i)) & 1;
        platform::text::copy_utf16(sen.name_en, 16, s->sensors[i].name_en);
        platform::text::copy_utf16(sen.name_ja, 16, s->sensors[i].name_ja);
    }
    if (flags & NVR_WRITE_CAMSVR_CAMERAS) {
        // Flags 0 keep the camera build away from the registry lock. Asking for schedules here
        // would take that lock while the server's is held, the reverse of the order in save().
        // Without schedules the build has no failing path, so its result can be dropped.
        for (CameraEntry* c : s->cameras) {
            if (c == nullptr) continue;
            (void)re_BuildCameraDocument(c, &out->cameras[out->camera_count++], 0, nullptr);
        }
    }
}

int64_t re_WriteCamsvrDocument(CamsvrEntry* s, NvrOutputFn cb, void* user, uint32_t flags) {
    // Deleting the record is enough, since its cameras are built without day lists. A failed
    // allocation throws here, whereas re_WriteCameraDocument returns -1.
    auto rec = std::make_unique<NvrCameraServer>();
    re_BuildCamsvrDocument(s, rec.get(), flags);
    return nvrxml_write_camsvr(rec.get(), cb, user, flags);
}
