// The device configuration: which devices hold the environment copies and
// where the image lies in each; and the device check, which finds what
// each configured path is before anything opens it.
//
// File format, one device per line, at most two devices:
//     <path> <offset> <image size> <erase-block size> [<erase blocks>]
// The path may be any the system takes (up to PATH_MAX - 1 characters).
// Numbers are hexadecimal (optional 0x, no sign, at most 0xFFFFFFFF); the
// erase-block count defaults to 1, and a comment beginning with '#' may
// stand in its place; text after the fifth field is not read. A UTF-8
// byte-order mark at the start of the file is skipped. A line beginning
// with '#' is a comment, a blank line is skipped, and reading stops after
// the second device. Comments are read in pieces of at most 127
// characters, and the rest of a long comment that makes a device line is
// one; device lines are read whole. Every other line must be a device
// line. A line that is not, a device that can never be read (its image or
// reserved range reaching 2^31), an image that does not fit in its
// reserved range and two copies whose reserved ranges overlap on one device
// refuse the whole file: a dropped or misread line would silently turn two
// copies into one, a write would run out of its range half way, or the
// next write would destroy the other copy.
#pragma once

#include "firmware_env/environment.h"
#include "firmware_env/failure.h"
#include "firmware_env/flash/device_table.h"

#include <cstdio>
#include <optional>

namespace fwenv {

// The device lines of an open stream, read with fgets, as rows not yet
// examined; name is used in messages only. Two rows whose reserved ranges
// overlap are one device when their paths are equal or, through env.flash,
// name the same file or device node. Nothing after one line naming the
// file, the line (where there is one) and the problem, errno EINVAL.
// Messages show the bytes of paths and words that are not printable as \xHH.
std::optional<DeviceTable> parse_env_config(const Environment& env, std::FILE* stream, const char* name);

// The configuration file at path, opened as a stdio stream that is closed
// on exec (and never takes descriptor 0, 1 or 2), read by
// parse_env_config. Fails at the stage configuration_unreadable with the
// error of the failed open (no message), or configuration_refused: EISDIR
// after "<path> is a directory\n", EINVAL after the parser's line.
Loaded<DeviceTable> read_env_config(const Environment& env, const char* path);

// Reads env.config_path and examines each configured device (stat, never
// an open): what it is for the port (DeviceKind: a device node, or with a
// port of image files a regular file that holds the reserved range), and
// its identity. The table of examined rows, or the failure after one of
// "Cannot parse config file: %s\n" (following the reader's own line, if
// any), "Cannot access MTD device %s: %s\n" (device_missing), "<path> is a
// regular file, not a flash device\n" (device_regular_file; EINVAL),
// "<path> is a directory\n" (EISDIR), "<path> is a FIFO, not a flash
// device\n", "<path> is a socket, not a flash device\n", with image files
// "<path> is not a regular file\n" and "<path> is <n> bytes; the
// configuration needs <m> (reserved range up to 0x<m>)\n" (device_unusable;
// EINVAL).
Loaded<DeviceTable> read_device_table(const Environment& env);

} // namespace fwenv
