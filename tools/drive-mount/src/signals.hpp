#pragma once

// The signals the mount program answers, taken synchronously by its main thread: they are
// blocked in every thread, so none interrupts the file system's workers.

namespace zarvel::drive_mount {

// Blocks SIGINT, SIGTERM, SIGUSR1 and SIGUSR2; call it before any thread starts.
void block_signals();
// Waits for one of them and returns its number.
int wait_for_signal();
// Wakes wait_for_signal() with SIGUSR2.
void wake_signal_waiter();

}  // namespace zarvel::drive_mount
