// Event search and event update threads around the event index.
#include "nvr/accessengine/ae_eventthreads.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <thread>

#include "nvr/accessengine/ae_eventindex.h"
#include "nvr/accessengine/ae_messages.h"
#include "nvr/accessengine/ae_notice.h"
#include "nvr/accessengine/ae_watchset.h"
#include "nvr/lib/support/log.h"
#include "nvr/lib/support/malloc_ptr.h"
#include "platform/fs/file_io.h"

namespace {

using Fd = platform::fs::UniqueFd;

// Names and sizes: a new line shows as a write to its file.
constexpr uint32_t kFolderMask =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE;

void update_thread(AeeIndex& index, int stop_fd, const AeWatcherHooks& hooks) {
    log_info("STARTUP: Event Update thread thread id is %x\n", log_current_thread_id());
    // A folder that cannot be watched yet is tried again at every full look;
    // a change on the way to it, or a watch that went, brings one at once.
    AeWatchSet w(kFolderMask, "events");
    (void)w.open();
    // The recording engine's "<drive>:F" (event file created) and "<drive>:"
    // (event lines written) events, beside inotify.
    AeNoticeEvents notices;
    {
        // The first scan was made before any request was taken; what changed
        // before the watches were armed is caught up now.
        std::lock_guard lock(index.lock());
        (void)w.arm(index.folders(), hooks);
        notices.open(index.folders(), {"F", ""}, "events directories");
        index.update_all(true);
    }
    if (hooks.updated) hooks.updated();
    log_error_nocount("DAZ Access Engine startup complete. Log level = (%d)\n", log_level());
    auto last_look = std::chrono::steady_clock::now();
    std::vector<pollfd> fds;
    const auto wait = [&](std::chrono::milliseconds timeout) {
        fds = {{stop_fd, POLLIN, 0}, {w.fd(), POLLIN, 0}};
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
                (void)w.arm(index.folders(), hooks);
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

int AEE_event_thread(MQueue& queue, const std::vector<std::string>& folders, AeWatcherHooks hooks) {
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
