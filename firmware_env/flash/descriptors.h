// Descriptors the store keeps while it works are never 0, 1 or 2: a program
// started with a standard stream closed (as daemons and some init scripts
// start their children) would otherwise write its messages or its output
// into a device, or read a configuration through them.
#pragma once

namespace fwenv {

// open(2) of path with flags, the descriptor moved above the standard
// streams when it would be one of them (close-on-exec as flags say). The
// descriptor, or -1 with errno.
int open_above_standard_streams(const char* path, int flags);

} // namespace fwenv
