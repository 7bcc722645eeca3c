// Event index: event files per camera with their sparse line index, event
// requests positioned through it and answered in batches, live pushes of new lines.
#include "nvr/accessengine/ae_eventindex.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "nvr/accessengine/ae_files.h"
#include "nvr/lib/support/log.h"
#include "nvr/lib/support/parse.h"

// ---- lines ----------------------------------------------------------------------------

bool AeeLineReader::byte_at(int64_t at, uint8_t& c) {
    if (buf_off_ < 0 || at < buf_off_ || at >= buf_off_ + int64_t(buf_len_)) {
        const ssize_t n = ::pread(fd_, buf_, sizeof buf_, at);
        if (n < 0) failed_ = true;
        if (n <= 0) return false;
        buf_off_ = at;
        buf_len_ = size_t(n);
    }
    c = buf_[at - buf_off_];
    return true;
}

bool AeeLineReader::next(std::string& line, int64_t& start, int64_t& after) {
    line.clear();
    start = pos_;
    int64_t p = pos_;
    for (;;) {
        uint8_t c = 0;
        if (!byte_at(p, c)) return false;  // no line end yet: left for a later read
        ++p;
        if (c == '\n') break;
        if (line.size() < AEE_LINE_MAX) line.push_back(char(c));
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A line starting with the file signature has it skipped.
    if (line.compare(0, 3, "\xEF\xBF\xBE") == 0) line.erase(0, 3);
    after = pos_ = p;
    return true;
}

bool aee_line_time(const std::string& line, NvrTime& out) {
    const std::string stamp = line.substr(0, 40);
    int32_t zone = 0;
    return UT_parse_event_time(stamp.c_str(), &out, &zone) == 1;
}

bool aee_parse_name(const std::string& name, std::string& camera, NvrTime& start) {
    size_t p = 0;
    if (name.size() >= 4 && strncasecmp(name.c_str(), "nvr", 3) == 0) {
        p = name.find('_');
        if (p == std::string::npos) return false;
        ++p;
    }
    p = name.find('_', p);
    if (p == std::string::npos) return false;
    ++p;
    const size_t e = name.find('_', p);
    if (e == std::string::npos || e == p || e - p > AEE_CAMERA_NAME_MAX) return false;
    camera = name.substr(p, e - p);
    // The start time follows: "YYYYMMDD_HHMMSS".
    const std::string t = name.substr(e + 1, 15);
    if (t.size() != 15 || t[8] != '_') return false;
    NvrTime end;
    if (UT_parse_time_range(t.c_str(), &start, &end) != 0) return false;
    return true;
}

AeeFile::~AeeFile() {
    if (fd >= 0) {
        log_detail("Event Indexing closing file %s\n", name.c_str());
        ::close(fd);
    }
}

// ---- tasks and cameras -------------------------------------------------------------------

struct AeeTask {
    AeTask rec{};
    MQueue* reply = nullptr;
    std::string camera;   // normalised
    AeeFilePtr file;      // the file being read
    int fd = -1;          // the task's own handle on it
    int64_t offset = -1;  // -1: to be positioned
    bool live = false;
    bool finished = false;
    // Where the task went live: lines of that file up to live_offset were
    // read already. Files starting before live_start (the start of the file
    // whose lines it was given last) are never pushed.
    std::weak_ptr<AeeFile> live_file;
    int64_t live_offset = 0;
    NvrTime live_start{};
    ~AeeTask() {
        if (fd >= 0) ::close(fd);
    }
    void close_handle() {
        if (fd >= 0) ::close(fd);
        fd = -1;
        offset = -1;
    }
};

struct AeeIndex::Camera {
    std::string name;               // normalised
    std::vector<AeeFilePtr> files;  // by start
    std::vector<AeeTask*> live;
    std::vector<AeeTask*> notice;
};

namespace {

// Batch results of send_events.
enum : int { SEND_MORE = 0, SEND_DONE = 1, SEND_FILE_END = 2, SEND_END_RECALL = 3, SEND_ERROR = 4 };

bool ends_with_evt(const char* name) {
    const size_t n = std::strlen(name);
    return n > 4 && strcasecmp(name + n - 4, ".evt") == 0;
}

// An events record: head, then NUL-ended lines.
struct Batch {
    uint8_t* data = nullptr;
    uint32_t pos = AE_EVENTS_HEAD;
    uint32_t count = 0;
    ~Batch() { std::free(data); }
    bool alloc() {
        data = static_cast<uint8_t*>(std::malloc(AE_EVENTS_MAX));
        return data != nullptr;
    }
    // Adds a line; true when the batch must close (no room for another whole line).
    bool add(const std::string& line) {
        std::memcpy(data + pos, line.data(), line.size());
        data[pos + line.size()] = 0;
        pos += uint32_t(line.size()) + 1;
        ++count;
        return pos + AEE_LINE_ROOM > AE_EVENTS_MAX;
    }
    // Hands the record over (head filled in) with its size.
    void* take(uint32_t task_id, uint32_t& size) {
        AeEvents head{task_id, pos - AE_EVENTS_HEAD, count};
        std::memcpy(data, &head, sizeof head);
        size = pos;
        void* d = data;
        data = nullptr;
        return d;
    }
};

}  // namespace

// ---- the index ---------------------------------------------------------------------------

AeeIndex::AeeIndex(std::vector<std::string> folders, AeeSend send)
    : folders_(std::move(folders)),
      scanned_(folders_.size(), false),
      dir_files_(folders_.size()),
      send_(std::move(send)) {}

AeeIndex::~AeeIndex() = default;

bool AeeIndex::has_live() const {
    for (const auto& t : tasks_) {
        if (t->live && !t->finished) return true;
    }
    return false;
}

size_t AeeIndex::file_count() const {
    size_t n = 0;
    for (const auto& d : dir_files_) n += d.size();
    return n;
}

AeeIndex::Camera* AeeIndex::camera_of(const std::string& name, bool create) {
    const std::string id = aefs_normalise_camera(name);
    for (auto& c : cameras_) {
        if (c->name == id) return c.get();
    }
    if (!create) return nullptr;
    auto cam = std::make_unique<Camera>();
    cam->name = id;
    log_detail("adding camera %s\n", id.c_str());
    // Live requests that came before the camera's first event file follow it now.
    for (const auto& t : tasks_) {
        if (t->live && !t->finished && t->camera == id) cam->live.push_back(t.get());
    }
    cameras_.push_back(std::move(cam));
    return cameras_.back().get();
}

// Reads the complete lines that came since the last read: index nodes, first
// and last event times, and (sending) the new lines to live requests.
void AeeIndex::update_tree(AeeFile& f, bool sending) {
    if (f.fd < 0) return;
    log_trace("update tree notify called for file %s (notify %d)\n", f.name.c_str(), int(sending));
    AeeLineReader reader(f.fd, f.consumed);
    std::string line;
    int64_t start = 0, after = 0;
    bool any = false;
    NvrTime last_time{};
    while (reader.next(line, start, after)) {
        ++f.lines;
        NvrTime t{};
        const bool timed = aee_line_time(line, t);
        if (f.lines == 1 && timed) f.first = t;
        if ((f.lines - 1) % AEE_NODE_LINES == 0 && timed) {
            if (f.l2.size() % AEE_NODE_LINES == 0) f.l1.push_back(f.l2.size());
            f.l2.push_back({t, start, f.lines});
        }
        if (timed) last_time = t;
        any = true;
        f.consumed = after;
        if (sending) do_notify(f, line, after);
    }
    if (reader.failed()) log_error("Read error in event file %s\n", f.name.c_str());
    if (any) {
        if (!UT_nvrtime_is_zero(last_time)) {
            f.last = last_time;
        } else {
            log_info("Unparseable last line in event file %s\n", f.name.c_str());
        }
    }
}

void AeeIndex::catch_up(Camera& cam) {
    if (cam.files.empty()) return;
    AeeFile& latest = *cam.files.back();
    struct stat st {};
    if (latest.fd < 0 || ::fstat(latest.fd, &st) != 0 || uint64_t(st.st_size) == latest.last_size) return;
    latest.last_size = uint64_t(st.st_size);
    update_tree(latest, true);
}

bool AeeIndex::reaches_past_known(const Camera* cam, const NvrTime& end) const {
    if (cam == nullptr || cam->files.empty()) return true;
    const AeeFile& latest = *cam->files.back();
    return UT_nvrtime_is_zero(latest.last) || UT_nvrtime_compare(end, latest.last) > 0;
}

void AeeIndex::do_notify(AeeFile& f, const std::string& line, int64_t after) {
    Camera* cam = camera_of(f.camera, false);
    if (!cam) return;
    NvrTime when{};
    const bool timed = aee_line_time(line, when);
    for (AeeTask* t : cam->live) {
        if (t->live_file.lock().get() == &f) {
            // The file the task went live on: its start may have moved since
            // (first known then from its name, now from its first line).
            if (after <= t->live_offset) continue;  // read already
        } else if (UT_nvrtime_compare(f.start(), t->live_start) < 0) {
            continue;
        }
        // Lines from before the request's start (a drive that comes back with
        // old files) are not news.
        if (timed && !UT_nvrtime_is_zero(t->rec.start) && UT_nvrtime_compare(when, t->rec.start) < 0) continue;
        t->live_file.reset();
        t->live_start = f.start();
        Batch b;
        if (!b.alloc()) {
            log_error("Unable to malloc events in aee_do_notify\n");
            continue;
        }
        (void)b.add(line);
        uint32_t size = 0;
        void* data = b.take(t->rec.task_id, size);
        send_(t->reply, AEM_EVENTS, data, size);
    }
}

void AeeIndex::notice(Camera& cam, uint32_t code, const AeeFile& f) {
    for (AeeTask* t : cam.notice) {
        log_detail("Notifying %p of %s for %d\n", static_cast<void*>(t), ae_message_name(code),
                   int(t->rec.task_id));
        AeEventNotice n{t->rec.task_id, f.first, f.last};
        void* data = std::malloc(sizeof n);
        if (!data) continue;
        std::memcpy(data, &n, sizeof n);
        send_(t->reply, code, data, sizeof n);
    }
}

void AeeIndex::add_file(const AeeFilePtr& f, bool sending, std::vector<AeeFilePtr>& added) {
    Camera* cam = camera_of(f->camera, true);
    auto later = std::find_if(cam->files.begin(), cam->files.end(), [&](const AeeFilePtr& o) {
        return UT_nvrtime_compare(o->start(), f->start()) > 0;
    });
    if (later != cam->files.end()) {
        // An older file: indexed once, then closed.
        update_tree(*f, false);
        ::close(f->fd);
        f->fd = -1;
        cam->files.insert(later, f);
        added.push_back(f);
        return;
    }
    if (!cam->files.empty()) {
        // The previous latest file is read one last time, then closed.
        AeeFile& prev = *cam->files.back();
        if (prev.fd >= 0) {
            update_tree(prev, sending);
            ::close(prev.fd);
            prev.fd = -1;
            added.push_back(cam->files.back());
        }
    }
    cam->files.push_back(f);
    update_tree(*f, sending);
}

void AeeIndex::remove_file(const AeeFilePtr& f) {
    if (f->removed) return;
    f->removed = true;
    if (Camera* cam = camera_of(f->camera, false)) {
        std::erase(cam->files, f);
        notice(*cam, AEM_EVENTS_REMOVED, *f);
    }
    if (f->fd >= 0) {
        ::close(f->fd);
        f->fd = -1;
    }
}

void AeeIndex::update_dir(size_t i, bool sending) {
    if (i >= folders_.size()) return;
    const std::string& folder = folders_[i];
    std::vector<AeeFilePtr>& known = dir_files_[i];
    const bool first_scan = !scanned_[i];
    for (auto& f : known) f->stale = true;
    DIR* d = ::opendir(folder.c_str());
    if (!d) {
        // A folder that is gone takes its files with it.
        if (!first_scan) {
            for (auto& f : known) remove_file(f);
            known.clear();
        }
        return;
    }
    scanned_[i] = true;
    int updated = 0, fresh = 0, deleted = 0;
    std::vector<AeeFilePtr> added, found;
    // Requests scan too: a folder of many files is looked up by name, not walked per name.
    std::unordered_map<std::string_view, AeeFile*> by_name;
    by_name.reserve(known.size());
    for (const AeeFilePtr& f : known) by_name.emplace(f->name, f.get());
    while (dirent* e = ::readdir(d)) {
        if (!ends_with_evt(e->d_name)) continue;
        const std::string name = e->d_name;
        if (const auto it = by_name.find(name); it != by_name.end()) {
            AeeFile& f = *it->second;
            f.stale = false;
            struct stat st {};
            if (f.fd >= 0 && ::fstat(f.fd, &st) == 0 && uint64_t(st.st_size) != f.last_size) {
                f.last_size = uint64_t(st.st_size);
                update_tree(f, sending);
                ++updated;
            }
            continue;
        }
        auto f = std::make_shared<AeeFile>();
        f->folder = folder;
        f->name = name;
        if (!aee_parse_name(name, f->camera, f->name_start)) {
            log_info("Error parsing event filename %s\n", name.c_str());
            continue;
        }
        log_detail("Event Index opening events file %s\n", name.c_str());
        f->fd = ::open(f->path().c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (f->fd < 0 || ::fstat(f->fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            log_info("Error opening events data file, %s\n", name.c_str());
            continue;
        }
        // Leading bytes that are not printable (the signature) are skipped.
        uint8_t head[16];
        const ssize_t n = ::pread(f->fd, head, sizeof head, 0);
        int64_t skip = 0;
        while (skip < n && (head[skip] < 0x20 || head[skip] >= 0x7F)) ++skip;
        f->text_start = f->consumed = skip;
        f->last_size = uint64_t(st.st_size);
        found.push_back(std::move(f));
    }
    ::closedir(d);
    // New files join their cameras oldest first, whatever order the folder
    // lists them in: a file added behind a later one is closed unread by live
    // requests, so two new files of a camera found in one scan give the older
    // one's lines, then the newer one's. Sending on a folder's first scan: it
    // appeared after the start (a drive's first events), and its lines are
    // new to live requests.
    std::stable_sort(found.begin(), found.end(), [](const AeeFilePtr& a, const AeeFilePtr& b) {
        const int c = UT_nvrtime_compare(a->name_start, b->name_start);
        return c != 0 ? c < 0 : a->name < b->name;
    });
    for (AeeFilePtr& f : found) {
        add_file(f, sending, added);
        known.push_back(std::move(f));
        ++fresh;
    }
    if (!first_scan) {
        for (auto it = known.begin(); it != known.end();) {
            if ((*it)->stale) {
                remove_file(*it);
                it = known.erase(it);
                ++deleted;
            } else {
                ++it;
            }
        }
    }
    // The first scan of a folder that appeared while the engine runs
    // (sending) finds files that are new as well.
    if (!first_scan || sending) {
        for (const AeeFilePtr& f : added) {
            if (Camera* cam = camera_of(f->camera, false)) notice(*cam, AEM_EVENTS_ADDED, *f);
        }
    }
    log_detail("aee_update_dir: In directory %s, %d files updated, %d new, %d deleted\n", folder.c_str(),
               updated, fresh, deleted);
}

void AeeIndex::update_all(bool sending) {
    for (size_t i = 0; i < folders_.size(); ++i) update_dir(i, sending);
}

// ---- requests ------------------------------------------------------------------------------

AeeTask* AeeIndex::find_task(uint32_t id) {
    for (auto& t : tasks_) {
        if (t->rec.task_id == id) return t.get();
    }
    return nullptr;
}

void AeeIndex::finish_empty(MQueue* reply, uint32_t task_id) {
    // The head alone, posted with the length of the task id as the record has it.
    auto* e = static_cast<AeEvents*>(std::malloc(sizeof(AeEvents)));
    if (!e) return;
    *e = AeEvents{task_id, 0, 0};
    send_(reply, AEM_FINISH_EVENTS, e, sizeof(AeEvents));
}

void AeeIndex::make_live(AeeTask& t) {
    log_info("Adding task %d to cam %s as live\n", int(t.rec.task_id), t.camera.c_str());
    t.live = true;
    if (t.file) {
        t.live_file = t.file;
        t.live_offset = t.offset < 0 ? 0 : t.offset;
        t.live_start = t.file->start();
    }
    t.close_handle();
    t.file.reset();
    if (Camera* cam = camera_of(t.camera, false)) cam->live.push_back(&t);
}

void AeeIndex::fetch(MQueue* reply, const AeTask& rec) {
    std::unique_ptr<AeeTask> task(new (std::nothrow) AeeTask());
    if (!task) {
        // Out of memory ends this request, never the thread.
        log_error("Unable to malloc new_task in AEE_events_thread\n");
        finish_empty(reply, rec.task_id);
        return;
    }
    AeeTask& t = *task;
    t.rec = rec;
    t.rec.camera_id[AE_CAMERA_ID_SIZE - 1] = 0;
    t.reply = reply;
    t.camera = aefs_normalise_camera(t.rec.camera_id);
    tasks_.push_back(std::move(task));
    const bool open_ended = UT_nvrtime_is_zero(t.rec.end);
    Camera* cam = camera_of(t.camera, false);
    if (cam) catch_up(*cam);
    if (!open_ended && !UT_nvrtime_is_zero(t.rec.start) && reaches_past_known(cam, t.rec.end)) {
        // A file made since the last scan (a cut set's successor, a fresh
        // drive's first) may hold what is asked: the folders are scanned first.
        // Open-ended requests need not: its lines reach them live.
        update_all(true);
        cam = camera_of(t.camera, false);
    }
    if (UT_nvrtime_is_zero(t.rec.start)) {
        // Nothing from the past: open-ended requests follow what comes (also
        // of a camera whose first event file is still to come).
        if (open_ended) {
            if (cam && !cam->files.empty()) {
                t.file = cam->files.back();
                t.offset = t.file->consumed;
            }
            make_live(t);
        } else {
            t.finished = true;
            finish_empty(reply, t.rec.task_id);
        }
        return;
    }
    AeeFilePtr found;
    if (cam) {
        for (const AeeFilePtr& f : cam->files) {
            if (UT_nvrtime_is_zero(f->first)) continue;
            if (UT_nvrtime_is_zero(f->last)) {
                log_info("Invalid end_time finding file\n");
                continue;
            }
            if (UT_nvrtime_compare(f->last, t.rec.start) >= 0) {
                found = f;
                break;
            }
        }
        if (!found && open_ended && !cam->files.empty()) found = cam->files.back();
    }
    if (!found) {
        // Open-ended: live, also for a camera without event files so far.
        if (open_ended) {
            make_live(t);
            return;
        }
        log_info(cam ? "Unable to find file for event query\n" : "Unable to find camera for event query %d\n",
                 int(t.rec.task_id));
        t.finished = true;
        finish_empty(reply, t.rec.task_id);
        return;
    }
    t.file = found;
    send_series(t);
}

void AeeIndex::more(MQueue* reply, uint32_t task_id) {
    AeeTask* t = find_task(task_id);
    if (!t) {
        log_info("Unable to find task %d for event query\n", int(task_id));
        finish_empty(reply, task_id);
        return;
    }
    if (t->finished) {
        log_detail("Not sending events for completed task %d\n", int(task_id));
        return;
    }
    if (t->live) {
        log_trace("Doing live for task %d\n", int(task_id));
        return;
    }
    send_series(*t);
}

bool AeeIndex::end(MQueue* reply, uint32_t task_id) {
    auto it = std::find_if(tasks_.begin(), tasks_.end(), [&](auto& t) { return t->rec.task_id == task_id; });
    const bool known = it != tasks_.end();
    if (known) {
        AeeTask* t = it->get();
        for (auto& c : cameras_) {
            std::erase(c->live, t);
            std::erase(c->notice, t);
        }
        tasks_.erase(it);
    } else {
        log_info("Event thread asked to end non-existant task %d\n", int(task_id));
    }
    send_(reply, AEM_STREAM_EXIT, reinterpret_cast<void*>(uintptr_t(task_id)), 0);
    return known;
}

void AeeIndex::register_notices(MQueue* reply, const AeTask& rec) {
    Camera* cam = camera_of(rec.camera_id, false);
    if (!cam) return;
    std::unique_ptr<AeeTask> task(new (std::nothrow) AeeTask());
    if (!task) return;
    task->rec = rec;
    task->reply = reply;
    task->camera = cam->name;
    task->finished = true;
    cam->notice.push_back(task.get());
    tasks_.push_back(std::move(task));
}

// Moves a task to its camera's next file; false when there is none.
bool AeeIndex::next_file(AeeTask& t) {
    t.close_handle();
    Camera* cam = camera_of(t.camera, false);
    AeeFilePtr next;
    if (cam && t.file) {
        auto it = std::find(cam->files.begin(), cam->files.end(), t.file);
        if (it != cam->files.end()) {
            if (++it != cam->files.end()) next = *it;
        } else {
            for (const AeeFilePtr& f : cam->files) {
                if (UT_nvrtime_compare(f->start(), t.file->start()) > 0) {
                    next = f;
                    break;
                }
            }
        }
    }
    if (!next) return false;
    t.file = next;
    return true;
}

// Positions a task in its file (first time) and sends one batch.
int AeeIndex::send_events(AeeTask& t) {
    AeeFile& f = *t.file;
    if (t.fd < 0) {
        log_trace("Setting initial nodes for task %d\n", int(t.rec.task_id));
        t.fd = ::open(f.path().c_str(), O_RDONLY | O_CLOEXEC);
        if (t.fd < 0) {
            log_info("Unable to open event file %s in aee_send_events, errno %d\n", f.name.c_str(), errno);
            return SEND_END_RECALL;
        }
        if (f.l2.empty()) return SEND_END_RECALL;
        // The stretch before the first node at or after the start, then line by line.
        const auto node = std::lower_bound(
            f.l2.begin(), f.l2.end(), t.rec.start,
            [](const AeeNode& n, const NvrTime& s) { return UT_nvrtime_compare(n.time, s) < 0; });
        int64_t from = node == f.l2.begin() ? f.text_start : std::prev(node)->offset;
        AeeLineReader reader(t.fd, from);
        std::string line;
        int64_t start = 0, after = 0;
        while (reader.next(line, start, after)) {
            NvrTime lt{};
            if (aee_line_time(line, lt) && UT_nvrtime_compare(lt, t.rec.start) >= 0) break;
            from = after;
        }
        t.offset = from;
    }
    log_trace("Seeking to %d for task %d\n", int(t.offset), int(t.rec.task_id));
    Batch b;
    if (!b.alloc()) {
        log_error("Unable to malloc send_buf in aee_send_event\n");
        return SEND_ERROR;
    }
    AeeLineReader reader(t.fd, t.offset);
    std::string line;
    int64_t start = 0, after = 0;
    bool ended = false, full = false;
    while (!full && reader.next(line, start, after)) {
        t.offset = after;
        NvrTime lt{};
        if (!aee_line_time(line, lt)) {
            log_info("Unparseable event offset %d in file %s\n", int(start), f.name.c_str());
            continue;
        }
        if (!UT_nvrtime_is_zero(t.rec.end) && UT_nvrtime_compare(lt, t.rec.end) >= 0) {
            ended = true;
            break;
        }
        full = b.add(line);
    }
    if (reader.failed()) return SEND_ERROR;
    uint32_t size = 0;
    if (ended) {
        void* data = b.take(t.rec.task_id, size);
        send_(t.reply, AEM_FINISH_EVENTS, data, size);
        t.finished = true;
        return SEND_DONE;
    }
    if (b.count == 0) return SEND_END_RECALL;
    void* data = b.take(t.rec.task_id, size);
    send_(t.reply, AEM_EVENTS, data, size);
    return full ? SEND_MORE : SEND_FILE_END;
}

void AeeIndex::send_series(AeeTask& t) {
    for (;;) {
        const int r = send_events(t);
        if (r == SEND_DONE) {
            t.close_handle();
            t.file.reset();
            return;
        }
        if (r == SEND_MORE) return;
        if (r == SEND_ERROR) {
            log_info("Error reading file\n");
            t.close_handle();
            t.file.reset();
            t.finished = true;
            finish_empty(t.reply, t.rec.task_id);
            return;
        }
        const AeeFilePtr current = t.file;
        const int64_t offset = t.offset;
        if (!next_file(t)) {
            if (UT_nvrtime_is_zero(t.rec.end)) {
                t.file = current;
                t.offset = offset;
                make_live(t);
            } else {
                log_detail("No next file in series\n");
                t.file.reset();
                t.finished = true;
                finish_empty(t.reply, t.rec.task_id);
            }
            return;
        }
        if (r == SEND_FILE_END) return;  // the next file's batch when asked
    }
}
