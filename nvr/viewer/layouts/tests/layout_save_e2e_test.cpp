// Save As through a whole storage server: the slate's Save As of a new layout into the personal
// folder writes the personal layouts cache and uploads it, the server keeps a byte-equal copy
// under the user's name, and a fresh start (a new model and caches) finds the layout again, in the
// slate's layout menu too.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "deploy/testing/storage_server.h"
#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "nvr/viewer/foundation/slate/slate_menu.h"
#include "nvr/viewer/layouts/layout_slate_core.h"
#include "nvr/viewer/model/config/canvas_system.h"
#include "nvr/viewer/model/config/model_classes.h"
#include "nvr/viewer/model/layouts/layout.h"
#include "nvr/viewer/model/layouts/layout_folder.h"
#include "nvr/viewer/model/login/master_ss_connect.h"
#include "nvr/viewer/shell/model_caches.h"
#include "platform/clock/clock.h"
#include "platform/testing/temp_dir.h"
#include "platform/text/utf.h"

namespace {

namespace fs = std::filesystem;

std::string Bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// Saves through the caches; Save As names the copy "Lobby" in the personal folder.
struct CachesHost : LayoutSlateHost {
    CUI_ModelCaches* caches = nullptr;
    bool uploaded = false;
    bool RunSaveLayoutDialog(Layout& copy) override {
        copy.SetName(u"Lobby");
        theCanvasSystem->GetPersonalLayouts()->AddItem(&copy);
        return true;
    }
    bool IsAdministrator() override { return false; }
    void SaveSharedLayouts() override {}
    void SavePersonalLayouts() override { uploaded = caches->SavePersonalLayouts(); }
};

class LayoutSaveE2e : public nvr::e2e::StorageServerFixture {
  protected:
    platform::testing::TempDir dir_{"nvr-layout-save-e2e"};
};

TEST_F(LayoutSaveE2e, SaveAsLobbyUploadsThePersonalLayoutsAndAFreshStartFindsIt) {
    if (!start_server()) return;
    ASSERT_TRUE(RegisterModelClasses());
    nvr_ClientSettings settings((dir_.path() / "operatorconsole.ini").string(), {});
    settings.Hostname.Set(u"127.0.0.1");
    settings.Port.Set(platform::text::utf8_to_utf16(std::to_string(server().apache().port())));
    NVR_ConnectInfo master;
    master.host = u"127.0.0.1";
    master.user = u"operator";
    master.password = u"op-pw";
    const std::string folder = dir_.path().string() + "/";
    {
        CanvasSystem::ReleaseGlobal();
        new CanvasSystem;
        CUI_ModelCaches caches(folder, settings, master, DefaultUserFileTransport(),
                               platform::clock::real_clock());
        CachesHost host;
        host.caches = &caches;
        LayoutSlateCore core(&host);
        core.NewLayout();
        ASSERT_FALSE(core.IsSaved());
        ASSERT_TRUE(core.SaveLayoutAs());
        EXPECT_TRUE(host.uploaded);
        EXPECT_EQ(core.GetModelLayout()->GetName(), u"Lobby");
        core.DiscardLayout();
        ClearCurrentLayout();
    }
    const fs::path local = dir_.path() / "ulayout.cui";
    const fs::path stored = server().root() / "conf" / "ulayout.operator.cui.SS";
    ASSERT_TRUE(fs::exists(local));
    ASSERT_TRUE(fs::exists(stored));
    EXPECT_EQ(Bytes(stored), Bytes(local));
    EXPECT_EQ(std::system(("cmp -s '" + stored.string() + "' '" + local.string() + "'").c_str()), 0);

    // A fresh start: the local copy goes, the server's comes back with "Lobby".
    fs::remove(local);
    CanvasSystem::ReleaseGlobal();
    new CanvasSystem;
    CUI_ModelCaches fresh(folder, settings, master, DefaultUserFileTransport(),
                          platform::clock::real_clock());
    ASSERT_TRUE(fresh.LoadPersonalLayouts());
    EXPECT_TRUE(theCanvasSystem->GetPersonalLayouts()->ContainsName(u"Lobby"));
    {
        // The slate's layout menu lists it, and choosing it there shows it.
        CachesHost host;
        host.caches = &fresh;
        LayoutSlateCore core(&host);
        SaMenu menu(u"", nullptr, -1);
        ASSERT_TRUE(core.BuildContextMenu(&menu, SaPoint{}));
        const PlatformMenuEntry* lobby = nullptr;
        for (const PlatformMenuEntry& e : menu.GetPlatformMenu().Entries())
            if (e.text == u"Lobby") lobby = &e;
        ASSERT_NE(lobby, nullptr);
        menu.GetContextManager()->SetChosenCommand(lobby->id);
        core.OnMenuCommand(&menu, SaPoint{});
        ASSERT_NE(core.GetModelLayout(), nullptr);
        EXPECT_EQ(core.GetModelLayout()->GetName(), u"Lobby");
        core.DiscardLayout();
        ClearCurrentLayout();
    }
    CanvasSystem::ReleaseGlobal();
}

}  // namespace
