// The viewer's settings file (see nvr_client_settings.h). Read and Write walk
// one table of the keys in file order; the table points at this object's
// members.
#include "nvr/viewer/foundation/nvr_client_settings.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "nvr/viewer/foundation/nvr_camera_model.h"
#include "nvr/viewer/foundation/nvr_helpers.h"
#include "platform/module/module.h"
#include "platform/profile/profile.h"
#include "platform/text/utf.h"

namespace {

using platform::profile::ProfileDocument;

// Set by Init and cleared by the destructor. It does not own the object, so whoever built the
// settings must keep them alive while other threads still call GetClientSettings.
std::atomic<nvr_ClientSettings*> g_settings{nullptr};

constexpr char kStorageServer[] = "Storage Server";
constexpr char kServerListKey[] = "MasterStorageServerList";
constexpr char kHttpProxy[] = "Http Proxy";

// Indexed by nvr_BlcSet, as are kBlcAliases and kBlcMaxGain; the three arrays and the enum must
// keep the same order.
const char* const kBlcSections[kNvrBlcSets] = {"BLC", "BLC_KX-300", "BLC_KX-2008"};
// Read ahead of a set's own section where it holds the key: the KX-R3 family's set under the
// family's name (never written; the file keeps "BLC_KX-300").
const char* const kBlcAliases[kNvrBlcSets] = {nullptr, "BLC_KX-R3", nullptr};
// Index 0 to 3 is the row of a set, and the name becomes the first part of the key: row 2 gives
// "High_g0", "High_ccpn" and so on.
const char* const kBlcLevels[kNvrBlcLevels] = {"Low", "Med", "High", "Extreme"};
struct BlcRow {
    // ccpn and ccpd are 32 bits wide here but are narrowed to int16_t when stored in
    // nvr_BlcParams, so their values must fit in 16 bits.
    int32_t g0, g1, ccpn, ccpd, min_gain;
};
// One row per entry of kBlcLevels, shared by all the sets; only max_gain differs from set to set
// and comes from kBlcMaxGain.
constexpr BlcRow kBlcRows[kNvrBlcLevels] = {
    {1000, 2500, 130, 256, 0}, {1000, 3000, 160, 256, 0}, {1000, 3500, 200, 256, 0}, {1000, 4000, 256, 256, 0}};
constexpr int32_t kBlcMaxGain[kNvrBlcSets] = {10000, 0, 0};

// "%f": six decimals, independent of the process locale.
std::string format_real(double v) {
    // Large enough for any finite double: the largest has 309 digits before the point, and sign,
    // point and six decimals bring it to 317 characters.
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
    return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string("0.000000");
}

// The leading decimal number of a text as the C library's wide-to-double
// conversion reads it (blanks, sign, digits, point, exponent); 0 when there
// is none or it is not finite.
double text_to_double(std::string_view t) {
    size_t i = 0;
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\r' || t[i] == '\n')) ++i;
    // The sign is taken here because std::from_chars accepts a minus but no plus.
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    // A second sign means there is no number. Without this test from_chars would take a minus
    // itself, and "--5" would come out as 5.
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) return 0.0;
    double v = 0.0;
    // Parsing stops at the first character that does not belong to the number, and what follows is
    // ignored: "12.5 fps" gives 12.5. The point is the decimal sign whatever the locale.
    const auto r = std::from_chars(t.data() + i, t.data() + t.size(), v, std::chars_format::general);
    // A number out of range of a double is reported as an error here, so "1e999" gives 0 like a
    // text without digits.
    if (r.ec != std::errc() || !std::isfinite(v)) return 0.0;
    return negative ? -v : v;
}

