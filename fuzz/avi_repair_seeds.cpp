// Writes the seed corpus of the AVI repair target: recording sets written by the
// engine's own writer from the test pictures (sizes change between frames), one
// left as a crash leaves it (standby names, no AVI index) and one closed.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "nvr/recordingengine/re_settings.h"
#include "nvr/recordingengine/storage/re_drive.h"
#include "nvr/recordingengine/storage/re_fileset.h"
#include "nvr/recordingengine/storage/re_space.h"
#include "nvr/recordingengine/storage/re_writer.h"

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty vector, which write_set reports as failure when that
// picture's turn comes.
std::vector<uint8_t> read_file(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Gives the same 1 TiB free of 2 TiB for any path, so the seeds do not depend on how full the
// machine's disk is.
int roomy(const std::string&, uint64_t* free, uint64_t* total) {
    *free = 1ull << 40;
    *total = 2ull << 40;
    return 0;
}

// Writes `frames` pictures into a new set of camera `id`; the set is closed when asked.
bool write_set(RecordingDrive* d, uint64_t id, int frames, bool close) {
    std::vector<std::vector<uint8_t>> pictures;
    for (const char* n : {"frame1.jpg", "frame2.jpg", "big.jpg", "frame3.jpg"})
        pictures.push_back(read_file(fs::path(AVI_SEED_JPEGS) / n));
    ReCameraFiles cf;
    re_FileSetReset(&cf);
    cf.id = id;
    cf.name = u"cam";
    cf.server_type = NVR_CAMSVR_TYPE_KX_R1;
    // Pictures repeat in list order: six frames take frame1, frame2, big, frame3, frame1, frame2,
    // while three stop at big. Times step by 100 ms, so six frames span 500 ms.
    for (int i = 0; i < frames; ++i) {
        ReFrameIn f;
        const std::vector<uint8_t>& p = pictures[size_t(i) % pictures.size()];
        if (p.empty()) return false;
        f.data = p.data();
        f.length = uint32_t(p.size());
        f.time = re_TimeFromMs(1'700'000'000'000 + i * 100);
        if (re_WriteFrameData(d, &cf, f) != 0) return false;
    }
    // Without the close, cf simply goes out of scope and the set's files stay as the last frame
    // write left them.
    if (close) re_FileSetClose(d, &cf, false);
    return true;
}

// Directory order is unspecified, so the prefix has to single out one .avi. No match returns
// false; a filesystem error throws.
bool copy_first(const fs::path& folder, const std::string& prefix, const fs::path& to) {
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string n = e.path().filename().string();
        if (n.rfind(prefix, 0) == 0 && n.size() > 4 && n.substr(n.size() - 4) == ".avi")
            return fs::copy_file(e.path(), to, fs::copy_options::overwrite_existing);
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    // mkdtemp replaces the X's in place, so this must be a writable array; afterwards it holds the
    // folder's real name.
    char tmpl[] = "/tmp/avi_repair_seeds.XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return 1;
    const fs::path root = tmpl;
    ::setenv("DAZ_ROOT", tmpl, 1);
    re_SettingsDefaults();
    re_SetDiskSpaceProbe(roomy);
    bool ok = false;
    {
        auto drive = re_DriveMake('R', (root / "R").string());
        fs::create_directories(drive->video);
        fs::create_directories(drive->event);
        // Order matters: the unclosed set is copied out before the second one exists. Its standby
        // name does not start with "NVR_MEDIA_", so the last search cannot pick it up.
        ok = write_set(drive.get(), 0x0000c0a80a0a0001ull, 6, false) &&
             copy_first(drive->video, "NVR_STANDBY_MEDIA_", fs::path(argv[1]) / "left_by_a_crash.avi") &&
             write_set(drive.get(), 0x0000c0a80a0a0002ull, 3, true) &&
             copy_first(drive->video, "NVR_MEDIA_", fs::path(argv[1]) / "closed.avi");
    }
    // With an error code, a failed cleanup neither throws nor changes the exit status.
    std::error_code ec;
    fs::remove_all(root, ec);
    if (!ok) {
        std::fprintf(stderr, "cannot write the seeds into %s\n", argv[1]);
        return 1;
    }
    std::printf("2 seeds written\n");
    return 0;
}
