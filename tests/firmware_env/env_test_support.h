// Shared pieces of the environment store tests: a temporary directory for
// configuration files, and images laid out as the store writes them.
#pragma once

#include "firmware_env/load.h"
#include "standins/flash_sim/flash_sim.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace env_test {

class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "fwenv-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() { std::filesystem::remove_all(path_); }

    const std::filesystem::path& path() const { return path_; }

    // Writes content to name in the directory; returns the full path.
    std::string write(const std::string& name, std::string_view content) const
    {
        const std::filesystem::path file = path_ / name;
        std::ofstream(file, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
        return file.string();
    }

private:
    std::filesystem::path path_;
};

// A list of entries as it lies in a variable area: each with its NUL, then
// the empty entry.
inline std::string env_list(std::initializer_list<std::string_view> entries)
{
    std::string list;
    for (std::string_view entry : entries)
        list.append(entry).push_back('\0');
    list.push_back('\0');
    return list;
}

// An image of image_size bytes: CRC field, the flag byte when flag is
// given, then vars padded with pad. The CRC is valid unless corrupt_crc.
inline std::vector<std::uint8_t> make_image(std::uint32_t image_size, std::string_view vars,
                                            std::optional<std::uint8_t> flag = std::nullopt,
                                            bool corrupt_crc = false, std::uint8_t pad = 0)
{
    const std::uint32_t header = fwenv::image_header_size(flag ? 2 : 1);
    std::vector<std::uint8_t> image(image_size, pad);
    std::copy(vars.begin(), vars.end(), image.begin() + static_cast<std::ptrdiff_t>(header));
    if (flag)
        image[fwenv::flag_position] = *flag;
    fwenv::seal_crc(image, header);
    if (corrupt_crc)
        fwenv::store_crc(image, ~fwenv::stored_crc(image));
    return image;
}

// The variable area of an image made by make_image, as text.
inline std::string vars_of(std::span<const std::uint8_t> image, bool flag)
{
    const auto vars = image.subspan(fwenv::image_header_size(flag ? 2 : 1));
    return {vars.begin(), vars.end()};
}

// The default environment as a variable-area list.
inline const std::string& default_list()
{
    static const std::string list =
        env_list({"bootargs=", "bootcmd=bootm 21400000", "bootdelay=3", "baudrate=115200",
                  "ethaddr=00:00:00:00:00:00", "ipaddr=192.168.0.188", "serverip=192.168.0.106",
                  "gatewayip=192.168.0.1", "netmask=255.255.255.0", "bootfile=\"all.bin\"", "eeprom=n"});
    return list;
}

// A configuration in a temporary directory over simulated devices.
struct Rig {
    explicit Rig(std::string_view config) : env(sim, dir.write("fw_env.config", config)) {}
    // Replaces the configuration file.
    void configure(std::string_view config) { dir.write("fw_env.config", config); }

    TempDir dir;
    flash_sim::FlashSim sim;
    fwenv::Environment env;
};

// A test name from a case description.
inline std::string test_name(std::string_view description)
{
    std::string name;
    for (const char c : description)
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

// Names parameterised cases after their description field, name.
struct CaseName {
    template <typename Case>
    std::string operator()(const testing::TestParamInfo<Case>& param) const
    {
        return test_name(param.param.name);
    }
};

} // namespace env_test