// Cuts a text to at most kMaxTextUnits UTF-16 units, at a character boundary.
std::u16string capped(std::u16string text) {
    if (text.size() <= nvr_ClientSettings::kMaxTextUnits) return text;
    size_t n = nvr_ClientSettings::kMaxTextUnits;
    // With a limit of 511 the last unit kept is text[510]. If that is a high surrogate its partner
    // would be cut off, so the text ends at 510 units instead.
    if (n > 0 && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;  // no half surrogate pair
    text.resize(n);
    return text;
}

// "MasterStorageServerList<n>" -> n.
std::optional<size_t> list_index(std::string_view key) {
    // sizeof counts the terminating zero of the literal, hence the 1 taken off; the prefix is 23
    // characters.
    constexpr size_t kLen = sizeof kServerListKey - 1;
    // Requires one to nine characters after the prefix. The bare prefix is not an entry, and nine
    // digits cannot overflow the number parsed below.
    if (key.size() <= kLen || key.size() > kLen + 9) return std::nullopt;
    for (size_t i = 0; i < kLen; ++i) {
        char c = key[i];
        // Folds ASCII letters only, so the comparison ignores case without depending on the
        // locale: "masterstorageserverlist3" is entry 3 too.
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        char w = kServerListKey[i];
        if (w >= 'A' && w <= 'Z') w = char(w - 'A' + 'a');
        if (c != w) return std::nullopt;
    }
    size_t n = 0;
    const auto r = std::from_chars(key.data() + kLen, key.data() + key.size(), n);
    // The number must reach the end of the key: "MasterStorageServerList1x" is not a list entry,
    // and WriteServerList therefore leaves it in the file.
    if (r.ec != std::errc() || r.ptr != key.data() + key.size()) return std::nullopt;
    return n;
}

}  // namespace

// One row of the key table. Read and Write choose a cast of `target` from `kind` alone, so the two
// must agree: a wrong pair compiles and then accesses the member as the wrong type.
struct nvr_ClientSettings::Field {
    enum Kind { Int, Short, Double, Float, Text, ServerList };
    std::string section;
    std::string key;
    Kind kind = Int;
    // Points into the settings object that built the row, so a row must not outlive it. Null for
    // ServerList, whose values go through ReadServerList and WriteServerList.
    void* target = nullptr;
    // A double holds every int32_t and float exactly, so one field serves all the number kinds and
    // casting back loses nothing.
    double number = 0;        // built-in default of numbers
    // Only a view: the text behind it must outlive the table, as the string literals passed in
    // Fields do.
    std::u16string_view text;  // built-in default of texts
    bool read = true;         // false: written only
    const char* alias = nullptr;  // numbers: a section read ahead of `section` in each file
};

// The result is meant as the first index of nvr_ClientSettings::Blc. A type without a set of its
// own, unknown codes included, falls through to the default set.
nvr_BlcSet BlcSetForCameraType(uint32_t type) {
    if (type == NVR_CAMSVR_TYPE_KX_R6) return NVR_BLC_SET_KX_2008;
    if (type == NVR_CAMSVR_TYPE_KX_R3) return NVR_BLC_SET_KX_300;
    return NVR_BLC_SET_DEFAULT;
}

// The pointer is already set while the constructor's first Read is running, so a caller at that
// moment can see built-in values that the files are about to replace.
nvr_ClientSettings* GetClientSettings() {
    return g_settings.load();
}

// ini_path_ is complete before the body runs, and the body builds the candidates from it. Their
// order is their precedence, as Read stops at the first one that loads.
nvr_ClientSettings::nvr_ClientSettings() : ini_path_(GetViewerDataFolder() + kIniName) {
    defaults_candidates_ = {ini_path_ + ".dft"};
    if (const auto folder = platform::module::program_folder())
        defaults_candidates_.push_back(*folder + "/" + kIniName + ".dft");
    defaults_candidates_.push_back(std::string("/etc/halvi/") + kIniName + ".dft");
    Init();
}

nvr_ClientSettings::nvr_ClientSettings(std::string ini_path, std::vector<std::string> defaults_candidates)
    : ini_path_(std::move(ini_path)), defaults_candidates_(std::move(defaults_candidates)) {
    Init();
}

