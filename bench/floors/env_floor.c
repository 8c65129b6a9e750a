// The floor of fw_printenv and fw_setenv on NOR flash, block devices and
// UBI volumes: a small C program doing the device work the commands do and
// nothing else, the yardstick of the board benchmarks.
//
//   env_floor printenv             every entry, one per line
//   env_floor printenv -n NAME     the value of NAME
//   env_floor setenv NAME VALUE    NAME=VALUE at the end of the list
//
// It reads /etc/fw_env.config (one or two copies of one kind: NOR copies
// each filling its reserved range, or block devices, whose offsets may
// count back from the end, or UBI volumes), opens each copy's device, reads
// each copy once and checks its CRC, and follows the store's rules of each
// kind: a block device's image within its size, a UBI volume's size,
// logical erase block and type from sysfs (a static volume refused). setenv
// writes the new copy as the store does:
// - NOR: unlock, one erase of the range, the write up to the last byte that
//   is not 0xFF, lock (kept only where confined to the range), the
//   read-back of the range; with two copies then the old copy's flag byte
//   cleared between its unlock and lock, and read back;
// - a block device: BLKROGET of each device written (one that is
//   read-only refused), pwrite of the image, fsync, the cached copy dropped,
//   the read-back; with two copies then the old copy's flag byte so;
// - a UBI volume: the atomic change of the logical erase block that holds
//   the image (its size from sysfs), the write, the read-back; with two
//   copies then the old copy read and changed so with its flag cleared.
// Exit status 0, or 1 after a message.
#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <mtd/mtd-user.h>
#include <mtd/ubi-user.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <zlib.h>

#include "bench/floors/current_copy.h"

enum { max_copies = 2, crc_size = 4 };

enum Kind { nor_flash, block_device, ubi_volume };

struct Copy {
    char path[32];
    unsigned long long offset; // negative: from the device's end
    unsigned long size;
    unsigned long block_size;
    unsigned long blocks;
    int fd;
    enum Kind kind;
    unsigned long leb_size; // of a UBI volume
    unsigned char* image;
    int valid;
};

static struct Copy copies[max_copies];
static int copy_count;

static int fail(const char* what)
{
    fprintf(stderr, "env_floor: %s\n", what);
    return 1;
}

static int fail_errno(const char* what, const char* path)
{
    fprintf(stderr, "env_floor: %s %s: %s\n", what, path, strerror(errno));
    return 1;
}

static int read_config(void)
{
    FILE* file = fopen("/etc/fw_env.config", "r");
    if (!file)
        return fail_errno("cannot open", "/etc/fw_env.config");
    char line[128];
    while (copy_count < max_copies && fgets(line, sizeof line, file)) {
        struct Copy* copy = &copies[copy_count];
        copy->blocks = 1;
        if (line[0] == '#' || sscanf(line, "%31s %llx %lx %lx %lx", copy->path, &copy->offset, &copy->size,
                                     &copy->block_size, &copy->blocks) < 4)
            continue;
        ++copy_count;
    }
    fclose(file);
    return copy_count > 0 ? 0 : fail("no device line");
}

static size_t header_size(void)
{
    return copy_count == 2 ? crc_size + 1 : crc_size;
}

static uint32_t crc_of(const unsigned char* image, size_t size)
{
    return (uint32_t)crc32(0, image + header_size(), (uInt)(size - header_size()));
}

static uint32_t stored_crc(const unsigned char* image)
{
    return (uint32_t)image[0] | (uint32_t)image[1] << 8 | (uint32_t)image[2] << 16 | (uint32_t)image[3] << 24;
}

// An attribute of a character device's directory in sysfs into text;
// empty when there is none.
static void attribute_of(const struct stat* status, const char* name, char* text, size_t size)
{
    char path[96];
    snprintf(path, sizeof path, "/sys/dev/char/%u:%u/%s", major(status->st_rdev), minor(status->st_rdev), name);
    text[0] = '\0';
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    const ssize_t length = read(fd, text, size - 1);
    text[length > 0 ? length : 0] = '\0';
    close(fd);
}

