// Checks run on the emulated ARM board against the kernel's MTD drivers,
// and on the host against the NOR backing file the board wrote.
//
//   fw_env_target_check api
//       fw_getenv / fw_printenv / fw_setenv through the exported functions,
//       on whatever /etc/fw_env.config describes, fw_getenv from two
//       threads at once too.
//   fw_env_target_check image FILE OFFSET SIZE COPIES
//       decodes the environment image at OFFSET (hex) of FILE: prints
//       "crc ok" or "crc bad", "flag N" with two copies, then the entries.
//       Exit status 0 only when the CRC holds.
//   fw_env_target_check probe-nor DEVICE BLOCK
//   fw_env_target_check probe-nand DEVICE BAD_BLOCK GOOD_BLOCK
//       asserts how the driver answers the calls the store makes (lock
//       ioctls, erase of a bad block, write alignment, reads at the end);
//       BLOCK and GOOD_BLOCK are erased and written.
//   fw_env_target_check setenv-write-protected NAME VALUE
//       fw_setenv NAME VALUE through the store while the top 128 KiB of
//       /dev/mtd0 are protected and stay so, as when the write-protect pin
//       holds the status register: every MEMUNLOCK fails with EPERM. Exit
//       status 0 when the store reports success, 1 when it fails (its
//       messages on standard error); the chip is unlocked afterwards.
//   fw_env_target_check hammer NAME COUNT [THREADS]
//       THREADS threads (default 1) at once each make COUNT changes through
//       the exported fw_setenv, each setting a variable of its own,
//       NAME_T_I=I for thread T and change I, and read it back through
//       fw_getenv. Prints "NAME_T_I=I" for every change that reported
//       success, so that the caller can look for it afterwards. Exit status
//       1 when a change failed or was not read back. COUNT and THREADS are
//       hexadecimal, like every number this program takes.
//   fw_env_target_check fork-safety DEVICE ROUNDS
//       children forked while another thread is inside the exported
//       functions, ROUNDS rounds over DEVICE, one of the configured devices
//       (see fork_check.h): the children's calls succeed and none hangs,
//       sleeping children keep no device open, and the parent's next change
//       does not wait for them. ROUNDS is hexadecimal.
//   fw_env_target_check hold-lock DEVICE shared|exclusive
//       holds the lock the store takes on DEVICE (flock on the device's
//       directory in sysfs), prints "held" once it has it, and keeps it
//       until standard input ends.
//   fw_env_target_check probe-protection DEVICE
//       asserts the SPI NOR's top-down block protection step by step
//       (MEMLOCK, MEMUNLOCK, MEMISLOCKED, a write into a protected block);
//       erases and writes the top erase block, and leaves nothing protected.
//   fw_env_target_check put-image DEVICE OFFSET SIZE FLAG [ENTRY]...
//       erases the NOR erase blocks of SIZE bytes at OFFSET and writes there
//       an image of the entries with a valid CRC, of two copies' layout
//       with the flag byte FLAG (hex), or of one copy's with FLAG "-": what
//       another board's boot loader may leave, such as NAND counters.
//   fw_env_target_check make-volume NAME BYTES [static]
//       makes a UBI volume of BYTES (hex) on /dev/ubi0 with UBI_IOCMKVOL,
//       dynamic unless static, and prints its node, /dev/ubi0_N.
//   fw_env_target_check probe-ubi DYNAMIC_VOLUME STATIC_VOLUME
//       asserts how UBI answers the calls the store makes on volumes: no
//       plain write, the atomic change of one block (not of a static volume,
//       not while another descriptor is open), an update of the whole
//       volume, which an unfinished one leaves unreadable (EBADF) until the
//       next completes. Writes both volumes.
//   fw_env_target_check interrupt-update VOLUME
//       starts an update of the whole UBI volume and closes it half way, as
//       a writer killed or a power cut leaves it: unreadable until the next
//       update completes.
//   fw_env_target_check probe-block DEVICE
//       asserts what the block device answers: its size, and read-only as
//       its force_ro switch says (BLKROGET, a write failing with EPERM).
//
// Checks print "ok - ..." or "not ok - ..."; the exit status is 1 when any
// failed, 2 on bad usage or when a file cannot be opened.
#include "firmware_env/environment.h"
#include "firmware_env/flash/device_lock.h"
#include "firmware_env/flash/mtd_port.h"
#include "firmware_env/fw_env.h"
#include "firmware_env/variables.h"

#include "tests/support/forwarding_port.h"
#include "tests/support/hex.h"
#include "tests/target/fork_check.h"
#include "tests/target/unique_fd.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <mtd/mtd-user.h>
#include <mtd/ubi-user.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <atomic>
#include <barrier>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace {

// The kernel's internal ENOTSUPP, which MTD drivers without lock support
// let through to user space; C libraries have no name for it.
constexpr int kernel_enotsupp = 524;

using target::UniqueFd;

int failures = 0;

