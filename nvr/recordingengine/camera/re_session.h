// The KX-R6 session protocol: the session table's own rows ("video.cgi",
// "control.cgi", "info.cgi", "claim.cgi", "yield.cgi" and the replies that differ
// from the classic table), its typed value items and the info.cgi event stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "nvr/recordingengine/camera/re_makerset.h"  // output state bits RE_OUT_*

struct CamSocket;
struct CameraRequestSlot;
struct CamsvrEntry;
struct CameraEntry;

// Name lists of the session protocol (index = position).
inline constexpr const char* RE_R6_EXPOSURE[] = {"auto", "manual", "flickerfree", "tv"};
inline constexpr const char* RE_R6_PHOTOMETRY[] = {"center", "average", "spot"};
inline constexpr const char* RE_R6_FOCUS[] = {"auto", "manual", "dome", "infinity"};
inline constexpr const char* RE_R6_WHITE_BALANCE[] = {
    "auto",   "lock",   "inside",  "outside", "mercury",         "sodium",        "halogen",
    "oneshot", "manual", "highspeedadjust", "fluorescent_h", "fluorescent_l", "fluorescent_w"};
inline constexpr int32_t RE_R6_BRIGHTNESS[] = {0, 2, 4, 6, -2, -4, -6};


// What the session protocol knows of one camera beyond the shared link
// values: the MPEG-4 stream facts. Its wanted and current setting values are
// the camera's ReLinkCamera and ReCamSetting, which the command sequencer reads.
struct ReSessionCamera {
    int32_t mp4Quality = 0;
    uint32_t mp4Rate = 0;
    bool mpeg4 = false;  // the server marks it an MPEG-4 camera (de05)
};

// Per camera server. The outputs and the control-right retry timer are the
// server's ReServerSetting (shared with the classic and KX-R3 tables).
struct ReSessionServer {
    ReSessionCamera cams[4];
    uint32_t restartTimer = 0;
    int32_t restartSteps = 0;
    std::string inputNames[3][2], outputNames[3], motionNames[4][2];
};

// Value items "name:=value" (changed) and "name==value" (current): the first
// non-empty value of the two forms, ":=" first. The name must start a line
// (or the text). False when neither form gives a value.
bool re_SessionItem(const char* text, size_t length, const char* name, std::string* value);
// Index of `value` in a name list by exact compare (searched from the end),
// or by a prefix compare ignoring case; -1 when none matches.
int32_t re_SessionNameIndex(const char* const* names, int32_t count, const std::string& value, bool prefix);

// Fills the session table's rows but 1, 12 and 13 (shared with the classic
// table): path, builder, parser and time-out of each slot.
void re_SessionFillTable(CameraRequestSlot* table);

// Request table rows of the session table (type 15).
int32_t re_SessionBuildVideo(CamSocket* s, int32_t* auth);         // 2
int32_t re_SessionBuildSettings(CamSocket* s, int32_t* auth);      // 5
int32_t re_SessionParseSettings(CamSocket* s);                     // 5
int32_t re_SessionBuildOpen(CamSocket* s, int32_t* auth);          // 8
int32_t re_SessionParseOpen(CamSocket* s);                         // 8
int32_t re_SessionBuildClose(CamSocket* s, int32_t* auth);         // 9
int32_t re_SessionParseClose(CamSocket* s);                        // 9
int32_t re_SessionBuildCameraList(CamSocket* s, int32_t* auth);    // 10
int32_t re_SessionParseCameraList(CamSocket* s);                   // 10
int32_t re_SessionParseCameraInfo(CamSocket* s);                   // 14
int32_t re_SessionParseSelected(CamSocket* s);                     // 15
int32_t re_SessionBuildInfo(CamSocket* s, int32_t* auth);          // 18
int32_t re_SessionParseInfo(CamSocket* s);                         // 18
int32_t re_SessionBuildClaim(CamSocket* s, int32_t* auth);         // 20
int32_t re_SessionParseClaim(CamSocket* s);                        // 20
int32_t re_SessionBuildYield(CamSocket* s, int32_t* auth);         // 21
int32_t re_SessionParseYield(CamSocket* s);                        // 21
int32_t re_SessionBuildControl(CamSocket* s, int32_t* auth);       // 22
int32_t re_SessionBuildExtended(CamSocket* s, int32_t* auth);      // 23
int32_t re_SessionParseExtended(CamSocket* s);                     // 23
int32_t re_SessionParseCodec(CamSocket* s);                        // 27
int32_t re_SessionBuildExposure(CamSocket* s, int32_t* auth);      // 29
int32_t re_SessionParseExposure(CamSocket* s);                     // 29
int32_t re_SessionBuildSpeed(CamSocket* s, int32_t* auth);         // 30
int32_t re_SessionBuildVideoInfo(CamSocket* s, int32_t* auth);     // 32
int32_t re_SessionParseVideoInfo(CamSocket* s);                    // 32
int32_t re_SessionParseInputCheck(CamSocket* s);                   // 33
int32_t re_SessionBuildMpeg4(CamSocket* s, int32_t* auth);         // 34
int32_t re_SessionBuildShade(CamSocket* s, int32_t* auth);         // 35
int32_t re_SessionParseShade(CamSocket* s);                        // 35
int32_t re_SessionBuildPhotometry(CamSocket* s, int32_t* auth);    // 36
int32_t re_SessionParsePhotometry(CamSocket* s);                   // 36

// The event socket's reader: the info.cgi multipart stream part by part; any
// other reply (and every other server type) goes to the generic reader.
int32_t re_SessionEventRead(CamSocket* s);

// The camera's wanted image size code from its working settings (or, before
// the first evaluation, from its schedules): 16 asks for the MPEG-4 stream.
int32_t re_SessionWantedSize(CameraEntry* camera);
// Whether the image socket streams MPEG-4 (slot 34), and takes the MPEG-4
// rate and quality the server reported over as the camera's.
bool re_SessionChooseMpeg4(CamSocket* s);
// The image restart of a socket whose server holds an image session: the
// session is closed through the image sequencer and the socket reconnected
// by a timer, never by waiting on the Sock thread.
void re_SessionImageRestart(CamSocket* s);
