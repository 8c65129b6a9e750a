/*
 * Boot-loader environment on MTD flash: read, list and change its
 * name=value variables.
 *
 * The devices are described by /etc/fw_env.config, read again on every call:
 * one line per copy, "<device> <offset> <image size> <erase-block size>
 * [<erase blocks>]", numbers in hexadecimal, the device path of any length
 * up to PATH_MAX - 1; each image must fit in the erase blocks reserved for
 * it. Each device is examined before it is opened: a path that names no
 * device node (a regular file, a FIFO, a directory) fails the call with a
 * line naming it, and no open waits. With two lines the environment is kept in
 * two redundant copies and a change is always written to the copy that is
 * not current. When no copy has a valid CRC the built-in default environment
 * below is used (and written with the next successful fw_setenv). A copy
 * whose CRC holds only for the other layout (one line configured over the
 * image of two copies, or the reverse) is named in one line; fw_setenv then
 * fails with EINVAL before anything is erased.
 *
 * Diagnostics go to standard error, listings to standard output.
 *
 * Every call locks the configured devices with flock(2) for as long as it
 * works on them, one lock per device whichever of its nodes the
 * configuration names: shared while fw_getenv and fw_printenv read the
 * copies, exclusive for fw_setenv from before the first copy is read until
 * the new one is written, so that no change of another process or thread
 * is lost and no reader sees a copy being rewritten. A call that cannot get
 * the lock within 60 seconds fails (-1, or NULL from fw_getenv) after one
 * line naming the device, with errno ETIMEDOUT, and writes nothing. Calls
 * from several threads of one process may run at once, each with
 * descriptors of its own; the text fw_getenv returns belongs to the calling
 * thread.
 *
 * A process may fork at any moment, also while another of its threads is
 * inside one of these functions: the child may call them at once. It does
 * not inherit the devices, nor the lock, of the call in progress: the
 * library's fork handler closes them in the child (the parent's call goes
 * on unaffected), so a child that only sleeps does not keep the lock from
 * the parent's next change. Every descriptor the library opens is
 * close-on-exec and never 0, 1 or 2, so that a program started with those
 * closed does not write its output or messages into a device. The library
 * leaves the caller's signal mask and handlers alone.
 */
#ifndef FIRMWARE_ENV_FW_ENV_H
#define FIRMWARE_ENV_FW_ENV_H

#ifdef __cplusplus
extern "C" {
#endif

/*
 * The value of the variable name, or NULL when the environment cannot be
 * loaded, is not terminated, or has no such variable. The text belongs to
 * the library: the caller must neither free nor change it, and it stays
 * valid only until the same thread's next call of fw_getenv.
 */
char* fw_getenv(const char* name);

/*
 * Prints to standard output, argv[0] not examined:
 *   argc 1:                 every entry, "name=value" one per line;
 *   names argv[1]...:       "name=value" for each;
 *   "-n" name (argc 3):     the value of name alone.
 * Returns 0, or -1 when the environment cannot be loaded, is not
 * terminated, "-n" is not followed by exactly one name, a name is not
 * defined (the other names are still printed), or standard output does not
 * take the text (it is flushed before the call returns; errno as the write
 * left it).
 * A null pointer among argv[1] to argv[argc - 1] fails with errno EINVAL
 * before anything is read.
 */
int fw_printenv(int argc, char* argv[]);

/*
 * Sets argv[1] to the words argv[2]... joined by single blanks, or removes
 * it when there are no words, and writes the environment back to flash
 * (argv[0] not examined). The changed variable moves to the end of the list.
 * When that leaves a valid copy byte for byte as it was read, nothing is
 * written and the result is 0.
 * Returns 0, or -1 with errno set: EINVAL for argc < 2, an environment
 * that is not terminated or a configuration of the other layout, EROFS for
 * a change of an existing "serial#"; ETIMEDOUT when other processes kept
 * the devices locked for 60 seconds; EIO when the flash did not hold the
 * new copy (read back after every write; with two copies the old copy
 * stays the one in use); otherwise (no room for the new entry,
 * configuration or flash failure) errno is as the failing step left it and
 * flash is unchanged where the failure came before the write. With two
 * copies, when the new copy is written but the old copy's flag cannot be
 * cleared, the result is what the next call will read: 0 after a warning
 * when that is the new environment, else -1 with the old copy in use.
 * A null pointer among argv[1] to argv[argc - 1] fails with errno EINVAL
 * before anything is read.
 */
int fw_setenv(int argc, char* argv[]);

/*
 * The built-in default environment: NUL-terminated "name=value" entries
 * followed by an empty one, and its length in bytes with that final NUL.
 * A loading program may change both; the library never reads past the
 * array, whatever the size says.
 */
extern char default_environment[204];
extern unsigned int default_environment_size;

#ifdef __cplusplus
}
#endif

#endif
