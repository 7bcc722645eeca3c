// String resources of the recording engine: its built-in texts in the shared
// string table, with the language file "reres<lang>.txt".
#include "nvr/recordingengine/re_resources.h"

namespace {

// Texts keyed by id; the rows are not in id order, and each id appears once. In the event texts,
// "%5!s!" stands for insert 5 formatted as a string, the FormatMessage notation, so a text can use
// its inserts in another order than they are numbered, as 804 does with 5 before 1. "%%" there is
// a literal percent sign. The sensor names 2000 and 2001 use a plain printf "%d" instead, so the
// two kinds need different formatting.
constexpr platform::resources::BuiltInString kBuiltIn[] = {
    {RE_IDS_WINDOW_TITLE, "RarivizivAroduv12"},
    {RE_IDS_WINDOW_CLASS, "RECORDINGENGINE11WIN"},
    {RE_IDS_DISPLAY_NAME, "DAZ Recording Engine"},
    {RE_IDS_DESCRIPTION,
     "A component of the Halvi Dudivuz Edero Zazeradu ZD Series. This service supports recording video "
     "from remote camera servers."},
    // Engine event texts and their state words.
    {800, "Recording Engine %1!s!"},
    {802, "Sensor %1!s!"},
    {803, "Motion %1!s!"},
    {804, "Manual recording (%5!s!) %1!s!"},
    {805, "File Set %5!d! %1!s!"},
    {806, "Recording %1!s!"},
    {807, "User (%5!s!) logged %1!s!"},
    {808, "Connection to host %3!S! : %4!u! %1!s! %5!s! "},
    {809, "Disk space on drive %5!s! %1!s!"},
    {810, "%1!s! deleting files on drive %5!s! due to low disk space"},
    {811, "%1!s! suspension of recording on drive %5!s! due to low disk space"},
    {812, "Recording continuing"},
    {813, "Effective recording rate (%5!s! %%)"},
    {814, "Failed to map the network drive.%5!s!"},
    {815, "Mapping the network drive.%5!s! : %1!s!"},
    {816, "Connection to host %3!S! (Recording Audio) : %4!u! %1!s! %5!s! "},
    {817, "Motion/%5!s! %1!s!"},
    {818, "Sensor/%5!s! %1!s!"},
    {819, "No audio transmission"},
    {107, "Recording %1!s!. %5!s!fps Pre-event recording for %6!d! secs."},
    {108, "Recording %1!s!. %5!s! Pre-event recording for %6!d! secs."},
    {850, "off"},
    {851, "on"},
    {852, "ok"},
    {853, "error"},
    {854, "stopping"},
    {855, "starting"},
    {856, "closed"},
    {857, "created"},
    {858, "Stopping"},
    {859, "Starting"},
    {860, "warning"},
    {881, "An event of priority %1!u! occurred on %2!s! at %3!s! %4!s!.\n\n%5!s!"},
    {882, "An event of priority %1!u! occurred on %2!s! at %3!s! %4!s!.\n\n%6!s! : %5!s!"},
    // Names of a camera server's sensor inputs (first and second language),
    // "%d" the input number.
    {2000, "Sensor %d"},
    {2001, "Sensor %d"},
    {1000, "Address in use"},
    {1001, "Network down"},
    {1002, "Network unreachable"},
    {1003, "Forced disconnection from camera"},
    {1004, "Connection timeout"},
    {1005, "Camera connection refused"},
    {1006, "Camera power off"},
    {1007, "Camera unreachable"},
    {1008, "Network board not ready"},
    {1009, "Host not found"},
    {1010, "Too many clients"},
    {1011, "Host/IP address restricted"},
    {1012, "Authentication required"},
    {1013, "Service time restricted"},
    {1014, "Bad Gateway"},
    {1015, "Gateway Timeout"},
    {1016, "Service unavailable"},
    {1017, "Video Mode error"},
    {1018, "Recording-mode streams unavailable"},
    {1019, "Conflict of recording-mode streams"},
    {1020, "No recording-mode stream"},
};

// The table is built on the first call, which C++ makes safe between threads and which avoids
// depending on the start-up order of other globals. Every function below goes through this one
// object, so a loaded language file affects all later lookups in the process.
platform::resources::StringTable& table() {
    static platform::resources::StringTable t(kBuiltIn, "reres");
    return t;
}

}  // namespace

uint32_t re_UserLanguage() { return platform::resources::user_language(); }

std::string re_LanguageFileName(uint32_t lang) { return table().language_file_name(lang); }

// The result must be checked, but -1 need not stop the caller, as lookups keep working.
int re_LoadLanguageModule(const std::filesystem::path& folder, uint32_t lang) {
    return table().load_language_file(folder, lang);
}

void re_UnloadLanguageModule() { table().unload_language_file(); }

// Returns its own string, so a text fetched earlier stays valid after a language file is loaded or
// unloaded. The service's display name and description are fetched here at install.
std::string re_LoadString(uint32_t id) { return table().get(id); }
