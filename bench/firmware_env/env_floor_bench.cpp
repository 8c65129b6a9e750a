// The environment store against its floors, each measured in the same run:
// - listing every variable (fw_printenv) and the value of the last one
//   (fw_printenv -n NAME) of a 256 KiB NOR image file holding 2000
//   variables, and of two NAND copies on simulated flash, the first copy's
//   first block bad; the floor reads every copy once, checks its CRC with
//   zlib and writes the text once (for the value, after a plain scan);
// - a batch of 4000 new variables, and one that removes 1000 variables and
//   sets 1000 others anew, on a 1 MiB NOR image file holding 2000
//   variables; the floor is one single change of the same image.
// Every benchmark first checks that its result is the floor's (the text) or
// the image that applying the changes one by one gives, and stops with an
// error otherwise.

#include "bench/firmware_env/env_bench_rig.h"
#include "bench/firmware_env/env_floors.h"
#include "firmware_env/config.h"
#include "firmware_env/copies.h"
#include "firmware_env/flash/image_file_port.h"
#include "firmware_env/image_layout.h"
#include "firmware_env/variables.h"
#include "tests/support/hex.h"
#include "tests/support/sequential_changes.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using env_bench::ImagePlace;

constexpr std::uint32_t nor_block = 0x10000;

std::string entry_value(char kind, std::size_t index, std::size_t length)
{
    std::string value(length, kind);
    const std::string number = std::to_string(index);
    value.replace(0, number.size(), number);
    return value;
}

// The working directory of the image files: device paths are short (15
// characters at most), so the configuration names them relative to it.
const test_support::TempDir& image_directory()
{
    static const test_support::TempDir directory;
    static const bool entered = ::chdir(directory.path().c_str()) == 0;
    if (!entered)
        throw std::runtime_error("cannot enter " + directory.path().string());
    return directory;
}

// A configuration and one NOR image file, named file, in the image
// directory, the image holding variables seeded entries with values of
// value_length bytes and erased bytes (0xFF) behind the list.
class ImageFileRig {
public:
    ImageFileRig(const std::string& file, std::uint32_t image_size, std::size_t variables, std::size_t value_length)
        : place_{file, 0, image_size, fwenv::image_header_size(1)},
          env_(port_, image_directory().write(file + ".config", file + " 0 " + test_support::hex(image_size) + " " +
                                                                    test_support::hex(nor_block) + " " +
                                                                    test_support::hex(image_size / nor_block) + "\n"))
    {
        seeded_.assign(image_size, 0xFF);
        std::size_t used = place_.header;
        for (std::size_t i = 0; i < variables; ++i) {
            const std::string entry = name(i) + "=" + entry_value('v', i, value_length);
            std::copy(entry.begin(), entry.end(), seeded_.begin() + static_cast<std::ptrdiff_t>(used));
            used += entry.size();
            seeded_[used++] = '\0';
            listing_ += entry + "\n";
        }
        seeded_[used] = '\0';
        fwenv::seal_crc(seeded_, place_.header);
        restore();
    }

    static std::string name(std::size_t index) { return env_bench::variable_name(index); }

    fwenv::Environment& env() { return env_; }
    const ImagePlace& place() const { return place_; }
    const std::vector<std::uint8_t>& seeded() const { return seeded_; }
    const std::string& listing() const { return listing_; }

    // Puts the seeded image back into the file.
    void restore() const { write_file(seeded_); }

