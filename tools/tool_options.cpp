#include "tools/tool_options.h"

#include "firmware_env/flash/image_file_port.h"
#include "firmware_env/flash/mtd_port.h"

#include <cstdio>
#include <string_view>

namespace fwenv_tools {

namespace {

constexpr const char* shared_options = R"(  --config=FILE   read the device configuration from FILE
                  instead of /etc/fw_env.config
  --image=TYPE    the configured devices are raw flash image files of TYPE
                  (nor or nand) instead of MTD devices
  --help          print this help and exit
  --version       print the version and exit
  --              end the options; what follows )";

void print_help(const Tool& tool)
{
    std::printf("%s%s%s%s\n\n%s", tool.about, tool.own_options, shared_options, tool.operands, tool.exit_status);
}

std::optional<std::uint8_t> image_type_named(std::string_view name)
{
    if (name == "nor")
        return MTD_NORFLASH;
    if (name == "nand")
        return MTD_NANDFLASH;
    return std::nullopt;
}

} // namespace

int usage_error(const Tool& tool, const std::string& problem)
{
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", tool.name, problem.c_str(), tool.name);
    return 1;
}

std::optional<int> parse_options(const Tool& tool, int argc, char* argv[], Options& options)
{
    int index = 1;
    for (; index < argc; ++index) {
        const std::string_view argument = argv[index];
        if (argument == "--") {
            ++index;
            break;
        }
        if (!argument.starts_with("--"))
            break;
        const std::size_t equals = argument.find('=');
        const std::string name(argument.substr(0, equals));
        std::optional<std::string> value;
        if (equals != std::string_view::npos)
            value = std::string(argument.substr(equals + 1));

        const bool takes_value = name == "--config" || name == "--image" || (tool.takes_batch && name == "--batch");
        const bool flag = name == "--help" || name == "--version";
        if (!takes_value && !flag)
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
        if (!value) {
            if (index + 1 == argc)
                return usage_error(tool, "option '" + name + "' needs a value");
            value = argv[++index];
        }
        if (name == "--config") {
            options.config = *value;
        } else if (name == "--image") {
            options.image_type = image_type_named(*value);
            if (!options.image_type)
                return usage_error(tool, "--image must be nor or nand, not '" + *value + "'");
        } else {
            options.batch = *value;
        }
    }
    options.first_argument = index;
    return std::nullopt;
}

std::span<const char* const> operands(const Options& options, int argc, const char* const argv[])
{
    return {argv + options.first_argument, static_cast<std::size_t>(argc - options.first_argument)};
}

int run_on_flash(const Options& options, const std::function<int(fwenv::Environment&)>& operation)
{
    if (options.image_type) {
        fwenv::ImageFilePort images(*options.image_type);
        fwenv::Environment env(images, options.config);
        images.use_geometry_of(env.env_devices);
        return operation(env) == 0 ? 0 : 1;
    }
    fwenv::MtdPort devices;
    fwenv::Environment env(devices, options.config);
    return operation(env) == 0 ? 0 : 1;
}

} // namespace fwenv_tools
