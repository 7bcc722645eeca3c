/* One row of a camera protocol's request table, shared by the recording
   engine and its request-table plug-ins SonyChannel and AxisChannel (plain C,
   pointer-sized fields). An in-memory interface only; nothing of it is stored. */
#ifndef NVR_CAMERA_REQUEST_SLOT_H
#define NVR_CAMERA_REQUEST_SLOT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The engine's record of one camera connection; opaque to the plug-ins. */
struct CamSocket;

/* Appends the rest of the request target to the socket's send text; returns
   the characters appended (0: nothing to send, -1: not settled) and sets
   *authorise to 1 when the request carries the Basic credentials. */
typedef int32_t (*CameraRequestBuild)(struct CamSocket* socket, int32_t* authorise);
/* Takes the finished reply of the socket's current request. */
typedef int32_t (*CameraRequestParse)(struct CamSocket* socket);

/* path: NULL = no request (parse only); "" = the target starts at "/".
   timeout_ms <= 0: no read time-out. reserved is never read. */
typedef struct CameraRequestSlot {
    const char* path;
    CameraRequestBuild build;
    CameraRequestParse parse;
    intptr_t timeout_ms;
    intptr_t reserved;
} CameraRequestSlot;

/* Slots 1..36 follow the unused row 0: a table has 37 rows. A plug-in's
   export receives &table[0] and writes path, timeout_ms and reserved of
   rows 0..35; build and parse stay the engine's. */
#define CAMERA_REQUEST_SLOTS 36
#define CAMERA_REQUEST_ROWS (CAMERA_REQUEST_SLOTS + 1)

/* The plug-ins' one export: NVR_SNC_SetRequest (SonyChannel) and
   NVR_AXIS_SetRequest (AxisChannel). */
typedef void (*CameraRequestSetTable)(CameraRequestSlot* table);

#ifdef __cplusplus
}
#endif

#endif