    std::vector<std::uint8_t> file_bytes() const
    {
        const std::string text = test_support::read_file(place_.path);
        return {text.begin(), text.end()};
    }

private:
    void write_file(const std::vector<std::uint8_t>& bytes) const
    {
        std::ofstream(place_.path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    ImagePlace place_;
    fwenv::ImageFilePort port_{fwenv::ImageMedium::nor};
    fwenv::Environment env_;
    std::vector<std::uint8_t> seeded_;
    std::string listing_;
};

// 2000 variables of about 110 bytes: 215 KiB of the 256 KiB image.
ImageFileRig& listing_rig()
{
    static ImageFileRig rig("list.img", 0x40000, 2000, 98);
    return rig;
}

// What the store and the floor print, both; the benchmark stops when they
// differ.
bool same_output(benchmark::State& state, const std::function<bool()>& operation, const std::function<bool()>& floor)
{
    const std::optional<std::string> printed = env_bench::printed_text(operation);
    const std::optional<std::string> expected = env_bench::printed_text(floor);
    if (!printed || !expected || *printed != *expected) {
        state.SkipWithError("the output differs from the floor's");
        return false;
    }
    return true;
}

void run_printing(benchmark::State& state, const std::function<bool()>& operation, const std::function<bool()>& floor)
{
    if (!same_output(state, operation, floor))
        return;
    const env_bench::StdoutRedirect discard("/dev/null");
    env_bench::time_against_floor(
        state, [] {}, operation, floor);
}

bool print_all(fwenv::Environment& env)
{
    return fwenv::print_variables(env, {}, fwenv::PrintForm::entries).result == 0;
}

bool print_value(fwenv::Environment& env, const std::string& name)
{
    const std::string_view names[] = {name};
    return fwenv::print_variables(env, names, fwenv::PrintForm::value_only).result == 0;
}

bool print_value_floor(std::span<const std::uint8_t> vars, const std::string& name)
{
    const std::string_view value = env_bench::scan_value(vars, name);
    if (value.empty())
        return false;
    std::string line(value);
    line += '\n';
    env_bench::write_floor_text(line);
    return true;
}

void BM_ListFile(benchmark::State& state)
{
    ImageFileRig& rig = listing_rig();
    std::vector<std::uint8_t> scratch;
    run_printing(
        state, [&] { return print_all(rig.env()); },
        [&] {
            if (env_bench::read_file_floor(rig.place(), scratch).empty())
                return false;
            env_bench::write_floor_text(rig.listing());
            return true;
        });
}

void BM_ValueFile(benchmark::State& state)
{
    ImageFileRig& rig = listing_rig();
    const std::string last = ImageFileRig::name(1999);
    std::vector<std::uint8_t> scratch;
    run_printing(
        state, [&] { return print_value(rig.env(), last); },
        [&] { return print_value_floor(env_bench::read_file_floor(rig.place(), scratch), last); });
}

// The NAND layout of the flash benchmarks: two copies, a bad block.
env_bench::Rig& nand_rig()
{
    static env_bench::Rig rig(env_bench::layouts().back());
    return rig;
}

std::vector<ImagePlace> nand_places(const env_bench::Rig& rig)
{
    std::vector<ImagePlace> places;
    for (const env_bench::Copy& copy : rig.layout().copies)
        places.push_back({copy.path, env_bench::image_position(copy), copy.image_size, fwenv::image_header_size(2)});
    return places;
}

void BM_ListNand(benchmark::State& state)
{
    env_bench::Rig& rig = nand_rig();
    const std::vector<ImagePlace> places = nand_places(rig);
    std::vector<std::uint8_t> scratch;
    run_printing(
        state, [&] { return print_all(rig.env()); },
        [&] {
            if (env_bench::read_copies_floor(rig.sim(), places, scratch).empty())
                return false;
            env_bench::write_floor_text(rig.listing());
            return true;
        });
}

void BM_ValueNand(benchmark::State& state)
{
    env_bench::Rig& rig = nand_rig();
    const std::vector<ImagePlace> places = nand_places(rig);
    const std::string last = env_bench::variable_name(rig.variable_count() - 1);
    std::vector<std::uint8_t> scratch;
    run_printing(
        state, [&] { return print_value(rig.env(), last); },
        [&] { return print_value_floor(env_bench::read_copies_floor(rig.sim(), places, scratch), last); });
}

// 2000 variables of about 60 bytes in a 1 MiB image.
ImageFileRig& batch_rig()
{
    static ImageFileRig rig("batch.img", 0x100000, 2000, 48);
    return rig;
}

std::vector<fwenv::VariableChange> new_variables()
{
    std::vector<fwenv::VariableChange> changes;
    for (std::size_t i = 0; i < 4000; ++i)
        changes.push_back({"new" + std::to_string(i), entry_value('n', i, 30)});
    return changes;
}

// The first 1000 variables removed, the next 1000 set anew, interleaved.
std::vector<fwenv::VariableChange> removals_and_resets()
{
    std::vector<fwenv::VariableChange> changes;
    for (std::size_t i = 0; i < 1000; ++i) {
        changes.push_back({ImageFileRig::name(i), std::nullopt});
        changes.push_back({ImageFileRig::name(1000 + i), entry_value('r', i, 48)});
    }
    return changes;
}

// Whether changes give, in one batch, the image that applying them one by
// one gives.
bool batch_matches_one_by_one(ImageFileRig& rig, const std::vector<fwenv::VariableChange>& changes)
{
    std::vector<std::uint8_t> expected = rig.seeded();
    const std::span<std::uint8_t> vars = std::span(expected).subspan(rig.place().header);
    if (!test_support::apply_sequentially(fwenv::standard_error(), vars, changes))
        return false;
    fwenv::seal_crc(expected, rig.place().header);
    rig.restore();
    return fwenv::set_variables(rig.env(), changes).result == 0 && rig.file_bytes() == expected;
}

// checked: whether the batch's image was found right in an earlier run of
// the benchmark (the one-by-one application takes long).
void run_batch(benchmark::State& state, const std::vector<fwenv::VariableChange>& changes, bool& checked)
{
    ImageFileRig& rig = batch_rig();
    if (!checked && !batch_matches_one_by_one(rig, changes)) {
        state.SkipWithError("the batch's image differs from the changes applied one by one");
        return;
    }
    checked = true;
    const fwenv::VariableChange single{"single", "value"};
    env_bench::time_against_floor(
        state, [&] { rig.restore(); }, [&] { return fwenv::set_variables(rig.env(), changes).result == 0; },
        [&] {
            return fwenv::set_variables(rig.env(), {&single, 1}).result == 0;
        });
}

void BM_BatchNew(benchmark::State& state)
{
    static const std::vector<fwenv::VariableChange> changes = new_variables();
    static bool checked = false;
    run_batch(state, changes, checked);
}

void BM_BatchRemoveReset(benchmark::State& state)
{
    static const std::vector<fwenv::VariableChange> changes = removals_and_resets();
    static bool checked = false;
    run_batch(state, changes, checked);
}

} // namespace

BENCHMARK(BM_ListFile)->Name("fw_printenv_all/nor_256KiB_file")->UseManualTime();
BENCHMARK(BM_ListNand)->Name("fw_printenv_all/nand_2x128KiB_bad_block")->UseManualTime();
BENCHMARK(BM_ValueFile)->Name("fw_printenv_n_last/nor_256KiB_file")->UseManualTime();
BENCHMARK(BM_ValueNand)->Name("fw_printenv_n_last/nand_2x128KiB_bad_block")->UseManualTime();
BENCHMARK(BM_BatchNew)->Name("fw_setenv_batch_4000_new/nor_1MiB_file")->UseManualTime();
BENCHMARK(BM_BatchRemoveReset)->Name("fw_setenv_batch_remove_reset_2000/nor_1MiB_file")->UseManualTime();

BENCHMARK_MAIN();
