// The viewer's three cache files (model, shared layouts, personal layouts)
// and their copies on the master storage server: which file is read or
// written when, which copy wins, and when a model save is refused.
//
// With a storage server the files are "config.cui", "playout.cui" and
// "ulayout.cui"; without one their "_local" forms, so offline files and
// server-backed files never mix. Every file is written with mode 0600 (the
// model carries camera-server logins). The model is written with every
// storage server's user and password empty: the login fills them in after
// each load, and the shared copy on the server must not hand one user's
// password to every other.
//
// A model save is refused when the local file is older than the reference
// time: the server's time of its copy (a transfer sets the local file's time
// to the server's, so only another client's upload makes the server newer),
// or, offline, the present minus one year. UI thread only; transfers block.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/clock/calendar.h"

namespace platform::clock {
class Clock;
}
class Camera;
class StorageServer;
class nvr_ClientSettings;
struct NVR_ConnectInfo;

// String ids of the names the start-up gives what it makes.
inline constexpr uint32_t IDS_DEFAULT_SHARED_LAYOUT = 129;
inline constexpr uint32_t IDS_DEFAULT_PERSONAL_LAYOUT = 130;
inline constexpr uint32_t IDS_STORAGE_SERVER = 382;
// The text of one of those ids: the program's table, else the built-in English.
std::u16string CUI_ShellString(uint32_t id);

// Where a transfer goes and as whom.
struct CUI_ServerAddress {
    std::u16string host;
    std::u16string port;
    std::u16string user;
    std::u16string password;
};

// The storage server's user files (kinds of NVR_UserFileKind) and the host
// lookup the transfers use.
class CUI_UserFileTransport {
  public:
    virtual ~CUI_UserFileTransport() = default;
    virtual bool GetTime(int32_t kind, const CUI_ServerAddress& to, platform::clock::SystemTime& utc) = 0;
    virtual bool Download(const std::string& path, int32_t kind, const CUI_ServerAddress& from) = 0;
    virtual bool Upload(const std::string& path, int32_t kind, const CUI_ServerAddress& to) = 0;
    // The dotted IPv4 text of the host's first address; the host itself when
    // it cannot be resolved.
    virtual std::u16string Resolve(std::u16string_view host) = 0;
};
// The real one: the recording engine's user-file scripts, getaddrinfo.
CUI_UserFileTransport& DefaultUserFileTransport();

class CUI_ModelCaches {
  public:
    enum Kind { kConfig = 0, kSharedLayouts = 1, kPersonalLayouts = 2 };

    // `folder` ends in "/" (the viewer's data folder). `master` is the master
    // connection record (its user and password serve the transfers);
    // `settings` gives Hostname and Port.
    CUI_ModelCaches(std::string folder, const nvr_ClientSettings& settings, const NVR_ConnectInfo& master,
                    CUI_UserFileTransport& transport, const platform::clock::Clock& clock);

    void SetUsesStorageServer(bool uses) { uses_storage_server_ = uses; }
    bool UsesStorageServer() const { return uses_storage_server_; }
    // The file of a kind for the present mode.
    std::string PathOf(Kind kind) const;

    // Reads the model file into the current model (downloading it first with
    // a storage server, unless told to skip). True when read (and downloaded).
    bool LoadConfig(bool skip_download);
    // LoadConfig; on failure a fresh model, holding with a storage server one
    // storage server named IDS_STORAGE_SERVER at "localhost". False when the
    // fresh model was made.
    bool LoadConfigOrFresh(bool skip_download);
    // True when written; false with `refused` set when the other copy is
    // newer, false with it clear when the server could not be asked.
    bool SaveConfig(bool& refused);
    // True when the local model may be kept; false with `newer` set when the
    // server's copy is newer, false with it clear when it could not be asked.
    bool IsServerConfigNewer(bool& newer);

    // Layout folders: the server copy is downloaded first (its failure leaves
    // the old local copy in use); the result is the read's.
    bool LoadSharedLayouts();
    bool LoadPersonalLayouts();
    // Each load; a folder that could not be read gets a new empty layout
    // named by IDS_DEFAULT_SHARED_LAYOUT / IDS_DEFAULT_PERSONAL_LAYOUT.
    void LoadLayoutsOrDefaults();
    // Written, then uploaded; offline always true, else the upload's result.
    bool SaveSharedLayouts();
    bool SavePersonalLayouts();

    // Copies into `camera` the thumbnail of the same camera (camera server
    // host and camera id) in the server's current model. True on success or
    // without a storage server. The server's model goes through a temporary
    // file of mode 0600 that is always removed.
    bool RefreshCameraThumbnail(const StorageServer& server, Camera& camera);

  private:
    CUI_ServerAddress Address(bool resolve) const;
    bool LoadLayouts(Kind kind);
    bool SaveLayouts(Kind kind);
    // Refused: the local file exists and is older than `reference` (UTC);
    // logs both times then.
    bool LocalFileOlder(const std::string& path, const platform::clock::SystemTime& reference) const;

    std::string folder_;
    const nvr_ClientSettings& settings_;
    const NVR_ConnectInfo& master_;
    CUI_UserFileTransport& transport_;
    const platform::clock::Clock& clock_;
    bool uses_storage_server_ = true;
};