static int read_copy(struct Copy* copy, int mode)
{
    copy->fd = open(copy->path, mode | O_CLOEXEC);
    if (copy->fd < 0)
        return fail_errno("cannot open", copy->path);
    struct stat status;
    if (fstat(copy->fd, &status) != 0)
        return fail_errno("cannot examine", copy->path);
    copy->kind = S_ISBLK(status.st_mode) ? block_device : nor_flash;
    if (copy->kind == block_device) {
        uint64_t size = 0;
        if (ioctl(copy->fd, BLKGETSIZE64, &size) != 0)
            return fail_errno("BLKGETSIZE64 failed on", copy->path);
        if ((long long)copy->offset < 0)
            copy->offset += size;
        if (copy->offset + copy->size > size)
            return fail("the image ends beyond the device");
    }
    if (S_ISCHR(status.st_mode) && major(status.st_rdev) != 90) {
        copy->kind = ubi_volume;
        char leb[24], blocks[24], type[24];
        attribute_of(&status, "usable_eb_size", leb, sizeof leb);
        attribute_of(&status, "reserved_ebs", blocks, sizeof blocks);
        attribute_of(&status, "type", type, sizeof type);
        copy->leb_size = strtoul(leb, NULL, 10);
        if (copy->leb_size == 0 || copy->offset % copy->leb_size + copy->size > copy->leb_size)
            return fail("only UBI copies inside one logical erase block are measured");
        if (strncmp(type, "static", 6) == 0 || copy->offset + copy->size > strtoul(blocks, NULL, 10) * copy->leb_size)
            return fail("a static volume, or one too small");
    }
    if (copy->kind == nor_flash) {
        struct mtd_info_user info;
        if (ioctl(copy->fd, MEMGETINFO, &info) != 0)
            return fail_errno("MEMGETINFO failed on", copy->path);
        if (info.type != MTD_NORFLASH || copy->size != copy->block_size * copy->blocks ||
            copy->offset % copy->block_size)
            return fail("only NOR copies that fill their reserved range are measured");
    }
    copy->image = malloc(copy->size);
    if (!copy->image)
        return fail("out of memory");
    // A UBI volume is read with read(2), as the store reads it.
    const ssize_t read_bytes =
        copy->kind == ubi_volume
            ? (lseek(copy->fd, (off_t)copy->offset, SEEK_SET) < 0 ? -1 : read(copy->fd, copy->image, copy->size))
            : pread(copy->fd, copy->image, copy->size, (off_t)copy->offset);
    if (read_bytes != (ssize_t)copy->size)
        return fail_errno("read error on", copy->path);
    copy->valid = stored_crc(copy->image) == crc_of(copy->image, copy->size);
    return 0;
}

// The copy in use: the valid one, or of two valid ones the one their flags
// name.
static struct Copy* current_copy(void)
{
    if (copy_count == 2 && copies[1].valid &&
        (!copies[0].valid || floor_current_of_flags(copies[0].image[crc_size], copies[1].image[crc_size])))
        return &copies[1];
    return copies[0].valid ? &copies[0] : NULL;
}

// The entry of name in vars, or NULL; *end is the list's end (its closing
// empty entry).
static unsigned char* find_entry(unsigned char* vars, size_t size, const char* name, unsigned char** end)
{
    const size_t length = strlen(name);
    unsigned char* found = NULL;
    unsigned char* entry = vars;
    while (entry < vars + size && *entry) {
        unsigned char* nul = memchr(entry, '\0', (size_t)(vars + size - entry));
        if (!nul)
            break;
        if (!found && (size_t)(nul - entry) > length && memcmp(entry, name, length) == 0 && entry[length] == '=')
            found = entry;
        entry = nul + 1;
    }
    *end = entry;
    return found;
}

static int print_all(unsigned char* vars, size_t size)
{
    unsigned char* end = NULL;
    find_entry(vars, size, "", &end);
    for (unsigned char* byte = vars; byte < end; ++byte)
        if (*byte == '\0')
            *byte = '\n';
    return fwrite(vars, 1, (size_t)(end - vars), stdout) == (size_t)(end - vars) ? 0 : 1;
}

