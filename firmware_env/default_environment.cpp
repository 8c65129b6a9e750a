#include "firmware_env/default_environment.h"

#include <algorithm>

// Eleven entries with their NULs take 203 bytes; the array's last byte is
// the empty entry that ends the list.
extern "C" {
char default_environment[204] = "bootargs=\0"
                                "bootcmd=bootm 21400000\0"
                                "bootdelay=3\0"
                                "baudrate=115200\0"
                                "ethaddr=00:00:00:00:00:00\0"
                                "ipaddr=192.168.0.188\0"
                                "serverip=192.168.0.106\0"
                                "gatewayip=192.168.0.1\0"
                                "netmask=255.255.255.0\0"
                                "bootfile=\"all.bin\"\0"
                                "eeprom=n\0";
unsigned int default_environment_size = sizeof default_environment;
}

namespace fwenv {

void install_default_environment(std::span<std::uint8_t> vars)
{
    // A loading program may have changed the size: never read past the array.
    const std::size_t source_size = std::min<std::size_t>(default_environment_size, sizeof default_environment);
    const auto* source = reinterpret_cast<const std::uint8_t*>(default_environment);
    if (source_size <= vars.size()) {
        std::copy_n(source, source_size, vars.begin());
        return;
    }
    if (vars.empty())
        return;
    // Keep the whole entries that leave room for the closing empty entry.
    std::size_t kept = 0;
    for (std::size_t pos = 0; pos < vars.size() - 1 && source[pos] != '\0';) {
        const auto* end = std::find(source + pos, source + source_size, '\0');
        const auto next = static_cast<std::size_t>(end - source) + 1;
        if (end == source + source_size || next > vars.size() - 1)
            break;
        kept = pos = next;
    }
    std::copy_n(source, kept, vars.begin());
    vars[kept] = '\0';
}

} // namespace fwenv
