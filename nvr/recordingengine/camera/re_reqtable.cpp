// Request tables of the five camera protocols and the plug-ins that fill the
// Sony and Axis rows. Rows without a builder here are parse-only.
#include "nvr/recordingengine/camera/re_reqtable.h"

#include <atomic>
#include <mutex>

#include "nvr/lib/recording/document/document.h"
#include "nvr/lib/support/log.h"
#include "nvr/recordingengine/camera/re_axis.h"
#include "nvr/recordingengine/camera/re_maker.h"
#include "nvr/recordingengine/camera/re_makerset.h"
#include "nvr/recordingengine/camera/re_sony.h"
#include "nvr/recordingengine/camera/re_session.h"
#include "nvr/recordingengine/camera/re_stream.h"
#include "platform/module/module.h"

namespace {

constexpr const char* kHttp = "-qvhttp-01-";

// The five tables share one slot numbering, so a caller picks a request by slot and lets the table
// decide how it is made. Every row starts zeroed, the constructor fills in the engine's part, and
// a later module load adds paths and time-outs to the Sony and Axis rows. The modules are kept
// beside the tables because those rows hold pointers into them.
struct Tables {
    CameraRequestSlot session[CAMERA_REQUEST_ROWS] = {};
    CameraRequestSlot classic[CAMERA_REQUEST_ROWS] = {};
    CameraRequestSlot kxr3[CAMERA_REQUEST_ROWS] = {};
    CameraRequestSlot sony[CAMERA_REQUEST_ROWS] = {};
    CameraRequestSlot axis[CAMERA_REQUEST_ROWS] = {};
    platform::module::Module sonyModule, axisModule;
    // Kept apart from the time-outs in the rows: neither the fill nor a module load changes it.
    // Atomic, so it can be read and set from different threads without a lock.
    std::atomic<int32_t> imageTimeout{15000};
    Tables() { fill(); }

    // Replaces the whole row, including any parser put there earlier, so defaults have to be
    // written before this is called.
    void set(CameraRequestSlot* t, int slot, const char* path, CameraRequestBuild b, CameraRequestParse p,
             intptr_t timeout, intptr_t reserved = 32) {
        t[slot] = {path, b, p, timeout, reserved};
    }

    void fill() {
        for (CameraRequestSlot* t : {classic, kxr3, session}) {
            // Gives slots 1 to 36 a parser that does nothing, so a slot left unset below still has
            // one to call; in the classic and KX-R3 tables that is 10, 34 and 36. Row 0 stays
            // zeroed.
            for (int i = 1; i <= CAMERA_REQUEST_SLOTS; ++i) t[i].parse = re_MakerParseNothing;
            set(t, 1, kHttp, re_MakerBuildVersion, re_MakerParseVersion, 15000);
            set(t, 12, kHttp, re_MakerBuildSystemInfo, re_MakerParseSystemInfo, 15000);
            set(t, 13, kHttp, re_MakerBuildServerInfo, re_MakerParseServerInfo, 15000);
        }
        // The session table is left out here: it shares only rows 1, 12 and 13 and gets the others
        // from its own fill function.
        for (CameraRequestSlot* t : {classic, kxr3}) {
            set(t, 2, kHttp, re_MakerBuildOneShot, re_MakerParseOneShot, 15000);
            set(t, 3, "-qvaudio-01-", re_AudioBuildInfo, re_AudioParseInfo, 15000);
            set(t, 4, "-qvaudio-01-", re_AudioBuildSend, re_AudioParseSend, 15000);
            set(t, 5, "admin", re_CamsetBuildRead, re_CamsetParseRead, 120000, 0);
            set(t, 8, kHttp, re_MakerBuildOpen, re_MakerParseOpen, 15000);
            set(t, 9, kHttp, re_MakerBuildClose, re_MakerParseClose, 15000);
            set(t, 11, kHttp, re_MakerBuildPresets, re_MakerParsePresets, 15000);
            set(t, 14, kHttp, re_MakerBuildCameraInfo, re_MakerParseCameraInfo, 15000);
            set(t, 15, kHttp, re_MakerBuildSelected, re_MakerParseSelected, 15000);
            set(t, 16, kHttp, re_MakerBuildIoConfig, re_MakerParseIoConfig, 15000);
            set(t, 17, kHttp, re_MakerBuildIoStatus, re_MakerParseIoStatus, 15000);
            set(t, 18, kHttp, re_MakerBuildNotice, re_MakerParseNotice, 120000);
            set(t, 19, kHttp, re_MakerBuildPriority, re_MakerParsePriority, 15000);
            set(t, 28, kHttp, re_MakerBuildExposure, re_MakerParseExposureSet, 15000);
            // Only the parser is assigned, so path and builder stay null and the time-out 0, as in
            // rows 27, 33 and 35.
            t[32].parse = re_MakerParseVideoInfo;
            // Settings the engine brings the cameras to.
            set(t, 6, "admin", re_CamsetBuildSize, re_CamsetParseSize, 120000, 0);
            set(t, 7, "admin", re_CamsetBuildMotion, re_CamsetParseMotion, 120000, 0);
            set(t, 20, kHttp, re_MakerBuildControl, re_MakerParseControl, 15000);
            set(t, 21, kHttp, re_MakerBuildRelease, re_MakerParseRelease, 15000);
            set(t, 22, kHttp, re_MakerBuildOperate, re_MakerParseOperate, 15000);
            set(t, 23, kHttp, re_MakerBuildOperateEx, re_MakerParseOperateEx, 15000);
            set(t, 24, kHttp, re_MakerBuildOutput, re_MakerParseOutput, 15000);
            set(t, 25, kHttp, re_MakerBuildNight, re_MakerParseNight, 15000);
            set(t, 26, kHttp, re_MakerBuildIr, re_MakerParseIr, 15000);
            t[27].parse = re_MakerParseCodec;
            set(t, 29, kHttp, re_MakerBuildExposureSet, re_MakerParseExposureSet, 15000);
            set(t, 30, kHttp, re_MakerBuildSpeed, re_MakerParseSpeed, 15000);
            t[33].parse = re_MakerParseInputCheck;
            t[35].parse = re_MakerParseShade;
        }
        // Slot 31 differs between the two tables: classic can only parse it, while KX-R3 also
        // builds a request for it.
        classic[31].parse = re_MakerParseNightClassic;
        set(kxr3, 31, "admin", re_CamsetBuildNight, re_CamsetParseNight, 15000);
        // The session protocol's own rows (and its MPEG-4 stream).
        re_SessionFillTable(session);
        // Build and parse are the engine's; the plug-ins give the paths.
        re_SonyFillTable(sony);
        re_AxisFillTable(axis);
    }
};

// Built on first use, which C++ makes safe when several threads arrive together. Later access to
// the rows takes no lock.
Tables& tb() {
    static Tables t;
    return t;
}

// These record that the library was loaded, not that its export was found or its rows were filled.
bool g_sony = false, g_axis = false;

void load(platform::module::Module& m, const char* name, const char* symbol, CameraRequestSlot* table,
          bool* ok) {
    m = platform::module::Module::load(name);
    *ok = m.loaded();
    // Not fatal: the rows keep their builders and parsers, and the flag stays false so the type is
    // reported as unusable.
    if (!m) {
        log_warn("Unable to load %s: %s\n", name, m.error().c_str());
        return;
    }
    auto* fn = m.function<void(CameraRequestSlot*)>(symbol);
    if (fn == nullptr) {
        // Loaded without the export: its servers connect, every slot parses only.
        log_warn("%s has no %s\n", name, symbol);
        return;
    }
    // The module writes path, time-out and reserved of rows 0..35 only.
    CameraRequestSlot copy[CAMERA_REQUEST_ROWS];
    // The module works on a copy, so whatever it does to the builders and parsers never reaches
    // the live table.
    for (int i = 0; i < CAMERA_REQUEST_ROWS; ++i) copy[i] = table[i];
    fn(copy);
    for (int i = 0; i < CAMERA_REQUEST_SLOTS; ++i) {
        // Only the pointer is taken over; the text stays in the module, which must remain loaded
        // while the row is in use.
        table[i].path = copy[i].path;
        table[i].timeout_ms = copy[i].timeout_ms;
        table[i].reserved = copy[i].reserved;
    }
}

}  // namespace

