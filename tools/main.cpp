// fw_printenv and fw_setenv are one program, installed once with the second
// name a link to it, so the store is on the controller once. The base name
// it is started under chooses the command.
#include "tools/commands.h"

#include "firmware_env/flash/diagnostics.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

// Started with descriptor 0, 1 or 2 closed, as daemons and some init
// scripts start their children, the program's first opens would take those
// numbers: a device opened for writing as descriptor 2 would take every
// message into the flash. Each closed one is held by /dev/null, opened so
// that using it fails as using a closed descriptor does (standard input for
// writing only, standard output and error for reading only): what is
// written to a standard output closed at the start is still lost and fails
// the command, and nothing written is no error. False when /dev/null
// cannot be had.
bool hold_closed_standard_descriptors()
{
    for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
        if (::fcntl(descriptor, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lower numbers are open: the open takes this one.
        const int held = ::open("/dev/null", descriptor == STDIN_FILENO ? O_WRONLY : O_RDONLY);
        if (held != descriptor) {
            if (held >= 0)
                ::close(held);
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    std::string_view name = argc > 0 && argv[0] ? argv[0] : "";
    if (const std::size_t slash = name.rfind('/'); slash != std::string_view::npos)
        name.remove_prefix(slash + 1);
    if (!hold_closed_standard_descriptors()) {
        std::fprintf(stderr, "%s: cannot open /dev/null over a closed standard descriptor: %s\n",
                     fwenv::printable(name).c_str(), std::strerror(errno));
        return 1;
    }
    if (name == "fw_printenv")
        return fwenv_tools::printenv_main(argc, argv);
    if (name == "fw_setenv")
        return fwenv_tools::setenv_main(argc, argv);
    std::fprintf(stderr,
                 "'%s' is no command of this program: start it as fw_printenv or fw_setenv, the name it is started "
                 "under chooses the command\n",
                 fwenv::printable(name).c_str());
    return 1;
}
