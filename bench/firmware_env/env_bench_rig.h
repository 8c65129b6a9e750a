// The environment store over simulated flash, for the benchmarks: flash
// layouts as boards ship them, each holding a full environment, and the
// flash traffic of what was measured as benchmark counters.
#pragma once

#include "firmware_env/environment.h"
#include "standins/flash_sim/flash_sim.h"
#include "tests/support/temp_dir.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace env_bench {

// One environment copy: its device, the image at offset 0 and the erase
// blocks reserved for it.
struct Copy {
    std::string path;
    flash_sim::Geometry geometry;
    std::uint32_t image_size;
    std::uint32_t reserved_blocks;
    std::optional<std::uint32_t> bad_block{};
};

struct Layout {
    std::string name;
    std::vector<Copy> copies;
};

// Where the store finds the image of copy on its device: its first good
// block.
std::uint32_t image_position(const Copy& copy);

// One NOR copy (8 KiB and 64 KiB images in a 64 KiB erase block) and two
// NAND copies of one 128 KiB block each, two blocks reserved per copy, the
// first copy's first block bad.
const std::vector<Layout>& layouts();

// The name of the i-th variable of a full environment and the value it is
// seeded with. Values keep one length, so a change never needs more room.
std::string variable_name(std::size_t index);
std::string seeded_value(std::size_t index);
// Another value of the same length, different for each round.
std::string changed_value(std::uint64_t round);

// A layout on simulated flash with a configuration file in a temporary
// directory, every copy seeded with the same full environment (as many
// variables as the image holds), the first copy current.
class Rig {
public:
    explicit Rig(const Layout& layout);
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    fwenv::Environment& env() { return env_; }
    const Layout& layout() const { return layout_; }
    flash_sim::FlashSim& sim() { return sim_; }
    std::size_t variable_count() const { return variable_count_; }
    // What fw_printenv without names prints for the seeded environment.
    const std::string& listing() const { return listing_; }
    const std::filesystem::path& directory() const { return directory_.path(); }

    // Starts the flash counters from zero.
    void reset_counters() { sim_.reset_counters(); }
    // Sets the counters bytes_read, bytes_written and erases to the flash
    // traffic since reset_counters(), per iteration.
    void report_counters(benchmark::State& state) const;

private:
    const Layout& layout_;
    test_support::TempDir directory_;
    flash_sim::FlashSim sim_;
    fwenv::Environment env_;
    std::size_t variable_count_ = 0;
    std::string listing_;
};

// Sends standard output to path while it lives (writing at its start),
// flushing what was printed before and after.
class StdoutRedirect {
public:
    explicit StdoutRedirect(const char* path);
    StdoutRedirect(const StdoutRedirect&) = delete;
    StdoutRedirect& operator=(const StdoutRedirect&) = delete;
    ~StdoutRedirect();

private:
    int saved_;
};

// A benchmark over one layout, and the name it is registered under.
struct LayoutBenchmark {
    const char* name;
    void (*run)(benchmark::State& state, const Layout& layout);
};

// Registers every benchmark once per layout, as "<name>/<layout>", and runs
// them with the options of the command line. Returns main's exit status.
int run_over_layouts(int argc, char** argv, std::span<const LayoutBenchmark> benchmarks);

} // namespace env_bench
