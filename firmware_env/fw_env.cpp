// The exported C functions: each runs the C++ operation on the library's
// one environment, over the real devices and /etc/fw_env.config, and lets
// no exception out.
//
// Calls from several threads, and from children forked while another
// thread is inside a call, need no turn: each call reads a device table of
// its own and opens descriptors of its own, which the devices' lock orders
// as it orders processes, and nothing of the environment below changes.
// What a forked child inherits of another thread's call, the MTD port
// closes in the child (see mtd_port.h).
#include "firmware_env/fw_env.h"

#include "firmware_env/command_arguments.h"
#include "firmware_env/flash/mtd_port.h"
#include "firmware_env/variables.h"

#include <cerrno>
#include <optional>
#include <string>

namespace {

// Made when the library is loaded, not at a first call: a child forked
// while another thread was making it would wait for ever on the
// initialisation that thread never finishes.
fwenv::MtdPort library_devices;
const fwenv::Environment library_env(library_devices, "/etc/fw_env.config");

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
        last_value = fwenv::get_variable(library_env, name);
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
        return fwenv::print_variables(library_env, arguments.names, arguments.form).result;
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
        return fwenv::set_variables(library_env, {&*change, 1}).result;
    } catch (...) {
        errno = ENOMEM;
        return -1;
    }
}
