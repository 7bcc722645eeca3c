// An ALSA PCM type for tests, "held": ALSA's null device, which one program at
// a time may hold, as a sound card's device is held. The device counts as held
// while the file named by its "lock" setting is locked (flock) by another open
// file; opening it then fails with EBUSY, as a card in use does.
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern "C" {

// ALSA's own null device (exported by libasound, declared in no public header).
int snd_pcm_null_open(snd_pcm_t** pcmp, const char* name, snd_pcm_stream_t stream, int mode);

SND_PCM_PLUGIN_DEFINE_FUNC(held) {
    (void)root;
    const char* lock = nullptr;
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, conf) {
        snd_config_t* n = snd_config_iterator_entry(i);
        const char* id = nullptr;
        if (snd_config_get_id(n, &id) == 0 && std::strcmp(id, "lock") == 0) (void)snd_config_get_string(n, &lock);
    }
    if (lock == nullptr) return -EINVAL;
    const int fd = ::open(lock, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -errno;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    if (held) return -EBUSY;
    return snd_pcm_null_open(pcmp, name, stream, mode);
}
SND_PCM_PLUGIN_SYMBOL(held)
}
