#include "firmware_env/variable_changes.h"

#include "tests/support/env_test_support.h"
#include "tests/support/sequential_changes.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Names that collide in every way the matching allows: prefixes of each
// other, the protected one, its spelling with '=', a name holding '=', and
// the empty name (entries that begin with '=').
const std::vector<std::string> names = {"a", "ab", "b", "serial#", "serial#=", "a=x", ""};

// What one application did: its result, errno, messages, the area and the
// change it refused.
struct Applied {
    bool applied;
    int error;
    std::string messages;
    Bytes vars;
    std::size_t refused;
};

template <typename Apply>
Applied run(const Bytes& vars, const std::vector<fwenv::VariableChange>& changes, Apply apply)
{
    env_test::MessageLog log;
    Applied outcome{false, 0, {}, vars, changes.size()};
    errno = 0;
    outcome.applied = apply(log, std::span(outcome.vars), std::span(changes), &outcome.refused);
    outcome.error = errno;
    outcome.messages = log.take();
    return outcome;
}

std::string random_text(std::mt19937& random, std::size_t max_length)
{
    static constexpr char letters[] = "ab=#x";
    std::string text(std::uniform_int_distribution<std::size_t>(0, max_length)(random), 'x');
    for (char& c : text)
        c = letters[std::uniform_int_distribution<std::size_t>(0, sizeof letters - 2)(random)];
    return text;
}

// A variable area of a few dozen bytes: entries of the colliding names
// (some twice, some without '='), then the list's end, or, now and then,
// an area that runs out first; random bytes, NULs among them, behind it.
Bytes random_area(std::mt19937& random)
{
    const std::size_t size = std::uniform_int_distribution<std::size_t>(4, 96)(random);
    Bytes vars(size);
    for (std::uint8_t& byte : vars)
        byte =
            std::uniform_int_distribution<int>(0, 3)(random) == 0 ? 0 : static_cast<std::uint8_t>('a' + random() % 4);
    std::string list;
    const std::size_t entries = std::uniform_int_distribution<std::size_t>(0, 6)(random);
    for (std::size_t i = 0; i < entries; ++i) {
        std::string entry = names[random() % names.size()];
        if (random() % 8 != 0)
            entry += "=" + random_text(random, 8);
        if (entry.empty())
            entry = "=";
        list += entry + '\0';
    }
    if (random() % 10 != 0)
        list += '\0';
    std::copy_n(list.begin(), std::min(list.size(), size), vars.begin());
    return vars;
}

// Changes of the same names: sets with values long enough to overflow the
// area at some step, and removals, of names present or missing.
std::vector<fwenv::VariableChange> random_changes(std::mt19937& random)
{
    std::vector<fwenv::VariableChange> changes(std::uniform_int_distribution<std::size_t>(1, 10)(random));
    for (fwenv::VariableChange& change : changes) {
        change.name = names[random() % names.size()];
        if (random() % 3 != 0)
            change.value = random_text(random, 30);
    }
    return changes;
}

// The one-pass application gives what applying the changes one by one
// gives: the same area byte for byte (behind the list's end included), the
// same refusal with its message and errno, and when refused, the area
// untouched instead of changed up to the refused change.
TEST(ApplyChanges, MatchesTheChangesAppliedOneByOne)
{
    int refused = 0;
    for (unsigned seed = 0; seed < 20000; ++seed) {
        std::mt19937 random(seed);
        const Bytes vars = random_area(random);
        const std::vector<fwenv::VariableChange> changes = random_changes(random);
        SCOPED_TRACE("seed " + std::to_string(seed));
        const Applied sequential = run(vars, changes, test_support::apply_sequentially);
        const Applied one_pass = run(vars, changes, fwenv::apply_changes);
        ASSERT_EQ(one_pass.applied, sequential.applied);
        ASSERT_EQ(one_pass.messages, sequential.messages);
        if (sequential.applied) {
            ASSERT_EQ(one_pass.vars, sequential.vars);
        } else {
            ++refused;
            ASSERT_EQ(one_pass.refused, sequential.refused);
            ASSERT_EQ(one_pass.error, sequential.error);
            ASSERT_EQ(one_pass.vars, vars);
        }
    }
    // Both outcomes are common enough to have been compared at length.
    EXPECT_GT(refused, 2000);
    EXPECT_LT(refused, 18000);
}

struct BatchCase {
    const char* name;
    std::string area;
    std::vector<fwenv::VariableChange> changes;
    bool applied;
    std::string expected; // the area afterwards
};

// Shown by its description in test names and failure reports.
void PrintTo(const BatchCase& c, std::ostream* os)
{
    *os << c.name;
}

class ApplyChangesCases : public testing::TestWithParam<BatchCase> {};

// Cases where the order of the steps shows in the result.
TEST_P(ApplyChangesCases, KeepTheOrderOfTheSteps)
{
    const BatchCase& c = GetParam();
    env_test::MessageLog log;
    Bytes vars(c.area.begin(), c.area.end());
    EXPECT_EQ(fwenv::apply_changes(log, vars, c.changes), c.applied) << log.take();
    EXPECT_EQ(std::string(vars.begin(), vars.end()), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ApplyChangesCases,
                         testing::Values(
                             // The entry appended first and removed next leaves its bytes behind
                             // the list's end, as a removal of the last entry does.
                             BatchCase{"set then removed leaves its bytes behind",
                                       std::string("a=1\0\0.......", 12),
                                       {{"b", "22"}, {"b", std::nullopt}},
                                       true,
                                       std::string("a=1\0\0\0"
                                                   "22\0\0..",
                                                   12)},
                             // Of two stored entries of a, each change removes the first one.
                             BatchCase{"two changes of a duplicated name remove both entries",
                                       std::string("a=1\0a=2\0\0...", 12),
                                       {{"a", "3"}, {"a", "4"}},
                                       true,
                                       std::string("a=3\0a=4\0\0...", 12)},
                             // Room for the last value only once the first one is gone again.
                             BatchCase{"overflow at an intermediate step refuses all",
                                       std::string("\0.......", 8),
                                       {{"a", "12345"}, {"a", std::nullopt}, {"a", "1"}},
                                       false,
                                       std::string("\0.......", 8)},
                             BatchCase{"serial# is set once, then protected",
                                       std::string("\0..........", 11),
                                       {{"serial#", "1"}, {"serial#", "2"}},
                                       false,
                                       std::string("\0..........", 11)}),
                         env_test::CaseName{});

} // namespace
