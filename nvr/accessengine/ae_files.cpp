// The recording catalogue and its watcher. Folder scans open standby index
// files (for their own start time) outside the catalogue lock and swap the
// folder's records in under it, so queries never wait on file opens; the lock
// order catalogue -> file-access lock is kept wherever both are held.
#include "nvr/accessengine/ae_files.h"

#include <dirent.h>
#include <fnmatch.h>
#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "nvr/accessengine/ae_file.h"
#include "nvr/accessengine/ae_hostid.h"
#include "nvr/accessengine/ae_notice.h"
#include "nvr/accessengine/ae_watchset.h"
#include "nvr/lib/support/log.h"
#include "nvr/lib/support/recording_names.h"
#include "platform/sync/named_event.h"
#include "platform/sync/object_name.h"

namespace {

struct VideoFile {
    std::string name;  // without extension
    std::string folder;
    std::string path;  // folder + name
    NvrTime start;
    NvrTime end;
    bool complete = false;
};

struct Camera {
    std::string id;                // normalised
    std::vector<VideoFile> files;  // by start; equal starts in the order found
};

struct Catalogue {
    std::mutex lock;
    bool shutting_down = true;
    std::vector<std::string> folders;
    std::vector<Camera> cameras;  // by normalised id
};

Catalogue g_cat;
std::thread g_watcher;
int g_stop_fd = -1;

std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool is_zero(const NvrTime& t) {
    return UT_nvrtime_is_zero(t);
}
int cmp(const NvrTime& a, const NvrTime& b) {
    return UT_nvrtime_compare(a, b);
}

// A file's end before x: its end is known and earlier (or it has no times).
bool ends_before(const VideoFile& f, const NvrTime& x) {
    if (is_zero(f.end)) return is_zero(f.start);
    return cmp(f.end, x) < 0;
}

// Scans one folder: its index files with their times, in the order listed.
std::vector<std::pair<std::string, VideoFile>> scan_folder(const std::string& folder) {
    std::vector<std::pair<std::string, VideoFile>> found;
    DIR* d = ::opendir(folder.c_str());
    if (!d) return found;
    while (dirent* e = ::readdir(d)) {
        if (::fnmatch("*index_*.mov", e->d_name, FNM_CASEFOLD) != 0) continue;
        const std::string full = folder + e->d_name;
        struct stat st {};
        if (::stat(full.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
        RnName n;
        if (!rn_parse(e->d_name, n) || n.kind != RnKind::Index) {
            log_detail("Skipping file %s\n", e->d_name);
            continue;
        }
        VideoFile f;
        f.name = e->d_name;
        f.name.resize(f.name.rfind('.'));
        f.folder = folder;
        f.path = folder + f.name;
        f.start = n.start;
        f.end = n.end;
        // A final name counts whole seconds: the set's frames run on to the
        // end of its last second.
        if (!n.standby && !is_zero(f.end)) UT_nvrtime_add_ms(f.end, 999);
        f.complete = !n.standby;
        if (n.standby) {
            // The index knows the first frame's time to the millisecond.
            AefHandle* h = AEF_open(f.path);
            NvrTime t;
            if (h && AEF_get_start_time(h, &t)) {
                f.start = t;
            } else {
                log_detail("Unable to open file to get start time %s\n", f.path.c_str());
            }
            AEF_close(h);
        }
        found.emplace_back(aefs_normalise_camera(n.camera_id), std::move(f));
    }
    ::closedir(d);
    return found;
}

Camera& camera_locked(const std::string& id) {
    auto it = std::lower_bound(g_cat.cameras.begin(), g_cat.cameras.end(), id,
                               [](const Camera& c, const std::string& k) { return c.id < k; });
    if (it == g_cat.cameras.end() || it->id != id) it = g_cat.cameras.insert(it, Camera{id, {}});
    return *it;
}

void add_locked(const std::string& id, VideoFile f) {
    auto& files = camera_locked(id).files;
    auto at = std::upper_bound(files.begin(), files.end(), f, [](const VideoFile& a, const VideoFile& b) {
        return cmp(a.start, b.start) < 0;
    });
    files.insert(at, std::move(f));
}

// Replaces one folder's records by a fresh scan.
void rescan_folder(const std::string& folder) {
    auto found = scan_folder(folder);
    std::lock_guard<std::mutex> l(g_cat.lock);
    for (Camera& c : g_cat.cameras)
        std::erase_if(c.files, [&](const VideoFile& f) { return f.folder == folder; });
    for (auto& [id, f] : found) add_locked(id, std::move(f));
}

// Standby files grow and their first frame may come after their creation:
// their start times are read again.
void refresh_standby() {
    std::vector<std::string> paths;
    {
        std::lock_guard<std::mutex> l(g_cat.lock);
        for (const Camera& c : g_cat.cameras)
            for (auto it = c.files.rbegin(); it != c.files.rend(); ++it)
                if (!it->complete) paths.push_back(it->path);
    }
    std::vector<std::pair<std::string, NvrTime>> times;
    for (const std::string& p : paths) {
        AefHandle* h = AEF_open(p);
        NvrTime t;
        if (h && AEF_get_start_time(h, &t)) {
            times.emplace_back(p, t);
        } else {
            log_detail("AEF_get_start_time failed on standby\n");
        }
        AEF_close(h);
    }
    std::lock_guard<std::mutex> l(g_cat.lock);
    for (Camera& c : g_cat.cameras) {
        bool changed = false;
        for (VideoFile& f : c.files)
            for (const auto& [p, t] : times)
                if (f.path == p && !(f.start == t)) {
                    f.start = t;
                    changed = true;
                }
        if (changed)
            std::stable_sort(c.files.begin(), c.files.end(), [](const VideoFile& a, const VideoFile& b) {
                return cmp(a.start, b.start) < 0;
            });
    }
}

uint64_t probe_mask(const std::vector<std::string>& folders) {
    uint64_t mask = 0;
    for (size_t i = 0; i < folders.size() && i < 64; ++i) {
        struct stat st {};
        const bool ok = ::stat(folders[i].c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
                        ::access(folders[i].c_str(), R_OK | X_OK) == 0;
        if (ok) mask |= uint64_t(1) << (folders.size() - 1 - i);
    }
    return mask;
}

// Names only: the recording engine changes index files in place (its "X:V"
// notice and the standby event tell those).
constexpr uint32_t kFolderMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;

void full_rebuild(const std::vector<std::string>& folders) {
    std::vector<std::pair<std::string, VideoFile>> all;
    for (const std::string& f : folders) {
        auto part = scan_folder(f);
        for (auto& p : part) all.push_back(std::move(p));
    }
    std::lock_guard<std::mutex> l(g_cat.lock);
    g_cat.cameras.clear();
    for (auto& [id, f] : all) add_locked(id, std::move(f));
}

// What the watcher listens to beside its folder watches. Opened by AEFS_init
// before the first scan, so that a signal given once AEFS_init has returned
// (or during its scan) is never lost to a thread that has not yet started.
struct WatcherEvents {
    platform::sync::NamedEvent standby;
    // The recording engine's "<drive>:V" events, beside inotify: inotify also
    // sees what others change in the folders, the events what the engine
    // changes in place.
    AeNoticeEvents notices;

    void open(const std::vector<std::string>& folders) {
        bool existed = false;
        if (platform::sync::NamedEvent::create(platform::sync::kStandbyFileChangedEventName, standby, {},
                                               &existed))
            log_warn("aefs: no standby event\n");
        notices.open(folders, {"V"}, "video directories");
    }
};

void watcher(std::vector<std::string> folders, int stop_fd, std::unique_ptr<AeWatchSet> owned,
             std::unique_ptr<WatcherEvents> events, uint64_t mask, const AeWatcherHooks& hooks) {
    (void)log_thread_name_set(log_current_thread_id(), "aefs");
    platform::sync::NamedEvent& standby = events->standby;
    AeNoticeEvents& notices = events->notices;
    AeWatchSet& w = *owned;
    auto last_check = std::chrono::steady_clock::now();
    for (;;) {
        std::vector<pollfd> p = {
            {stop_fd, POLLIN, 0}, {w.fd(), POLLIN, 0}, {standby.is_open() ? standby.fd() : -1, POLLIN, 0}};
        notices.add_to(p);
        const int r = ::poll(p.data(), nfds_t(p.size()), int(hooks.look_every.count()));
        if (r < 0 && errno != EINTR) break;
        if (p[0].revents) break;
        // Every folder named by the notices is rescanned once.
        std::set<size_t> changed;
        bool look = false;
        if (r > 0 && (p[1].revents & POLLIN)) w.collect(changed, look);
        if (r > 0) (void)notices.take(p, 3, changed);
        const auto now = std::chrono::steady_clock::now();
        if (look || now - last_check >= hooks.look_every) {
            // The watches come first (a folder that came, or the next step
            // on the way to it), then the scans: what comes after the arming
            // is told by the watches.
            const std::vector<size_t> armed = w.arm(folders, hooks);
            const uint64_t m = probe_mask(folders);
            if (look || m != mask) {
                // A folder came or went, or notices were lost.
                log_info("Updating everything\n");
                full_rebuild(folders);
                changed.clear();
            } else {
                // A folder watched only now may have files from before.
                changed.insert(armed.begin(), armed.end());
            }
            mask = m;
            last_check = now;
        }
        for (const size_t i : changed) {
            log_detail("Updating only %s\n", folders[i].c_str());
            rescan_folder(folders[i]);
        }
        if (r > 0 && (p[2].revents & POLLIN) && standby.try_consume()) {
            log_detail("aefs: Checking 2nd Standbys\n");
            refresh_standby();
        }
        if (hooks.updated) hooks.updated();
    }
    log_detail("Doing file stiching cleanup\n");
    std::lock_guard<std::mutex> l(g_cat.lock);
    g_cat.shutting_down = true;
    g_cat.cameras.clear();
    log_detail("file stitching cleanup done\n");
}

const Camera* find_locked(const std::string& camera) {
    const std::string id = aefs_normalise_camera(camera);
    for (const Camera& c : g_cat.cameras)
        if (c.id == id) return &c;
    return nullptr;
}

AefsEntry entry(const VideoFile& f) {
    return AefsEntry{f.path, f.start, f.end};
}

int neighbour(const std::string& path, const std::string& camera, AefsList& out, int step) {
    out.clear();
    std::lock_guard<std::mutex> l(g_cat.lock);
    if (g_cat.shutting_down) return 2;
    const Camera* c = find_locked(camera);
    if (!c) return 1;
    const auto& fs = c->files;
    for (size_t i = 0; i < fs.size(); ++i) {
        if (strcasecmp(fs[i].path.c_str(), path.c_str()) != 0) continue;
        const int64_t j = int64_t(i) + step;
        if (j < 0 || j >= int64_t(fs.size())) break;
        out.push_back(entry(fs[size_t(j)]));
        return 0;
    }
    log_trace("AEFS_next_file returning NO_VIDEO\n");
    return 1;
}

}  // namespace

std::string aefs_normalise_camera(const std::string& camera) {
    std::string id = lower(camera.substr(0, RN_MAX_CAMERA_ID));
    if (id.compare(0, 8, "00000000") == 0) id = lower(ae_local_host_id()) + id.substr(8);
    return id;
}

int AEFS_is_standby(const std::string& name) {
    return rn_is_standby(name) ? 1 : 0;
}

int AEFS_init(const std::vector<std::string>& folders, AeWatcherHooks hooks) {
    if (g_watcher.joinable()) return 0;
    {
        std::lock_guard<std::mutex> l(g_cat.lock);
        g_cat.folders = folders;
        g_cat.shutting_down = false;
    }
    // Events and watches first, then the scan: a file that comes in between is
    // seen twice, never missed.
    auto events = std::make_unique<WatcherEvents>();
    events->open(folders);
    auto watches = std::make_unique<AeWatchSet>(kFolderMask, "video");
    const uint64_t mask = probe_mask(folders);
    if (watches->open()) (void)watches->arm(folders, hooks);
    full_rebuild(folders);
    g_stop_fd = ::eventfd(0, EFD_CLOEXEC);
    if (g_stop_fd < 0) {
        log_error("Unable to start file watcher thread\n");
        return 0;
    }
    try {
        g_watcher = std::thread(watcher, folders, g_stop_fd, std::move(watches), std::move(events), mask,
                                std::move(hooks));
    } catch (...) {
        log_error("Unable to start file watcher thread\n");
        return 0;
    }
    return 1;
}

int AEFS_stop() {
    if (!g_watcher.joinable()) return 0;
    const uint64_t one = 1;
    if (::write(g_stop_fd, &one, sizeof one) != sizeof one)
        log_error("Unable to stop the AEFS update thread\n");
    // The watcher wakes from poll at once; a scan under way ends within its folder.
    g_watcher.join();
    ::close(g_stop_fd);
    g_stop_fd = -1;
    return 0;
}

int AEFS_query_multiple(const NvrTime& s, const NvrTime& e_in, const std::string& camera, AefsList& out) {
    out.clear();
    std::lock_guard<std::mutex> l(g_cat.lock);
    if (g_cat.shutting_down) return 0;
    const Camera* c = find_locked(camera);
    if (!c || c->files.empty()) return 1;
    NvrTime e = e_in;
    if (is_zero(e)) e = NvrTime{UT_MS_PER_DAY - 1, 364, INT16_MAX};  // open end
    const auto& fs = c->files;
    size_t first = fs.size(), last = fs.size();
    for (size_t i = 0; i < fs.size(); ++i) {
        const VideoFile& f = fs[i];
        const VideoFile* p = i ? &fs[i - 1] : nullptr;
        const VideoFile* nx = i + 1 < fs.size() ? &fs[i + 1] : nullptr;
        if (first == fs.size()) {
            if (ends_before(f, s)) continue;
            if (p && !is_zero(p->end) && cmp(p->end, s) > 0) continue;
            if (cmp(f.start, e) > 0) continue;
            if (is_zero(f.end) && nx && cmp(nx->start, s) <= 0) continue;
            first = i;
        }
        if (ends_before(f, e)) continue;
        if (p && i != first && !is_zero(p->end) && cmp(p->end, e) > 0) continue;
        if (is_zero(f.end) && nx && cmp(nx->start, e) <= 0) continue;
        last = i;
        break;
    }
    if (first == fs.size()) {
        log_detail("No video for request\n");
        return 1;
    }
    if (last == fs.size()) last = fs.size() - 1;
    for (size_t i = first; i <= last; ++i) out.push_back(entry(fs[i]));
    return 0;
}

int AEFS_query_single(const NvrTime& t, const std::string& camera, AefsList& out, int direction) {
    out.clear();
    std::lock_guard<std::mutex> l(g_cat.lock);
    if (g_cat.shutting_down) return 0;
    const Camera* c = find_locked(camera);
    if (!c || c->files.empty()) return 1;
    const auto& fs = c->files;
    // The latest file starting at or before t.
    size_t at = fs.size();
    for (size_t i = fs.size(); i-- > 0;)
        if (cmp(fs[i].start, t) <= 0) {
            at = i;
            break;
        }
    if (direction == 1) {
        if (at == fs.size()) {
            out.push_back(entry(fs.front()));
            return 0;
        }
        // Names count whole seconds: in the second one set ends and the next
        // begins, the earlier one may still hold frames after t.
        while (at > 0 && !is_zero(fs[at - 1].end) && cmp(fs[at - 1].end, t) >= 0) --at;
        if (is_zero(fs[at].end) || cmp(fs[at].end, t) >= 0) {
            out.push_back(entry(fs[at]));
            return 0;
        }
        if (at + 1 < fs.size()) {
            out.push_back(entry(fs[at + 1]));
            return 0;
        }
        return 1;
    }
    if (at == fs.size()) return 1;
    out.push_back(entry(fs[at]));
    return 0;
}

int AEFS_next_file(const std::string& path, const std::string& camera, AefsList& out) {
    return neighbour(path, camera, out, 1);
}

int AEFS_prev_file(const std::string& path, const std::string& camera, AefsList& out) {
    return neighbour(path, camera, out, -1);
}

int AEFS_first_file(const std::string& camera, AefsList& out) {
    out.clear();
    std::lock_guard<std::mutex> l(g_cat.lock);
    if (g_cat.shutting_down) return 0;
    const Camera* c = find_locked(camera);
    if (!c || c->files.empty()) return 1;
    out.push_back(entry(c->files.front()));
    return 0;
}

int AEFS_last_file(const std::string& camera, AefsList& out) {
    out.clear();
    std::lock_guard<std::mutex> l(g_cat.lock);
    if (g_cat.shutting_down) return 0;
    const Camera* c = find_locked(camera);
    if (!c || c->files.empty()) return 1;
    out.push_back(entry(c->files.back()));
    return 0;
}

int AEFS_find_new_name(const std::string& camera, const AefsEntry& e, AefsList& out) {
    out.clear();
    std::lock_guard<std::mutex> l(g_cat.lock);
    if (g_cat.shutting_down) return 2;
    const Camera* c = find_locked(camera);
    if (!c) return 1;
    NvrTime want = e.start;
    want.ms -= want.ms % 1000;
    // The final name starts with the set's first frame (to the second); the
    // entry's start is that frame's, or the standby name's (the set's
    // creation, seconds earlier when the first frame came late). Sets do not
    // overlap: the set is the folder's first finished one from that second on.
    const std::string folder = e.path.substr(0, e.path.rfind('/') + 1);
    for (const VideoFile& f : c->files)
        if (f.complete && f.folder == folder && cmp(f.start, want) >= 0) {
            out.push_back(entry(f));
            return 0;
        }
    return 1;
}
