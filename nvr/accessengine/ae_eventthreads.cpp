// Event search and event update threads around the event index.
#include "nvr/accessengine/ae_eventthreads.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>

#include "nvr/accessengine/ae_eventindex.h"
#include "nvr/accessengine/ae_messages.h"
#include "nvr/accessengine/ae_notice.h"
#include "nvr/lib/support/log.h"
#include "nvr/lib/support/malloc_ptr.h"
#include "platform/fs/file_io.h"

namespace {

using Fd = platform::fs::UniqueFd;

constexpr uint32_t kFolderMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY |
                                 IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr uint32_t kParentMask = IN_CREATE | IN_MOVED_TO | IN_ONLYDIR;
// Tries of one folder in one arming; each try that fails for a step made
// meanwhile ends one step further down, so a few suffice.
constexpr int kArmTries = 8;

// The watches of the folders: a folder that cannot be watched yet (it does
// not exist) is tried again at every full look, and meanwhile its nearest
// existing parent (up to the drive's root) is watched, so that the folders
// the recording engine makes on a fresh drive bring a full look at once. A
// folder whose watch went (it was removed or moved away) brings one too.
struct Watches {
    int inotify = -1;
    std::vector<int> wd;       // per folder, -1 when unwatched
    std::vector<int> parents;  // watches on parents of unwatched folders

    void arm(const std::vector<std::string>& folders, const AeeUpdateHooks& hooks) {
        std::vector<int> old;
        old.swap(parents);
        wd.resize(folders.size(), -1);
        for (size_t i = 0; i < folders.size(); ++i) {
            for (int tries = 0; wd[i] < 0 && tries < kArmTries; ++tries) {
                if (arm_folder(i, folders[i], hooks)) break;
            }
        }
        // Parent watches still needed were given back by inotify (same
        // watch): only the others go, so no parent is ever left unwatched.
        for (int p : old) {
            if (std::find(parents.begin(), parents.end(), p) == parents.end())
                (void)::inotify_rm_watch(inotify, p);
        }
    }
    // Watches folder i, else its nearest existing parent. A folder, or a step
    // on the way to it, made after its own watch failed and before its
    // parent's was armed is told by neither watch: once the parent is watched
    // the step below it is looked at, and when it is there by now, false (the
    // folder is tried again). What is made later the parent's watch tells.
    bool arm_folder(size_t i, const std::string& folder, const AeeUpdateHooks& hooks) {
        wd[i] = ::inotify_add_watch(inotify, folder.c_str(), kFolderMask);
        if (wd[i] >= 0) return true;
        // Whether the step below the next parent was missing (not merely unwatchable).
        bool missing = errno == ENOENT;
        log_detail("Unable to watch events directory %s, errno %d\n", folder.c_str(), errno);
        if (hooks.watch_failed) hooks.watch_failed(folder);
        std::filesystem::path below = std::filesystem::path(folder).lexically_normal();
        if (!below.has_filename()) below = below.parent_path();
        for (int up = 0; up < 3 && below.has_relative_path(); ++up) {
            const std::filesystem::path parent = below.parent_path();
            const int p = ::inotify_add_watch(inotify, parent.c_str(), kParentMask);
            if (p >= 0) {
                if (std::find(parents.begin(), parents.end(), p) == parents.end()) parents.push_back(p);
                std::error_code ec;
                return !(missing && std::filesystem::is_directory(below, ec));
            }
            missing = errno == ENOENT;
            if (hooks.watch_failed) hooks.watch_failed(parent.string());
            below = parent;
        }
        return true;
    }
    // Reads the pending notices; the folders they concern, and whether a
    // parent of an unwatched folder changed or a folder's watch went (`look`).
    void collect(std::set<size_t>& changed, bool& look) {
        alignas(inotify_event) char buf[8192];
        for (;;) {
            const ssize_t n = ::read(inotify, buf, sizeof buf);
            if (n <= 0) return;
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
                at += ssize_t(sizeof(inotify_event) + e->len);
                if (e->mask & IN_Q_OVERFLOW) {
                    look = true;  // notices were lost: every folder is looked at
                    continue;
                }
                for (size_t i = 0; i < wd.size(); ++i) {
                    if (wd[i] != e->wd) continue;
                    changed.insert(i);
                    if (e->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
                        // The folder went: the next look watches it again
                        // when it is back, else its nearest parent.
                        if (e->mask & IN_MOVE_SELF) (void)::inotify_rm_watch(inotify, wd[i]);
                        wd[i] = -1;
                        look = true;
                    }
                }
                // A parent's watch that went (the parent was removed) is
                // armed again, further up, at the look.
                const auto parent = std::find(parents.begin(), parents.end(), e->wd);
                if (parent != parents.end()) {
                    look = true;
                    if (e->mask & IN_IGNORED) parents.erase(parent);
                }
            }
        }
    }
};

