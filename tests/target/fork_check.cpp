#include "tests/target/fork_check.h"

#include "firmware_env/flash/device_lock.h"
#include "firmware_env/flash/mtd_port.h"
#include "firmware_env/fw_env.h"
#include "tests/support/child_deadline.h"
#include "tests/target/unique_fd.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace target {

namespace {

using namespace std::chrono_literals;

class Report {
public:
    explicit Report(std::FILE* stream) : stream_(stream) {}

    void expect(bool condition, const std::string& what)
    {
        std::fprintf(stream_, "%s - fork: %s\n", condition ? "ok" : "not ok", what.c_str());
        std::fflush(stream_);
        if (!condition)
            ++failures_;
    }
    int failures() const { return failures_; }

private:
    std::FILE* stream_;
    int failures_ = 0;
};

// Identity of a file: what a descriptor on it shows in fstat.
struct FileIdentity {
    dev_t device;
    ino_t inode;

    bool operator==(const FileIdentity&) const = default;
};

// The device as the store locks it: through a port of the check's own,
// whose descriptors are open file descriptions of their own, as another
// process's are.
class StoreLock {
public:
    explicit StoreLock(const char* device, const struct stat& status)
        : row_{device, 0, 0, 0, 0, fwenv::DeviceKind::mtd, fwenv::identity_of(status)}
    {}

    // What the lock is taken on: its identity.
    FileIdentity object()
    {
        const int fd = port_.open_lock(row_.path.c_str(), row_.identity);
        struct stat status {};
        const bool known = fd >= 0 && port_.fstat(fd, &status) == 0;
        if (fd >= 0)
            port_.close(fd);
        return known ? FileIdentity{status.st_dev, status.st_ino} : FileIdentity{0, 0};
    }
    // The lock exclusively at once, or nothing.
    std::optional<fwenv::DeviceLock> take()
    {
        return fwenv::lock_devices(port_, fwenv::standard_error(), fwenv::DeviceTable{{row_}},
                                   fwenv::LockMode::exclusive, std::chrono::milliseconds{0});
    }

private:
    fwenv::MtdPort port_;
    fwenv::env_device row_;
};

// How many descriptors process pid has open on file.
int descriptors_on(pid_t pid, const FileIdentity& file)
{
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* entries = ::opendir(dir.c_str());
    if (entries == nullptr)
        return -1;
    int count = 0;
    while (const dirent* entry = ::readdir(entries)) {
        struct stat status {};
        if (entry->d_name[0] != '.' && ::stat((dir + "/" + entry->d_name).c_str(), &status) == 0 &&
            FileIdentity{status.st_dev, status.st_ino} == file)
            ++count;
    }
    ::closedir(entries);
    return count;
}

// One exported call's result: whether it did what the devices allow, and
// whether it gave up waiting for the lock.
bool as_expected(bool succeeded, CallsOnDevices calls)
{
    if (!succeeded && errno == ETIMEDOUT)
        return false;
    return succeeded == (calls == CallsOnDevices::succeed);
}

int call_setenv(const std::string& name, const std::string& value)
{
    std::string name_word = name;
    std::string value_word = value;
    char program[] = "fw_setenv";
    char* argv[] = {program, name_word.data(), value_word.data(), nullptr};
    return fw_setenv(3, argv);
}

int call_printenv_value(const std::string& name)
{
    std::string name_word = name;
    char program[] = "fw_printenv";
    char value_only[] = "-n";
    char* argv[] = {program, value_only, name_word.data(), nullptr};
    return fw_printenv(3, argv);
}

// fw_setenv, fw_getenv and fw_printenv of name once each: true when each
// did what the devices allow.
bool change_and_read(const std::string& name, const std::string& value, CallsOnDevices calls)
{
    bool all = as_expected(call_setenv(name, value) == 0, calls);
    const char* read = fw_getenv(name.c_str());
    all = as_expected(read != nullptr && read == value, calls) && all;
    return as_expected(call_printenv_value(name) == 0, calls) && all;
}

// The thread that keeps the parent inside the exported functions.
class Worker {
public:
    explicit Worker(CallsOnDevices calls) : thread_([this, calls] { loop(calls); }) {}
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;
    ~Worker() { stop(); }

    // Stops and waits for the thread; the counts are final afterwards.
    void stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    unsigned rounds() const { return rounds_; }
    unsigned unexpected() const { return unexpected_; }

private:
    void loop(CallsOnDevices calls)
    {
        while (!stop_) {
            ++rounds_;
            if (!change_and_read("fork_worker", std::to_string(rounds_), calls))
                ++unexpected_;
        }
    }