// Shared last step of both constructors: fill the BLC table, publish the object, read the files.
void nvr_ClientSettings::Init() {
    for (int s = 0; s < kNvrBlcSets; ++s)
        for (int l = 0; l < kNvrBlcLevels; ++l) {
            // The members of nvr_BlcParams start at 0, unlike the other settings, whose
            // initialisers are already their defaults. They are filled before the object is
            // published so that no thread finds zeros in place of the table's values.
            nvr_BlcParams& p = Blc[s][l];
            p.g0 = kBlcRows[l].g0;
            p.g1 = kBlcRows[l].g1;
            p.ccpn = int16_t(kBlcRows[l].ccpn);
            p.ccpd = int16_t(kBlcRows[l].ccpd);
            p.min_gain = kBlcRows[l].min_gain;
            p.max_gain = kBlcMaxGain[s];
        }
    g_settings.store(this);
    Read();
}

// Saves while the object is still registered, then unregisters it. The result of Write is dropped,
// since nobody is left to act on a failure.
nvr_ClientSettings::~nvr_ClientSettings() {
    Write(true);
    nvr_ClientSettings* self = this;
    // Clears the pointer only if it still names this object; one constructed later stays
    // registered. A failed exchange overwrites its first argument, which is why a local copy of
    // `this` is passed.
    g_settings.compare_exchange_strong(self, nullptr);
}

std::string nvr_ClientSettings::DefaultsPath() const {
    // Returns a copy made under the lock, because a Read on another thread may replace the path at
    // any time.
    std::lock_guard lock(state_mutex_);
    return defaults_path_;
}

std::vector<std::u16string> nvr_ClientSettings::GetMasterStorageServerList() const {
    std::lock_guard lock(state_mutex_);
    return server_list_;
}

void nvr_ClientSettings::SetMasterStorageServerList(std::vector<std::u16string> list) {
    std::lock_guard lock(state_mutex_);
    // Changes the list in memory only; the file follows at the next Write.
    server_list_ = std::move(list);
}