void expect(bool condition, const std::string& what)
{
    std::printf("%s - %s\n", condition ? "ok" : "not ok", what.c_str());
    if (!condition)
        ++failures;
}

// The result of one call: its return value and the errno it left.
struct Outcome {
    long result;
    int error;
};

template <typename Call>
Outcome attempt(Call call)
{
    errno = 0;
    const long result = call();
    return {result, errno};
}

std::string describe(const Outcome& outcome)
{
    return "result " + std::to_string(outcome.result) + ", errno " + std::to_string(outcome.error);
}

void expect_failure(const Outcome& outcome, int error, const std::string& what)
{
    expect(outcome.result < 0 && outcome.error == error, what + " (" + describe(outcome) + ")");
}

void expect_success(const Outcome& outcome, long result, const std::string& what)
{
    expect(outcome.result == result, what + " (" + describe(outcome) + ")");
}

// fw_setenv with a vector of words after the unexamined argv[0].
Outcome setenv_words(std::vector<std::string> words)
{
    std::vector<char*> argv{const_cast<char*>("fw_setenv")};
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    return attempt([&] { return fw_setenv(static_cast<int>(argv.size() - 1), argv.data()); });
}

std::string getenv_text(const char* name)
{
    const char* value = fw_getenv(name);
    return value ? std::string{"'"} + value + "'" : std::string{"null"};
}

// Two threads, each reading a variable of its own while the other reads
// its own in between: the text fw_getenv returned stays the caller's until
// the same thread calls again.
void check_values_per_thread()
{
    const std::string names[2] = {"target_thread_a", "target_thread_b"};
    const std::string values[2] = {"value of a", "value of b"};
    for (int thread = 0; thread < 2; ++thread)
        expect_success(setenv_words({names[thread], values[thread]}), 0, "api: fw_setenv of " + names[thread]);
    std::barrier step(2);
    std::atomic<int> kept{0};
    constexpr int rounds = 20;
    const auto reader = [&](int thread) {
        for (int round = 0; round < rounds; ++round) {
            const char* value = nullptr;
            // Thread 0 reads first, then thread 1; then each looks at what
            // it got.
            for (int turn = 0; turn < 2; ++turn) {
                if (turn == thread)
                    value = fw_getenv(names[thread].c_str());
                step.arrive_and_wait();
            }
            if (value != nullptr && value == values[thread])
                ++kept;
            step.arrive_and_wait();
        }
    };
    std::thread first(reader, 0);
    std::thread second(reader, 1);
    first.join();
    second.join();
    expect(kept == 2 * rounds, "api: fw_getenv's text belongs to the calling thread (" + std::to_string(kept) + " of " +
                                   std::to_string(2 * rounds) + " readings kept)");
    for (const std::string& name : names)
        setenv_words({name});
}

int check_api()
{
    std::array<char*, 2> lone{const_cast<char*>("fw_setenv"), nullptr};
    expect_failure(attempt([&] { return fw_setenv(1, lone.data()); }), EINVAL,
                   "api: fw_setenv without a name fails with EINVAL");

    expect_success(setenv_words({"target_api", "one", "two"}), 0, "api: fw_setenv of two words");
    expect(getenv_text("target_api") == "'one two'", "api: fw_getenv returns the words joined by a blank");

    std::array<char*, 4> value_only{const_cast<char*>("fw_printenv"), const_cast<char*>("-n"),
                                    const_cast<char*>("target_api"), nullptr};
    std::fflush(stdout);
    expect_success(attempt([&] { return fw_printenv(3, value_only.data()); }), 0,
                   "api: fw_printenv -n of the new variable");

    expect_success(setenv_words({"target_api"}), 0, "api: fw_setenv with a name alone");
    expect(getenv_text("target_api") == "null", "api: the removed variable is gone");

    if (fw_getenv("serial#") == nullptr)
        expect_success(setenv_words({"serial#", "T-1"}), 0, "api: serial# can be set once");
    const std::string serial = getenv_text("serial#");
    expect_failure(setenv_words({"serial#", "T-2"}), EROFS, "api: changing serial# fails with EROFS");
    expect_failure(setenv_words({"serial#"}), EROFS, "api: removing serial# fails with EROFS");
    expect(getenv_text("serial#") == serial, "api: serial# keeps its value " + serial);
    check_values_per_thread();
    return failures == 0 ? 0 : 1;
}

