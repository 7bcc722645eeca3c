// Fuzz target: the repair of a recording set left behind by a crash, on an AVI
// file of arbitrary bytes: the container library's chunk tree, the first pass
// that finds the set's times, and the second that rebuilds the index from the
// chunks and writes the AVI's own index and sizes, as the Repair thread runs
// them. The files live in memory.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "nvr/lib/recording/container/hnv_container.h"
#include "nvr/recordingengine/storage/re_fileset.h"
#include "nvr/recordingengine/storage/re_repair.h"

namespace {

struct MemoryFile {
    int fd = -1;
    std::string path;
    explicit MemoryFile(const char* name) {
        fd = ::memfd_create(name, MFD_CLOEXEC);
        if (fd >= 0) path = "/proc/self/fd/" + std::to_string(fd);
    }
    ~MemoryFile() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MemoryFile media("media"), index("index");
    if (media.fd < 0 || index.fd < 0) return 0;
    if (::write(media.fd, data, size) != static_cast<ssize_t>(size)) return 0;
    uint32_t err = 0;
    std::tm first{}, last{};
    bool have_first = false;
    // First pass: what the AVI holds, nothing written.
    hnvdat* probe = hnvdat_open(media.path.c_str(), HNV_ACCESS_BOTH, nullptr, nullptr, &err);
    if (probe == nullptr) return 0;
    const int64_t found = re_AviRepair(probe, nullptr, &first, &last, &have_first);
    (void)hnvdat_close(probe, 0);
    if (found <= 0) return 0;
    // Second pass: the new index over the chunks, the AVI's index and sizes.
    hnvdat* dat = hnvdat_open(media.path.c_str(), HNV_ACCESS_BOTH, nullptr, nullptr, &err);
    if (dat == nullptr) return 0;
    dat->path = "NVR_MEDIA_0000c0a80a0a0001_20231114_221320_20231114_221322.avi";
    hnvidx* idx = hnvidx_create(index.path.c_str(), 0, &err);
    if (idx == nullptr) {
        (void)hnvdat_close(dat, 0);
        return 0;
    }
    const int64_t end = re_AviRepair(dat, idx, &first, &last, &have_first);
    const bool owned = idx->first != nullptr;
    (void)hnv_index_flush(idx, RE_INDEX_FLUSH_FLAGS, &err);
    (void)hnvidx_close(idx, end > 0 ? static_cast<uint64_t>(end) : 0, &err);
    if (!owned) (void)hnvdat_close(dat, 0);
    return 0;
}
