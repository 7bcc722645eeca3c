// conf/cameras.cfg for simulated camera servers, in the form the recording
// engine saves it (cameras as records beside their servers), with schedules
// that record all day. Shared by the end-to-end tests, the benchmarks and the
// storage-server fixture.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "nvr/lib/recording/document/document.h"
#include "nvr/lib/recording/document/writer.h"
#include "platform/text/utf.h"
#include "sim/profile.h"

namespace nvr::e2e {

// The camera server types of cameras.cfg for the simulator's families.
constexpr uint32_t server_type(camsim::Family family) {
    switch (family) {
        case camsim::Family::Classic:
            return NVR_CAMSVR_TYPE_KX_R5;
        case camsim::Family::KxR3:
            return NVR_CAMSVR_TYPE_KX_R3;
        case camsim::Family::KxR6:
            return NVR_CAMSVR_TYPE_KX_R6;
        case camsim::Family::Sony:
            return NVR_CAMSVR_TYPE_SNC_P5;
        case camsim::Family::Axis:
            return NVR_CAMSVR_TYPE_AXIS_241Q;
    }
    return NVR_CAMSVR_TYPE_UNKNOWN;
}

// A schedule 00:00-24:00 whose base mode records at `fps`; no camera position
// (preset -2) in the base and operator modes. Callers set what else they need.
inline NvrSchedule all_day(double fps) {
    NvrSchedule s{};
    s.start = 0;
    s.end = 2400;
    s.base.flags = kNvrModeEnabled;
    s.base.rate = fps;
    s.base.preset = -2;
    s.op.preset = -2;
    return s;
}

// Seven weekday records of camera `id`, Monday first, each with its own copy
// of `schedule`, allocated with calloc as the document frees them.
inline NvrDay* every_day(uint64_t id, const NvrSchedule& schedule) {
    static const char16_t* const kDays[] = {u"Monday", u"Tuesday",  u"Wednesday", u"Thursday",
                                            u"Friday", u"Saturday", u"Sunday"};
    NvrDay* head = nullptr;
    for (int i = 6; i >= 0; --i) {
        auto* day = static_cast<NvrDay*>(std::calloc(1, sizeof(NvrDay)));
        auto* sched = static_cast<NvrSchedule*>(std::calloc(1, sizeof(NvrSchedule)));
        *sched = schedule;
        sched->next = nullptr;
        day->camera_id = id;
        platform::text::copy_utf16(day->name, 31, kDays[i]);
        day->schedules = sched;
        day->next = head;
        head = day;
    }
    return head;
}

// A document of type "file", the form of cameras.cfg.
inline NvrDocumentPtr cameras_document() {
    NvrDocumentPtr doc(nvrxml_alloc_document());
    doc->type = NVR_DOC_FILE;
    return doc;
}

// Appends a camera server at host:port with the given login.
inline NvrCameraServer& add_server(NvrDocument& doc, uint32_t type, const std::string& host, uint16_t port,
                                   const std::u16string& user = u"admin",
                                   const std::u16string& password = u"admin") {
    NvrCameraServer& s = doc.camsvrs[doc.camsvr_count++];
    s.type = type;
    std::snprintf(s.host, sizeof s.host, "%s", host.c_str());
    s.port = port;
    platform::text::copy_utf16(s.credentials.user, 101, user);
    platform::text::copy_utf16(s.credentials.password, 21, password);
    return s;
}

// Appends camera `id` in slot `server_id` of the server at host:port,
// recording to drive D on `days` (taken over by the document).
inline NvrCamera& add_camera(NvrDocument& doc, uint64_t id, int32_t server_id, const std::string& host,
                             uint16_t port, const std::u16string& name, NvrDay* days) {
    NvrCamera& c = doc.cameras[doc.camera_count++];
    c = NvrCamera{};
    c.id = id;
    c.server_id = server_id;
    std::snprintf(c.server_host, sizeof c.server_host, "%s", host.c_str());
    c.server_port = port;
    platform::text::copy_utf16(c.name_en, 17, name);
    platform::text::copy_utf16(c.dir.path, 16, u"D:\\");
    c.days = days;
    return c;
}

// The text of `doc` as the writer writes it, with prologue and footer; empty
// when it cannot be written.
inline std::string document_text(const NvrDocument& doc) {
    std::string text;
    auto append = [](const void* bytes, size_t count, void* user) -> int64_t {
        static_cast<std::string*>(user)->append(static_cast<const char*>(bytes), count);
        return static_cast<int64_t>(count);
    };
    if (nvrxml_write_document(&doc, append, &text, NVR_WRITE_PROLOGUE | NVR_WRITE_FOOTER) < 0) return {};
    return text;
}

// A "camsvr" request document: one kx-r1 camera server on 127.0.0.1:`port`,
// without cameras (the caller adds what it needs).
inline NvrDocumentPtr camsvr_request(uint32_t action, uint16_t port) {
    NvrDocumentPtr doc(nvrxml_alloc_document());
    doc->type = NVR_DOC_CAMSVR;
    doc->action = action;
    doc->camsvr_count = 1;
    NvrCameraServer& s = doc->camsvrs[0];
    s.type = NVR_CAMSVR_TYPE_KX_R1;
    std::snprintf(s.host, sizeof s.host, "127.0.0.1");
    s.port = port;
    return doc;
}

// Writes `doc` as `conf_dir`/cameras.cfg (creating the folder); an error text
// when it could not.
[[nodiscard]] inline std::string write_cameras_cfg(const NvrDocument& doc,
                                                   const std::filesystem::path& conf_dir) {
    const std::string text = document_text(doc);
    if (text.empty()) return "cameras.cfg could not be written";
    std::error_code ec;
    std::filesystem::create_directories(conf_dir, ec);
    std::ofstream out(conf_dir / "cameras.cfg", std::ios::binary);
    out << text;
    out.flush();
    if (!out) return "cannot write " + (conf_dir / "cameras.cfg").string();
    return {};
}

}  // namespace nvr::e2e