// Builds the table anew for each Read and Write. A new setting needs one row here, placed where
// its key belongs in the file. The defaults repeat the member initialisers in the header, so
// change both together: the header's value holds until Read has run, the one here afterwards.
std::vector<nvr_ClientSettings::Field> nvr_ClientSettings::Fields() {
    std::vector<Field> f;
    // Passing false for `read` makes a key that Write stores but Read skips.
    auto i32 = [&](const char* section, std::string key, std::atomic<int32_t>& m, int32_t dflt, bool read = true) {
        f.push_back({section, std::move(key), Field::Int, &m, double(dflt), {}, read});
    };
    auto text = [&](const char* section, const char* key, nvr_SettingText& m, std::u16string_view dflt) {
        f.push_back({section, key, Field::Text, &m, 0, dflt, true});
    };
    auto real = [&](const char* section, const char* key, std::atomic<double>& m, double dflt) {
        f.push_back({section, key, Field::Double, &m, dflt, {}, true});
    };
    auto real32 = [&](const char* section, const char* key, std::atomic<float>& m, float dflt) {
        f.push_back({section, key, Field::Float, &m, double(dflt), {}, true});
    };

    text(kStorageServer, "Hostname", Hostname, u"localhost");
    text(kStorageServer, "Port", Port, u"80");
    text(kStorageServer, "MasterStorageServerLocal", MasterStorageServerLocal, u":localhost:80");
    // Holds the place of the whole numbered list in the file order; the key is only the prefix of
    // the real keys.
    f.push_back({kStorageServer, kServerListKey, Field::ServerList, nullptr, 0, {}, true});
    i32(kStorageServer, "SelectStorageServer", SelectStorageServer, 1);

    i32("Camera Server", "SkipModelCheck", SkipModelCheck, 0);
    i32("Camera Server", "NoticeTimeout", NoticeTimeout, 0);
    i32("Camera Server", "PollCameraInterval", PollCameraInterval, 5);
    i32("Camera Server", "PollCameraMode", PollCameraMode, 0);

    i32("Proxy Server", "UseProxy", UseProxy, 0);
    text("Proxy Server", "Hostname", ProxyHostname, u"");
    text("Proxy Server", "Port", ProxyPort, u"");

    real("Viewer Framerate", "MaxRate", MaxRate, 5.0);
    i32("Viewer Framerate", "AutoAdjustment", AutoAdjustment, 1);
    i32("Viewer Framerate", "EnableTimerPaint", EnableTimerPaint, 0);
    real("Viewer Framerate", "MinRateForTimerPaint", MinRateForTimerPaint, 10.0);

    // Suffixes start at 0 here, so the first record uses "NotifyOperator0" and the last
    // "NotifyOperator4".
    for (int i = 0; i < kNvrEventPriorities; ++i) {
        const std::string n = std::to_string(i);
        nvr_EventNotifySetting& e = EventNotify[i];
        i32("Event Notification", "NotifyOperator" + n, e.NotifyOperator, 0);
        i32("Event Notification", "NotifyDuration" + n, e.NotifyDuration, 10);
        i32("Event Notification", "RequireAcknowledge" + n, e.RequireAcknowledge, 0);
        i32("Event Notification", "AudioAlert" + n, e.AudioAlert, 0);
        i32("Event Notification", "DontShowEvents" + n, e.DontShowEvents, 0);
    }
    i32("Event Notification", "ShowLogWindow", ShowLogWindow, 0);
    i32("Event Notification", "LogWindowX1", LogWindowX1, 50);
    i32("Event Notification", "LogWindowY1", LogWindowY1, 180);
    i32("Event Notification", "LogWindowX2", LogWindowX2, 670);
    i32("Event Notification", "LogWindowY2", LogWindowY2, 530);

    const char* vs = "Viewing Screen";
    i32(vs, "ShowCameraSelectorPanel", ShowCameraSelectorPanel, 1);
    i32(vs, "ShowEventPanel", ShowEventPanel, 1);
    i32(vs, "ShowStatusbar", ShowStatusbar, 0);
    i32(vs, "ShowCameraControlWindow", ShowCameraControlWindow, 0);
    i32(vs, "CameraControlWindowX", CameraControlWindowX, 10);
    i32(vs, "CameraControlWindowY", CameraControlWindowY, 10);
    i32(vs, "ExpandCameraControlWindow", ExpandCameraControlWindow, 0);
    i32(vs, "ShowAudioControlWindow", ShowAudioControlWindow, 0);
    i32(vs, "AudioControlWindowX", AudioControlWindowX, 10);
    i32(vs, "AudioControlWindowY", AudioControlWindowY, 10);
    i32(vs, "ExpandAudioControlWindow", ExpandAudioControlWindow, 0);
    i32(vs, "ShowVideoCaptions", ShowVideoCaptions, 1);
    i32(vs, "LargeVideoCaptions", LargeVideoCaptions, 0);
    i32(vs, "CustomGridDefaultX", CustomGridDefaultX, 640);
    i32(vs, "CustomGridDefaultY", CustomGridDefaultY, 480);

    // Shares the section of the default parameter set, whose rows follow directly.
    i32("BLC", "OneOnly", BlcOneOnly, 1);
    // Six keys for each level of each set, 72 rows in all. For s = 1 and l = 2 they are "High_g0"
    // to "High_max_gain" in "BLC_KX-300".
    for (int s = 0; s < kNvrBlcSets; ++s)
        for (int l = 0; l < kNvrBlcLevels; ++l) {
            const std::string level = kBlcLevels[l];
            nvr_BlcParams& p = Blc[s][l];
            const BlcRow& d = kBlcRows[l];
            i32(kBlcSections[s], level + "_g0", p.g0, d.g0);
            i32(kBlcSections[s], level + "_g1", p.g1, d.g1);
            // ccpn and ccpd are 16-bit atomics, so they need Field::Short and cannot go through
            // the i32 helper.
            f.push_back({kBlcSections[s], level + "_ccpn", Field::Short, &p.ccpn, double(d.ccpn), {}, true});
            f.push_back({kBlcSections[s], level + "_ccpd", Field::Short, &p.ccpd, double(d.ccpd), {}, true});
            i32(kBlcSections[s], level + "_min_gain", p.min_gain, d.min_gain);
            i32(kBlcSections[s], level + "_max_gain", p.max_gain, kBlcMaxGain[s]);
            // Gives the alias to the rows just added. The 6 must equal the number of rows pushed
            // per level above; a set without an alias gets null, which ReadString takes as none.
            for (size_t k = f.size() - 6; k < f.size(); ++k) f[k].alias = kBlcAliases[s];
        }

    i32("Audio", "VAD_used", VAD_used, 0);
    i32("Audio", "VAD_mode", VAD_mode, 0);
    i32("Audio", "VAD_level", VAD_level, 50);
    i32("Audio", "AudioAutoCutTimerMode", AudioAutoCutTimerMode, 1);
    i32("Audio", "AudioAutoCutTimerLevel", AudioAutoCutTimerLevel, 10);
    i32("Audio", "PlaySoundUseMic", PlaySoundUseMic, 0);
    i32("Audio", "AudioVideoSyncInterval", AudioVideoSyncInterval, 10);

    // Written only: Read passes over this row and sets the value to 0 itself.
    i32(kHttpProxy, "UseIEProxy", UseIEProxy, 0, false);
    i32("Layout", "ConfirmSaved", ConfirmSaved, 1);
    i32("Focus", "ReturnDefaultFocus", ReturnDefaultFocus, 0);
    i32("Viewer Operation", "SelectCameraFirst", SelectCameraFirst, 1);
    i32("Viewer Operation", "SncMoveSpeedPT1", SncMoveSpeedPT1, 4);
    i32("Viewer Operation", "SncMoveSpeedPT2", SncMoveSpeedPT2, 2);
    i32("Viewer Operation", "SncMoveSpeedZoom", SncMoveSpeedZoom, 7);
    i32("Event Popup", "PopupVideoWindow", PopupVideoWindow, 0);
    i32("Still Frame", "SuperimposeTime", SuperimposeTime, 0);

    i32("Backlight", "High_dark", BacklightHighDark, 150);
    i32("Backlight", "Medium_dark", BacklightMediumDark, 200);
    i32("Backlight", "Low_dark", BacklightLowDark, 250);
    i32("Backlight", "Off", BacklightOff, 288);
    i32("Backlight", "Low_bright", BacklightLowBright, 432);
    i32("Backlight", "Medium_bright", BacklightMediumBright, 576);
    i32("Backlight", "High_bright", BacklightHighBright, 720);
    // Keys count from 1 while the array counts from 0: PTSpeed[0] is "PTSpeed1" with 500,
    // PTSpeed[7] is "PTSpeed8" with 4000.
    for (int i = 0; i < kNvrPtSpeeds; ++i)
        i32("PTSpeed", "PTSpeed" + std::to_string(i + 1), PTSpeed[i], 500 * (i + 1));

    i32("Motion Parameter", "Sensitivity", Sensitivity, 220);
    real32("Motion Parameter", "AreaRatio", AreaRatio, 0.1f);
    real32("Motion Parameter", "Duration", Duration, 0.2f);

    i32("MPEG-4", "MaxReceiveNumber", MaxReceiveNumber, 20);
    i32("MPEG-4", "StandardBufferBlank", StandardBufferBlank, 0);
    i32("MPEG-4", "MaxDelayTimeOfDecoding", MaxDelayTimeOfDecoding, 0);
    i32("MPEG-4", "MaxBufferSizeForRecPlay", MaxBufferSizeForRecPlay, 0);
    i32("MPEG-4", "ThresholdOfCPUUsage", ThresholdOfCPUUsage, 100);
    return f;
}

