// The exported C functions: each runs the C++ operation on the library's
// one environment, over the real MTD devices and /etc/fw_env.config, and
// lets no exception out.
//
// Calls from several threads take turns: the environment's device table is
// rewritten by every call. Other processes are kept apart by the devices'
// lock, which every operation takes.
#include "firmware_env/fw_env.h"

#include "firmware_env/command_arguments.h"
#include "firmware_env/flash/mtd_port.h"
#include "firmware_env/variables.h"

#include <cerrno>
#include <mutex>
#include <optional>
#include <string>

namespace {

std::mutex environment_turn;

// The library's environment, for as long as the caller holds the turn.
fwenv::Environment& library_environment(const std::scoped_lock<std::mutex>& /*turn*/)
{
    static fwenv::MtdPort devices;
    static fwenv::Environment environment(devices, "/etc/fw_env.config");
    return environment;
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
        const fwenv::PrintArguments arguments = fwenv::print_arguments(fwenv::words_after_program(argc, argv));
        const std::scoped_lock turn(environment_turn);
        return fwenv::print_variables(library_environment(turn), arguments.names, arguments.form);
    } catch (...) {
        return -1;
    }
}

extern "C" int fw_setenv(int argc, char* argv[])
{
    try {
        const std::optional<fwenv::VariableChange> change =
            fwenv::change_arguments(fwenv::words_after_program(argc, argv));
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
