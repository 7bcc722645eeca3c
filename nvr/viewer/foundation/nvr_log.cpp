// The viewer's log configuration (see nvr_log.h).
#include "nvr/viewer/foundation/nvr_log.h"

#include "nvr/viewer/foundation/nvr_helpers.h"
#include "platform/fs/data_root.h"

std::string nvr_ViewerLogFolder() { return GetViewerDataFolder() + "logs"; }

int nvr_ViewerLogInit() {
    const std::string folder = nvr_ViewerLogFolder();
    // A failure here leaves it to log_init, which then runs without a file as before.
    (void)platform::fs::make_path(folder, false, 0700);
    log_set_level(kViewerLogStartLevel);
    return log_init(folder, kViewerLogBaseName, kViewerLogProgram, kViewerLogVersion, kViewerLogLineLimit,
                    kViewerLogFlags, log_options_viewer());
}
