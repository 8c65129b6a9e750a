// Numbers written in hexadecimal, as configuration files and messages of
// the environment store write them; for the tests, the benchmarks and the
// board's check program.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace test_support {

// value in lower-case hexadecimal digits, without a prefix.
inline std::string hex(std::uint64_t value)
{
    char text[17];
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
    return text;
}

} // namespace test_support
