// Event index: the event files of the event folders per camera, each with a
// sparse index of its lines, and the event requests answered from them in
// batches, then live as new lines are written. Thread-free: the event threads
// (ae_eventthreads) call it under its lock; tests call it directly.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "nvr/accessengine/ae_messages.h"
#include "nvr/lib/support/mqueue.h"
#include "nvr/lib/support/nvrtime.h"

// A line is read up to this many bytes (without its line end); the rest of a
// longer line is skipped. With its NUL a line fits AEE_LINE_ROOM.
inline constexpr uint32_t AEE_LINE_MAX = 1023;
inline constexpr uint32_t AEE_LINE_ROOM = AEE_LINE_MAX + 2;
// One index node every this many lines (lines 1, 101, 201, ...).
inline constexpr uint32_t AEE_NODE_LINES = 100;
inline constexpr uint32_t AEE_CAMERA_NAME_MAX = 19;

// Complete lines of an event file from an offset, through a 2048-byte buffer
// and positional reads (the file's other readers are not disturbed).
class AeeLineReader {
  public:
    AeeLineReader(int fd, int64_t offset) : fd_(fd), pos_(offset) {}
    // The next complete line without its line end (cut at AEE_LINE_MAX bytes),
    // where it starts and the offset past it. false at the end of the complete
    // lines (a line still being written is left for a later read) or on a read error.
    bool next(std::string& line, int64_t& start, int64_t& after);
    int64_t offset() const { return pos_; }
    bool failed() const { return failed_; }

  private:
    bool byte_at(int64_t at, uint8_t& c);
    int fd_;
    int64_t pos_;
    uint8_t buf_[2048];
    int64_t buf_off_ = -1;
    size_t buf_len_ = 0;
    bool failed_ = false;
};

// The time of an event line (its first 40 characters); false when it has none.
bool aee_line_time(const std::string& line, NvrTime& out);
// Camera name and start time from an event file name ("NVR_EVENT_<id>_<YYYYMMDD_HHMMSS>.evt").
[[nodiscard]] bool aee_parse_name(const std::string& name, std::string& camera, NvrTime& start);

struct AeeNode {
    NvrTime time;
    int64_t offset;
    uint32_t line;
};

struct AeeFile {
    std::string folder;  // with its trailing separator
    std::string name;
    std::string camera;  // as written in the name
    NvrTime name_start;
    int fd = -1;  // open while the file is its camera's latest
    uint32_t lines = 0;
    int64_t consumed = 0;  // past the last complete line read
    int64_t text_start = 0;
    uint64_t last_size = 0;
    NvrTime first{};  // first and last event times; zero until known
    NvrTime last{};
    // The sparse index: L2 nodes for lines 1, 101, 201, ...; L1 entries hold
    // the position of the first L2 node of every stretch of 100 L2 nodes.
    std::vector<AeeNode> l2;
    std::vector<size_t> l1;
    bool removed = false;
    bool stale = false;

    ~AeeFile();
    std::string path() const { return folder + name; }
    // Its place among its camera's files: the first event time, else the name's.
    const NvrTime& start() const { return UT_nvrtime_is_zero(first) ? name_start : first; }
};
using AeeFilePtr = std::shared_ptr<AeeFile>;

struct AeeTask;

// How answers leave the index: a queue post in the engine, a recorder in
// tests. Takes a malloc'd record of `size` bytes (freed by the receiver, or
// here when the post fails).
using AeeSend = std::function<void(MQueue* to, uint32_t code, void* data, uint32_t size)>;

class AeeIndex {
  public:
    AeeIndex(std::vector<std::string> folders, AeeSend send);
    ~AeeIndex();
    AeeIndex(const AeeIndex&) = delete;
    AeeIndex& operator=(const AeeIndex&) = delete;

    // The lock every call below expects its caller to hold.
    std::mutex& lock() { return mutex_; }
    const std::vector<std::string>& folders() const { return folders_; }

    // Rescans folder `i`: new files are indexed, grown files read on (lines
    // going to live requests when `sending`), vanished files removed. The
    // first scan of a folder removes nothing; sending (the folder appeared
    // while the engine runs), what it finds is new: its lines go to live
    // requests and its files to the added-file notices (every file but a
    // camera's latest, as on any scan). New files join their cameras oldest
    // first, whatever order the folder lists them in.
    void update_dir(size_t i, bool sending);
    void update_all(bool sending);

    // Requests (the search thread's messages).
    void fetch(MQueue* reply, const AeTask& task);
    void more(MQueue* reply, uint32_t task_id);
    // Ends a request; false when it is unknown. Either way the sender hears AEM_STREAM_EXIT.
    bool end(MQueue* reply, uint32_t task_id);
    void register_notices(MQueue* reply, const AeTask& task);

    size_t task_count() const { return tasks_.size(); }
    bool has_live() const;
    size_t file_count() const;

  private:
    struct Camera;
    Camera* camera_of(const std::string& name, bool create);
    void add_file(const AeeFilePtr& f, bool sending, std::vector<AeeFilePtr>& added);
    void remove_file(const AeeFilePtr& f);
    void update_tree(AeeFile& f, bool sending);
    // Reads the lines the camera's latest file gained since the update thread
    // last looked (sending them to live requests): a request is answered from
    // what is written by the time it comes, not from the last update.
    void catch_up(Camera& cam);
    // Whether a request ending at `end` reaches past the newest event known of
    // the camera (or the camera has no file known yet).
    bool reaches_past_known(const Camera* cam, const NvrTime& end) const;
    void do_notify(AeeFile& f, const std::string& line, int64_t after);
    void notice(Camera& cam, uint32_t code, const AeeFile& f);
    int send_events(AeeTask& t);
    void send_series(AeeTask& t);
    bool next_file(AeeTask& t);
    void make_live(AeeTask& t);
    void finish_empty(MQueue* reply, uint32_t task_id);
    AeeTask* find_task(uint32_t id);

    std::mutex mutex_;
    std::vector<std::string> folders_;
    std::vector<bool> scanned_;
    std::vector<std::vector<AeeFilePtr>> dir_files_;
    std::vector<std::unique_ptr<Camera>> cameras_;
    std::vector<std::unique_ptr<AeeTask>> tasks_;
    AeeSend send_;
};