// ---- typed key access -------------------------------------------------------------

std::optional<std::string> nvr_ClientSettings::ReadProfileString(std::string_view section, std::string_view key,
                                                                 const ProfileDocument& file) {
    return file.get(section, key);
}

std::optional<std::string> nvr_ClientSettings::ReadString(std::string_view section, std::string_view key,
                                                          const char* alias) const {
    // ini_ and dft_ are set only while Read runs, so this and the typed readers built on it may be
    // called only from there. The file outranks the section: with an alias the order is alias then
    // section in the INI file, then alias and section in the defaults file.
    for (const ProfileDocument* file : {ini_, dft_}) {
        if (alias != nullptr)
            if (auto v = ReadProfileString(alias, key, *file)) return v;
        if (auto v = ReadProfileString(section, key, *file)) return v;
    }
    return std::nullopt;
}

std::u16string nvr_ClientSettings::ReadText(std::string_view section, std::string_view key,
                                            std::u16string_view dflt) const {
    const auto v = ReadString(section, key);
    // The cap applies after conversion, so it counts UTF-16 units and not the bytes in the file. A
    // built-in default is returned uncapped.
    return v ? capped(platform::text::utf8_to_utf16(*v)) : std::u16string(dflt);
}

int32_t nvr_ClientSettings::ReadInt(std::string_view section, std::string_view key, int32_t dflt,
                                    const char* alias) const {
    const auto v = ReadString(section, key, alias);
    // The default stands in only for a key that neither file has; a value that is present is
    // converted whatever it holds.
    return v ? platform::profile::profile_text_to_int(*v) : dflt;
}

