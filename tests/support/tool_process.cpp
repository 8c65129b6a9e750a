/*
 * Prepares a child's argument list, file paths and input file in the parent, then forks; the child
 * redirects its standard streams, drops unwanted descriptors and executes the program. start_tool
 * does not wait, so its caller passes the returned process ID to wait_tool, once, to collect the
 * exit status.
 */
#include "tests/support/tool_process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <system_error>

namespace test_support {

pid_t start_tool(const ToolRun& run)
{
    // Everything the child needs is made before the fork: after it only
    // async-signal-safe calls may run.
    std::vector<std::string> words;
    std::stringstream emulator(run.emulator);
    // An emulator of "a|b" puts a and b before the program; with an empty one the program itself
    // becomes argv[0].
    for (std::string word; std::getline(emulator, word, '|');)
        if (!word.empty())
            words.push_back(word);
    words.push_back(run.program);
    words.insert(words.end(), run.args.begin(), run.args.end());
    std::vector<char*> argv;
    // The pointers refer into words, which must not change from here until execv.
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const std::string input = (run.dir / run.input).string();
    const std::string output = (run.dir / run.output).string();
    const std::string error = (run.dir / run.error).string();
    if (!std::filesystem::exists(input))
        std::ofstream{input};

    const pid_t child = fork();
    if (child < 0)
        throw std::system_error(errno, std::generic_category(), "fork");
    if (child == 0) {
        const auto redirect = [](const std::string& file, int flags, int fd) {
            const int opened = ::open(file.c_str(), flags, 0600);
            if (opened < 0 || dup2(opened, fd) < 0)
                _exit(127);
            ::close(opened);
        };
        if (chdir(run.dir.c_str()) != 0)
            _exit(127);
        redirect(input, run.input_flags, 0);
        redirect(output, O_WRONLY | O_CREAT | O_TRUNC, 1);
        redirect(error, O_WRONLY | O_CREAT | O_TRUNC, 2);
        // Closing after the redirections lets closed name 0, 1 or 2 as well, leaving the tool
        // without that stream.
        for (const int descriptor : run.closed)
            ::close(descriptor);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return child;
}

int wait_tool(pid_t child)
{
    int status = 0;
    if (waitpid(child, &status, 0) != child)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace test_support