static int print_value(unsigned char* vars, size_t size, const char* name)
{
    unsigned char* end = NULL;
    const unsigned char* entry = find_entry(vars, size, name, &end);
    if (!entry)
        return fail("no such variable");
    const char* value = (const char*)entry + strlen(name) + 1;
    return printf("%s\n", value) < 0 ? 1 : 0;
}

// MEMUNLOCK of a region; a lock reaching below it is lifted from the
// device's start, as the store does.
static void unlock(int fd, struct erase_info_user region)
{
    if (ioctl(fd, MEMUNLOCK, &region) == 0 || ioctl(fd, MEMISLOCKED, &region) != 1)
        return;
    struct erase_info_user from_start = {0, region.start + region.length};
    ioctl(fd, MEMUNLOCK, &from_start);
}

// MEMLOCK of a region, kept only where the blocks around it stay unlocked.
static void lock(int fd, struct erase_info_user region, uint32_t block)
{
    if (ioctl(fd, MEMLOCK, &region) != 0)
        return;
    struct erase_info_user below = {region.start - block, block};
    struct erase_info_user after = {region.start + region.length, block};
    if ((region.start >= block && ioctl(fd, MEMISLOCKED, &below) == 1) || ioctl(fd, MEMISLOCKED, &after) == 1)
        ioctl(fd, MEMUNLOCK, &region);
}

static int verify(const struct Copy* copy, const unsigned char* expected, size_t length, unsigned long long position)
{
    unsigned char* held = malloc(length);
    if (!held)
        return fail("out of memory");
    const ssize_t read_bytes =
        copy->kind == ubi_volume ? (lseek(copy->fd, (off_t)position, SEEK_SET) < 0 ? -1 : read(copy->fd, held, length))
                                 : pread(copy->fd, held, length, (off_t)position);
    const int same = read_bytes == (ssize_t)length && memcmp(held, expected, length) == 0;
    free(held);
    return same ? 0 : fail("verify error");
}

// Writes bytes at position of a block device, syncs them and reads them
// back from the device.
static int write_block(const struct Copy* copy, const unsigned char* bytes, size_t length, unsigned long long position)
{
    if (pwrite(copy->fd, bytes, length, (off_t)position) != (ssize_t)length || fsync(copy->fd) != 0)
        return fail_errno("write error on", copy->path);
    posix_fadvise(copy->fd, (off_t)position, (off_t)length, POSIX_FADV_DONTNEED);
    return verify(copy, bytes, length, position);
}

// Changes the logical erase block of a UBI volume that holds the image,
// atomically, and reads the image back.
static int change_block(const struct Copy* copy, const unsigned char* image)
{
    const unsigned long in_block = copy->offset % copy->leb_size;
    unsigned char* block = malloc(in_block + copy->size);
    if (!block)
        return fail("out of memory");
    memset(block, 0xFF, in_block);
    memcpy(block + in_block, image, copy->size);
    struct ubi_leb_change_req change = {
        (int32_t)(copy->offset / copy->leb_size), (int32_t)(in_block + copy->size), 3, {0}};
    const int written = ioctl(copy->fd, UBI_IOCEBCH, &change) == 0 &&
                        write(copy->fd, block, in_block + copy->size) == (ssize_t)(in_block + copy->size);
    free(block);
    if (!written)
        return fail_errno("UBI atomic LEB change error on", copy->path);
    return verify(copy, image, copy->size, copy->offset);
}

// A block device that the kernel keeps read-only is refused.
static int writable(const struct Copy* copy)
{
    int read_only = 1;
    if (copy->kind == block_device && (ioctl(copy->fd, BLKROGET, &read_only) != 0 || read_only))
        return fail("a read-only device");
    return 0;
}

