// The document as the camera server dialogs' tests play it: a current storage server and the
// storage-server flag the test sets, nothing queued for deletion, no new locations or zones,
// and every add on a found server recorded ("address port names") and answered with `added`.
#pragma once

#include <string>
#include <vector>

#include "nvr/viewer/config/servers/camera_server_dialog_owner.h"
#include "nvr/viewer/model/servers/camera_server.h"

namespace cfg_testing {

class DialogOwner : public CFG_CameraServerDialogOwner {
  public:
    StorageServer* GetCurrentStorageServer() const override { return current; }
    bool UsesStorageServer() const override { return served; }
    bool IsPendingDelete(const CameraServer*) const override { return false; }
    Location* AddLocation() override { return nullptr; }
    Zone* AddZone(Zone*, Location*) override { return nullptr; }
    CameraServer* AddCameraServer(const std::u16string& address, const std::u16string& port,
                                  const std::u16string& names) override {
        asked.push_back(address + u" " + port + u" " + names);
        return &added;
    }
    StorageServer* current = nullptr;
    bool served = true;
    std::vector<std::u16string> asked;
    CameraServer added;
};

}  // namespace cfg_testing
