/*
 * Boot-loader environment on MTD flash: read, list and change its
 * name=value variables.
 *
 * The devices are described by /etc/fw_env.config, read again on every call:
 * one line per copy, "<device> <offset> <image size> <erase-block size>
 * [<erase blocks>]", numbers in hexadecimal. With two lines the environment
 * is kept in two redundant copies and a change is always written to the copy
 * that is not current. When no copy has a valid CRC the built-in default
 * environment below is used (and written with the next successful
 * fw_setenv).
 *
 * Diagnostics go to standard error, listings to standard output.
 *
 * Every call locks the configured device files with flock(2) for as long as
 * it works on them: shared while fw_getenv and fw_printenv read the copies,
 * exclusive for fw_setenv from before the first copy is read until the new
 * one is written, so that no change of another process is lost and no
 * reader sees a copy being rewritten. A call that cannot get the lock
 * within 60 seconds fails (-1, or NULL from fw_getenv) after one line
 * naming the device, with errno ETIMEDOUT, and writes nothing. Calls from
 * several threads of one process take turns; the text fw_getenv returns
 * belongs to the calling thread.
 *
 * A process may fork at any moment, also while another of its threads is
 * inside one of these functions: the child may call them at once. It
 * inherits neither the turn nor the devices of the call in progress: the
 * library's fork handler closes them in the child (the parent's call goes
 * on unaffected), so a child that only sleeps does not keep the lock from
 * the parent's next change. Every descriptor the library opens is close-on-exec. The library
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
 * terminated, "-n" is not followed by exactly one name, or a name is not
 * defined (the other names are still printed).
 */
int fw_printenv(int argc, char* argv[]);

/*
 * Sets argv[1] to the words argv[2]... joined by single blanks, or removes
 * it when there are no words, and writes the environment back to flash
 * (argv[0] not examined). The changed variable moves to the end of the list.
 * Returns 0, or -1 with errno set: EINVAL for argc < 2 or an environment
 * that is not terminated, EROFS for a change of an existing "serial#";
 * ETIMEDOUT when other processes kept the devices locked for 60 seconds;
 * EIO when the flash did not hold what was written (read back after every
 * write; with two copies the old copy stays the one in use);
 * otherwise (no room for the new entry, configuration or flash failure)
 * errno is as the failing step left it and flash is unchanged where the
 * failure came before the write.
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
