/* ClipStore: clip files (QuickTime-format movies with JPEG, mu-law audio and
 * text tracks over a sparse media area of regions). Plain C exports. */
#ifndef NVR_CLIPSTORE_H
#define NVR_CLIPSTORE_H

#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#if defined(CLIPSTORE_BUILD)
#define VF_EXPORT __attribute__((visibility("default")))
#else
#define VF_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* One open clip file. */
typedef struct VF_FILE VF_FILE;

/* A piece of sample data: {pointer, length in bytes}. */
typedef struct VF_PIECE {
    const void* data;
    uint32_t length;
} VF_PIECE;

/* Library life; both return 1. The library also initialises itself when it
 * is loaded. */
VF_EXPORT int32_t VF_Init(void);
VF_EXPORT int32_t VF_Cleanup(void);
/* The calling thread's last error: a container code (bit 0x20000000) or an
 * errno value; successful calls do not clear it. */
VF_EXPORT uint32_t VF_GetLastError(void);

/* Paths are UTF-16. Each returns a new handle or null. */
VF_EXPORT VF_FILE* VF_Create(const char16_t* path);
VF_EXPORT VF_FILE* VF_Open(const char16_t* path);
VF_EXPORT VF_FILE* VF_OpenReadOnly(const char16_t* path);
/* 1 when every write of the flush succeeded, else 0 (error in the cell). */
VF_EXPORT int32_t VF_Flush(VF_FILE* file);
VF_EXPORT int32_t VF_Close(VF_FILE* file);

/* Media types and formats are four-character codes whose in-memory bytes
 * read as the code ('soun' is 0x6E756F73 on a little-endian host). */
VF_EXPORT int32_t VF_AddTrack(VF_FILE* file, uint32_t media_type, uint32_t time_scale, uint32_t capacity);

/* Times are milliseconds, given as low and high 32-bit halves. Tracks are
 * numbered from 1. Each returns the (last) sample number, or -1. */
VF_EXPORT int32_t VF_AddSample(VF_FILE* file, int32_t track, uint32_t region, uint32_t time_lo,
                               int32_t time_hi, uint32_t piece_count, const VF_PIECE* pieces);
VF_EXPORT int32_t VF_AddSampleGroup(VF_FILE* file, int32_t track, uint32_t region, uint32_t time_lo,
                                    int32_t time_hi, uint32_t rate, uint32_t sample_length,
                                    const VF_PIECE* run);
VF_EXPORT int32_t VF_AddSample_Jpeg(VF_FILE* file, int32_t track, uint32_t region, uint32_t time_lo,
                                    int32_t time_hi, const void* data, uint32_t length);
/* 0 when the audio was only staged (or nothing was to be written). */
VF_EXPORT int32_t VF_AddSample_MuLaw(VF_FILE* file, int32_t track, uint32_t region, uint32_t time_lo,
                                     int32_t time_hi, uint32_t rate, uint32_t bytes_per_sample,
                                     const void* data, uint32_t length);
VF_EXPORT int32_t VF_AddSample_Text(VF_FILE* file, int32_t track, uint32_t region, uint32_t time_lo,
                                    int32_t time_hi, const char* text, uint32_t length);

/* Removes every sample stored under a region id and releases its space. */
VF_EXPORT int32_t VF_DeleteRegion(VF_FILE* file, uint32_t region);

/* Readers. start/length are milliseconds of media time (from the track's
 * first sample), rewritten on return; buffer may be null to measure; size
 * holds the capacity on entry and the byte count on return. 0 or -1. */
VF_EXPORT int32_t VF_LoadMuLaw(VF_FILE* file, int64_t* start, int64_t* length, void* buffer, uint32_t* size);
VF_EXPORT int32_t VF_LoadText(VF_FILE* file, int64_t* start, int64_t* length, void* buffer, uint32_t* size);
VF_EXPORT int32_t VF_LoadMuLaw_0(VF_FILE* file, uint32_t start_lo, int32_t start_hi, uint32_t length_lo,
                                 int32_t length_hi, void* buffer, uint32_t* size);

#ifdef __cplusplus
}
#endif

#endif /* NVR_CLIPSTORE_H */
