// make-sample-sel: writes a SEL file for the IPMI stand-in, concatenated
// 16-byte IPMI 2.0 SEL event records: the project's sample (sample.sel
// beside this file, whose source is the table in sample_sel.cpp), or a SEL
// of any size up to a full one, made from a seed.

#include <getopt.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "standins/ipmi_standin/sample_sel.h"

namespace {

constexpr const char* program = "make-sample-sel";
constexpr const char* usage = "usage: make-sample-sel [--records N [--seed S]] OUTPUT\n";

void print_help()
{
    std::printf("%s"
                "Writes a SEL file, concatenated 16-byte IPMI 2.0 SEL event records, to OUTPUT:\n"
                "without options the project's sample of nine records, with --records a SEL\n"
                "of N records.\n"
                "\n"
                "  --records N   N records, 0 to 65535, with distinct rising record IDs, of\n"
                "                system events and OEM records with and without timestamp\n"
                "  --seed S      the seed they are made from, 0 to 4294967295 (default 1);\n"
                "                the same N and S give the same file\n"
                "  -h, --help    print this help and exit\n",
                usage);
}

// One line saying what is wrong; exit status 1.
int usage_error(const std::string& what)
{
    std::fprintf(stderr, "%s: %s (try '%s --help')\n", program, what.c_str(), program);
    return 1;
}

// A decimal number from 0 to max, the whole text.
std::optional<std::uint32_t> number(std::string_view text, std::uint32_t max)
{
    // from_chars takes no leading space or sign and stops at the first character that is not a
    // digit, so "12x" fails on end. A value too large for 32 bits sets error, and with max 65535
    // the text "70000" parses but fails the last test.
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > max)
        return std::nullopt;
    return value;
}

// The error number is a parameter because a caller may have to save errno before it cleans up.
int cannot_write(const char* path, int error)
{
    std::fprintf(stderr, "%s: cannot write %s: %s\n", program, path, std::strerror(error));
    return 1;
}

// Returns the program's exit status. An existing file is replaced, and an empty vector leaves a
// file of length 0.
int write_sel(const char* path, const std::vector<ipmi_provider::SelRecord>& records)
{
    std::FILE* out = std::fopen(path, "wbe");
    if (out == nullptr)
        return cannot_write(path, errno);
    for (const ipmi_provider::SelRecord& record : records) {
        if (std::fwrite(record.data(), 1, record.size(), out) != record.size()) {
            // fclose may change errno, so the cause of the failed write is saved first.
            const int error = errno;
            std::fclose(out);
            return cannot_write(path, error);
        }
    }
    // Buffered bytes may reach the file only now, so a full disk can first show here.
    if (std::fclose(out) != 0)
        return cannot_write(path, errno);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    static const option options[] = {
        {"records", required_argument, nullptr, 'r'},
        {"seed", required_argument, nullptr, 's'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    // Optional, because 0 is a valid count: "--records 0" writes an empty SEL, while no --records
    // at all writes the sample.
    std::optional<std::uint32_t> records;
    std::optional<std::uint32_t> seed;
    // Stops getopt_long from printing its own messages; usage_error reports instead.
    opterr = 0;
    int option;
    // The "+" ends option parsing at the first other argument, so options must come before OUTPUT:
    // in "out.bin --seed 3", "--seed" is reported as an unexpected argument. The ":" makes a
    // missing value return ':' rather than '?', which gives it a message of its own.
    while ((option = getopt_long(argc, argv, "+:h", options, nullptr)) != -1) {
        switch (option) {
        case 'r':
            records = number(optarg, ipmi_standin::max_generated_records);
            if (!records)
                return usage_error(std::string("--records takes a count from 0 to 65535, not '") + optarg + "'");
            break;
        case 's':
            seed = number(optarg, UINT32_MAX);
            if (!seed)
                return usage_error(std::string("--seed takes a number from 0 to 4294967295, not '") + optarg + "'");
            break;
        case 'h':
            // Asked for help, it writes no file.
            print_help();
            return 0;
        case ':':
            return usage_error(std::string("option '") + argv[optind - 1] + "' needs a value");
        default:
            return usage_error(std::string("unknown option '") + argv[optind - 1] + "'");
        }
    }
    // A seed has no effect on the fixed sample, so giving one alone is refused rather than
    // ignored.
    if (seed && !records)
        return usage_error("--seed needs --records");
    if (optind == argc)
        return usage_error("no OUTPUT given");
    // Exactly one argument may remain; the message names the first one after OUTPUT.
    if (optind + 1 < argc)
        return usage_error(std::string("unexpected argument '") + argv[optind + 1] + "'");

    return write_sel(argv[optind],
                     records ? ipmi_standin::generated_sel(*records, seed.value_or(1)) : ipmi_standin::sample_sel());
}
