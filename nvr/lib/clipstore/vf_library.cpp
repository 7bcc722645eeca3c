// ClipStore's library state and file lifecycle: initialisation, the per-thread
// error cell, the register of open handles, and create/open/flush/close.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/text/utf.h"
#include "vf_internal.h"

namespace vf {

namespace {

std::mutex g_list_lock;
bool g_initialised = false;
// Every open handle; a handle not in here is refused.
std::vector<VF_FILE*> g_open;
thread_local uint32_t t_error = 0;

constexpr size_t kMaxPathUnits = 255;

__attribute__((constructor)) void load_library() {
    VF_Init();
}

enum class OpenMode { Create, Open, ReadOnly };

VF_FILE* open_file(const char16_t* path, OpenMode mode) {
    std::lock_guard<std::mutex> lock(g_list_lock);
    if (!g_initialised) {
        set_error(EPERM);
        return nullptr;
    }
    if (!path || !*path) {
        set_error(EINVAL);
        return nullptr;
    }
    const std::string name = platform::text::utf16_to_utf8(path);
    int fd = -1;
    switch (mode) {
        case OpenMode::Create:
            fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            break;
        case OpenMode::Open:
            // An existing file only: a missing clip is not created.
            fd = ::open(name.c_str(), O_RDWR | O_CLOEXEC);
            break;
        case OpenMode::ReadOnly:
            fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
            break;
    }
    if (fd < 0) {
        set_error(sys_error());
        return nullptr;
    }
    const uint32_t access = mode == OpenMode::ReadOnly ? kAccessRead : (kAccessRead | kAccessWrite);
    uint32_t err = 0;
    Movie* m = nullptr;
    auto* f = new (std::nothrow) VF_FILE;
    if (f) {
        try {
            if (mode == OpenMode::Create) {
                m = movie_new(fd, &err);
            } else {
                set_error(0);  // reading atoms clears the cell on the way
                m = movie_read(fd, access, &err);
            }
            if (m) g_open.push_back(f);
        } catch (const std::bad_alloc&) {
            delete m;  // the descriptor is closed with it
            m = nullptr;
            fd = -1;
            err = ENOMEM;
        }
    } else {
        err = ENOMEM;
    }
    if (!m) {
        delete f;
        if (fd >= 0) ::close(fd);
        if (mode == OpenMode::Create) ::unlink(name.c_str());
        set_error(err ? err : uint32_t(EIO));
        return nullptr;
    }
    if (err) set_error(err);  // a track left out of the movie
    m->created = mode == OpenMode::Create;
    // The record keeps at most 255 UTF-16 units of the path.
    std::u16string kept(path);
    if (kept.size() > kMaxPathUnits) kept.resize(kMaxPathUnits);
    m->path = platform::text::utf16_to_utf8(kept);
    f->access = access;
    f->movie = m;
    return f;
}

// Writes the audio still collected in the stage of each sound track, so
// that closing a clip loses none of it.
bool write_stages(VF_FILE* f) {
    bool ok = true;
    for (Track* t : f->movie->tracks)
        if (flush_stage(f->movie, t) < 0) ok = false;
    return ok;
}

}  // namespace

void set_error(uint32_t code) {
    t_error = code;
}

uint32_t sys_error() {
    return errno ? uint32_t(errno) : uint32_t(EIO);
}

void note_write_error(Movie* m, uint32_t code) {
    if (!m->write_error) m->write_error = code ? code : uint32_t(EIO);
}

bool handle_ok(const VF_FILE* f) {
    if (f) {
        std::lock_guard<std::mutex> lock(g_list_lock);
        if (std::find(g_open.begin(), g_open.end(), f) != g_open.end()) return true;
    }
    set_error(EBADF);
    return false;
}

Track* track_at(VF_FILE* f, int32_t number) {
    if (number < 1 || size_t(number) > f->movie->tracks.size()) {
        set_error(HNV_E_TRACK_POINTER);
        return nullptr;
    }
    return f->movie->tracks[size_t(number) - 1];
}

}  // namespace vf

using namespace vf;

extern "C" {

int32_t VF_Init(void) {
    std::lock_guard<std::mutex> lock(g_list_lock);
    if (!g_initialised) {
        g_initialised = true;
        t_error = 0;
    }
    return 1;
}

int32_t VF_Cleanup(void) {
    // Handles still open stay valid until closed; only new opens wait for
    // the next VF_Init.
    std::lock_guard<std::mutex> lock(g_list_lock);
    g_initialised = false;
    return 1;
}

uint32_t VF_GetLastError(void) {
    return t_error;
}

VF_FILE* VF_Create(const char16_t* path) {
    return open_file(path, OpenMode::Create);
}

VF_FILE* VF_Open(const char16_t* path) {
    return open_file(path, OpenMode::Open);
}

VF_FILE* VF_OpenReadOnly(const char16_t* path) {
    return open_file(path, OpenMode::ReadOnly);
}

int32_t VF_Flush(VF_FILE* f) {
    if (!handle_ok(f) || !(f->access & kAccessWrite)) return 0;
    try {
        uint32_t err = 0;
        if (!movie_write(f->movie, &err)) {
            set_error(err);
            return 0;
        }
        return 1;
    } catch (const std::bad_alloc&) {
        set_error(ENOMEM);
        return 0;
    }
}

int32_t VF_Close(VF_FILE* f) {
    if (!handle_ok(f)) return 0;
    int32_t result = 1;
    if (f->access & kAccessWrite) {
        try {
            if (!write_stages(f)) result = 0;
            for (Track* t : f->movie->tracks) settle_box(f->movie, t);
            uint32_t err = 0;
            if (!movie_write(f->movie, &err)) {
                set_error(err);
                result = 0;
            } else if (::fdatasync(f->movie->fd) != 0) {
                set_error(sys_error());
                result = 0;
            }
        } catch (const std::bad_alloc&) {
            set_error(ENOMEM);
            result = 0;
        }
    }
    {
        std::lock_guard<std::mutex> lock(g_list_lock);
        g_open.erase(std::remove(g_open.begin(), g_open.end(), f), g_open.end());
    }
    delete f->movie;
    delete f;
    return result;
}

}  // extern "C"
