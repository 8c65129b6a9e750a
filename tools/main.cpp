// fw_printenv and fw_setenv are one program, installed once with the second
// name a link to it, so the store is on the controller once. The base name
// it is started under chooses the command.
#include "tools/commands.h"

#include "firmware_env/flash/diagnostics.h"

#include <cstdio>
#include <string_view>

int main(int argc, char* argv[])
{
    std::string_view name = argc > 0 && argv[0] ? argv[0] : "";
    if (const std::size_t slash = name.rfind('/'); slash != std::string_view::npos)
        name.remove_prefix(slash + 1);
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
