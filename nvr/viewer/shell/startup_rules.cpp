// The start-up's pure decisions (see startup_rules.h).
#include "nvr/viewer/shell/startup_rules.h"

#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "nvr/viewer/model/login/master_ss_connect.h"
#include "nvr/viewer/shell/command_line.h"

// Settles start-up choices from the parsed command line and the settings, with no window or
// connection involved. The selection mode has to be worked out first, since the storage-server
// decision and the master record both take it as input.
void CUI_RestartFlag::SetFromCommandLine(const CUI_CommandLine& options) {
    if (options.restart) set_ = true;
}

int32_t CUI_SelectionMode(bool restarting, const nvr_ClientSettings& settings) {
    return restarting ? 1 : settings.SelectStorageServer.load();
}

bool CUI_UsesStorageServer(int32_t selection_mode, const nvr_ClientSettings& settings,
                           const CUI_CommandLine& options) {
    // With mode 1 an empty Hostname does not matter; with mode 0 and no given host it yields false
    // even if the flag is 1.
    if (selection_mode == 0 && settings.Hostname.Get().empty() && !options.HostGiven()) return false;
    return options.uses_storage_server != 0;
}

void CUI_FillMasterRecord(int32_t selection_mode, const nvr_ClientSettings& settings,
                          const CUI_CommandLine& options, NVR_ConnectInfo& record) {
    if (selection_mode == 0) {
        record.host = settings.Hostname.Get();
        record.port = settings.Port.Get();
    }
    // Placed after the settings so that a given host wins in any mode; port, user and password are
    // replaced along with it.
    if (options.HostGiven()) {
        record.host = options.host;
        record.port = options.port;
        record.user = options.user;
        record.password = options.password;
    }
}

CUI_FirstShow CUI_ChooseFirstShow(const CUI_CommandLine& options) {
    CUI_FirstShow show;
    show.full_screen = options.full_screen != 0;
    // Hiding wins over a size; 800 by 0 still counts as sized.
    if (options.hide == 1) {
        show.mode = CUI_ShowMode::kHidden;
    } else if (options.window_width > 0 || options.window_height > 0) {
        show.mode = CUI_ShowMode::kSized;
        show.width = options.window_width;
        show.height = options.window_height;
    }
    return show;
}

std::u16string CUI_TitleServerName(bool uses_storage_server, const NVR_ConnectInfo& master) {
    if (!uses_storage_server) return {};
    return master.name.empty() ? master.host : master.name;
}

uint32_t CUI_MessageBoxType(uint32_t type) {
    // For example, 0x4 becomes 0x34, while 0x24 already has an icon and 0x5 is not listed below,
    // so both stay.
    if (type & CUI_MB_ICONMASK) return type;
    switch (type & CUI_MB_TYPEMASK) {
        case CUI_MB_OK:
        case CUI_MB_OKCANCEL:
        case CUI_MB_YESNOCANCEL:
        case CUI_MB_YESNO:
            return type | CUI_MB_ICONEXCLAMATION;
        default:
            return type;
    }
}
