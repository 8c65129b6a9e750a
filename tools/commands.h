// The two commands of the one tool program; main picks one by the name the
// program is started under.
#pragma once

namespace fwenv_tools {

// Each takes main's arguments (argv[0] is the name it was started under)
// and returns the exit status.
int printenv_main(int argc, char* argv[]);
int setenv_main(int argc, char* argv[]);

} // namespace fwenv_tools
