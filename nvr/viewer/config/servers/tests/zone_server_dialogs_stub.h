// Tests' camera-server dialog doubles start from this: every box answered Yes or OK, the
// location, zone, storage-server and find dialogs cancelled; a test overrides the camera-server
// dialog with what the administrator would have entered.
#pragma once

#include "nvr/viewer/config/servers/zone_server_doc.h"

namespace cfg_testing {

class ZoneServerDialogsStub : public ZoneServerDialogs {
  public:
    bool Confirm(uint32_t, std::u16string_view) override { return true; }
    void Refuse(uint32_t, bool) override {}
    bool RunLocationDialog(bool, const Location*, std::u16string&) override { return false; }
    bool RunZoneDialog(bool, const Zone*, std::u16string&, Location*&) override { return false; }
    bool RunStorageServerDialog(bool, StorageServer&) override { return false; }
    bool RunCameraServerDialog(CFG_CameraServerDialogState&) override { return false; }
    bool RunFindCameraDialog(CFG_CameraServerDialogOwner&) override { return false; }
};

}  // namespace cfg_testing
