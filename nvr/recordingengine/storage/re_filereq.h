// File requests from Proc (and the event dispatch) to a camera's Drive
// thread: the message numbers are those of re_proc.h, the parameters below.
// The Drive threads implement against this; tests capture what is posted.
#pragma once

#include <cstdint>

#include "nvr/recordingengine/re_proc.h"

struct CameraEntry;
struct FrameSlot;
struct EngineEvent;

// One file request: wparam = the camera (or null for the system drive),
// lparam = the record it carries:
//   RE_FILE_CREATE (1025)        set up the camera's files; no record
//   RE_FILE_FLUSH (1026)         recording ended: close the current file set; no record
//   RE_FILE_WRITE_FRAME (1027)   FrameSlot*: write this marked frame
//   RE_FILE_WRITE_QUEUED (1028)  FrameSlot*: the newest of the marked pre-event
//                                frames; write every marked frame up to it, oldest first
//   RE_FILE_EVENT_FILE (1032)    prepare the camera's (or the system) event file
//   RE_FILE_WRITE_EVENT (1033)   EngineEvent*: write the event line
//   RE_FILE_CLOSE_EVENT_FILE (1035)  close the camera's event file
//   RE_FILE_DETACH_CAMERA (1039) the camera was deleted: close its files and
//                                destroy it (re_DestroyCamera)
// Ownership: a posted request holds one camera reference (when it names a
// camera) and one reference on its record. The receiver gives both back
// with re_FileRequestDone once it has handled the request; a request that
// cannot be posted has already given them back.
struct ReFileRequest {
    uint32_t message = 0;
    CameraEntry* camera = nullptr;
    void* record = nullptr;
};

// Where file requests go. The default sends them to the Drive thread of the
// camera's drive letter (the first Drive thread for the system drive).
// Returns 0 when the request was taken; on -1 the poster gives the references back.
using ReFileRequestSink = int (*)(const ReFileRequest& request);
void re_SetFileRequestSink(ReFileRequestSink sink);

// Takes the references and posts. 0, or -1 when refused (nothing is held then).
[[nodiscard]] int re_PostFileRequest(uint32_t message, CameraEntry* camera, void* record);
// Gives back what a handled request held.
void re_FileRequestDone(const ReFileRequest& request);

// Number of file requests posted and not yet done, per camera (statistics).
int32_t re_FileRequestsPending(const CameraEntry* camera);

// Rows for the Drive threads' table until the recording drives bring their
// own: each request is counted and gives back what it holds (marked frames
// are released unwritten); a detached camera is destroyed. Rows already set stay.
void re_FileRequestStandIn(ReDispatch& table);