double nvr_ClientSettings::ReadDouble(std::string_view section, std::string_view key, double dflt) const {
    const auto v = ReadString(section, key);
    // A value without a leading number gives 0, not the default: "MaxRate=abc" reads as 0 and not
    // as 5.0.
    return v ? text_to_double(*v) : dflt;
}

float nvr_ClientSettings::ReadFloat(std::string_view section, std::string_view key, float dflt) const {
    return float(ReadDouble(section, key, dflt));
}

// ---- Read -----------------------------------------------------------------------

void nvr_ClientSettings::ReadServerList() {
    // Counted in the INI file itself: the defaults file holds no list.
    size_t n = 0;
    while (ini_->has(kStorageServer, kServerListKey + std::to_string(n))) ++n;
    // The count stopped at the first missing number: with keys 0, 1 and 3 in the file, n is 2 and
    // entry 3 is not loaded. An entry with an empty value still counts.
    std::vector<std::u16string> list;
    for (size_t i = 0; i < n; ++i) list.push_back(ReadText(kStorageServer, kServerListKey + std::to_string(i), u""));
    // Takes state_mutex_ while Read holds file_mutex_. Keep that order, and never call this with
    // state_mutex_ already held, as the mutex is not recursive.
    SetMasterStorageServerList(std::move(list));
}

bool nvr_ClientSettings::Read() {
    // Held to the end, so no other Read or Write can touch ini_ and dft_ or work on the file
    // meanwhile. Threads using the settings are not held up; they may see some values from before
    // this Read and some from after it.
    std::lock_guard lock(file_mutex_);
    ProfileDocument ini, dft;
    (void)platform::profile::load_profile(ini_path_, ini);  // missing or unreadable: defaults
    std::string found;
    for (const std::string& candidate : defaults_candidates_) {
        // load_profile returns an error code, so "not" means it loaded. Later candidates are not
        // opened, and the defaults files are never merged with one another.
        if (!platform::profile::load_profile(candidate, dft)) {
            found = candidate;
            break;
        }
    }
    {
        // Locked in a block of its own: ReadServerList takes the same mutex further down and would
        // deadlock if it were still held.
        std::lock_guard state(state_mutex_);
        defaults_path_ = found;
    }
    // Lends the two local documents to the typed readers for the length of the loop.
    ini_ = &ini;
    dft_ = &dft;
    for (const Field& f : Fields()) {
        // Leaves the member untouched; for UseIEProxy the value is set after the loop.
        if (!f.read) continue;
        switch (f.kind) {
            case Field::Int:
                static_cast<std::atomic<int32_t>*>(f.target)->store(
                    ReadInt(f.section, f.key, int32_t(f.number), f.alias));
                break;
            case Field::Short:
                static_cast<std::atomic<int16_t>*>(f.target)->store(
                    int16_t(ReadInt(f.section, f.key, int32_t(f.number), f.alias)));
                break;
            case Field::Double:
                static_cast<std::atomic<double>*>(f.target)->store(ReadDouble(f.section, f.key, f.number));
                break;
            case Field::Float:
                static_cast<std::atomic<float>*>(f.target)->store(ReadFloat(f.section, f.key, float(f.number)));
                break;
            case Field::Text:
                static_cast<nvr_SettingText*>(f.target)->Set(ReadText(f.section, f.key, f.text));
                break;
            case Field::ServerList:
                ReadServerList();
                break;
        }
    }
    // The documents are destroyed when this function returns, so the pointers must not survive it.
    ini_ = dft_ = nullptr;

    UseIEProxy = 0;
    // A choice made on the settings page but not yet written is dropped by a further Read, here
    // and for ConfirmSaved below.
    UseIEProxyToSave = 0;
    InternetAccessType = kAccessTypeDirect;
    // Starts the value to save from the one just loaded, so that Write(true) stores the same
    // setting again when nobody has changed it.
    ConfirmSavedToSave = ConfirmSaved.load();
    // Corrections come after the loop because they apply to file values and defaults alike. A
    // MaxReceiveNumber of -1 becomes 20 while 0 is kept; a ThresholdOfCPUUsage of 150 becomes 100,
    // not the nearest bound by clamping, as -5 becomes 100 too.
    if (MaxReceiveNumber < 0) MaxReceiveNumber = 20;
    if (ThresholdOfCPUUsage < 0 || ThresholdOfCPUUsage > 100) ThresholdOfCPUUsage = 100;
    return true;
}

