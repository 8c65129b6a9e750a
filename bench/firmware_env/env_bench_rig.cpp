/*
 * Builds full environment images, places them on simulated flash and registers benchmarks to run
 * over each flash layout. A Rig writes a configuration file from its layout, lets the store parse
 * it to learn the header size, fills one image with seeded variables and gives every copy of the
 * layout that image. The flash counters restart at zero once the seeding is done, and
 * report_counters later turns them into averages per iteration. StdoutRedirect swaps the process's
 * standard output for a file during its lifetime. The layouts live in one static list, because
 * rigs and registered benchmarks keep references into it.
 */
#include "bench/firmware_env/env_bench_rig.h"

#include "firmware_env/config.h"
#include "firmware_env/image_layout.h"
#include "tests/support/hex.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <system_error>

namespace env_bench {

namespace {

// Length of every seeded and changed value: the zero-padded number fills what the prefix leaves,
// 17 digits after "seeded-" and 16 after "changed-".
constexpr std::size_t value_length = 24;

std::string configuration(const Layout& layout)
{
    std::string text;
    for (const Copy& copy : layout.copies)
        text += copy.path + " 0 " + test_support::hex(copy.image_size) + " " +
                test_support::hex(copy.geometry.erase_size) + " " + test_support::hex(copy.reserved_blocks) + "\n";
    return text;
}

} // namespace

std::uint32_t image_position(const Copy& copy)
{
    // Only a bad block 0 moves the image. With 128 KiB blocks it then starts at 0x20000; a copy
    // without a bad block compares unequal to 0 and starts at 0.
    return copy.bad_block == 0u ? copy.geometry.erase_size : 0;
}

const std::vector<Layout>& layouts()
{
    static const std::vector<Layout> all{
        {"nor_8KiB", {{"/dev/mtd0", flash_sim::nor(0x40000, 0x10000), 0x2000, 1}}},
        {"nor_64KiB", {{"/dev/mtd0", flash_sim::nor(0x40000, 0x10000), 0x10000, 1}}},
        {"nand_2x128KiB_bad_block",
         {{"/dev/mtd1", flash_sim::nand(0x80000, 0x20000, 0x800), 0x20000, 2, 0},
          {"/dev/mtd2", flash_sim::nand(0x80000, 0x20000, 0x800), 0x20000, 2}}},
    };
    return all;
}

std::string variable_name(std::size_t index)
{
    char name[16];
    std::snprintf(name, sizeof name, "var%05zu", index);
    return name;
}

std::string seeded_value(std::size_t index)
{
    char value[value_length + 1];
    std::snprintf(value, sizeof value, "seeded-%0*zu", static_cast<int>(value_length - 7), index);
    return value;
}

std::string changed_value(std::uint64_t round)
{
    char value[value_length + 1];
    std::snprintf(value, sizeof value, "changed-%0*llu", static_cast<int>(value_length - 8),
                  static_cast<unsigned long long>(round));
    return value;
}

// layout is kept by reference and must outlive the rig. The directory and the simulated flash are
// declared before env_, so both exist when env_ is built from them.
Rig::Rig(const Layout& layout) : layout_(layout), env_(sim_, directory_.write("fw_env.config", configuration(layout)))
{
    const fwenv::Loaded<fwenv::DeviceTable> table = fwenv::read_env_config(env_, env_.config_path.c_str());
    if (!table)
        throw std::runtime_error("configuration of " + layout.name + " refused");

    // One image sized for the first copy serves all copies, so the copies of a layout must share
    // one image size.
    const Copy& first = layout.copies.front();
    const std::uint32_t header = fwenv::image_header_size(table->copies());
    std::vector<std::uint8_t> image(first.image_size, 0);
    const std::size_t area = image.size() - header;
    std::size_t used = 0;
    // Each entry has 33 characters and takes 34 bytes with its NUL. In an area of 100 bytes two
    // entries use 68, and a third is refused because 68 + 33 + 2 = 103. The NULs need no writing,
    // as the image starts zeroed, and the break comes before the increment, so variable_count_
    // ends as the number of entries stored.
    for (;; ++variable_count_) {
        const std::string entry = variable_name(variable_count_) + "=" + seeded_value(variable_count_);
        // The entry, its NUL and the empty entry that ends the list.
        if (used + entry.size() + 2 > area)
            break;
        std::copy(entry.begin(), entry.end(), image.begin() + static_cast<std::ptrdiff_t>(header + used));
        used += entry.size() + 1;
        listing_ += entry + "\n";
    }
    // The CRC covers only the bytes behind the header, so the flag can differ between copies below
    // without sealing the image again.
    fwenv::seal_crc(image, header);

    // With two copies the first carries the newer flag under either scheme.
    std::uint8_t flag = 1;
    for (const Copy& copy : layout.copies) {
        sim_.add_device(copy.path, copy.geometry);
        if (copy.bad_block)
            sim_.mark_bad(copy.path, *copy.bad_block);
        // A header no longer than the CRC field has no room for a flag. Otherwise the first copy
        // gets 1 and the second 0.
        if (header > fwenv::crc_field_size)
            image[fwenv::flag_position] = flag--;
        sim_.seed(copy.path, image_position(copy), image);
    }
    sim_.reset_counters();
}

void Rig::report_counters(benchmark::State& state) const
{
    std::uint64_t read = 0;
    std::uint64_t written = 0;
    for (const Copy& copy : layout_.copies) {
        read += sim_.bytes_read(copy.path);
        written += sim_.bytes_written(copy.path);
    }
    // The library divides by the number of iterations: 16384 bytes over 2 iterations are reported
    // as 8192, shown in units of 1024.
    const auto per_iteration = [](double value, benchmark::Counter::OneK unit) {
        return benchmark::Counter(value, benchmark::Counter::kAvgIterations, unit);
    };
    state.counters["bytes_read"] = per_iteration(static_cast<double>(read), benchmark::Counter::kIs1024);
    state.counters["bytes_written"] = per_iteration(static_cast<double>(written), benchmark::Counter::kIs1024);
    state.counters["erases"] = per_iteration(sim_.calls(flash_sim::Op::erase), benchmark::Counter::kIs1000);
}

StdoutRedirect::StdoutRedirect(const char* path)
{
    // Text still buffered belongs to the old output, so it has to leave before the descriptor
    // changes.
    std::cout.flush();
    std::fflush(stdout);
    saved_ = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    const int target = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (saved_ < 0 || target < 0 || dup2(target, STDOUT_FILENO) < 0) {
        // Saved first, since the close calls below may overwrite errno. The descriptors are closed
        // by hand because the destructor does not run when a constructor throws.
        const int error = errno;
        if (target >= 0)
            close(target);
        if (saved_ >= 0)
            close(saved_);
        throw std::system_error(error, std::generic_category(), path);
    }
    close(target);
}

StdoutRedirect::~StdoutRedirect()
{
    // Flushed while the descriptor still leads to the file; after dup2 the buffered text would
    // land in the restored output.
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
}

int run_over_layouts(int argc, char** argv, std::span<const LayoutBenchmark> benchmarks)
{
    for (const LayoutBenchmark& benchmark : benchmarks) {
        for (const Layout& layout : layouts()) {
            // The function pointer is copied into the closure, while the layout is captured by
            // reference, which stays valid because layouts() returns a static list.
            const auto run = benchmark.run;
            benchmark::RegisterBenchmark((std::string(benchmark.name) + "/" + layout.name).c_str(),
                                         [run, &layout](benchmark::State& state) { run(state, layout); });
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace env_bench
