#include "firmware_env/flash_search.h"

#include "firmware_env/image_layout.h"

#include <algorithm>
#include <set>

namespace fwenv {

namespace {

// Image sizes are looked for in steps of 1 KiB, as boot loaders size them.
constexpr std::uint32_t size_step = 0x400;
// Whether a CRC field was written: erased flash (0xFFFFFFFF) and a
// zero-filled image file or dump hold no image. An environment whose CRC
// happens to be 0 (one in 2^32) goes unnamed.
bool written(std::uint32_t crc)
{
    return crc != 0xFFFFFFFF && crc != 0;
}
// How much the image size search reads at once beyond the blocks the
// offsets need: a whole device is gone through without holding it.
constexpr std::uint64_t stream_chunk = 0x10000;

std::uint64_t round_down(std::uint64_t value, std::uint64_t step)
{
    return value - value % step;
}

std::uint64_t round_up(std::uint64_t value, std::uint64_t step)
{
    return round_down(value + step - 1, step);
}

// The layout, configured one first, whose CRC holds over all of image: the
// number of copies it is laid out for, or 0.
int holding_layout(std::span<const std::uint8_t> image, int configured)
{
    for (const int copies : {configured, configured == 2 ? 1 : 2})
        if (image.size() > image_header_size(copies) && crc_is_valid(image, image_header_size(copies)))
            return copies;
    return 0;
}

// A device searched, with what its copies' rows make of it.
struct Device {
    OpenDevice* device;
    std::size_t copy;   // the first copy on it
    std::uint64_t step; // its erase-block size: the smallest of its copies' rows
    std::uint64_t end;  // where its blocks end
};

// Consecutive erase blocks of a device read for the search, and the places
// in them where an image of another offset may begin.
struct Window {
    std::uint64_t first;     // the first candidate block
    std::uint64_t last;      // the last candidate block
    std::uint64_t bytes_end; // where the last candidate's image ends
    BlocksRead blocks{};
};

std::vector<Device> devices_of(std::span<const SearchedCopy> copies)
{
    std::vector<Device> devices;
    for (std::size_t index = 0; index < copies.size(); ++index) {
        const SearchedCopy& copy = copies[index];
        const auto same = std::find_if(devices.begin(), devices.end(),
                                       [&](const Device& device) { return device.device == &copy.device; });
        const std::uint64_t end =
            std::min(copy.device.size() != 0 ? copy.device.size() : reserved_end(copy.row), positions_end(copy.row));
        if (same == devices.end())
            devices.push_back({&copy.device, index, copy.row.sector_size, end});
        else
            same->step = std::min<std::uint64_t>(same->step, copy.row.sector_size);
    }
    return devices;
}

// The blocks of device where an image of the configured size would begin
// one erase block off, or in another copy's place: from the block below
// each configured reserved range to the block that follows it, merged
// where they meet, with the bytes their images reach.
std::vector<Window> windows_on(const Device& device, std::span<const SearchedCopy> copies, std::uint32_t longest)
{
    std::vector<Window> windows;
    for (const SearchedCopy& copy : copies) {
        const std::uint64_t start = round_down(reserved_start(copy.row), device.step);
        const std::uint64_t first = start >= device.step ? start - device.step : 0;
        const std::uint64_t last = round_up(reserved_end(copy.row), device.step);
        if (first >= device.end)
            continue;
        windows.push_back({first, last, std::min(round_up(last + longest, device.step), device.end)});
    }
    std::sort(windows.begin(), windows.end(), [](const Window& a, const Window& b) { return a.first < b.first; });
    std::vector<Window> merged;
    for (const Window& window : windows) {
        if (!merged.empty() && window.first <= merged.back().bytes_end) {
            merged.back().last = std::max(merged.back().last, window.last);
            merged.back().bytes_end = std::max(merged.back().bytes_end, window.bytes_end);
        } else {
            merged.push_back(window);
        }
    }
    return merged;
}

// The image's bytes from a place in a window on: the window's, then the
// blocks that follow it, read a chunk at a time up to the device's end.
class ImageStream {
public:
    ImageStream(OpenDevice& device, const Device& where, const Window& window, std::size_t start)
        : device_(device), where_(where), rest_(std::span(window.blocks.bytes).subspan(start)),
          next_block_(window.blocks.positions.back() + where.step)
    {}

    // Hands the next length bytes to each_piece, in pieces; false when the
    // device ends before all of them were there.
    template <typename EachPiece>
    bool take(std::size_t length, EachPiece each_piece)
    {
        while (length > 0) {
            if (rest_.empty() && !read_on())
                return false;
            const std::size_t piece = std::min(length, rest_.size());
            each_piece(rest_.first(piece));
            rest_ = rest_.subspan(piece);
            length -= piece;
        }
        return true;
    }

private:
    bool read_on()
    {
        chunk_ = read_good_blocks(device_, where_.step, next_block_,
                                  std::max<std::uint64_t>(1, stream_chunk / where_.step), where_.end);
        if (chunk_.positions.empty())
            return false;
        next_block_ = chunk_.positions.back() + where_.step;
        rest_ = chunk_.bytes;
        return true;
    }

