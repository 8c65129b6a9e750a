// The text of a listing made in place in a variable area: every entry's
// NUL turned into a newline up to the empty entry that ends the list, so
// that the area's first bytes are the text to print, written at once. The
// area is changed; it is the loaded image's, thrown away afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace fwenv {

// The text's length, and whether the list ends within the area (otherwise
// the text holds the whole entries before the area runs out).
struct Listing {
    std::size_t length;
    bool terminated;

    friend bool operator==(const Listing&, const Listing&) = default;
};

// The listing by the fastest pass this processor runs.
Listing list_in_place(std::span<std::uint8_t> vars);

// The listing by the pass every processor of the build's architecture
// runs, which list_in_place uses where it has nothing faster.
Listing list_in_place_baseline(std::span<std::uint8_t> vars);

} // namespace fwenv
