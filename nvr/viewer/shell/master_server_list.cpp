// Master storage server candidates and camera display names (see
// master_server_list.h).
#include "nvr/viewer/shell/master_server_list.h"

#include <vector>

#include "nvr/viewer/foundation/nvr_client_settings.h"
#include "nvr/viewer/model/iopoints/camera.h"
#include "platform/text/locale.h"

// Turns "name:host:port" texts from the settings into storage server objects and back, and chooses
// the name a camera is shown under. BuildMasterServerList reads the saved entries in order and
// puts the local candidate last; SaveMasterServerList tells that candidate from the rest by its
// host and stores it in a setting of its own.
void ParseServerEntry(StorageServer& server, std::u16string_view text) {
    std::u16string name, host, port = u"80";
    // Split from the right, so the name may contain colons: "Lab:Hall:cam1:8080" gives name
    // "Lab:Hall", host "cam1", port "8080". With one colon only the port is taken; with none, name
    // and host stay empty and the port is "80".
    const size_t last = text.rfind(u':');
    if (last != std::u16string_view::npos) {
        port.assign(text.substr(last + 1));
        const std::u16string_view rest = text.substr(0, last);
        const size_t middle = rest.rfind(u':');
        if (middle != std::u16string_view::npos) {
            name.assign(rest.substr(0, middle));
            host.assign(rest.substr(middle + 1));
        }
    }
    server.SetName(std::move(name));
    server.SetHost(std::move(host));
    server.SetPort(std::move(port));
}

std::u16string FormatServerEntry(const HttpServer& server) {
    return server.GetName() + u":" + server.GetHost() + u":" + server.GetPort();
}

void BuildMasterServerList(const nvr_ClientSettings& settings, OwnedStorageServerVector& out) {
    out.Clear();
    for (const std::u16string& text : settings.GetMasterStorageServerList()) {
        // The first empty entry ends the list; entries after it are not read.
        if (text.empty()) break;
        auto* server = new StorageServer;
        ParseServerEntry(*server, text);
        out.Add(server);
    }
    auto* local = new StorageServer;
    local->SetHost(kLocalCandidateHost);
    local->SetPort(u"80");
    const std::u16string local_text = settings.MasterStorageServerLocal.Get();
    if (!local_text.empty()) ParseServerEntry(*local, local_text);
    out.Add(local);
}

void SaveMasterServerList(const OwnedStorageServerVector& list, nvr_ClientSettings& settings) {
    std::vector<std::u16string> slots;
    for (const StorageServer* server : list) {
        if (server->GetHost() == kLocalCandidateHost)
            settings.MasterStorageServerLocal.Set(FormatServerEntry(*server));
        else
            slots.push_back(FormatServerEntry(*server));
    }
    settings.SetMasterStorageServerList(std::move(slots));
}

int32_t PickNameByLanguage(uint32_t language, const std::u16string& name, const std::u16string& japanese_name,
                           std::u16string& chosen) {
    // Each language falls back on the other name: Japanese uses `name` when there is no Japanese
    // one, other languages the reverse. The result is 0 for the Japanese name and 1 for `name`.
    const bool japanese =
        language == platform::text::kLanguageJapanese ? !japanese_name.empty() : name.empty();
    chosen = japanese ? japanese_name : name;
    return japanese ? 0 : 1;
}

int32_t GetCameraDisplayName(uint32_t language, const Camera& camera, std::u16string& name) {
    const int32_t result = PickNameByLanguage(language, camera.GetName(), camera.GetJapaneseName(), name);
    // The name is empty here only when both names are, and `result` stays as it was chosen.
    if (name.empty()) {
        const std::u16string model = camera.GetModelName();
        if (model == u"SNC-P5" || model == u"SNC-DF40N" || model == u"SNC-DF40P") name = model;
    }
    return result;
}