    OpenDevice& device_;
    const Device& where_;
    std::span<const std::uint8_t> rest_;
    BlocksRead chunk_{};
    std::uint64_t next_block_;
};

// The image at the offset of copies[index] whose CRC holds at another size
// than the configured one, in either layout, or nothing.
std::optional<HeldEnvironment> other_size(std::span<const SearchedCopy> copies, std::size_t index, const Device& device,
                                          const Window& window)
{
    const SearchedCopy& copy = copies[index];
    const int configured = static_cast<int>(copies.size());
    const std::uint32_t stored = stored_crc(copy.image);
    // The block of the offset, or the good block after it, as the image read
    // takes it.
    const std::uint64_t block = round_down(copy.row.offset, device.step);
    const auto& positions = window.blocks.positions;
    const auto at = std::lower_bound(positions.begin(), positions.end(), block);
    if (at == positions.end())
        return std::nullopt;
    const auto start = static_cast<std::size_t>(at - positions.begin()) * device.step + (copy.row.offset - block);
    if (start >= window.blocks.bytes.size())
        return std::nullopt;

    ImageStream stream(copy.device, device, window, static_cast<std::size_t>(start));
    // The CRCs of the variable area without and with the flag byte, up to
    // the size reached.
    std::uint32_t crcs[2]{};
    std::uint64_t size = 0;
    // A block device may be gigabytes: its images are looked for up to a
    // mebibyte past the area the copy owns, more than any boot loader's
    // environment takes.
    const std::uint64_t largest =
        copy.row.kind == DeviceKind::block
            ? std::max<std::uint64_t>(reserved_end(copy.row) - copy.row.offset, 0x100000)
            : std::min<std::uint64_t>(positions_end(copy.row) - copy.row.offset, position_limit - 1);
    while (size + size_step <= largest) {
        const bool whole = stream.take(size_step, [&](std::span<const std::uint8_t> piece) {
            for (const int layout : {1, 2}) {
                const std::uint64_t header = image_header_size(layout);
                if (size + piece.size() > header) {
                    const std::uint64_t skip = size < header ? header - size : 0;
                    crcs[layout - 1] = crc_continued(crcs[layout - 1], piece.subspan(skip));
                }
            }
            size += piece.size();
        });
        if (!whole)
            return std::nullopt;
        if (size == copy.row.image_size)
            continue;
        for (const int layout : {configured, configured == 2 ? 1 : 2})
            if (crcs[layout - 1] == stored)
                return HeldEnvironment{index, copy.row.offset, static_cast<std::uint32_t>(size), layout};
    }
    return std::nullopt;
}

// Where in an erase block of device an image may begin: at its start, and
// where a configured offset lies in its block, in order.
std::set<std::uint64_t> places_in_block(const Device& device, std::span<const SearchedCopy> copies)
{
    std::set<std::uint64_t> in_block{0};
    for (const SearchedCopy& copy : copies)
        in_block.insert(copy.row.offset % device.step);
    return in_block;
}

// The images of the configured sizes whose CRC holds at the candidate places
// of window, but at no configured copy's place.
void other_offsets(const Device& device, const Window& window, std::span<const SearchedCopy> copies,
                   std::vector<HeldEnvironment>& found)
{
    const std::set<std::uint64_t> in_block = places_in_block(device, copies);
    std::set<std::uint32_t> sizes;
    for (const SearchedCopy& copy : copies)
        sizes.insert(copy.row.image_size);
    const int configured = static_cast<int>(copies.size());
    const std::span<const std::uint8_t> bytes = window.blocks.bytes;
    for (std::size_t index = 0; index < window.blocks.positions.size(); ++index) {
        const std::uint64_t block = window.blocks.positions[index];
        if (block < window.first || block > window.last)
            continue;
        for (const std::uint64_t within : in_block) {
            const std::uint64_t offset = block + within;
            const std::uint64_t start = index * device.step + within;
            if (start + crc_field_size > bytes.size() || !written(stored_crc(bytes.subspan(start))))
                continue;
            for (const std::uint32_t size : sizes) {
                const bool configured_place = std::any_of(copies.begin(), copies.end(), [&](const SearchedCopy& copy) {
                    return &copy.device == device.device && copy.row.offset == offset && copy.row.image_size == size;
                });
                if (configured_place || start + size > bytes.size())
                    continue;
                if (const int copies_held = holding_layout(bytes.subspan(start, size), configured))
                    found.push_back({device.copy, offset, size, copies_held});
            }
        }
    }
}

// Where images of other offsets may begin in window: its blocks from the
// first candidate to the last, at the start and at every configured
// offset's place within them, in order.
std::vector<std::uint64_t> candidate_places(const Device& device, const Window& window,
                                            std::span<const SearchedCopy> copies)
{
    const std::set<std::uint64_t> in_block = places_in_block(device, copies);
    std::vector<std::uint64_t> places;
    for (std::uint64_t block = window.first; block <= window.last && block < device.end; block += device.step)
        for (const std::uint64_t within : in_block)
            places.push_back(block + within);
    return places;
}

// The images of other offsets in window when no copy's size is searched
// there: the CRC field of each candidate place first, then, once each, the
// blocks of the images whose CRC field was written. Blank flash costs a
// few bytes a block.
void other_offsets_by_heads(const Device& device, const Window& window, std::span<const SearchedCopy> copies,
                            std::uint32_t longest, std::vector<HeldEnvironment>& found)
{
    const std::vector<std::uint64_t> places = candidate_places(device, window, copies);
    const BlocksRead heads = read_block_heads(*device.device, device.step, places, crc_field_size);
    // The blocks to read whole: from the block of each written CRC field
    // to the end of the longest image there, merged where they meet.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
    for (std::size_t index = 0; index < heads.positions.size(); ++index) {
        if (!written(stored_crc(std::span(heads.bytes).subspan(index * crc_field_size))))
            continue;
        const std::uint64_t place = heads.positions[index];
        const std::uint64_t start = round_down(place, device.step);
        const std::uint64_t end = std::min(round_up(place + longest, device.step), device.end);
        if (!spans.empty() && start <= spans.back().second)
            spans.back().second = std::max(spans.back().second, end);
        else
            spans.emplace_back(start, end);
    }
    for (const auto& [start, end] : spans) {
        Window part{window.first, window.last, end};
        part.blocks = read_good_blocks(*device.device, device.step, start, (end - start) / device.step, device.end);
        other_offsets(device, part, copies, found);
    }
}

std::uint64_t distance(std::uint64_t a, std::uint64_t b)
{
    return a > b ? a - b : b - a;
}

} // namespace

std::vector<std::optional<HeldEnvironment>> search_flash(std::span<const SearchedCopy> copies)
{
    std::uint32_t longest = 0;
    for (const SearchedCopy& copy : copies)
        longest = std::max(longest, copy.row.image_size);

    std::vector<std::optional<HeldEnvironment>> held(copies.size());
    std::vector<HeldEnvironment> elsewhere;
    for (const Device& device : devices_of(copies)) {
        for (Window& window : windows_on(device, copies, longest)) {
            // The copies whose image size is looked for here: those whose
            // CRC field was written.
            std::vector<std::size_t> sized;
            for (std::size_t index = 0; index < copies.size(); ++index) {
                const SearchedCopy& copy = copies[index];
                const std::uint64_t block = round_down(copy.row.offset, device.step);
                if (&copy.device == device.device && block >= window.first && block <= window.last &&
                    written(stored_crc(copy.image)))
                    sized.push_back(index);
            }
            if (sized.empty()) {
                other_offsets_by_heads(device, window, copies, longest, elsewhere);
                continue;
            }
            window.blocks = read_good_blocks(*device.device, device.step, window.first,
                                             (window.bytes_end - window.first) / device.step, device.end);
            if (window.blocks.positions.empty())
                continue;
            other_offsets(device, window, copies, elsewhere);
            for (const std::size_t index : sized)
                if (!held[index])
                    held[index] = other_size(copies, index, device, window);
        }
    }

    // The nearest image on the copy's own device, else on the other one.
    std::vector<HeldEnvironment> given;
    for (std::size_t index = 0; index < copies.size(); ++index) {
        if (held[index])
            continue;
        const SearchedCopy& copy = copies[index];
        std::optional<HeldEnvironment> best;
        const auto rank = [&](const HeldEnvironment& candidate) {
            const bool other_device = &copies[candidate.device].device != &copy.device;
            return std::pair(other_device, distance(candidate.offset, copy.row.offset));
        };
        for (const HeldEnvironment& candidate : elsewhere) {
            if (std::find(given.begin(), given.end(), candidate) != given.end())
                continue;
            if (!best || rank(candidate) < rank(*best))
                best = candidate;
        }
        if (!best)
            continue;
        given.push_back(*best);
        // Named by the copy's own row where it lies on the copy's device.
        if (&copies[best->device].device == &copy.device)
            best->device = index;
        held[index] = best;
    }
    return held;
}

} // namespace fwenv
