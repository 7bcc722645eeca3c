// The camera client's fixed waits, in one table: every pause, retry interval
// and bound the session threads use comes from here, multiplied by a delay
// scale that tests may set (0.0 makes every wait instant). The bounds (how
// long a thread waits for an event before it gives up) may be given a scale of
// their own: a test that shortens the pauses to run fast keeps the bounds a
// loaded machine needs.
//
// kxc_TurnPacer runs around each turn of a notice loop (the class-5 opening loop too): a failed
// turn that returned sooner than 1 s is followed by a killable wait for the rest of the second.
#pragma once

#include <cstdint>

#include "platform/clock/clock.h"
#include "platform/thread/event.h"

enum class kxc_Wait : uint32_t {
    SendRetryPause,   // between resends of a request refused with "address in use"
    CloseRequestBound,  // the whole life of the close request nobody waits for
    NoticePollPause,    // a Sony or Axis notice poll, which has nothing to wait on
    ControlTick,        // the session object's control countdown step
    ControlTickLock,    // how long a countdown step waits for the object lock
    RetryOpenPause,     // between failed openings of one connection run
    RetryRunPause,      // after a run ended, before the next one
    CommandsDoneBound,  // WaitCommandsDone, and a setting poster's wait for the setting slot
    PostWait,           // an operate or setting poster's wait for the control thread
    PostBusyWait,       // a claim, release or speed poster's wait for the control thread
    FocusPause,         // after a focus request sent on the caller's thread
    NoticeRetryPause,   // the shortest turn of a notice loop whose turn failed
    InfoStreamReopen,   // between the end of a 2008 info stream and its reopening
    AxisStreamPause,    // after an Axis server's image stream closed
    OutputReadPause,    // between setting an external output and reading the states back
    MoveRepeat,         // a held move's renewal of the control right
    kCount,
};

// The wait in milliseconds, scaled (at least 0).
platform::clock::Millis kxc_WaitTime(kxc_Wait wait);
// A wait given in seconds by a setting (PollCameraInterval), scaled.
platform::clock::Millis kxc_ScaledSeconds(int32_t seconds);
// Sleeps for the wait on the calling thread.
void kxc_Sleep(kxc_Wait wait);
// True for the waits that bound a wait for an event (CloseRequestBound,
// ControlTickLock, CommandsDoneBound, PostWait, PostBusyWait).
bool kxc_IsBound(kxc_Wait wait);
// The scale of every wait (1.0 by default); it sets the bounds' scale too.
void kxc_SetDelayScale(double scale);
double kxc_DelayScale();
// The scale of the bounds alone, after kxc_SetDelayScale.
void kxc_SetBoundScale(double scale);

// Paces a loop that polls a camera: a turn that failed sooner than
// NoticeRetryPause after it began is followed by a wait for the rest of that
// pause, ended early by the kill, so a camera that refuses at once is asked
// about once a second instead of in a busy loop. A turn that waited (a long
// poll, a time-out) goes on at once.
class kxc_TurnPacer {
  public:
    // Notes the start of a turn.
    void BeginTurn();
    // After a failed turn: false when the kill came during the wait. An
    // auto-reset kill event is set again for the loop to see.
    bool AfterFailure(platform::thread::Event& kill);

  private:
    platform::clock::Millis started_{0};
};
