// Reading and writing conf/re.cfg.
#include "nvr/lib/support/log.h"
#include "nvr/recordingengine/re_settings.h"

int re_LoadSettings(int) {
    return -1;
}

void re_LoadSettingsAtStartup() {}
