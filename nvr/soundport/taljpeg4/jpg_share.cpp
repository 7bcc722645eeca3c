// TalJPEG4 shared core: memory, the decoder context, the input block over a memory block or a
// file (POSIX), its 4096-byte refill, re-positioning, and the status names and messages.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "nvr/soundport/taljpeg4/jpgr_context.h"

// The status list expands to one case per entry, here and in jpgStatusText, so a status added to
// the list gets its name and its message together.
const char* jpgStatusName(uint32_t status) {
    switch (status) {
#define TALJPEG4_STATUS_NAME(name, value, text) \
    case value:                                 \
        return #name;
        TALJPEG4_STATUS_LIST(TALJPEG4_STATUS_NAME)
#undef TALJPEG4_STATUS_NAME
    }
    return "unknown status";
}

const char* jpgStatusText(uint32_t status) {
    switch (status) {
#define TALJPEG4_STATUS_TEXT(name, value, text) \
    case value:                                 \
        return text;
        TALJPEG4_STATUS_LIST(TALJPEG4_STATUS_TEXT)
#undef TALJPEG4_STATUS_TEXT
    }
    return "unknown status";
}

// ---- Memory ------------------------------------------------------------------------------

void* jpgAlloc(size_t bytes) {
    return std::malloc(bytes);
}

// free accepts null, so buffers that were never allocated can be passed here without a test.
uint32_t jpgFree(void* p) {
    std::free(p);
    return kJpgOk;
}

// ---- Files -------------------------------------------------------------------------------

