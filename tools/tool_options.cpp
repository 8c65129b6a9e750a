#include "tools/tool_options.h"

#include "firmware_env/flash/diagnostics.h"
#include "firmware_env/flash/image_file_port.h"
#include "firmware_env/flash/mtd_port.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string_view>

namespace fwenv_tools {

namespace {

std::optional<fwenv::ImageMedium> image_type_named(std::string_view name)
{
    if (name == "nor")
        return fwenv::ImageMedium::nor;
    if (name == "nand")
        return fwenv::ImageMedium::nand;
    if (name == "block")
        return fwenv::ImageMedium::block;
    return std::nullopt;
}

// A number of seconds as "10" or "0.25", to the millisecond; nothing for
// anything else, or more than a day.
std::optional<std::chrono::milliseconds> seconds_named(std::string_view text)
{
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    const auto all_digits = [](std::string_view digits) {
        return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if ((whole.empty() && fraction.empty()) || !all_digits(whole) || !all_digits(fraction) || whole.size() > 5 ||
        (point != std::string_view::npos && fraction.empty()))
        return std::nullopt;
    long milliseconds = 0;
    for (const char digit : whole)
        milliseconds = milliseconds * 10 + (digit - '0');
    milliseconds *= 1000;
    long scale = 100;
    for (const char digit : fraction.substr(0, 3)) {
        milliseconds += (digit - '0') * scale;
        scale /= 10;
    }
    if (milliseconds > 86'400'000)
        return std::nullopt;
    return std::chrono::milliseconds{milliseconds};
}

// The long option of code in tool's table, or null: of two names for one
// code the one that begins with typed (the name as given, maybe cut short).
const option* long_option_of(const Tool& tool, int code, std::string_view typed = {})
{
    const option* found = nullptr;
    for (const option* entry = tool.long_options; entry->name != nullptr; ++entry) {
        if (entry->val != code)
            continue;
        if (std::string_view(entry->name).starts_with(typed))
            return entry;
        if (found == nullptr)
            found = entry;
    }
    return found;
}

// An option as the user spelled it, long or short: "--config" or "-c".
// word is the argument that named it.
std::string option_shown(const Tool& tool, int code, std::string_view word)
{
    const bool long_form = word.starts_with("--");
    const std::string_view typed = long_form ? word.substr(2, word.find('=') - 2) : std::string_view();
    const option* entry = long_option_of(tool, code, typed);
    if (entry != nullptr && (long_form || code >= image_option))
        return std::string("--") + entry->name;
    return fwenv::printable(std::string("-") + static_cast<char>(code));
}

// The problem with the value of one of the shared options, or nothing
// after taking it.
std::optional<std::string> take_shared_value(int code, const char* value, CommandLine& line)
{
    switch (code) {
    case 'c':
        line.flash.config = value;
        return std::nullopt;
    case image_option:
        line.flash.image_type = image_type_named(value);
        if (!line.flash.image_type)
            return "--image must be nor, nand or block, not '" + fwenv::printable(value) + "'";
        return std::nullopt;
    default: {
        const auto timeout = seconds_named(value);
        if (!timeout)
            return "--lock-timeout must be a number of seconds up to 86400, not '" + fwenv::printable(value) + "'";
        line.flash.lock_timeout = *timeout;
        return std::nullopt;
    }
    }
}

// The line that follows the store's messages after a failure at stage,
// where there is one: the store's message of a configuration it cannot
// open gives the reason alone, which file it tried is the tool's to say;
// an image file given without --image is what the option is for.
void hint_at(const Tool& tool, const fwenv::Failure& failure)
{
    const std::string path = fwenv::printable(failure.path);
    if (failure.stage == fwenv::Stage::configuration_unreadable)
        std::fprintf(stderr, "%s: configuration file %s: %s\n", tool.name, path.c_str(), std::strerror(failure.error));
    else if (failure.stage == fwenv::Stage::device_regular_file)
        std::fprintf(stderr, "%s: %s is a regular file; for an image use --image=nor|nand|block\n", tool.name,
                     path.c_str());
}

// What standard output lost, as errno told right after the operation: a
// write that fails before the exit leaves the stream's error flag, and the
// flush at the exit then has nothing left to fail with.
int lost_output_error = 0;

// Flushes and closes standard output; false after "<tool>: write error:
// <reason>" when anything written to it was lost.
bool close_standard_output(const Tool& tool)
{
    int error = 0;
    if (std::fflush(stdout) != 0)
        error = errno;
    else if (std::ferror(stdout) != 0)
        error = lost_output_error != 0 ? lost_output_error : EIO;
    if (std::fclose(stdout) != 0 && error == 0)
        error = errno;
    if (error == 0)
        return true;
    std::fprintf(stderr, "%s: write error: %s\n", tool.name, std::strerror(error));
    return false;
}

struct HeldSignal {
    int number;
    const char* name;
};
constexpr HeldSignal held_signals[] = {
    {SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}, {SIGQUIT, "SIGQUIT"}};

// The signals that would stop the tool, blocked from begin() until the
// process ends: what arrives meanwhile stays pending, and the exit status
// is the change's. SIGPIPE is ignored from then on: a message written to a
// pipe whose reader is gone (ended by the same Ctrl-C, say) fails, and
// never ends the tool with a status of its own.
class SignalHold {
public:
    void begin()
    {
        if (active_)
            return;
        ::signal(SIGPIPE, SIG_IGN);
        sigset_t held;
        sigemptyset(&held);
        for (const HeldSignal& signal : held_signals)
            sigaddset(&held, signal.number);
        ::pthread_sigmask(SIG_BLOCK, &held, nullptr);
        active_ = true;
    }

    // "<tool>: <signal> held until the change was complete: ..." when one
    // of the held signals arrived; the status stays the change's.
    int conclude(const Tool& tool, int status) const
    {
        if (!active_)
            return status;
        sigset_t pending;
        if (::sigpending(&pending) != 0)
            return status;
        for (const HeldSignal& signal : held_signals) {
            if (sigismember(&pending, signal.number) != 1)
                continue;
            // Linux keeps a blocked signal pending even where it is
            // ignored (nohup's SIGHUP, say): that one stopped nothing.
            struct sigaction action {};
            if (::sigaction(signal.number, nullptr, &action) != 0 || action.sa_handler == SIG_IGN)
                continue;
            std::fprintf(stderr, "%s: %s held until the change was complete: %s\n", tool.name, signal.name,
                         status == 0 ? "the change is in effect" : "the change failed");
            break;
        }
        return status;
    }

private:
    bool active_ = false;
};

} // namespace

int run_main(const Tool& tool, const std::function<int()>& body)
{
    int status = 1;
    try {
        status = body();
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s: %s\n", tool.name, failure.what());
    } catch (...) {
        std::fprintf(stderr, "%s: unexpected failure\n", tool.name);
    }
    return close_standard_output(tool) ? status : 1;
}

int usage_error(const Tool& tool, const std::string& problem)
{
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", tool.name, problem.c_str(), tool.name);
    return 1;
}

std::variant<CommandLine, int> parse_command_line(const Tool& tool, int argc, char* argv[], const OwnOption& own)
{
    CommandLine line;
    // Errors are reported here, each with the tool's name and the hint.
    opterr = 0;
    // 0 starts getopt afresh, also for a second command line in a process.
    optind = 0;
    const char* last_value = nullptr;
    for (;;) {
        // Not every getopt leaves it null for an option without a value.
        optarg = nullptr;
        const int code = getopt_long(argc, argv, tool.short_options, tool.long_options, nullptr);
        if (code == -1)
            break;
        // The argument that named the option: the one before its value
        // when the value was the next argument.
        const std::string_view word = optind > 0 && optind <= argc && argv[optind - 1] != nullptr
                                          ? std::string_view(argv[optind - (optarg == argv[optind - 1] ? 2 : 1)])
                                          : std::string_view();
        if (code == ':')
            return usage_error(tool, "option '" + option_shown(tool, optopt, word) + "' requires a value");
        if (code == '?') {
            if (optopt == 0)
                return usage_error(tool, "unknown option '" + fwenv::printable(word.substr(0, word.find('='))) + "'");
            if (long_option_of(tool, optopt) != nullptr)
                return usage_error(tool, "option '" + option_shown(tool, optopt, word) + "' takes no value");
            return usage_error(tool, "unknown option '" + option_shown(tool, optopt, word) + "'");
        }
        if (optarg != nullptr) {
            last_value = optarg;
            if (*optarg == '\0')
                return usage_error(tool, "option '" + option_shown(tool, code, word) + "' requires a value");
        }
        std::optional<std::string> problem;
        switch (code) {
        case 'h':
            // A help text longer than the stream's buffer is written out
            // here: what failed must be known at the exit.
            if (std::fputs(help_text(tool).c_str(), stdout) == EOF)
                lost_output_error = errno;
            return 0;
        case 'V':
            std::printf("%s %s\n", tool.name, FWENV_TOOLS_VERSION);
            return 0;
        case '0':
            line.null = true;
            break;
        case 'c':
        case image_option:
        case lock_timeout_option:
            problem = take_shared_value(code, optarg, line);
            break;
        default:
            problem = own(code, optarg);
            break;
        }
        if (problem)
            return usage_error(tool, *problem);
    }
    // getopt steps over the "--" that ends the options; one taken as an
    // option's value ("-c --") ended nothing.
    line.after_double_dash = optind > 1 && argv[optind - 1] != last_value && std::string_view(argv[optind - 1]) == "--";
    line.operands.assign(argv + optind, argv + argc);
    return line;
}

std::string help_text(const Tool& tool)
{
    // The options parse_command_line takes for both tools.
    constexpr const char* shared_options = R"(  -c, --config=FILE    read the device configuration from FILE instead of
                       /etc/fw_env.config
      --image=TYPE     the configured devices are image files of TYPE
                       instead of devices: nor or nand (raw flash images),
                       or block (a block device's bytes)
      --lock-timeout=SECONDS
                       wait at most SECONDS (default 60, fractions allowed,
                       up to 86400) for other processes working on the
                       same devices
  -h, --help           print this help and exit
  -V, --version        print the version and exit
)";
    return std::string(tool.help_before_shared) + shared_options + tool.help_after_shared;
}

bool names_a_long_option(const Tool& tool, std::string_view word)
{
    if (!word.starts_with("--"))
        return false;
    const std::string_view name = word.substr(2, word.find('=') - 2);
    for (const option* entry = tool.long_options; entry->name != nullptr; ++entry)
        if (name == entry->name)
            return true;
    return false;
}

int run_on_flash(const Tool& tool, const FlashOptions& options, const Operation& operation)
{
    if (options.image_type) {
        fwenv::ImageFilePort images(*options.image_type);
        fwenv::Environment env(images, options.config);
        env.lock_timeout = options.lock_timeout;
        return run_operation(tool, env, operation);
    }
    fwenv::MtdPort devices;
    fwenv::Environment env(devices, options.config);
    env.lock_timeout = options.lock_timeout;
    return run_operation(tool, env, operation);
}

int run_operation(const Tool& tool, fwenv::Environment& env, const Operation& operation)
{
    SignalHold hold;
    env.before_flash_changes = [&hold] { hold.begin(); };
    const fwenv::OperationResult result = operation(env);
    env.before_flash_changes = nullptr;
    if (std::ferror(stdout) != 0 && lost_output_error == 0)
        lost_output_error = errno;
    if (result.failure)
        hint_at(tool, *result.failure);
    return hold.conclude(tool, result.result == 0 ? 0 : 1);
}

} // namespace fwenv_tools
