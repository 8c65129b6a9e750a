#include "fuzz/fuzz_entries.h"

#include "firmware_env/command_arguments.h"
#include "firmware_env/config.h"
#include "firmware_env/copies.h"
#include "firmware_env/image_layout.h"
#include "firmware_env/unique_file.h"
#include "firmware_env/variable_changes.h"
#include "firmware_env/variables.h"
#include "standins/flash_sim/flash_sim.h"
#include "tests/support/sequential_changes.h"
#include "tests/support/temp_dir.h"
#include "tools/batch_file.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace fwenv_fuzz {

namespace {

constexpr std::uint32_t image_size = 0x400;

// The store's messages are formatted as always and then dropped: a fuzzer
// has no one to read them.
class DroppedMessages final : public fwenv::Diagnostics {
protected:
    void write(std::string_view /*text*/) override {}
};

DroppedMessages dropped_messages;

// The devices of each layout: one NOR copy, two NOR copies, two NAND
// copies (the second's first block bad), one NAND copy.
constexpr const char* layout_configs[4] = {
    "/dev/mtd0 0 400 400\n",
    "/dev/mtd0 0 400 400\n/dev/mtd1 400 400 400\n",
    "/dev/mtd0 0 400 400\n/dev/mtd1 0 400 400 2\n",
    "/dev/mtd0 400 400 400 2\n",
};

// Each layout's configuration file, written once per process into a
// directory that goes with it.
class LayoutFiles {
public:
    LayoutFiles()
    {
        for (const char* config : layout_configs)
            paths_.push_back(dir_.write("layout" + std::to_string(paths_.size()), config));
    }
    const std::string& path(int layout) const { return paths_[static_cast<std::size_t>(layout)]; }

private:
    test_support::TempDir dir_;
    std::vector<std::string> paths_;
};

const std::string& config_path(int layout)
{
    static const LayoutFiles files;
    return files.path(layout);
}

bool layout_is_nand(int layout)
{
    return layout >= 2;
}
int layout_copies(int layout)
{
    return layout == 1 || layout == 2 ? 2 : 1;
}
// Where each copy's image lies on its device, as configured above.
std::uint32_t image_position(int layout, int copy)
{
    return layout == 3 || copy == 1 ? 0x400 : 0;
}

std::vector<std::string> split_words(std::string_view text)
{
    std::vector<std::string> words;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\n', start);
        // C strings end at a NUL, as they would coming from a command line.
        std::string word(text.substr(start, end - start));
        word.resize(std::strlen(word.c_str()));
        words.push_back(std::move(word));
        if (end == std::string_view::npos)
            return words;
        start = end + 1;
    }
}

// The changes applied in one pass to the loaded area must give what
// applying them one by one gives: the same refusal of the same change, or
// the same bytes.
void compare_with_sequential(fwenv::Environment& env, const std::vector<fwenv::VariableChange>& changes)
{
    auto image = fwenv::load_environment(env);
    if (!image)
        return;
    const auto vars = image->vars();
    std::vector<std::uint8_t> one_pass(vars.begin(), vars.end());
    std::vector<std::uint8_t> sequential = one_pass;
    std::size_t refused_one_pass = 0;
    std::size_t refused_sequential = 0;
    const bool applied = fwenv::apply_changes(dropped_messages, one_pass, changes, &refused_one_pass);
    if (applied != test_support::apply_sequentially(dropped_messages, sequential, changes, &refused_sequential) ||
        refused_one_pass != refused_sequential)
        std::abort();
    if (applied ? one_pass != sequential : !std::equal(one_pass.begin(), one_pass.end(), vars.begin()))
        std::abort();
}

// The changes of text read as a batch file in form, or nothing when the
// reader refuses it.
std::optional<std::vector<fwenv::VariableChange>> batch_of(std::string_view text, fwenv_tools::BatchForm form)
{
    if (text.empty())
        return std::vector<fwenv::VariableChange>();
    std::vector<char> bytes(text.begin(), text.end());
    const fwenv::UniqueFile stream(fmemopen(bytes.data(), bytes.size(), "r"));
    if (!stream)
        std::abort();
    fwenv_tools::BatchResult read = fwenv_tools::read_batch(stream.get(), "fuzz", form);
    auto* batch = std::get_if<fwenv_tools::Batch>(&read);
    if (batch == nullptr)
        return std::nullopt;
    if (batch->changes.size() != batch->lines.size())
        std::abort();
    return std::move(batch->changes);
}

} // namespace