void update_thread(AeeIndex& index, int stop_fd, const AeeUpdateHooks& hooks) {
    log_info("STARTUP: Event Update thread thread id is %x\n", log_current_thread_id());
    Watches w;
    Fd inotify{::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)};
    w.inotify = inotify.fd;
    // The recording engine's "<drive>:F" (event file created) and "<drive>:"
    // (event lines written) events, beside inotify.
    AeNoticeEvents notices;
    {
        // The first scan was made before any request was taken; what changed
        // before the watches were armed is caught up now.
        std::lock_guard lock(index.lock());
        if (w.inotify >= 0) w.arm(index.folders(), hooks);
        notices.open(index.folders(), {"F", ""}, "events directories");
        index.update_all(true);
    }
    if (hooks.updated) hooks.updated();
    log_error_nocount("DAZ Access Engine startup complete. Log level = (%d)\n", log_level());
    auto last_look = std::chrono::steady_clock::now();
    std::vector<pollfd> fds;
    const auto wait = [&](std::chrono::milliseconds timeout) {
        fds = {{stop_fd, POLLIN, 0}, {w.inotify, POLLIN, 0}};
        notices.add_to(fds);
        return ::poll(fds.data(), nfds_t(fds.size()), int(timeout.count()));
    };
    // Takes what woke the wait: the folders concerned.
    const auto collect = [&](std::set<size_t>& changed, bool& look) {
        if (fds[1].revents & POLLIN) w.collect(changed, look);
        (void)notices.take(fds, 2, changed);
    };
    for (;;) {
        const int r = wait(hooks.look_every);
        if (r < 0 && errno != EINTR) break;
        if (fds[0].revents) break;
        std::set<size_t> changed;
        bool look = false;
        if (r > 0) {
            log_trace("Event indexing doing update in an existing diretory\n");
            collect(changed, look);
            // A burst of writes becomes one update.
            int steps = 0;
            for (; steps < AEE_BURST_STEPS; ++steps) {
                if (wait(AEE_BURST_STEP) <= 0 || fds[0].revents) break;
                collect(changed, look);
            }
            log_trace(steps < AEE_BURST_STEPS ? "Ran out of updates\n" : "Ran out of retries\n");
        }
        const auto now = std::chrono::steady_clock::now();
        {
            std::lock_guard lock(index.lock());
            if (r == 0 || look || now - last_look >= hooks.look_every) {
                log_trace("Event indexing doing find new directory\n");
                last_look = now;
                if (w.inotify >= 0) w.arm(index.folders(), hooks);
                index.update_all(true);
            } else {
                for (size_t i : changed) index.update_dir(i, true);
            }
        }
        if (hooks.updated) hooks.updated();
    }
    log_info("Events update thread exiting\n");
}

// Frees a record whose post failed (the queue took it otherwise).
void post(MQueue* to, MQueue* from, uint32_t code, void* data, uint32_t size) {
    if (UT_mqueue_post(to, from, code, data, size) != MQ_OK && size) std::free(data);
}

}  // namespace

int AEE_event_thread(MQueue& queue, const std::vector<std::string>& folders, AeeUpdateHooks hooks) {
    log_info("STARTUP: Event Search thread thread id is %x\n", log_current_thread_id());
    AeeIndex index(folders, [&queue](MQueue* to, uint32_t code, void* data, uint32_t size) {
        post(to, &queue, code, data, size);
    });
    {
        // Requests are answered from a scanned index, never from an empty one.
        std::lock_guard lock(index.lock());
        index.update_all(false);
    }
    Fd stop{::eventfd(0, EFD_CLOEXEC)};
    std::thread updater;
    int result = 0;
    if (stop.fd < 0) {
        log_error("Unable to create shutdown event in AEE_events_thread\n");
        result = -1;
    } else {
        try {
            updater = std::thread([&index, &hooks, fd = stop.fd] {
                (void)log_thread_name_set(log_current_thread_id(), "eupd");
                update_thread(index, fd, hooks);
                (void)log_thread_name_remove(log_current_thread_id());
            });
        } catch (const std::system_error&) {
            log_error("Unable to start update thread in AEE_event_thread\n");
            result = -1;
        }
    }
    bool shutdown = false;
    for (;;) {
        {
            std::lock_guard lock(index.lock());
            if (shutdown && index.task_count() == 0) break;
        }
        queue.wait();
        MqMessage m;
        while (queue.take(m) == MQ_OK) {
            MallocPtr owned(m.size ? m.data : nullptr);
            log_trace("**** event received %d %s\n", int(m.code), ae_message_name(m.code));
            const uint32_t id = uint32_t(reinterpret_cast<uintptr_t>(m.data));
            std::lock_guard lock(index.lock());
            switch (m.code) {
                case AEM_SYS_SHUTDOWN:
                    log_info("Events thread received AEM_SYS_SHUTDOWN message\n");
                    shutdown = true;
                    break;
                case AEM_FETCH_EVENTS:
                    if (m.size >= sizeof(AeTask) && m.sender)
                        index.fetch(m.sender, *static_cast<const AeTask*>(m.data));
                    break;
                case AEM_MORE_EVENTS:
                    if (m.sender) index.more(m.sender, id);
                    break;
                case AEM_FINISH_EVENTS:
                case AEM_END_EVENT:
                    if (m.sender) (void)index.end(m.sender, id);
                    break;
                case AEM_EVENT_NOTIFY:
                    if (m.size >= sizeof(AeTask) && m.sender) {
                        index.register_notices(m.sender, *static_cast<const AeTask*>(m.data));
                    }
                    break;
                default:
                    log_info("Event thread ignoring %d message\n", int(m.code));
            }
        }
    }
    if (updater.joinable()) {
        const uint64_t one = 1;
        if (::write(stop.fd, &one, sizeof one) != sizeof one)
            log_error("Unable to stop the event update thread\n");
        updater.join();
    }
    queue.close();
    MqMessage m;
    while (queue.take(m) == MQ_OK) MallocPtr rest(m.size ? m.data : nullptr);
    log_info("Events thread exiting\n");
    return result;
}
