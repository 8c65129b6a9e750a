// The device configuration: which flash devices hold the environment copies
// and where the image lies in each.
//
// File format, one device per line, at most two devices:
//     <path> <offset> <image size> <erase-block size> [<erase blocks>]
// Numbers are hexadecimal (optional 0x, no sign, at most 0xFFFFFFFF); the
// erase-block count defaults to 1. The file is read in pieces of at most 127
// characters; a piece beginning with '#' is a comment, a piece with fewer
// than four fields is ignored, and reading stops after the second device.
#pragma once

#include "firmware_env/environment.h"

#include <cstdio>

namespace fwenv {

// Reads the configuration file at path into env.env_devices and sets
// env.copies. Returns 0 when at least one device line was accepted;
// -1 otherwise with errno set: the error of the failed open, or EINVAL when
// the file holds no device line, a device path longer than 15 characters,
// a number that does not fit in 32 bits or carries a sign, an erase-block
// size that is not a non-zero power of two, or an image size smaller than
// the image header. The last three print one line naming the file, the line
// and the problem first. On failure no row is changed.
int read_env_config(Environment& env, const char* path);

// The same over an open stream; name is used in messages only.
int parse_env_config(Environment& env, std::FILE* stream, const char* name);

// Reads env.config_path and checks that each configured device exists.
// Returns 0, or -1 after "Cannot parse config file: %s\n" or
// "Cannot access MTD device %s: %s\n".
int check_env_devices(Environment& env);

} // namespace fwenv
