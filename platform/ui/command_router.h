// CommandRouter: menu and button command ids mapped to their handlers and to
// the callbacks that say whether a command is enabled or checked now, the
// way a window's command map routes them. Ids and ranges are matched in the
// order they were added, the first match wins. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace platform::ui {

struct CommandState {
    bool enabled = true;
    bool checked = false;
    void Enable(bool on) { enabled = on; }
    void SetCheck(bool on) { checked = on; }
};

class CommandRouter {
  public:
    using Handler = std::function<void(int32_t id)>;
    using Updater = std::function<void(int32_t id, CommandState& state)>;

    // One id; without an updater the command is always enabled.
    void add(int32_t id, Handler handler, Updater updater = nullptr) {
        add_range(id, id, std::move(handler), std::move(updater));
    }
    // The ids first to last, both included.
    void add_range(int32_t first, int32_t last, Handler handler, Updater updater = nullptr) {
        routes_.push_back(Route{first, last, std::move(handler), std::move(updater)});
    }
    bool handles(int32_t id) const { return find(id) != nullptr; }
    // Runs the command when it is routed and enabled; answers whether it ran.
    bool execute(int32_t id) const {
        const Route* r = find(id);
        if (!r || !r->handler) return false;
        if (!state(id).enabled) return false;
        r->handler(id);
        return true;
    }
    // The command's state now; an id not routed here is disabled.
    CommandState state(int32_t id) const {
        const Route* r = find(id);
        if (!r) return CommandState{false, false};
        CommandState s;
        if (r->updater) r->updater(id, s);
        return s;
    }

  private:
    struct Route {
        int32_t first;
        int32_t last;
        Handler handler;
        Updater updater;
    };
    const Route* find(int32_t id) const {
        for (const Route& r : routes_)
            if (id >= r.first && id <= r.last) return &r;
        return nullptr;
    }
    std::vector<Route> routes_;
};

}  // namespace platform::ui