std::uint32_t little_endian32(std::span<const std::uint8_t> bytes)
{
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

int check_image(const char* path, unsigned long offset, unsigned long size, int copies)
{
    const std::size_t header = copies == 2 ? 5 : 4;
    if (size <= header) {
        std::fprintf(stderr, "image: size 0x%lx leaves no variable area\n", size);
        return 2;
    }
    UniqueFd fd{::open(path, O_RDONLY | O_CLOEXEC)};
    if (!fd) {
        std::fprintf(stderr, "image: %s: %s\n", path, std::strerror(errno));
        return 2;
    }
    std::vector<std::uint8_t> image(size);
    if (::pread(fd.get(), image.data(), image.size(), static_cast<off_t>(offset)) !=
        static_cast<ssize_t>(image.size())) {
        std::fprintf(stderr, "image: %s: short read at 0x%lx\n", path, offset);
        return 2;
    }
    const std::span<const std::uint8_t> vars = std::span{image}.subspan(header);
    const auto crc = static_cast<std::uint32_t>(crc32(0, vars.data(), static_cast<uInt>(vars.size())));
    const bool valid = crc == little_endian32(image);
    std::printf("crc %s\n", valid ? "ok" : "bad");
    if (copies == 2)
        std::printf("flag %u\n", image[4]);
    // The entries up to the list's end, or as far as the area goes.
    for (std::size_t at = 0; at < vars.size() && vars[at] != 0;) {
        std::size_t end = at;
        while (end < vars.size() && vars[end] != 0)
            ++end;
        const std::string_view entry{reinterpret_cast<const char*>(vars.data() + at), end - at};
        std::printf("%.*s\n", static_cast<int>(entry.size()), entry.data());
        at = end + 1;
    }
    return valid ? 0 : 1;
}

struct Device {
    UniqueFd fd;
    mtd_info_user info;
};

bool open_device(const char* path, Device& device)
{
    if (!device.fd) {
        std::fprintf(stderr, "probe: %s: %s\n", path, std::strerror(errno));
        return false;
    }
    if (::ioctl(device.fd.get(), MEMGETINFO, &device.info) < 0) {
        std::fprintf(stderr, "probe: %s: MEMGETINFO: %s\n", path, std::strerror(errno));
        return false;
    }
    return true;
}

erase_info_user block_region(const Device& device, unsigned long block)
{
    return {static_cast<std::uint32_t>(block * device.info.erasesize), device.info.erasesize};
}

Outcome ioctl_on(const Device& device, unsigned long request, const void* argument)
{
    return attempt([&] { return ::ioctl(device.fd.get(), request, argument); });
}

// What both kinds of device answer alike: reads are cut at the end of the
// device, a write there finds no space, and no seek goes past it.
void probe_device_end(const Device& device, const char* kind)
{
    const int fd = device.fd.get();
    std::array<std::uint8_t, 32> buffer{};
    const auto end = static_cast<off_t>(device.info.size);
    ::lseek(fd, end - 16, SEEK_SET);
    expect_success(attempt([&] { return ::read(fd, buffer.data(), buffer.size()); }), 16,
                   std::string{kind} + ": a read across the device's end returns the bytes before it");
    ::lseek(fd, end, SEEK_SET);
    expect_success(attempt([&] { return ::read(fd, buffer.data(), buffer.size()); }), 0,
                   std::string{kind} + ": a read at the device's end returns 0");
    expect_failure(attempt([&] { return ::pwrite(fd, buffer.data(), buffer.size(), end); }), ENOSPC,
                   std::string{kind} + ": a write at the device's end fails with ENOSPC");
    expect_failure(attempt([&] { return ::lseek(fd, end + 1, SEEK_SET); }), EINVAL,
                   std::string{kind} + ": a seek past the device's end fails with EINVAL");
}

int probe_nor(const char* path, unsigned long block)
{
    Device device{UniqueFd{::open(path, O_RDWR | O_CLOEXEC)}, {}};
    if (!open_device(path, device))
        return 2;
    expect(device.info.type == MTD_NORFLASH && device.info.writesize == 1,
           "nor: type " + std::to_string(device.info.type) + ", write size " + std::to_string(device.info.writesize));
    const erase_info_user region = block_region(device, block);
    expect_success(ioctl_on(device, MEMUNLOCK, &region), 0, "nor: MEMUNLOCK succeeds");
    expect_failure(ioctl_on(device, MEMLOCK, &region), EINVAL, "nor: MEMLOCK fails with EINVAL");
    const erase_info_user misaligned{region.start + 1, region.length};
    expect_failure(ioctl_on(device, MEMERASE, &misaligned), EINVAL,
                   "nor: MEMERASE off an erase-block boundary fails with EINVAL");
    expect_success(ioctl_on(device, MEMERASE, &region), 0, "nor: MEMERASE of one block");

    // Programming only clears bits: a second write without an erase ANDs.
    const int fd = device.fd.get();
    const std::uint8_t high = 0xF0;
    const std::uint8_t low = 0x0F;
    std::uint8_t back = 0xFF;
    ::pwrite(fd, &high, 1, region.start);
    ::pwrite(fd, &low, 1, region.start);
    ::pread(fd, &back, 1, region.start);
    expect(back == 0x00, "nor: writing 0x0F over 0xF0 without an erase leaves 0x" + std::to_string(back));
    probe_device_end(device, "nor");
    return failures == 0 ? 0 : 1;
}

int probe_nand(const char* path, unsigned long bad_block, unsigned long good_block)
{
    Device device{UniqueFd{::open(path, O_RDWR | O_CLOEXEC)}, {}};
    if (!open_device(path, device))
        return 2;
    expect(device.info.type == MTD_NANDFLASH, "nand: type " + std::to_string(device.info.type));
    const erase_info_user bad = block_region(device, bad_block);
    const erase_info_user good = block_region(device, good_block);
    std::int64_t bad_position = bad.start;
    std::int64_t good_position = good.start;
    expect(ioctl_on(device, MEMGETBADBLOCK, &bad_position).result > 0,
           "nand: MEMGETBADBLOCK reports block " + std::to_string(bad_block) + " bad");
    expect_success(ioctl_on(device, MEMGETBADBLOCK, &good_position), 0,
                   "nand: MEMGETBADBLOCK reports block " + std::to_string(good_block) + " good");
    expect_failure(ioctl_on(device, MEMERASE, &bad), EIO, "nand: MEMERASE of a bad block fails with EIO");
    expect_failure(ioctl_on(device, MEMUNLOCK, &good), kernel_enotsupp,
                   "nand: MEMUNLOCK fails with the kernel's ENOTSUPP");
    expect_failure(ioctl_on(device, MEMLOCK, &good), kernel_enotsupp, "nand: MEMLOCK fails with the kernel's ENOTSUPP");
    expect_success(ioctl_on(device, MEMERASE, &good), 0, "nand: MEMERASE of a good block");

    // Programming goes by subpages: nandsim's 2 KiB pages take writes of
    // 512-byte multiples at 512-byte boundaries, and nothing smaller.
    const int fd = device.fd.get();
    const std::vector<std::uint8_t> page(device.info.writesize, 0x5A);
    expect_failure(attempt([&] { return ::pwrite(fd, page.data(), 1, good.start); }), EINVAL,
                   "nand: a one-byte write fails with EINVAL");
    expect_failure(attempt([&] { return ::pwrite(fd, page.data(), 512, good.start + 1); }), EINVAL,
                   "nand: a write off a subpage boundary fails with EINVAL");
    expect_success(attempt([&] { return ::pwrite(fd, page.data(), 512, good.start + 512); }), 512,
                   "nand: a write of one subpage (512 bytes) inside a page");
    expect_success(attempt([&] { return ::pwrite(fd, page.data(), page.size(), good.start + page.size()); }),
                   static_cast<long>(page.size()), "nand: a write of one whole page");
    std::uint8_t back = 0;
    expect_success(attempt([&] { return ::pread(fd, &back, 1, good.start + 512 + 7); }), 1,
                   "nand: a one-byte read inside a page");
    expect(back == 0x5A, "nand: the byte read back is the one written");
    // Only the bad-block query protects a bad block: the driver writes it.
    expect_success(attempt([&] { return ::pwrite(fd, page.data(), page.size(), bad.start); }),
                   static_cast<long>(page.size()), "nand: a page write into a bad block is not refused");
    probe_device_end(device, "nand");
    return failures == 0 ? 0 : 1;
}

// The board's MTD devices as the store uses them, except that the chip's
// protection cannot be lifted: MEMUNLOCK fails with EPERM.
class WriteProtectedPort final : public test_support::ForwardingPort {
public:
    WriteProtectedPort() : ForwardingPort(devices_) {}

    int unlock(int /*fd*/, const erase_info_user* /*region*/) override
    {
        errno = EPERM;
        return -1;
    }

private:
    fwenv::MtdPort devices_;
};

int setenv_write_protected(const char* name, const char* value)
{
    Device chip{UniqueFd{::open("/dev/mtd0", O_RDWR | O_CLOEXEC)}, {}};
    if (!open_device("/dev/mtd0", chip))
        return 2;
    const erase_info_user top{chip.info.size - 0x20000, 0x20000};
    const erase_info_user whole_chip{0, chip.info.size};
    if (ioctl_on(chip, MEMLOCK, &top).result != 0) {
        std::fprintf(stderr, "setenv-write-protected: MEMLOCK: %s\n", std::strerror(errno));
        return 2;
    }
    WriteProtectedPort port;
    fwenv::Environment env(port, "/etc/fw_env.config");
    const fwenv::VariableChange change{name, value};
    const int result = fwenv::set_variables(env, {&change, 1}).result;
    ioctl_on(chip, MEMUNLOCK, &whole_chip);
    return result == 0 ? 0 : 1;
}

// What one hammering thread did: the changes that reported success, and
// what went wrong (described after the threads are done: strerror is not
// for several threads at once).
struct HammerLog {
    std::vector<std::string> changed;
    std::vector<std::pair<std::string, Outcome>> failed_changes;
    std::vector<std::string> wrong_readings;
};

HammerLog hammer_variables(const std::string& prefix, unsigned long count)
{
    HammerLog log;
    for (unsigned long change = 1; change <= count; ++change) {
        const std::string name = prefix + "_" + std::to_string(change);
        const std::string value = std::to_string(change);
        const Outcome set = setenv_words({name, value});
        if (set.result != 0) {
            log.failed_changes.emplace_back(name, set);
            continue;
        }
        log.changed.push_back(name + "=" + value);
        const std::string reading = getenv_text(name.c_str());
        if (reading != "'" + value + "'")
            log.wrong_readings.push_back(name + " read back as " + reading);
    }
    return log;
}

int hammer(const std::string& name, unsigned long count, unsigned long threads)
{
    std::vector<HammerLog> logs(threads);
    std::vector<std::thread> workers;
    for (unsigned long thread = 0; thread < threads; ++thread)
        workers.emplace_back(
            [&, thread] { logs[thread] = hammer_variables(name + "_" + std::to_string(thread), count); });
    for (std::thread& worker : workers)
        worker.join();

    bool all_kept = true;
    for (const HammerLog& log : logs) {
        for (const std::string& change : log.changed)
            std::printf("%s\n", change.c_str());
        for (const auto& [variable, outcome] : log.failed_changes)
            std::fprintf(stderr, "hammer: fw_setenv %s failed: %s\n", variable.c_str(), std::strerror(outcome.error));
        for (const std::string& reading : log.wrong_readings)
            std::fprintf(stderr, "hammer: %s\n", reading.c_str());
        all_kept = all_kept && log.failed_changes.empty() && log.wrong_readings.empty();
    }
    return all_kept ? 0 : 1;
}

int hold_lock(const char* path, std::string_view mode)
{
    struct stat status {};
    if (::stat(path, &status) != 0) {
        std::fprintf(stderr, "hold-lock: %s: %s\n", path, std::strerror(errno));
        return 2;
    }
    fwenv::MtdPort port;
    const fwenv::DeviceTable table{{{path, 0, 0, 0, 0, fwenv::DeviceKind::mtd, fwenv::identity_of(status)}}};
    const auto held = fwenv::lock_devices(port, fwenv::standard_error(), table,
                                          mode == "shared" ? fwenv::LockMode::shared : fwenv::LockMode::exclusive,
                                          std::chrono::hours{1});
    if (!held)
        return 2;
    std::printf("held\n");
    std::fflush(stdout);
    std::array<char, 64> ignored{};
    while (::read(STDIN_FILENO, ignored.data(), ignored.size()) > 0) {
    }
    return 0;
}

// The lowest address from which MEMISLOCKED reports every erase block up
// to the top protected: the device's size when nothing is.
std::uint32_t protected_from(const Device& device)
{
    std::uint32_t from = device.info.size;
    while (from > 0) {
        const erase_info_user below{from - device.info.erasesize, device.info.erasesize};
        if (ioctl_on(device, MEMISLOCKED, &below).result != 1)
            break;
        from = below.start;
    }
    return from;
}

int probe_protection(const char* path)
{
    Device device{UniqueFd{::open(path, O_RDWR | O_CLOEXEC)}, {}};
    if (!open_device(path, device))
        return 2;
    constexpr std::uint32_t step = 0x10000;
    const std::uint32_t top = device.info.size;
    const struct {
        const char* what;
        unsigned long request;
        std::uint32_t start, length;
        int error; // 0: the call succeeds
        std::uint32_t protected_from;
    } steps[] = {
        {"MEMLOCK of the top 4 KiB fails: under one 64 KiB step", MEMLOCK, top - 0x1000, 0x1000, EINVAL, top},
        {"MEMLOCK of the top 64 KiB", MEMLOCK, top - step, step, 0, top - step},
        {"MEMLOCK below the protected area, not meeting it, fails", MEMLOCK, top - 2 * step, 0x2000, EINVAL,
         top - step},
        {"MEMLOCK of the 64 KiB below, meeting the area, spreads it", MEMLOCK, top - 2 * step, step, 0, top - 2 * step},
        {"MEMUNLOCK of the upper 64 KiB alone fails", MEMUNLOCK, top - step, step, EINVAL, top - 2 * step},
        {"MEMUNLOCK of 8 KiB at the area's bottom frees its lower 64 KiB", MEMUNLOCK, top - 2 * step, 0x2000, 0,
         top - step},
        {"MEMLOCK of 124 KiB to the top protects 64 KiB", MEMLOCK, top - 0x1f000, 0x1f000, 0, top - step},
        {"MEMUNLOCK of the whole chip", MEMUNLOCK, 0, top, 0, top},
    };
    for (const auto& s : steps) {
        const erase_info_user region{s.start, s.length};
        const Outcome outcome = ioctl_on(device, s.request, &region);
        if (s.error == 0)
            expect_success(outcome, 0, std::string{"protection: "} + s.what);
        else
            expect_failure(outcome, s.error, std::string{"protection: "} + s.what);
        const std::uint32_t from = protected_from(device);
        expect(from == s.protected_from, "protection: then protected from 0x" + test_support::hex(from) +
                                             " (expected 0x" + test_support::hex(s.protected_from) + ")");
    }

    // The chip ignores a program command into a protected block; the
    // driver cannot tell and reports the write done.
    const int fd = device.fd.get();
    const erase_info_user top_block = block_region(device, top / device.info.erasesize - 1);
    const erase_info_user top_step{top - step, step};
    expect_success(ioctl_on(device, MEMERASE, &top_block), 0, "protection: MEMERASE of the top block");
    expect_success(ioctl_on(device, MEMLOCK, &top_step), 0, "protection: MEMLOCK of the top 64 KiB again");
    const std::uint8_t zero = 0x00;
    std::uint8_t back = 0x00;
    expect_success(attempt([&] { return ::pwrite(fd, &zero, 1, top_block.start); }), 1,
                   "protection: a write into the protected block reports success");
    ::pread(fd, &back, 1, top_block.start);
    expect(back == 0xFF, "protection: the protected block still reads 0x" + test_support::hex(back));
    expect_success(ioctl_on(device, MEMUNLOCK, &top_step), 0, "protection: MEMUNLOCK of the top 64 KiB");
    return failures == 0 ? 0 : 1;
}

int put_image(const char* path, unsigned long offset, unsigned long size, const char* flag,
              std::span<char* const> entries)
{
    Device device{UniqueFd{::open(path, O_RDWR | O_CLOEXEC)}, {}};
    if (!open_device(path, device))
        return 2;
    const bool two = std::string_view(flag) != "-";
    const std::size_t header = two ? 5 : 4;
    std::vector<std::uint8_t> image(size, 0xFF);
    std::size_t at = header;
    for (const char* entry : entries) {
        const std::size_t length = std::strlen(entry) + 1;
        if (at + length + 1 > size) {
            std::fprintf(stderr, "put-image: the entries do not fit in 0x%lx bytes\n", size);
            return 2;
        }
        std::memcpy(image.data() + at, entry, length);
        at += length;
    }
    image[at] = 0;
    if (two)
        image[4] = static_cast<std::uint8_t>(std::strtoul(flag, nullptr, 16));
    const auto crc = static_cast<std::uint32_t>(crc32(0, image.data() + header, static_cast<uInt>(size - header)));
    for (std::size_t byte = 0; byte < 4; ++byte)
        image[byte] = static_cast<std::uint8_t>(crc >> (8 * byte));
    const std::uint32_t block = device.info.erasesize;
    const erase_info_user blocks{static_cast<std::uint32_t>(offset - offset % block),
                                 static_cast<std::uint32_t>((offset % block + size + block - 1) / block * block)};
    if (::ioctl(device.fd.get(), MEMERASE, &blocks) < 0 ||
        ::pwrite(device.fd.get(), image.data(), image.size(), static_cast<off_t>(offset)) !=
            static_cast<ssize_t>(image.size())) {
        std::fprintf(stderr, "put-image: %s at 0x%lx: %s\n", path, offset, std::strerror(errno));
        return 1;
    }
    return 0;
}

bool parse_hex(const char* text, unsigned long& value)
{
    char* end = nullptr;
    errno = 0;
    value = std::strtoul(text, &end, 16);
    return errno == 0 && end != text && *end == '\0';
}

int make_volume(const char* name, unsigned long bytes, bool is_static)
{
    UniqueFd ubi{::open("/dev/ubi0", O_RDONLY | O_CLOEXEC)};
    ubi_mkvol_req request{};
    request.vol_id = UBI_VOL_NUM_AUTO;
    request.alignment = 1;
    request.bytes = static_cast<std::int64_t>(bytes);
    request.vol_type = is_static ? UBI_STATIC_VOLUME : UBI_DYNAMIC_VOLUME;
    request.name_len = static_cast<std::int16_t>(std::strlen(name));
    std::strncpy(request.name, name, UBI_MAX_VOLUME_NAME);
    if (!ubi || ::ioctl(ubi.get(), UBI_IOCMKVOL, &request) != 0) {
        std::fprintf(stderr, "make-volume: %s: %s\n", name, std::strerror(errno));
        return 2;
    }
    std::printf("/dev/ubi0_%d\n", request.vol_id);
    return 0;
}

// The attribute name of the device open as fd, as sysfs shows it.
std::string sysfs_attribute(int fd, const char* name)
{
    struct stat status {};
    ::fstat(fd, &status);
    const std::string path = std::string(S_ISBLK(status.st_mode) ? "/sys/dev/block/" : "/sys/dev/char/") +
                             std::to_string(major(status.st_rdev)) + ":" + std::to_string(minor(status.st_rdev)) + "/" +
                             name;
    std::string text(32, '\0');
    const UniqueFd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    const ssize_t length = file ? ::read(file.get(), text.data(), text.size()) : -1;
    text.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
    return text;
}

int probe_ubi(const char* dynamic_volume, const char* static_volume)
{
    const std::vector<std::uint8_t> data(0x1000, 0x5A);
    std::vector<std::uint8_t> back(data.size() + 1);
    std::int64_t bytes = 0x1000;
    {
        const UniqueFd fd{::open(dynamic_volume, O_RDWR | O_CLOEXEC)};
        if (!fd) {
            std::fprintf(stderr, "probe: %s: %s\n", dynamic_volume, std::strerror(errno));
            return 2;
        }
        expect_failure(attempt([&] { return ::write(fd.get(), data.data(), data.size()); }), EPERM,
                       "ubi: a write without UBI_IOCVOLUP or UBI_IOCEBCH fails with EPERM");
        ubi_leb_change_req change{};
        change.lnum = 1;
        change.bytes = static_cast<std::int32_t>(data.size());
        change.dtype = 3;
        {
            const UniqueFd reader{::open(dynamic_volume, O_RDONLY | O_CLOEXEC)};
            expect_failure(attempt([&] { return ::ioctl(fd.get(), UBI_IOCEBCH, &change); }), EBUSY,
                           "ubi: UBI_IOCEBCH while another descriptor is open fails with EBUSY");
        }
        expect_success(attempt([&] { return ::ioctl(fd.get(), UBI_IOCEBCH, &change); }), 0, "ubi: UBI_IOCEBCH");
        expect_success(attempt([&] { return ::write(fd.get(), data.data(), data.size()); }),
                       static_cast<long>(data.size()), "ubi: the block's bytes are written");
        const unsigned long leb = std::strtoul(sysfs_attribute(fd.get(), "usable_eb_size").c_str(), nullptr, 10);
        expect(::pread(fd.get(), back.data(), back.size(), static_cast<off_t>(leb)) ==
                       static_cast<ssize_t>(back.size()) &&
                   std::equal(data.begin(), data.end(), back.begin()) && back.back() == 0xFF,
               "ubi: the changed block holds the bytes, then 0xFF");
        expect_success(attempt([&] { return ::ioctl(fd.get(), UBI_IOCVOLUP, &bytes); }), 0, "ubi: UBI_IOCVOLUP");
        expect(sysfs_attribute(fd.get(), "upd_marker") == "1\n", "ubi: sysfs shows the update (upd_marker 1)");
        expect_success(attempt([&] { return ::write(fd.get(), data.data(), 0x800); }), 0x800,
                       "ubi: half the update is written");
    }
    const UniqueFd fd{::open(dynamic_volume, O_RDWR | O_CLOEXEC)};
    expect(sysfs_attribute(fd.get(), "upd_marker") == "1\n", "ubi: an update cut short leaves upd_marker 1");
    expect_failure(attempt([&] { return ::pread(fd.get(), back.data(), 4, 0); }), EBADF,
                   "ubi: a volume whose update was cut short reads nothing (EBADF)");
    expect_success(attempt([&] { return ::ioctl(fd.get(), UBI_IOCVOLUP, &bytes); }), 0, "ubi: UBI_IOCVOLUP again");
    expect_success(attempt([&] { return ::write(fd.get(), data.data(), data.size()); }), static_cast<long>(data.size()),
                   "ubi: the whole update is written");
    expect(sysfs_attribute(fd.get(), "upd_marker") == "0\n", "ubi: a completed update clears upd_marker");
    expect(::pread(fd.get(), back.data(), 4, 0) == 4 && back[0] == 0x5A, "ubi: the volume is read again");

    const UniqueFd fixed{::open(static_volume, O_RDWR | O_CLOEXEC)};
    ubi_leb_change_req change{};
    change.bytes = 0x10;
    change.dtype = 3;
    expect_failure(attempt([&] { return ::ioctl(fixed.get(), UBI_IOCEBCH, &change); }), EROFS,
                   "ubi: UBI_IOCEBCH on a static volume fails with EROFS");
    return failures == 0 ? 0 : 1;
}

int interrupt_update(const char* volume)
{
    const UniqueFd fd{::open(volume, O_RDWR | O_CLOEXEC)};
    std::int64_t bytes = 0x1000;
    const std::vector<std::uint8_t> half(0x800, 0);
    if (!fd || ::ioctl(fd.get(), UBI_IOCVOLUP, &bytes) != 0 ||
        ::write(fd.get(), half.data(), half.size()) != static_cast<ssize_t>(half.size())) {
        std::fprintf(stderr, "interrupt-update: %s: %s\n", volume, std::strerror(errno));
        return 2;
    }
    return 0;
}

int probe_block(const char* path)
{
    const UniqueFd fd{::open(path, O_RDWR | O_CLOEXEC)};
    struct stat status {};
    if (!fd || ::fstat(fd.get(), &status) != 0) {
        std::fprintf(stderr, "probe: %s: %s\n", path, std::strerror(errno));
        return 2;
    }
    std::uint64_t size = 0;
    expect(::ioctl(fd.get(), BLKGETSIZE64, &size) == 0 && size > 0, "block: BLKGETSIZE64 gives its size");
    const std::string force_ro = "/sys/dev/block/" + std::to_string(major(status.st_rdev)) + ":" +
                                 std::to_string(minor(status.st_rdev)) + "/force_ro";
    const auto switch_to = [&](const char* value) {
        const UniqueFd file{::open(force_ro.c_str(), O_WRONLY | O_CLOEXEC)};
        return file && ::write(file.get(), value, 2) == 2;
    };
    int read_only = -1;
    expect(switch_to("1\n") && ::ioctl(fd.get(), BLKROGET, &read_only) == 0 && read_only == 1,
           "block: force_ro 1 makes BLKROGET 1");
    std::uint8_t byte = 0;
    expect_failure(attempt([&] { return ::pwrite(fd.get(), &byte, 1, static_cast<off_t>(size - 512)); }), EPERM,
                   "block: a write to the read-only device fails with EPERM");
    expect(switch_to("0\n") && ::ioctl(fd.get(), BLKROGET, &read_only) == 0 && read_only == 0,
           "block: force_ro 0 makes BLKROGET 0");
    return failures == 0 ? 0 : 1;
}

int usage()
{
    std::fprintf(stderr, "usage: fw_env_target_check api\n"
                         "       fw_env_target_check image FILE OFFSET SIZE COPIES\n"
                         "       fw_env_target_check probe-nor DEVICE BLOCK\n"
                         "       fw_env_target_check probe-nand DEVICE BAD_BLOCK GOOD_BLOCK\n"
                         "       fw_env_target_check setenv-write-protected NAME VALUE\n"
                         "       fw_env_target_check hammer NAME COUNT [THREADS]\n"
                         "       fw_env_target_check probe-protection DEVICE\n"
                         "       fw_env_target_check hold-lock DEVICE shared|exclusive\n"
                         "       fw_env_target_check fork-safety DEVICE ROUNDS\n"
                         "       fw_env_target_check make-volume NAME BYTES [static]\n"
                         "       fw_env_target_check probe-ubi DYNAMIC_VOLUME STATIC_VOLUME\n"
                         "       fw_env_target_check interrupt-update VOLUME\n"
                         "       fw_env_target_check probe-block DEVICE\n"
                         "       fw_env_target_check put-image DEVICE OFFSET SIZE FLAG [ENTRY]...\n");
    return 2;
}

} // namespace

