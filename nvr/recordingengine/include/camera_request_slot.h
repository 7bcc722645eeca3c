/* One slot of the recording engine's camera request tables: the row layout
 * shared by the engine and its request-table plug-ins (SonyChannel,
 * AxisChannel). An in-memory interface only; nothing of it is stored. */
#ifndef NVR_CAMERA_REQUEST_SLOT_H
#define NVR_CAMERA_REQUEST_SLOT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The engine's record of one camera connection; opaque to the plug-ins. */
struct CamSocket;

/* Appends the rest of the request line to the socket's request buffer and
 * returns the length appended (0: nothing to send, -1: cannot build); sets
 * *authorise to 1 when the request carries the server's credentials. */
typedef int32_t (*CameraRequestBuild)(struct CamSocket* socket, int32_t* authorise);
/* Reads the reply held in the socket record; returns 0 (-1 without a camera). */
typedef int32_t (*CameraRequestParse)(struct CamSocket* socket);

typedef struct CameraRequestSlot {
    /* First path segment of the request ("command", "" ...); null: the slot
     * sends no request and only runs its parse function. */
    const char* path;
    CameraRequestBuild build;
    CameraRequestParse parse;
    /* Read time-out in milliseconds; 0 or less: no read timer. */
    int32_t timeout_ms;
    /* 32 in rows that define a request; carried for the plug-ins only. */
    uint32_t reserved;
} CameraRequestSlot;

/* Rows of an engine table: slot 0 (unused) and slots 1 to 36. */
#define CAMERA_REQUEST_TABLE_ROWS 37
/* Rows a plug-in writes: slots 0 to 35, from the row of slot 0. */
#define CAMERA_REQUEST_PLUGIN_ROWS 36

/* The plug-ins' one export: NVR_SNC_SetRequest (SonyChannel) and
 * NVR_AXIS_SetRequest (AxisChannel) take the engine table's row of slot 0 and
 * write path, timeout_ms and reserved of rows 0 to 35, leaving build and
 * parse as they are. */
typedef void (*CameraRequestSetFunction)(CameraRequestSlot* slot0);

#ifdef __cplusplus
}
#endif

#endif /* NVR_CAMERA_REQUEST_SLOT_H */
