// CUI_StorageServerWatch: the command connection of every storage server of
// the configuration, watched for a loss. The first failure of an outage posts
// one question naming the server (string 143) through the poster; every
// failure marks the event streams of the cameras that server records as lost,
// so that they are asked for again once the view reconnects. A connection set
// up again ends the outage.
//
// Threads: made and destroyed on the UI thread; the notifications arrive on
// each connection's command thread, under its client lock. The destructor
// clears each callback under that lock, so it waits for a notification that
// is running, and none starts afterwards. The notifications only read the
// model's server lists and post; the model must not change while the watch
// lives (the main view that owns it is rebuilt when the model is replaced).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class ConfigSystem;
class StorageServer;
class VSP_Connect;

class CUI_StorageServerWatch {
  public:
    // Takes the question; false when it could not be posted (the flag is kept
    // all the same: one attempt per outage). Called on a command thread.
    using Poster = std::function<bool(std::u16string_view text)>;

    CUI_StorageServerWatch(const ConfigSystem& config, Poster post);
    ~CUI_StorageServerWatch();
    CUI_StorageServerWatch(const CUI_StorageServerWatch&) = delete;
    CUI_StorageServerWatch& operator=(const CUI_StorageServerWatch&) = delete;

    size_t WatchedCount() const { return watched_.size(); }

    // What a notification of `code` does for `server` (0: set up, else down);
    // the connection's own callback comes here.
    void OnNotify(StorageServer& server, int32_t code);

  private:
    struct Watched {
        CUI_StorageServerWatch* owner = nullptr;
        StorageServer* server = nullptr;
        VSP_Connect* connection = nullptr;
    };
    static void Notify(void* context, int32_t code);

    Poster post_;
    std::vector<std::unique_ptr<Watched>> watched_;
};
