// Qt's own threads under the leak checker of sanitizer builds. Qt's painting
// hands work to its global thread pool; a pool thread's own record, made when
// Qt starts the thread, is now and then reported as leaked at exit (the pool's
// threads end on their own, and one may not have let go of its record when the
// program ends). Where the leak checker is linked, the pool's threads are all
// started at once with the checker paused and kept for the program's life, so
// that their records are made once, outside its view. Qt's D-Bus thread (which
// Qt on xcb starts when it looks for a session bus) is made the same way.
// Elsewhere (a release build) nothing is done.
#pragma once

namespace platform::qt {

// Call once, on the main thread, after the application object is made.
void KeepQtThreadsOutOfLeakCheck();

}  // namespace platform::qt