static int write_copy(const struct Copy* copy, const unsigned char* image)
{
    if (copy->kind == block_device)
        return write_block(copy, image, copy->size, copy->offset);
    if (copy->kind == ubi_volume)
        return change_block(copy, image);
    const struct erase_info_user region = {(uint32_t)copy->offset, (uint32_t)copy->size};
    unlock(copy->fd, region);
    if (ioctl(copy->fd, MEMERASE, &region) != 0)
        return fail_errno("erase error on", copy->path);
    size_t programmed = copy->size;
    while (programmed > 0 && image[programmed - 1] == 0xFF)
        --programmed;
    if (pwrite(copy->fd, image, programmed, (off_t)copy->offset) != (ssize_t)programmed)
        return fail_errno("write error on", copy->path);
    lock(copy->fd, region, (uint32_t)copy->block_size);
    return verify(copy, image, copy->size, copy->offset);
}

static int mark_obsolete(const struct Copy* copy)
{
    const unsigned char flag = floor_flag_obsolete;
    if (copy->kind == block_device)
        return write_block(copy, &flag, 1, copy->offset + crc_size);
    if (copy->kind == ubi_volume) {
        // A volume takes no write in place: the old copy, read afresh, is
        // changed as a whole.
        if (lseek(copy->fd, (off_t)copy->offset, SEEK_SET) < 0 ||
            read(copy->fd, copy->image, copy->size) != (ssize_t)copy->size)
            return fail_errno("read error on", copy->path);
        copy->image[crc_size] = flag;
        return change_block(copy, copy->image);
    }
    const struct erase_info_user region = {(uint32_t)copy->offset, (uint32_t)copy->size};
    const unsigned char obsolete = floor_flag_obsolete;
    unlock(copy->fd, region);
    const ssize_t written = pwrite(copy->fd, &obsolete, 1, (off_t)(copy->offset + crc_size));
    lock(copy->fd, region, (uint32_t)copy->block_size);
    if (written != 1)
        return fail_errno("cannot set the obsolete flag on", copy->path);
    return verify(copy, &obsolete, 1, copy->offset + crc_size);
}

static int set_variable(struct Copy* current, const char* name, const char* value)
{
    unsigned char* image = current->image;
    unsigned char* vars = image + header_size();
    const size_t size = current->size - header_size();
    unsigned char* end = NULL;
    unsigned char* entry = find_entry(vars, size, name, &end);
    if (entry) {
        const size_t length = strlen((const char*)entry) + 1;
        memmove(entry, entry + length, (size_t)(end - entry) - length);
        end -= length;
    }
    const size_t needed = strlen(name) + strlen(value) + 3;
    if ((size_t)(vars + size - end) < needed)
        return fail("environment overflow");
    end += sprintf((char*)end, "%s=%s", name, value) + 1;
    *end = '\0';
    const uint32_t crc = crc_of(image, current->size);
    for (int byte = 0; byte < crc_size; ++byte)
        image[byte] = (unsigned char)(crc >> (8 * byte));
    if (copy_count == 1)
        return writable(current) != 0 ? 1 : write_copy(current, image);
    image[crc_size] = floor_flag_active;
    struct Copy* target = current == &copies[0] ? &copies[1] : &copies[0];
    if (writable(target) != 0 || writable(current) != 0 || write_copy(target, image) != 0)
        return 1;
    return mark_obsolete(current);
}

int main(int argc, char* argv[])
{
    const int print = argc >= 2 && strcmp(argv[1], "printenv") == 0;
    const int value_only = print && argc == 4 && strcmp(argv[2], "-n") == 0;
    const int set = argc == 4 && strcmp(argv[1], "setenv") == 0;
    if (!(print && (argc == 2 || value_only)) && !set)
        return fail("usage: env_floor printenv [-n NAME] | env_floor setenv NAME VALUE");
    if (read_config() != 0)
        return 1;
    for (int i = 0; i < copy_count; ++i)
        if (read_copy(&copies[i], set ? O_RDWR : O_RDONLY) != 0)
            return 1;
    struct Copy* current = current_copy();
    if (!current)
        return fail("no valid copy");
    int status = 0;
    if (set)
        status = set_variable(current, argv[2], argv[3]);
    else if (value_only)
        status = print_value(current->image + header_size(), current->size - header_size(), argv[3]);
    else
        status = print_all(current->image + header_size(), current->size - header_size());
    for (int i = 0; i < copy_count; ++i) {
        free(copies[i].image);
        close(copies[i].fd);
    }
    return status;
}
