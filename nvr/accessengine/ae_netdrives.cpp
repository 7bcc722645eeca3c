// Network drive entries of re.cfg checked against the drive table.
#include "nvr/accessengine/ae_netdrives.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "nvr/lib/recording/document/document.h"
#include "nvr/lib/recording/document/reader.h"
#include "nvr/lib/support/log.h"
#include "platform/fs/data_root.h"
#include "platform/fs/drive.h"
#include "platform/text/utf.h"

// Picks the network drive entries out of a configuration document and reports those whose letter
// does not lead to a directory. Loading, picking and checking are separate steps, so a document
// already in memory can be used as well. A failed check is logged and counted, and the remaining
// drives are still checked.
std::vector<AeNetworkDrive> ae_network_drives(const NvrDocument& doc) {
    std::vector<AeNetworkDrive> out;
    const NvrGeneral& g = doc.general;
    // Caps the count so that the loop never indexes beyond kNvrMaxDrives entries.
    const uint32_t count = g.drive_count > kNvrMaxDrives ? uint32_t(kNvrMaxDrives) : g.drive_count;
    for (uint32_t i = 0; i < count; ++i) {
        const NvrDrive& d = g.drives[i];
        if (!d.netpath[0] || !d.path[0] || !d.net_user[0]) continue;
        const std::string name = platform::text::utf16_to_utf8(d.path);
        // "Z:\rec" becomes "Z:"; a one-character name stays as it is, and an empty one was skipped
        // above.
        out.push_back({name.substr(0, 2), platform::text::utf16_to_utf8(d.netpath)});
    }
    return out;
}

std::vector<AeNetworkDrive> ae_read_network_drives() {
    std::filesystem::path path;
    // A true result is a failure. An unresolved path, an unreadable file and a file without
    // network entries all give the same empty list.
    if (platform::fs::data_path("conf\\re.cfg", path)) return {};
    NvrDocumentPtr doc(nvrxml_load_file(path.c_str(), nullptr));
    if (!doc) return {};
    return ae_network_drives(*doc);
}

uint32_t ae_check_network_drives(const std::vector<AeNetworkDrive>& drives) {
    uint32_t missing = 0;
    for (const AeNetworkDrive& d : drives) {
        const char letter = platform::fs::normalize_drive_letter(d.drive.empty() ? '\0' : d.drive[0]);
        struct stat st {};
        int err = 0;
        if (!letter) {
            // A name that yields no letter is reported without asking the file system.
            err = EINVAL;
        } else if (::stat(platform::fs::drive_root(letter).c_str(), &st) != 0) {
            err = errno;
        } else if (!S_ISDIR(st.st_mode)) {
            // stat also succeeds on a plain file, so the type needs its own test.
            err = ENOTDIR;
        }
        if (err == 0) continue;
        ++missing;
        log_error("Error occured mapping %s drive with %s :  [error:%u]\n", d.drive.c_str(), d.remote.c_str(),
                  unsigned(err));
    }
    return missing;
}
