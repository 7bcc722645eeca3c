// Keeping the machine awake while the engine records: a logind inhibitor lock
// held through a systemd-inhibit child for the engine's lifetime.
#pragma once

// Blocks idle sleep, and with `block_suspend` also suspend requests.
// Logged at level 4 and otherwise ignored when logind is not there.
void re_PowerInhibit(bool block_suspend);
// Releases the lock (also released by the kernel when the engine dies).
void re_PowerRelease();
