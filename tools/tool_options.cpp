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

constexpr const char* shared_options = R"(  --config=FILE   read the device configuration from FILE
                  instead of /etc/fw_env.config
  --image=TYPE    the configured devices are raw flash image files of TYPE
                  (nor or nand) instead of MTD devices
  --lock-timeout=SECONDS
                  wait at most SECONDS (default 60, fractions allowed) for
                  other processes working on the same devices
  -h, --help      print this help and exit
  --version       print the version and exit
  --              end the options; what follows )";

void print_help(const Tool& tool)
{
    std::printf("%s%s%s%s\n\n%s\n%s", tool.about, tool.own_options, shared_options, tool.operands, tool.notes,
                tool.exit_status);
}

std::optional<std::uint8_t> image_type_named(std::string_view name)
{
    if (name == "nor")
        return MTD_NORFLASH;
    if (name == "nand")
        return MTD_NANDFLASH;
    return std::nullopt;
}

// The placeholder of the value an option takes (as the help shows it), or
// null when the option takes none or is not the tool's.
const char* value_placeholder(const Tool& tool, std::string_view option)
{
    if (option == "--config" || (tool.takes_batch && option == "--batch"))
        return "FILE";
    if (option == "--image")
        return "TYPE";
    if (option == "--lock-timeout")
        return "SECONDS";
    return nullptr;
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
        std::fprintf(stderr, "%s: %s is a regular file; for a flash image use --image=nor|nand\n", tool.name,
                     path.c_str());
}

// The options of the two tools as words a value must not be: each stands
// for the option whatever follows its '='.
constexpr std::string_view option_words[] = {"--config", "--image", "--batch",  "--lock-timeout",
                                             "--status", "--help",  "--version"};

bool names_an_option(std::string_view word)
{
    const std::string_view name = word.substr(0, word.find('='));
    return std::find(std::begin(option_words), std::end(option_words), name) != std::end(option_words);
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
// is the change's.
class SignalHold {
public:
    void begin()
    {
        if (active_)
            return;
        sigemptyset(&held_);
        for (const HeldSignal& signal : held_signals) {
            // An ignored signal stays ignored: a blocked one would be kept
            // pending (nohup's SIGHUP, say) and reported as held.
            struct sigaction action {};
            if (::sigaction(signal.number, nullptr, &action) == 0 && action.sa_handler != SIG_IGN)
                sigaddset(&held_, signal.number);
        }
        ::pthread_sigmask(SIG_BLOCK, &held_, nullptr);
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
            if (sigismember(&held_, signal.number) == 1 && sigismember(&pending, signal.number) == 1) {
                std::fprintf(stderr, "%s: %s held until the change was complete: %s\n", tool.name, signal.name,
                             status == 0 ? "the change is in effect" : "the change failed");
                break;
            }
        }
        return status;
    }

private:
    bool active_ = false;
    sigset_t held_{};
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

std::optional<int> parse_options(const Tool& tool, int argc, char* argv[], Options& options)
{
    int index = 1;
    bool after_double_dash = false;
    for (; index < argc; ++index) {
        // -h is the one short option, --help as most tools spell it.
        const std::string_view argument = argv[index] == std::string_view("-h") ? "--help" : argv[index];
        if (argument == "--") {
            ++index;
            after_double_dash = true;
            break;
        }
        if (!argument.starts_with("--"))
            break;
        const std::size_t equals = argument.find('=');
        const std::string name(argument.substr(0, equals));
        std::optional<std::string> value;
        if (equals != std::string_view::npos)
            value = std::string(argument.substr(equals + 1));

        if (tool.takes_status && name == "--status") {
            if (value)
                return usage_error(tool, "option '--status' takes no value");
            options.status = true;
            continue;
        }
        const char* placeholder = value_placeholder(tool, name);
        const bool flag = name == "--help" || name == "--version";
        if (!placeholder && !flag)
            return usage_error(tool, "unknown option '" + fwenv::printable(name) + "'");
        if (flag) {
            if (value)
                return usage_error(tool, "option '" + name + "' takes no value");
            if (name == "--help")
                print_help(tool);
            else
                std::printf("%s %s\n", tool.name, FWENV_TOOLS_VERSION);
            return 0;
        }
        // The value is never taken from the next argument: after a
        // forgotten '=' that would be the next option or the name.
        if (!value || value->empty())
            return usage_error(tool, "option '" + name + "' needs its value after '=': " + name + "=" + placeholder);
        if (name == "--config") {
            options.config = *value;
        } else if (name == "--lock-timeout") {
            const auto timeout = seconds_named(*value);
            if (!timeout)
                return usage_error(tool, "--lock-timeout must be a number of seconds up to 86400, not '" +
                                             fwenv::printable(*value) + "'");
            options.lock_timeout = *timeout;
        } else if (name == "--image") {
            options.image_type = image_type_named(*value);
            if (!options.image_type)
                return usage_error(tool, "--image must be nor or nand, not '" + fwenv::printable(*value) + "'");
        } else {
            options.batch = *value;
        }
    }
    std::vector<const char*>& words = options.operands;
    words.assign(argv + index, argv + argc);
    options.operands_after_double_dash = after_double_dash;
    if (after_double_dash)
        return std::nullopt;
    std::size_t first_name = 0;
    if (tool.store_option && !words.empty() && words.front() == std::string_view(tool.store_option)) {
        first_name = 1;
        // "-n -- NAME": the names after "--" may begin with '-'.
        if (words.size() > 1 && words[1] == std::string_view("--")) {
            words.erase(words.begin() + 1);
            return std::nullopt;
        }
    }
    const std::size_t names_end = tool.every_argument_is_a_name ? words.size() : std::min(first_name + 1, words.size());
    for (std::size_t name = first_name; name < names_end; ++name)
        if (words[name][0] == '-')
            return usage_error(tool, "'" + fwenv::printable(words[name]) +
                                         "' where a variable name belongs; a name beginning with '-' must follow '--'");
    for (std::size_t word = names_end; word < words.size(); ++word)
        if (names_an_option(words[word]))
            return usage_error(tool, "'" + fwenv::printable(words[word]) +
                                         "' after the name: options go before the name; '--' before the name "
                                         "stores such a value as given");
    return std::nullopt;
}

int run_on_flash(const Tool& tool, const Options& options, const Operation& operation)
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
