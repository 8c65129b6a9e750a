// Children forked while another thread of the parent is inside the
// exported functions, as object managers and daemons fork workers without
// exec: a child that calls them must get through (none may wait for a lock
// the parent's thread held at the fork), and a child that only sleeps must
// keep none of the devices, nor what their lock is taken on, open, so that
// the parent's next change does not wait for it.
#pragma once

#include <chrono>

namespace target {

// What the exported functions do on the configured devices: succeed (MTD
// devices), or fail after they have taken the lock (character devices that
// are no MTD devices, on which MEMGETINFO fails), which exercises the lock
// all the same.
enum class CallsOnDevices { succeed, fail_after_the_lock };

// ROUNDS rounds, each over one of the devices of /etc/fw_env.config named
// by device: a thread loops over fw_setenv, fw_getenv and fw_printenv
// while the main thread forks children, first while that thread waits for
// the device's lock (held here as the store takes it, so that the fork
// surely falls inside a call), then at random moments. A child that calls the functions gets
// deadline to end; one that has not ended by then hangs, and is killed.
// Prints "ok - ..." or "not ok - ..." for each check on standard output;
// what the functions print goes to /dev/null. Returns 0 when every check
// passed, else 1.
int check_fork_safety(const char* device, unsigned rounds, CallsOnDevices calls, std::chrono::seconds deadline);

} // namespace target
