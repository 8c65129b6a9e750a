// The built command-line tools run as child processes, as a user or a
// script runs them, through the cross build's emulator where there is one.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace test_support {

struct ToolRun {
    std::string emulator; // the emulator's words, '|'-separated; empty natively
    std::string program;
    std::vector<std::string> args;
    std::filesystem::path dir;   // the working directory
    std::string input = "stdin"; // files in dir: standard input, output, error
    std::string output = "stdout";
    std::string error = "stderr";
    int input_flags = O_RDONLY; // how standard input is opened
    std::vector<int> closed{};  // descriptors closed when it starts, as daemons start children
};

// Starts the tool and returns at once with the child's process ID.
pid_t start_tool(const ToolRun& run);

// Waits for a started tool: its exit status, or -1 when it did not exit.
int wait_tool(pid_t child);

} // namespace test_support
