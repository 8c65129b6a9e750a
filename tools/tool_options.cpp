#include "tools/tool_options.h"

#include "firmware_env/flash/image_file_port.h"
#include "firmware_env/flash/mtd_port.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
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

// Without --image, an image file fails at the first MTD request with a
// message that does not name it.
void hint_at_image_files(const Tool& tool, const fwenv::Environment& env)
{
    for (const fwenv::env_device& device : env.env_devices) {
        struct stat status {};
        if (device.path[0] != '\0' && ::stat(device.path, &status) == 0 && S_ISREG(status.st_mode)) {
            std::fprintf(stderr, "%s: %s is a regular file; for a flash image use --image=nor|nand\n", tool.name,
                         device.path);
            return;
        }
    }
}

} // namespace

int run_main(const Tool& tool, const std::function<int()>& body)
{
    try {
        return body();
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s: %s\n", tool.name, failure.what());
    } catch (...) {
        std::fprintf(stderr, "%s: unexpected failure\n", tool.name);
    }
    return 1;
}

int usage_error(const Tool& tool, const std::string& problem)
{
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", tool.name, problem.c_str(), tool.name);
    return 1;
}

std::optional<int> parse_options(const Tool& tool, int argc, char* argv[], Options& options)
{
    int index = 1;
    bool names_after_double_dash = false;
    for (; index < argc; ++index) {
        // -h is the one short option, --help as most tools spell it.
        const std::string_view argument = argv[index] == std::string_view("-h") ? "--help" : argv[index];
        if (argument == "--") {
            ++index;
            names_after_double_dash = true;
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
            return usage_error(tool, "unknown option '" + name + "'");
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
                return usage_error(tool,
                                   "--lock-timeout must be a number of seconds up to 86400, not '" + *value + "'");
            options.lock_timeout = *timeout;
        } else if (name == "--image") {
            options.image_type = image_type_named(*value);
            if (!options.image_type)
                return usage_error(tool, "--image must be nor or nand, not '" + *value + "'");
        } else {
            options.batch = *value;
        }
    }
    options.first_argument = index;
    if (names_after_double_dash)
        return std::nullopt;
    int first_name = index;
    if (tool.store_option && first_name < argc && argv[first_name] == std::string_view(tool.store_option))
        ++first_name;
    const int names_end = tool.every_argument_is_a_name ? argc : std::min(first_name + 1, argc);
    for (int name = first_name; name < names_end; ++name)
        if (argv[name][0] == '-')
            return usage_error(
                tool, std::string("'")
                          .append(argv[name])
                          .append("' where a variable name belongs; a name beginning with '-' must follow '--'"));
    return std::nullopt;
}

std::span<const char* const> operands(const Options& options, int argc, const char* const argv[])
{
    return {argv + options.first_argument, static_cast<std::size_t>(argc - options.first_argument)};
}

int run_on_flash(const Tool& tool, const Options& options, const std::function<int(fwenv::Environment&)>& operation)
{
    if (options.image_type) {
        fwenv::ImageFilePort images(*options.image_type);
        fwenv::Environment env(images, options.config);
        env.lock_timeout = options.lock_timeout;
        images.use_geometry_of(env.env_devices);
        return operation(env) == 0 ? 0 : 1;
    }
    fwenv::MtdPort devices;
    fwenv::Environment env(devices, options.config);
    env.lock_timeout = options.lock_timeout;
    if (operation(env) == 0)
        return 0;
    hint_at_image_files(tool, env);
    return 1;
}

} // namespace fwenv_tools
