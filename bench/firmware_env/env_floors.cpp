/*
 * Does the minimal work that the store's operations are compared with: read an image, check its
 * CRC, find a value by a linear scan and write text once. The two read functions return a view
 * into the caller's scratch buffer, which scan_value can search without copying, so the buffer
 * must stay untouched while the view or a value found in it is in use. Failures show as an empty
 * span. printed_text captures what an operation prints, so that its output can be compared with a
 * floor's.
 */
#include "bench/firmware_env/env_floors.h"

#include "bench/firmware_env/env_bench_rig.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

namespace env_bench {

namespace {

// The stored CRC is little-endian: the bytes 78 56 34 12 read as 0x12345678. The image must hold
// at least four bytes and its whole header.
bool crc_matches(std::span<const std::uint8_t> image, std::uint32_t header)
{
    std::uint32_t stored = 0;
    for (int byte = 0; byte < 4; ++byte)
        stored |= std::uint32_t{image[static_cast<std::size_t>(byte)]} << (8 * byte);
    const auto vars = image.subspan(header);
    return crc32(0, vars.data(), static_cast<uInt>(vars.size())) == stored;
}

// A buffer of size bytes that nothing fills before the read does.
std::span<std::uint8_t> unfilled(std::vector<std::uint8_t>& scratch, std::size_t size)
{
    // The scratch vector only keeps the storage between iterations; resizing
    // it once is all the filling it ever does.
    if (scratch.size() < size)
        scratch.resize(size);
    // The buffer may be larger from an earlier call, so the view is cut to the size asked for;
    // callers compare the read's result with that size.
    return {scratch.data(), size};
}

} // namespace

std::span<const std::uint8_t> read_copies_floor(fwenv::FlashPort& port, std::span<const ImagePlace> places,
                                                std::vector<std::uint8_t>& scratch)
{
    std::span<const std::uint8_t> vars;
    // Every copy is read into the same storage, so each overwrites the one before and vars ends on
    // the last. One failing copy makes the whole result empty, even if others were read.
    for (const ImagePlace& place : places) {
        const std::span<std::uint8_t> image = unfilled(scratch, place.size);
        const int fd = port.open(place.path.c_str(), O_RDONLY);
        if (fd < 0)
            return {};
        const bool read = port.seek(fd, place.position) == static_cast<off_t>(place.position) &&
                          port.read(fd, image.data(), image.size()) == static_cast<ssize_t>(image.size());
        // close comes first in the condition, so the descriptor is released even after a failed or
        // short read, and the CRC is computed only over a completely read image.
        if (port.close(fd) != 0 || !read || !crc_matches(image, place.header))
            return {};
        vars = std::span<const std::uint8_t>(image).subspan(place.header);
    }
    return vars;
}

std::span<const std::uint8_t> read_file_floor(const ImagePlace& place, std::vector<std::uint8_t>& scratch)
{
    const std::span<std::uint8_t> image = unfilled(scratch, place.size);
    const int fd = ::open(place.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    // pread takes the position itself, which saves the separate seek; a short read counts as a
    // failure.
    const bool read = ::pread(fd, image.data(), image.size(), place.position) == static_cast<ssize_t>(image.size());
    if (::close(fd) != 0 || !read || !crc_matches(image, place.header))
        return {};
    return std::span<const std::uint8_t>(image).subspan(place.header);
}

std::string_view scan_value(std::span<const std::uint8_t> vars, std::string_view name)
{
    const char* position = reinterpret_cast<const char*>(vars.data());
    const char* const end = position + vars.size();
    // A NUL where an entry should begin is the empty entry that ends the list. An entry without a
    // NUL before the end of the area stops the scan with no value.
    while (position < end && *position != '\0') {
        const auto* nul = static_cast<const char*>(std::memchr(position, 0, static_cast<std::size_t>(end - position)));
        if (nul == nullptr)
            return {};
        const std::string_view entry(position, static_cast<std::size_t>(nul - position));
        // The length test keeps the index in range, and the '=' test keeps "var1" from matching
        // "var10=x". An entry "var1=" gives an empty view, just as a missing name does.
        if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
            return entry.substr(name.size() + 1);
        position = nul + 1;
    }
    return {};
}

void write_floor_text(std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
}

std::optional<std::string> printed_text(const std::function<bool()>& print)
{
    const test_support::TempDir directory;
    const std::filesystem::path file = directory.path() / "printed";
    bool printed = false;
    {
        // The inner block ends the redirection, which flushes stdout into the file, before the
        // file is read back.
        const StdoutRedirect to_file(file.c_str());
        printed = print();
    }
    if (!printed)
        return std::nullopt;
    return test_support::read_file(file);
}

} // namespace env_bench
