// The working copy of the configuration (see working_config.h).
#include "nvr/viewer/config/view/working_config.h"

#include "nvr/viewer/model/admin/admin_client.h"
#include "nvr/viewer/model/config/config_system.h"

ConfigSystem* CFG_GetConfigSystem() {
    // Made once and kept to the end, as the pages may still look at it while the program ends.
    static ConfigSystem* const working = new ConfigSystem();
    return working;
}

void CFG_CopyModelConfig() {
    ConfigSystem* working = CFG_GetConfigSystem();
    if (const ConfigSystem* model = GetModelConfigSystem()) {
        working->Assign(*model);
    } else {
        working->Clear();
    }
}

void CFG_RemakeWorkingConfig(bool uses_storage_server) {
    Admin_Mgr* admin = Admin_Mgr::am_GetInstance();
    admin->am_ReleaseAll();
    CFG_CopyModelConfig();
    if (uses_storage_server) admin->am_ConnectAll(CFG_GetConfigSystem());
}
