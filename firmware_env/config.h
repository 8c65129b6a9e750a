// The device configuration: which flash devices hold the environment copies
// and where the image lies in each.
//
// File format, one device per line, at most two devices:
//     <path> <offset> <image size> <erase-block size> [<erase blocks>]
// Numbers are hexadecimal (optional 0x, no sign, at most 0xFFFFFFFF); the
// erase-block count defaults to 1, and a comment beginning with '#' may
// stand in its place; text after the fifth field is not read. A UTF-8
// byte-order mark at the start of the file is skipped. The file is read in
// pieces of at most 127 characters; a piece beginning with '#' is a
// comment, a blank piece is skipped, and reading stops after the second
// device. Every other piece must be a device line. A piece that is not, a
// device that can never be read (its image or reserved range reaching
// 2^31), an image that does not fit in its reserved range and two copies
// whose reserved ranges overlap on one device refuse the whole file: a
// dropped or misread line would silently turn two copies into one, a write
// would run out of its range half way, or the next write would destroy the
// other copy.
#pragma once

#include "firmware_env/environment.h"

#include <cstdio>

namespace fwenv {

// Reads the configuration file at path, opened as a stdio stream that is
// closed on exec, into env.env_devices and sets env.copies. Returns 0 when
// at least one device line was accepted; -1 otherwise with errno set: the
// error of the failed open, EISDIR after "<path> is a directory\n", or
// EINVAL after one line naming the file, the line (where there is one) and
// the problem. On failure no row is changed. Messages show the bytes of
// paths and words that are not printable as \xHH.
int read_env_config(Environment& env, const char* path);

// The same over an open stream, read with fgets; name is used in messages
// only. Two rows whose reserved ranges overlap are one device when their
// paths are equal or, through env.flash, name the same file or device node.
int parse_env_config(Environment& env, std::FILE* stream, const char* name);

// Reads env.config_path and checks that each configured device exists, can
// hold flash for the port and, where the port knows its size (image files),
// holds the reserved range. Returns 0, or -1 after "Cannot parse config
// file: %s\n", "Cannot access MTD device %s: %s\n", "<path> is a
// directory\n" (EISDIR), "<path> is not a regular file\n" (image files;
// EINVAL) or "<path> is <n> bytes; the configuration needs <m> (reserved
// range up to 0x<m>)\n" (EINVAL).
int check_env_devices(Environment& env);

} // namespace fwenv
