// The test programs that mount an SMB network (samba_fixture.h) run in a mount
// namespace of their own, made before main while the program has one thread:
// the connector finds a share through the mount table, and there each program
// sees its own mount alone, not those of another program's tests running
// beside it on the machine. A mount left behind ends with the program.
// Without the right to make one (not root) nothing changes: those tests skip.
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

const bool kPrivateMounts = [] {
    if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0) return false;
    // Mounts made here must not reach the namespace the program came from.
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}();

}  // namespace
