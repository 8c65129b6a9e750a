#include "firmware_env/entries.h"

#include "tests/support/env_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace {

TEST(MatchEnvName, ComparesUpToTheNamesEnd)
{
    struct Case {
        const char* name;
        const char* entry;
        std::optional<std::size_t> value_at;
    };
    const Case cases[] = {
        {"bootcmd", "bootcmd=x", 8},
        {"bootcmd", "bootcmdx=1", {}},
        {"bootcmd", "bootcm=1", {}},
        {"bootcmd", "bootcmd", {}},
        {"", "=x", 1},
        {"", "a=x", {}},
        {"a=b", "a=c", 2},
        {"a=", "a=1", 2},
        {"a", "a==", 2},
    };
    for (const Case& test : cases)
        EXPECT_EQ(fwenv::match_env_name(test.name, test.entry), test.value_at) << test.name << " / " << test.entry;
}

// The walk stops at the first entry the visit takes, at the list's end, or
// where the area runs out before the list ends.
TEST(WalkEntries, EndsAtTheListsEndOrWhereTheAreaRunsOut)
{
    struct Case {
        const char* name;
        std::string area;
        std::string found; // the entry found for "b", or empty
        std::size_t end;   // where the list ends, when nothing is found
        bool terminated = true;
    };
    const Case cases[] = {
        {"found", env_test::env_list({"a=1", "b=2", "b=3"}), "b=2", 0},
        {"missing", env_test::env_list({"a=1", "bb=2"}), "", 9},
        {"empty list", std::string(1, '\0'), "", 0},
        {"empty area", "", "", 0, false},
        {"no closing NUL", std::string("a=1\0", 4), "", 0, false},
        {"last entry runs to the end", std::string("a=1\0b", 5), "", 0, false},
    };
    for (const Case& c : cases) {
        const std::span<const std::uint8_t> vars(reinterpret_cast<const std::uint8_t*>(c.area.data()), c.area.size());
        const fwenv::WalkStep step = fwenv::find_variable(vars, "b");
        if (const auto* entry = std::get_if<fwenv::Entry>(&step)) {
            EXPECT_EQ(entry->text, c.found) << c.name;
        } else if (const auto* end = std::get_if<fwenv::ListEnd>(&step)) {
            EXPECT_TRUE(c.found.empty() && c.terminated) << c.name;
            EXPECT_EQ(end->position, c.end) << c.name;
        } else {
            EXPECT_FALSE(c.terminated) << c.name;
        }
    }
}

} // namespace