int main(int argc, char* argv[])
{
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    std::array<unsigned long, 3> numbers{};
    const auto hex_args = [&](std::size_t from) {
        for (std::size_t i = from; i < args.size(); ++i)
            if (!parse_hex(argv[i + 1], numbers.at(i - from)))
                return false;
        return true;
    };
    if (args.size() == 1 && args[0] == "api")
        return check_api();
    if (args.size() == 5 && args[0] == "image" && hex_args(2) && (numbers[2] == 1 || numbers[2] == 2))
        return check_image(argv[2], numbers[0], numbers[1], static_cast<int>(numbers[2]));
    if (args.size() == 3 && args[0] == "probe-nor" && hex_args(2))
        return probe_nor(argv[2], numbers[0]);
    if (args.size() == 2 && args[0] == "probe-protection")
        return probe_protection(argv[2]);
    if (args.size() == 4 && args[0] == "probe-nand" && hex_args(2))
        return probe_nand(argv[2], numbers[0], numbers[1]);
    if (args.size() == 3 && args[0] == "setenv-write-protected")
        return setenv_write_protected(argv[2], argv[3]);
    if ((args.size() == 3 || args.size() == 4) && args[0] == "hammer" && hex_args(2) && numbers[0] > 0 &&
        (args.size() == 3 || numbers[1] > 0))
        return hammer(argv[2], numbers[0], args.size() == 4 ? numbers[1] : 1);
    if (args.size() == 3 && args[0] == "hold-lock" && (args[2] == "shared" || args[2] == "exclusive"))
        return hold_lock(argv[2], args[2]);
    if (args.size() == 3 && args[0] == "fork-safety" && hex_args(2) && numbers[0] > 0)
        return target::check_fork_safety(argv[2], static_cast<unsigned>(numbers[0]), target::CallsOnDevices::succeed,
                                         std::chrono::seconds{120});
    if ((args.size() == 3 || (args.size() == 4 && args[3] == "static")) && args[0] == "make-volume" &&
        parse_hex(argv[3], numbers[0]))
        return make_volume(argv[2], numbers[0], args.size() == 4);
    if (args.size() == 3 && args[0] == "probe-ubi")
        return probe_ubi(argv[2], argv[3]);
    if (args.size() == 2 && args[0] == "interrupt-update")
        return interrupt_update(argv[2]);
    if (args.size() == 2 && args[0] == "probe-block")
        return probe_block(argv[2]);
    if (args.size() >= 5 && args[0] == "put-image" && parse_hex(argv[3], numbers[0]) &&
        parse_hex(argv[4], numbers[1]) && numbers[1] > 5)
        return put_image(argv[2], numbers[0], numbers[1], argv[5], std::span(argv + 6, argv + argc));
    return usage();
}
