// The exported C functions: each runs the C++ operation on the library's
// one environment, over the real MTD devices and /etc/fw_env.config, and
// lets no exception out.
//
// Calls from several threads take turns: the environment's device table is
// rewritten by every call. Other processes are kept apart by the devices'
// lock, which every operation takes.
//
// A child forked while another thread is inside a call (object managers
// and daemons fork workers without exec) may call at once: its fork
// handler frees the turn, which no thread of the child holds, and the MTD
// port closes there the devices of that call, so that the child keeps
// neither the turn nor the parent's lock. The turn is not held across the
// fork: a fork would wait for a change, seconds on SPI NOR.
#include "firmware_env/fw_env.h"

#include "firmware_env/command_arguments.h"
#include "firmware_env/flash/fork_safe_lock.h"
#include "firmware_env/flash/mtd_port.h"
#include "firmware_env/variables.h"

#include <pthread.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <string>

namespace {

fwenv::ForkSafeLock environment_turn;

void free_the_turn_in_child()
{
    environment_turn.reset_in_child();
}

[[maybe_unused]] const int fork_handler = ::pthread_atfork(nullptr, nullptr, free_the_turn_in_child);

// Made when the library is loaded, not at a first call: a child forked
// while another thread was making it would wait for ever on the
// initialisation that thread never finishes.
fwenv::MtdPort library_devices;
fwenv::Environment library_env(library_devices, "/etc/fw_env.config");

// The library's environment, for as long as the caller holds the turn.
fwenv::Environment& library_environment(const std::scoped_lock<fwenv::ForkSafeLock>& /*turn*/)
{
    return library_env;
}

// The value fw_getenv returned last in this thread; the thread's next call
// replaces it, and another thread's call leaves it alone.
thread_local std::optional<std::string> last_value;

} // namespace

extern "C" char* fw_getenv(const char* name)
{
    try {
        last_value.reset();
        if (name == nullptr)
            return nullptr;
        const std::scoped_lock turn(environment_turn);
        last_value = fwenv::get_variable(library_environment(turn), name);
        return last_value ? last_value->data() : nullptr;
    } catch (...) {
        last_value.reset();
        return nullptr;
    }
}

extern "C" int fw_printenv(int argc, char* argv[])
{
    try {
        const auto words = fwenv::words_after_program(argc, argv);
        if (!words) {
            errno = EINVAL;
            return -1;
        }
        const fwenv::PrintArguments arguments = fwenv::print_arguments(*words);
        const std::scoped_lock turn(environment_turn);
        return fwenv::print_variables(library_environment(turn), arguments.names, arguments.form);
    } catch (...) {
        return -1;
    }
}

extern "C" int fw_setenv(int argc, char* argv[])
{
    try {
        const auto words = fwenv::words_after_program(argc, argv);
        const std::optional<fwenv::VariableChange> change = words ? fwenv::change_arguments(*words) : std::nullopt;
        if (!change) {
            errno = EINVAL;
            return -1;
        }
        const std::scoped_lock turn(environment_turn);
        return fwenv::set_variables(library_environment(turn), {&*change, 1});
    } catch (...) {
        errno = ENOMEM;
        return -1;
    }
}
