// Cuts the emulated board's power at a chosen moment of what the guest runs:
// SIGKILL of the qemu process by its PID, after the guest printed a line
//   @@ARM-POWER-CUT SECONDS@@
// on its console (SECONDS: how long one change takes on this layout, as the
// guest measured it). Runs on the host beside run-vm.sh --console --pid-file.
//
//   power_cut_trigger PID_FILE CONSOLE after FRACTION
//       kills FRACTION x SECONDS after the line appeared;
//   power_cut_trigger PID_FILE CONSOLE on-erase MICROSECONDS NOR_FILE OFFSET:LENGTH...
//       kills MICROSECONDS after any of the byte ranges (hex) of the NOR
//       backing file that held data when the line appeared reads all 0xFF.
//       qemu writes each sector erase and page program through to that file
//       as the guest makes it, so watching the first erase block of each copy
//       lands cuts inside the erase, which under emulation lasts about a
//       millisecond: too short to hit with a delay alone. (Any change would
//       not do: the last write before the line may reach the file after it.)
//   power_cut_trigger PID_FILE CONSOLE on-write MICROSECONDS FILE OFFSET:LENGTH...
//       kills MICROSECONDS after any of the byte ranges of FILE (an SD
//       card's backing file, which erases nothing) differs from what it held
//       when the line appeared: qemu writes the card's sectors through to
//       it as the guest syncs them, so watching each copy's first sectors
//       lands cuts inside the few milliseconds of a write.
//
// Exit status: 0 once qemu was killed, 1 when qemu ended first, 2 on bad
// usage or when a file cannot be read.
#include "tests/target/unique_fd.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr std::string_view marker = "@@ARM-POWER-CUT ";
// The console, which only starts the clock, is polled every millisecond.
// The flash is polled without sleeping: a sleeping poller wakes up too late
// on a busy host to cut inside the erase of a few sectors, and the first
// erase follows the line within a few tens of milliseconds.
constexpr auto console_poll_interval = 1ms;

using target::UniqueFd;

struct Range {
    off_t offset;
    std::size_t length;
};

std::string read_file(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// qemu's PID, once its PID file holds a whole line.
std::optional<pid_t> read_pid(const char* pid_file)
{
    const std::string text = read_file(pid_file);
    if (text.find('\n') == std::string::npos)
        return std::nullopt;
    const long pid = std::strtol(text.c_str(), nullptr, 10);
    return pid > 0 ? std::optional<pid_t>{static_cast<pid_t>(pid)} : std::nullopt;
}

bool alive(pid_t pid)
{
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

// Waits for the marker line; returns the seconds it carries, or nothing
// when qemu ended first.
std::optional<double> await_marker(const char* pid_file, const char* console, pid_t& pid)
{
    std::optional<pid_t> known;
    for (;;) {
        if (!known)
            known = read_pid(pid_file);
        if (known && !alive(*known))
            return std::nullopt;
        const std::string text = read_file(console);
        const std::size_t at = text.find(marker);
        if (known && at != std::string::npos && text.find("@@", at + marker.size()) != std::string::npos) {
            pid = *known;
            return std::strtod(text.c_str() + at + marker.size(), nullptr);
        }
        std::this_thread::sleep_for(console_poll_interval);
    }
}

bool read_ranges(int fd, const std::vector<Range>& ranges, std::vector<std::string>& contents)
{
    contents.resize(ranges.size());
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        contents[i].resize(ranges[i].length);
        if (::pread(fd, contents[i].data(), ranges[i].length, ranges[i].offset) !=
            static_cast<ssize_t>(ranges[i].length))
            return false;
    }
    return true;
}

bool blank(std::string_view bytes)
{
    return bytes.find_first_not_of('\xFF') == std::string_view::npos;
}

// Waits without sleeping: a sleep of some microseconds ends tens of them
// late on a busy host, longer than the erase of a few sectors.
void spin_for(std::chrono::microseconds delay)
{
    const auto end = std::chrono::steady_clock::now() + delay;
    while (std::chrono::steady_clock::now() < end) {
    }
}

enum class Watch { landed, qemu_gone, read_failed };

// Polls the ranges until one that held data when the watch began now reads
// blank (erased), or until one differs from what it held (any other write).
Watch await_change(int fd, const std::vector<Range>& ranges, pid_t pid, bool erased)
{
    std::vector<std::string> at_start;
    if (!read_ranges(fd, ranges, at_start))
        return Watch::read_failed;
    std::vector<std::string> contents;
    for (;;) {
        if (!read_ranges(fd, ranges, contents))
            return Watch::read_failed;
        for (std::size_t i = 0; i < ranges.size(); ++i)
            if (erased ? !blank(at_start[i]) && blank(contents[i]) : contents[i] != at_start[i])
                return Watch::landed;
        if (!alive(pid))
            return Watch::qemu_gone;
        std::this_thread::yield();
    }
}

int cut(pid_t pid)
{
    if (::kill(pid, SIGKILL) != 0) {
        if (errno == ESRCH)
            return 1;
        std::perror("power_cut_trigger: kill");
        return 2;
    }
    return 0;
}

int usage()
{
    std::fprintf(stderr, "usage: power_cut_trigger PID_FILE CONSOLE after FRACTION\n"
                         "       power_cut_trigger PID_FILE CONSOLE on-erase MICROSECONDS NOR_FILE OFFSET:LENGTH...\n"
                         "       power_cut_trigger PID_FILE CONSOLE on-write MICROSECONDS FILE OFFSET:LENGTH...\n");
    return 2;
}

bool parse_range(const char* text, Range& range)
{
    char* end = nullptr;
    range.offset = static_cast<off_t>(std::strtoul(text, &end, 16));
    if (*end != ':')
        return false;
    const char* length = end + 1;
    range.length = std::strtoul(length, &end, 16);
    return end != length && *end == '\0' && range.length > 0;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc < 5)
        return usage();
    const char* pid_file = argv[1];
    const char* console = argv[2];
    const std::string_view mode = argv[3];
    const bool after = mode == "after" && argc == 5;
    if (!after && !((mode == "on-erase" || mode == "on-write") && argc >= 7))
        return usage();

    std::vector<Range> ranges;
    for (int i = 6; !after && i < argc; ++i) {
        Range range{};
        if (!parse_range(argv[i], range))
            return usage();
        ranges.push_back(range);
    }
    const UniqueFd watched{after ? -1 : ::open(argv[5], O_RDONLY | O_CLOEXEC)};
    if (!after && !watched) {
        std::fprintf(stderr, "power_cut_trigger: %s: %s\n", argv[5], std::strerror(errno));
        return 2;
    }

    pid_t pid = 0;
    const std::optional<double> change_seconds = await_marker(pid_file, console, pid);
    if (!change_seconds)
        return 1;
    if (after) {
        std::this_thread::sleep_for(std::chrono::duration<double>(std::strtod(argv[4], nullptr) * *change_seconds));
        return cut(pid);
    }

    switch (await_change(watched.get(), ranges, pid, mode == "on-erase")) {
    case Watch::landed:
        spin_for(std::chrono::microseconds(std::strtol(argv[4], nullptr, 10)));
        return cut(pid);
    case Watch::qemu_gone:
        return 1;
    case Watch::read_failed:
        break;
    }
    std::fprintf(stderr, "power_cut_trigger: %s: short read\n", argv[5]);
    return 2;
}