    std::atomic<bool> stop_{false};
    std::atomic<unsigned> rounds_{0};
    std::atomic<unsigned> unexpected_{0};
    std::thread thread_;
};

// Forks a child that runs body; its result is the child's exit status.
// _exit: the child must not run the parent's destructors, the worker
// thread's among them. The lock the check may hold the child does not
// inherit: the port's fork handler closes it there.
template <typename Body>
pid_t fork_child(Body body)
{
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(body());
    return child;
}

struct Children {
    std::vector<std::pair<pid_t, std::string>> callers; // and the variable each sets
    std::vector<pid_t> sleepers;
};

pid_t fork_caller(CallsOnDevices calls, const std::string& name)
{
    return fork_child([&] { return change_and_read(name, "1", calls) ? 0 : 1; });
}

// A child that only sleeps, returned once its fork handlers have run.
pid_t fork_sleeper()
{
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
        return -1;
    const pid_t child = fork_child([&] {
        const char byte = 1;
        ::close(ready[0]);
        [[maybe_unused]] const ssize_t written = ::write(ready[1], &byte, 1);
        ::close(ready[1]);
        for (;;)
            ::pause();
        return 0;
    });
    ::close(ready[1]);
    char byte = 0;
    [[maybe_unused]] const ssize_t read = ::read(ready[0], &byte, 1);
    ::close(ready[0]);
    return child;
}

// The first children of a round, forked while the worker waits inside a
// call for the device's lock, which the check holds meanwhile.
bool fork_inside_a_call(StoreLock& lock, const FileIdentity& lock_object, unsigned round, CallsOnDevices calls,
                        std::chrono::seconds deadline, Children& children)
{
    std::optional<fwenv::DeviceLock> held;
    const auto end = std::chrono::steady_clock::now() + deadline;
    // The worker may hold the lock for a moment itself.
    while (!(held = lock.take())) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    // Inside: the worker has the lock's object open, waiting for the lock.
    while (descriptors_on(::getpid(), lock_object) < 2) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    const std::string name = "fork_" + std::to_string(round) + "_inside";
    children.callers.emplace_back(fork_caller(calls, name), name);
    children.sleepers.push_back(fork_sleeper());
    return true;
}

// Further children at random moments of the worker's calls.
void fork_at_random(unsigned round, CallsOnDevices calls, Children& children)
{
    std::minstd_rand random(round);
    for (unsigned child = 0; child < 4; ++child) {
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
        if (child % 2 == 0) {
            const std::string name = "fork_" + std::to_string(round) + "_" + std::to_string(child);
            children.callers.emplace_back(fork_caller(calls, name), name);
        } else {
            children.sleepers.push_back(fork_sleeper());
        }
    }
}

void check_round(Report& report, const char* device, const FileIdentity& file, StoreLock& lock, unsigned round,
                 CallsOnDevices calls, std::chrono::seconds deadline)
{
    const std::string label = "round " + std::to_string(round) + ": ";
    const FileIdentity lock_object = lock.object();
    Children children;
    Worker worker(calls);
    report.expect(fork_inside_a_call(lock, lock_object, round, calls, deadline, children),
                  label + "children forked while the parent's thread waits inside a call for " + device);
    fork_at_random(round, calls, children);

    for (const auto& [caller, name] : children.callers) {
        const int status = test_support::wait_with_deadline(caller, deadline);
        report.expect(status == 0, label + "a child's calls (" + name + ") " +
                                       (status == 0    ? "came back as the devices allow"
                                        : status == -1 ? "hung or crashed"
                                                       : "came back, not as the devices allow"));
    }
    int kept = 0;
    for (const pid_t sleeper : children.sleepers)
        kept += descriptors_on(sleeper, file) + descriptors_on(sleeper, lock_object);
    report.expect(kept == 0, label + "the sleeping children keep " + std::to_string(kept) + " descriptors of " +
                                 device + " or its lock");

    worker.stop();
    report.expect(worker.unexpected() == 0, label + "the parent's thread made " + std::to_string(worker.rounds()) +
                                                " rounds of calls, " + std::to_string(worker.unexpected()) +
                                                " not as the devices allow");
    report.expect(lock.take().has_value(),
                  label + "with the sleeping children alive, nothing holds the lock of " + device);
    report.expect(change_and_read("fork_parent", std::to_string(round), calls),
                  label + "the parent's next change does not wait for the sleeping children");

    for (const pid_t sleeper : children.sleepers) {
        ::kill(sleeper, SIGKILL);
        ::waitpid(sleeper, nullptr, 0);
    }
}

} // namespace

int check_fork_safety(const char* device, unsigned rounds, CallsOnDevices calls, std::chrono::seconds deadline)
{
    struct stat status {};
    if (::stat(device, &status) != 0) {
        std::perror(device);
        return 1;
    }
    // The report keeps standard output; what the functions print, a
    // worker's values by the thousand, goes to /dev/null.
    const UniqueFd quiet{::open("/dev/null", O_WRONLY | O_CLOEXEC)};
    std::fflush(stdout);
    std::FILE* stream = ::fdopen(::dup(STDOUT_FILENO), "w");
    if (!quiet || stream == nullptr || ::dup2(quiet.get(), STDOUT_FILENO) < 0) {
        std::perror("fork-safety: standard output");
        return 1;
    }
    Report report(stream);
    const FileIdentity file{status.st_dev, status.st_ino};
    StoreLock lock(device, status);
    for (unsigned round = 1; round <= rounds; ++round)
        check_round(report, device, file, lock, round, calls, deadline);
    std::fclose(stream);
    return report.failures() == 0 ? 0 : 1;
}

} // namespace target
