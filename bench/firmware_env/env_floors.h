// The floors that the environment store's figures are measured against: the
// least work any implementation must do for the same result (read the
// image, check its CRC, write the text once), and timing an operation and
// its floor in turn within one benchmark, so that the ratio between them
// holds however the machine's speed drifts during the run.
#pragma once

#include "bench/floor_timing.h"
#include "firmware_env/flash/flash_port.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace env_bench {

// Where one copy's image lies: a device path and the byte position of the
// image on it, its size, and its header before the variable area.
struct ImagePlace {
    std::string path;
    std::uint32_t position;
    std::uint32_t size;
    std::uint32_t header;
};

// The floor's read of every copy: one open, seek, read and close through
// port for each, into a buffer left unfilled, and zlib's crc32 over each
// variable area. Returns the variable area of the copy taken (the last
// one), or an empty span when a call failed or a CRC did not match.
std::span<const std::uint8_t> read_copies_floor(fwenv::FlashPort& port, std::span<const ImagePlace> places,
                                                std::vector<std::uint8_t>& scratch);

// The same for one image file with the plain system calls.
std::span<const std::uint8_t> read_file_floor(const ImagePlace& place, std::vector<std::uint8_t>& scratch);

// The value of name in a variable area by the plainest scan: entry after
// entry with memchr, the first one that begins with "name=". Empty when
// there is none.
std::string_view scan_value(std::span<const std::uint8_t> vars, std::string_view name);

// One write of text to standard output.
void write_floor_text(std::string_view text);

// What standard output receives while print runs, or nothing when print
// fails.
std::optional<std::string> printed_text(const std::function<bool()>& print);

// The pairing of operation and floor in one benchmark.
using bench::time_against_floor;

} // namespace env_bench
