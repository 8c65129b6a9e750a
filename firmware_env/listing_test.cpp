#include "firmware_env/listing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// What every pass must make of area: the entries' NULs up to the list's end
// turned into newlines, nothing else touched.
struct Expected {
    Bytes area;
    fwenv::Listing listing;
};

Expected entry_by_entry(Bytes area)
{
    std::size_t position = 0;
    while (position < area.size()) {
        if (area[position] == '\0')
            return {area, {position, true}};
        std::size_t nul = position;
        while (nul < area.size() && area[nul] != '\0')
            ++nul;
        if (nul == area.size())
            break;
        area[nul] = '\n';
        position = nul + 1;
    }
    return {area, {position, false}};
}

// Areas of every size up to a few blocks whose list ends at every place a
// 64-byte block can hold it, with entries shorter and longer than a block,
// and bytes behind the end that would end the list again (NULs) or not;
// then the same entries without their end, the area running out after a
// whole entry or inside one.
std::vector<Bytes> areas()
{
    std::vector<Bytes> all;
    for (const std::size_t entry_length : {1, 2, 15, 31, 32, 33, 63, 64, 65, 200})
        for (std::size_t size = 1; size <= 300; size += (size < 140 ? 1 : 37)) {
            Bytes entries;
            for (std::size_t i = 0; entries.size() + entry_length + 2 <= size; ++i) {
                entries.insert(entries.end(), entry_length, static_cast<std::uint8_t>('a' + i % 26));
                entries.push_back('\0');
            }
            for (const std::uint8_t behind : {'\0', 'x', '\n'}) {
                Bytes terminated = entries;
                terminated.push_back('\0');
                terminated.resize(size, behind);
                all.push_back(terminated);
            }
            all.push_back(entries);
            Bytes cut_inside = entries;
            cut_inside.resize(size, 'z');
            all.push_back(cut_inside);
        }
    return all;
}

TEST(Listing, EveryPassMakesTheTextOfTheEntries)
{
    for (const Bytes& area : areas()) {
        const Expected expected = entry_by_entry(area);
        for (const auto pass : {fwenv::list_in_place, fwenv::list_in_place_baseline}) {
            Bytes changed = area;
            const fwenv::Listing listing = pass(changed);
            ASSERT_EQ(listing, expected.listing) << std::string(area.begin(), area.end());
            ASSERT_EQ(changed, expected.area) << std::string(area.begin(), area.end());
        }
    }
}

} // namespace