void run_config_input(const std::uint8_t* data, std::size_t size)
{
    // fmemopen refuses an empty buffer: a NUL behind the text, which ends
    // the last piece where the text ends anyway, keeps it from being empty.
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    const fwenv::UniqueFile stream(fmemopen(text.data(), text.size(), "r"));
    if (!stream)
        std::abort();
    flash_sim::FlashSim sim;
    fwenv::Environment env(sim, "unused", dropped_messages);
    if (const std::optional<fwenv::DeviceTable> table = fwenv::parse_env_config(env, stream.get(), "fuzz")) {
        // An accepted table must describe a usable image for every copy, one
        // that the flash access can reach.
        if (table->copies() < 1 || table->copies() > 2)
            std::abort();
        for (const fwenv::env_device& row : table->devices) {
            if (row.image_size < fwenv::image_header_size(table->copies()) || row.sector_size == 0 ||
                (row.sector_size & (row.sector_size - 1)) != 0 || row.path.empty() || row.path.size() >= PATH_MAX ||
                fwenv::image_end(row) >= fwenv::position_limit || fwenv::reserved_end(row) >= fwenv::position_limit)
                std::abort();
        }
    }
}

void run_variables_input(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return;
    const int operation = data[0] & 3;
    const int layout = (data[0] >> 2) & 3;
    const bool seal = (data[0] & 0x10) != 0;
    const auto batch_form = (data[0] & 0x20) != 0 ? fwenv_tools::BatchForm::nul_ended : fwenv_tools::BatchForm::lines;
    const std::size_t argument_length = std::min<std::size_t>(data[1], size - 2);
    const std::string_view arguments(reinterpret_cast<const char*>(data + 2), argument_length);
    const std::uint8_t* images = data + 2 + argument_length;
    const std::size_t image_bytes = size - 2 - argument_length;

    flash_sim::FlashSim sim;
    const int copies = layout_copies(layout);
    const std::uint32_t header = fwenv::image_header_size(copies);
    const std::size_t share = image_bytes / static_cast<std::size_t>(copies);
    for (int copy = 0; copy < copies; ++copy) {
        const std::string path = "/dev/mtd" + std::to_string(copy);
        sim.add_device(path,
                       layout_is_nand(layout) ? flash_sim::nand(0x1000, 0x400, 0x200) : flash_sim::nor(0x1000, 0x400));
        std::vector<std::uint8_t> image(image_size, 0xFF);
        const std::uint8_t* from = images + share * static_cast<std::size_t>(copy);
        std::copy_n(from, std::min<std::size_t>(share, image_size), image.begin());
        if (seal)
            fwenv::seal_crc(image, header);
        sim.seed(path, image_position(layout, copy), image);
    }
    if (layout == 2)
        sim.mark_bad("/dev/mtd1", 0);

    fwenv::Environment env(sim, config_path(layout), dropped_messages);
    std::vector<std::string> words = split_words(arguments);
    int result = -1;
    switch (operation) {
    case 0:
        fwenv::get_variable(env, words.front());
        return;
    case 1:
    case 2: {
        // The words as a command line hands them over.
        std::vector<const char*> argument_words;
        for (const std::string& word : words)
            argument_words.push_back(word.c_str());
        if (operation == 1) {
            const fwenv::PrintArguments print = fwenv::print_arguments(argument_words);
            fwenv::print_variables(env, print.names, print.form);
            return;
        }
        const std::optional<fwenv::VariableChange> change = fwenv::change_arguments(argument_words);
        if (!change)
            return;
        result = fwenv::set_variables(env, {&*change, 1}).result;
        break;
    }
    default: {
        // Without changes nothing is loaded or written.
        const std::optional<std::vector<fwenv::VariableChange>> changes = batch_of(arguments, batch_form);
        if (!changes || changes->empty())
            return;
        compare_with_sequential(env, *changes);
        result = fwenv::set_variables(env, *changes).result;
        break;
    }
    }
    if (result != 0)
        return;
    // What was written must load as a valid copy, not as the default.
    const auto reloaded = fwenv::load_environment(env);
    if (!reloaded || !reloaded->crc_valid())
        std::abort();
}

} // namespace fwenv_fuzz