// The two exact types are tested before the vendor families, and a type that matches nothing falls
// to Classic instead of failing.
ReTableKind re_ReqTableKind(uint32_t type) {
    if (type == NVR_CAMSVR_TYPE_KX_R6) return ReTableKind::Session;
    if (type == NVR_CAMSVR_TYPE_KX_R3) return ReTableKind::KxR3;
    if (nvrxml_camsvr_is_sony(type)) return ReTableKind::Sony;
    if (nvrxml_camsvr_is_axis(type)) return ReTableKind::Axis;
    return ReTableKind::Classic;
}

// Returns the live table, never null and never a copy, so a row's path can still change when the
// modules are loaded or unloaded.
const CameraRequestSlot* re_ReqTableFor(uint32_t type) {
    switch (re_ReqTableKind(type)) {
        case ReTableKind::Session:
            return tb().session;
        case ReTableKind::KxR3:
            return tb().kxr3;
        case ReTableKind::Sony:
            return tb().sony;
        case ReTableKind::Axis:
            return tb().axis;
        default:
            return tb().classic;
    }
}

// The two loads are independent: if the first fails, the second is still tried. Rows are written
// without a lock, so no other thread may be reading the Sony or Axis tables meanwhile.
void re_ReqTableLoadPlugins() {
    load(tb().sonyModule, "SonyChannel.dll", "NVR_SNC_SetRequest", tb().sony, &g_sony);
    load(tb().axisModule, "AxisChannel.dll", "NVR_AXIS_SetRequest", tb().axis, &g_axis);
}

void re_ReqTableUnloadPlugins() {
    // Paths the modules wrote point into them: forget them first.
    for (CameraRequestSlot* t : {tb().sony, tb().axis})
        for (int i = 0; i < CAMERA_REQUEST_ROWS; ++i) t[i].path = nullptr;
    // Time-outs and reserved values are plain numbers, so they may stay in the rows after the
    // modules are gone.
    tb().sonyModule = {};
    tb().axisModule = {};
    g_sony = g_axis = false;
}

// Sony and Axis types give false until the plug-ins have been loaded and again after the unload;
// the other kinds need no module.
bool re_ReqTableUsable(uint32_t type) {
    const ReTableKind k = re_ReqTableKind(type);
    if (k == ReTableKind::Sony) return g_sony;
    if (k == ReTableKind::Axis) return g_axis;
    return true;
}

int32_t re_ReqTableImageTimeout() {
    return tb().imageTimeout.load();
}

// The value is stored unchecked, zero and negative included, and is seen by the next read.
void re_ReqTableSetImageTimeout(int32_t ms) {
    tb().imageTimeout.store(ms);
}