int jpgOpenFile(const char* name, int mode) {
    if (!name) return -1;
    int flags;
    switch (mode) {
        case 0:
            flags = O_RDONLY;
            break;
        case 1:
            flags = O_WRONLY;
            break;
        case 2:
            flags = O_RDWR;
            break;
        default:
            return -1;
    }
    const int fd = ::open(name, flags | O_CLOEXEC);
    // The read-ahead advice is only a hint, so its result is ignored and a file system that
    // refuses it does no harm.
    if (fd >= 0 && mode == 0) (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return fd;
}

// Uses a descriptor of its own and closes it again, so the read position of an input already open
// on the same file is not moved.
int64_t jpgFileSizeByName(const char* name) {
    const int fd = jpgOpenFile(name, 0);
    if (fd < 0) return -1;
    struct stat st {};
    const int64_t size = ::fstat(fd, &st) == 0 ? int64_t(st.st_size) : -1;
    (void)jpgCloseFile(fd);
    return size;
}

// A read interrupted by a signal is tried again. The result may be less than n, and 0 means the
// end of the file.
int64_t jpgReadFile(int handle, void* buffer, int64_t n) {
    for (;;) {
        const ssize_t got = ::read(handle, buffer, size_t(n));
        if (got >= 0) return got;
        if (errno != EINTR) return -1;
    }
}

int64_t jpgSetFilePointer(int handle, int64_t distance, int origin) {
    return ::lseek(handle, distance, origin);
}

uint32_t jpgCloseFile(int handle) {
    return ::close(handle) == 0 ? kJpgOk : kJpgSystemError;
}

// ---- Input block -------------------------------------------------------------------------

static void jpgResetInputCounters(jpgInput* in) {
    // bufferPos is left out on purpose: each caller sets it to the position it starts from.
    // Clearing endState lets jpgRefill read again after an earlier end of input.
    in->count = 0;
    in->next = 0;
    in->total = 0;
    in->endState = 0;
    in->acc = 0;
    in->bits = 0;
}

// The opened flag is set before the file is tried and stays set on failure; jpgCloseInput clears
// it and skips a file handle of -1.
uint32_t jpgOpenInput(jpgInput* in) {
    in->flags |= kJpgInputOpened;
    if (!(in->flags & kJpgInputMemory)) {
        in->fileSize = jpgFileSizeByName(in->fileName);
        in->file = jpgOpenFile(in->fileName, 0);
        if (in->file < 0) {
            in->fileState = kJpgFileCouldNotOpen;
            return kJpgOpenFailed;
        }
        // The picture may begin inside a larger file. Stream positions count from startOffset,
        // which jpgSeekInput adds back.
        if (in->startOffset != 0 && jpgSetFilePointer(in->file, in->startOffset, SEEK_SET) < 0) {
            (void)jpgCloseFile(in->file);
            in->file = -1;
            return kJpgSeekFailed;
        }
    }
    jpgResetInputCounters(in);
    in->bufferPos = 0;
    return kJpgOk;
}

// In memory the position may equal memSize, where the next read gives 0. For a file there is no
// upper check, since lseek accepts a position past the end and the read there gives 0.
bool jpgSeekInput(jpgInput* in, int64_t position) {
    if (position < 0) return false;
    if (in->flags & kJpgInputMemory) {
        if (position > in->memSize) return false;
        in->memPos = position;
        in->memCur = in->memBase + position;
        return true;
    }
    return in->file >= 0 && jpgSetFilePointer(in->file, int64_t(in->startOffset) + position, SEEK_SET) >= 0;
}

// Gives the bytes taken, 0 at the end and -1 on failure. memCur and memPos describe the same place
// and must move by the same amount.
int64_t jpgReadInput(jpgInput* in, uint8_t* destination, int64_t n) {
    if (in->flags & kJpgInputMemory) {
        const int64_t left = in->memSize - in->memPos;
        const int64_t take = n < left ? n : left;
        if (take <= 0) return 0;
        std::memcpy(destination, in->memCur, size_t(take));
        in->memCur += take;
        in->memPos += take;
        return take;
    }
    if (in->file < 0) return -1;
    const int64_t got = jpgReadFile(in->file, destination, n);
    return got > 0 ? got : (got == 0 ? 0 : -1);
}

void jpgCloseInput(jpgInput* in) {
    if (!(in->flags & kJpgInputMemory) && in->file >= 0) {
        (void)jpgCloseFile(in->file);
        in->file = -1;
    }
    in->flags &= ~uint32_t(kJpgInputOpened);
}

// Gives the first byte of the new block, or -1 when there is none; a read error ends the input
// just as the end of the file does. The first failure sets endState to 2, and later calls set it
// to 1 without reading.
int jpgRefill(jpgInput* in) {
    if (in->endState != 0) {
        in->endState = 1;
        return -1;
    }
    const int64_t got = jpgReadInput(in, in->buffer, kJpgBufferSize);
    // count still holds the size of the old block here, so bufferPos becomes the stream position
    // of buffer[0]: 0 for the first block, 4096 after a full one. After a re-positioning count is
    // 0 and bufferPos stays as set.
    in->bufferPos += in->count;
    if (got > 0) {
        in->count = int32_t(got);
        in->total += got;
        // The byte at index 0 is handed back directly, so the next one to take is at 1.
        in->next = 1;
        return in->buffer[0];
    }
    in->count = 0;
    in->next = 0;
    in->endState = 2;
    return -1;
}

// ---- Context -----------------------------------------------------------------------------

jpgRContext* jpgRCreateContext(const char* fileName) {
    auto* ctx = static_cast<jpgRContext*>(jpgAlloc(sizeof(jpgRContext)));
    if (!ctx) return nullptr;
    std::memset(static_cast<void*>(ctx), 0, sizeof(jpgRContext));
    ctx->tag = kJpgTag;
    ctx->recordSize = uint32_t(sizeof(jpgRContext));
    // Zero is a valid descriptor, so the cleared field must become -1 or jpgCloseInput would close
    // a file this context never opened.
    ctx->input.file = -1;
    if (fileName) {
        // The last byte stays zero from the memset, so the name is terminated even when it is cut
        // to fit.
        std::strncpy(ctx->input.fileName, fileName, sizeof(ctx->input.fileName) - 1);
    } else {
        ctx->input.flags = kJpgInputMemory;
    }
    for (int i = 0; i < 9; ++i) ctx->pending[i] = -1;
    for (int i = 0; i < 4; ++i) {  // empty tables: every code looked up in them is invalid
        jpgRFreeHuffTable(&ctx->dcTables[i]);
        jpgRFreeHuffTable(&ctx->acTables[i]);
    }
    return ctx;
}

// Reads the tag through the handle, so it can only be used on memory that is still readable. The
// size test turns away a record laid out differently.
jpgRContext* jpgRCheckContext(jpgRHandle handle) {
    if (!handle || handle->tag != kJpgTag || handle->recordSize != sizeof(jpgRContext)) return nullptr;
    return handle;
}

// Accepts null. What the context points to is released first, because the pointers are lost with
// the context itself.
void jpgRFreeContext(jpgRContext* ctx) {
    if (!ctx) return;
    for (int i = 0; i < 4; ++i) {
        jpgRFreeHuffTable(&ctx->dcTables[i]);
        jpgRFreeHuffTable(&ctx->acTables[i]);
    }
    (void)jpgFree(ctx->blockMemory);
    (void)jpgFree(ctx->lineBuffer);
    jpgCloseInput(&ctx->input);
    ctx->tag = 0;
    ctx->recordSize = 0;
    (void)jpgFree(ctx);
}

// The counters must be cleared along with setting bufferPos, since the next jpgRefill adds count
// to it. The segment lengths belong to the old place and are dropped. This state is already
// changed when the seek fails.
bool jpgRReposition(jpgRContext* ctx, int64_t position) {
    ctx->segLength = 0;
    ctx->segConsumed = 0;
    jpgInput* in = &ctx->input;
    jpgResetInputCounters(in);
    in->bufferPos = position;
    return jpgSeekInput(in, position);
}

// Goes further than jpgRReposition: DC values are coded as differences from the previous block, so
// decoding from a new start needs zero predictors, no pending end-of-band run and the full MCU
// count.
bool jpgRFullReset(jpgRContext* ctx, int64_t position) {
    for (auto& c : ctx->comp) {
        c.dcPredictor = 0;
        c.eobRun = 0;
    }
    ctx->linesDecoded = 0;
    ctx->endState = 0;
    ctx->restartCount = 0;
    ctx->mcusLeft = ctx->totalMcus;
    return jpgRReposition(ctx, position);
}