// ---- Write ----------------------------------------------------------------------

void nvr_ClientSettings::WriteServerList(ProfileDocument& ini) const {
    // Works on a copy, so state_mutex_ is free again before the document is changed.
    const std::vector<std::u16string> list = GetMasterStorageServerList();
    size_t written = 0;
    // Stops at the first empty entry or the first text the document refuses, so the numbers stay
    // without a gap: {"a", "", "b"} stores only entry 0. ReadServerList depends on this.
    while (written < list.size() && !list[written].empty() &&
           ini.set(kStorageServer, kServerListKey + std::to_string(written),
                   platform::text::utf16_to_utf8(list[written])))
        ++written;
    for (const std::string& key : ini.keys(kStorageServer)) {
        const auto n = list_index(key);
        // Removes what a longer list left behind. With two entries written, a remaining number 2
        // would be counted as a third entry by the next Read. Other keys of the section, such as
        // "MasterStorageServerLocal", give no index and stay.
        if (n && *n >= written) ini.remove(kStorageServer, key);
    }
}

bool nvr_ClientSettings::Write(bool at_exit) {
    std::lock_guard lock(file_mutex_);
    ProfileDocument ini;
    // The present file is loaded first and the keys are set in it, which is what preserves
    // sections and keys that the table does not know. A missing file is no error: the document
    // starts empty and gets every key.
    if (std::error_code ec = platform::profile::load_profile(ini_path_, ini);
        ec && ec != std::errc::no_such_file_or_directory)
        return false;  // an unreadable file is not replaced by the keys alone
    // Any other Write stores the live values, so a changed choice waiting in the two ToSave
    // members reaches the file only through the call at exit.
    if (at_exit) {
        UseIEProxy = UseIEProxyToSave.load();
        ConfirmSaved = ConfirmSavedToSave.load();
    }
    for (const Field& f : Fields()) {
        std::string value;
        switch (f.kind) {
            case Field::Int:
                value = std::to_string(static_cast<std::atomic<int32_t>*>(f.target)->load());
                break;
            case Field::Short:
                value = std::to_string(static_cast<std::atomic<int16_t>*>(f.target)->load());
                break;
            case Field::Double:
                value = format_real(static_cast<std::atomic<double>*>(f.target)->load());
                break;
            case Field::Float:
                // Widening a float is exact, and six decimals bring the default back unchanged:
                // 0.1f is stored as "0.100000" and read as 0.1f again.
                value = format_real(double(static_cast<std::atomic<float>*>(f.target)->load()));
                break;
            case Field::Text:
                value = platform::text::utf16_to_utf8(static_cast<nvr_SettingText*>(f.target)->Get());
                break;
            case Field::ServerList:
                WriteServerList(ini);
                // The list has set its own keys, so the common set below must be skipped; it would
                // otherwise add a key with the bare prefix and an empty value.
                continue;
        }
        // A text the file cannot hold (a line break) keeps its old line.
        (void)ini.set(f.section, f.key, value);
    }
    // Nothing differs from what was loaded, so the file is not rewritten and the call counts as a
    // success.
    if (!ini.changed()) return true;
    // save_profile returns an error code; no error turns into true.
    return !platform::profile::save_profile(ini_path_, ini);
}
