// Sound-file reading: WAV walked chunk by chunk, Sun audio by its header,
// every length checked against the file.
#include "nvr/soundport/sound_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>

#include "nvr/soundport/qvaudio_error.h"
#include "platform/endian/endian.h"
#include "platform/fs/file_io.h"

namespace soundport {
namespace {

using platform::endian::load_be32;
using platform::endian::load_le16;
using platform::endian::load_le32;

// The size test comes first, so a short file gives false instead of a read past its end.
bool has_id(std::span<const uint8_t> f, size_t at, const char* id) {
    return f.size() >= at + 4 && std::memcmp(f.data() + at, id, 4) == 0;
}

int parse_wav(std::span<const uint8_t> f, std::span<const uint8_t>* sound) {
    // The RIFF length leaves out the first 8 bytes, so a file of 1000 bytes must declare 992. The
    // 36-byte minimum covers the fixed format fields read below.
    if (f.size() < 36 || !has_id(f, 0, "RIFF") || uint64_t(load_le32(&f[4])) + 8 != f.size() ||
        !has_id(f, 8, "WAVE") || !has_id(f, 12, "fmt "))
        return qvaudioErrorSoundFileFormat;
    if (load_le16(&f[20]) != 7 || load_le16(&f[22]) != 1 || load_le32(&f[24]) != 8000)
        return qvaudioErrorSoundFileFormat;
    // Chunks follow the format chunk, each an id, a length and its bytes.
    uint64_t at = 20 + uint64_t(load_le32(&f[16]));
    // Positions are kept in 64 bits, so a declared length near 4 GiB cannot wrap past the checks.
    // With a format length of 18 the next chunk starts at 38 and its bytes at 46.
    while (at + 8 <= f.size()) {
        const uint64_t length = load_le32(&f[at + 4]);
        if (at + 8 + length > f.size()) return qvaudioErrorSoundFileFormat;
        if (has_id(f, size_t(at), "data")) {
            *sound = f.subspan(size_t(at + 8), size_t(length));
            return 0;
        }
        // RIFF pads odd chunks to an even length.
        at += 8 + length + (length & 1);
    }
    return qvaudioErrorSoundFileFormat;
}

int parse_snd(std::span<const uint8_t> f, std::span<const uint8_t>* sound) {
    if (f.size() < 24 || !has_id(f, 0, ".snd")) return qvaudioErrorSoundFileFormat;
    // Held in 64 bits so that offset + size cannot wrap in the range check below.
    const uint64_t offset = load_be32(&f[4]), size = load_be32(&f[8]);
    if (load_be32(&f[12]) != 1 || load_be32(&f[16]) != 8000 || load_be32(&f[20]) != 1)
        return qvaudioErrorSoundFileFormat;
    // The sound may start later than the end of the 24-byte header, but not inside it.
    if (offset < 24 || offset + size > f.size()) return qvaudioErrorSoundFileFormat;
    *sound = f.subspan(size_t(offset), size_t(size));
    return 0;
}

}  // namespace

int ParseSoundFile(std::span<const uint8_t> file, std::span<const uint8_t>* sound) {
    if (has_id(file, 0, "RIFF")) return parse_wav(file, sound);
    return parse_snd(file, sound);
}

int ReadSoundFile(const std::filesystem::path& path, std::vector<uint8_t>* sound) {
    sound->clear();
    // O_NONBLOCK keeps the open from waiting when the path is a FIFO; the regular-file test below
    // then turns it away.
    platform::fs::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.fd < 0) return qvaudioErrorNoSoundFile;
    struct stat st {};
    if (::fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
        uint64_t(st.st_size) > kMaxSoundFileBytes)
        return qvaudioErrorError;
    std::vector<uint8_t> file(size_t(st.st_size));
    size_t got = 0;
    // A file that shrinks after fstat gives fewer bytes than its size and fails here.
    if (platform::fs::pread_full(fd.fd, file.data(), file.size(), 0, got) || got != file.size())
        return qvaudioErrorError;
    std::span<const uint8_t> s;
    if (const int e = ParseSoundFile(file, &s)) return e;
    // s points into the local file buffer, so the bytes must be copied out before that buffer goes
    // away.
    sound->assign(s.begin(), s.end());
    return 0;
}

}  // namespace soundport
