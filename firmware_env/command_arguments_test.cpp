/*
 * Tables of literal word lists are run through the two converters, and the names, form or value
 * that come out are compared. The tables hold strings, which pointers() turns into the C-string
 * pointers of an argument vector. The last two tests use raw arrays, as they need null entries and
 * the span's address.
 */
#include "firmware_env/command_arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The pointers lead into the strings of words, which must outlive the result unchanged.
std::vector<const char*> pointers(const std::vector<std::string>& words)
{
    std::vector<const char*> result;
    for (const std::string& word : words)
        result.push_back(word.c_str());
    return result;
}

TEST(PrintArguments, OnlyAFirstMinusNAsksForTheValue)
{
    using fwenv::PrintForm;
    // For {"-n", "-n"} the first word sets the form and the second stays a name, as the front word
    // alone is examined.
    const struct {
        std::vector<std::string> words;
        std::vector<std::string_view> names;
        PrintForm form;
    } cases[] = {
        {{}, {}, PrintForm::entries},
        {{"a", "b"}, {"a", "b"}, PrintForm::entries},
        {{"-n", "a"}, {"a"}, PrintForm::value_only},
        {{"-n"}, {}, PrintForm::value_only},
        {{"-n", "a", "b"}, {"a", "b"}, PrintForm::value_only},
        {{"a", "-n"}, {"a", "-n"}, PrintForm::entries},
        {{"-n", "-n"}, {"-n"}, PrintForm::value_only},
    };
    for (const auto& c : cases) {
        const auto words = pointers(c.words);
        const fwenv::PrintArguments arguments = fwenv::print_arguments(words);
        EXPECT_EQ(arguments.names, c.names) << testing::PrintToString(c.words);
        EXPECT_EQ(arguments.form, c.form) << testing::PrintToString(c.words);
    }
}

TEST(ChangeArguments, NameThenValueWordsJoinedBySingleBlanks)
{
    // For {"a", "", "x", ""} the value starts empty, then gains " x" and " ", which gives " x ":
    // empty words still leave their blanks.
    const struct {
        std::vector<std::string> words;
        std::optional<std::string> value;
    } cases[] = {
        {{"a"}, std::nullopt},       {{"a", ""}, ""},     {{"a", "bootm", "21400000"}, "bootm 21400000"},
        {{"a", "", "x", ""}, " x "}, {{"a", "-n"}, "-n"},
    };
    for (const auto& c : cases) {
        const auto words = pointers(c.words);
        const std::optional<fwenv::VariableChange> change = fwenv::change_arguments(words);
        ASSERT_TRUE(change) << testing::PrintToString(c.words);
        EXPECT_EQ(change->name, "a");
        EXPECT_EQ(change->value, c.value) << testing::PrintToString(c.words);
    }
    EXPECT_FALSE(fwenv::change_arguments({})) << "no name, no change";
}

TEST(WordsAfterProgram, NeverIncludesArgvZero)
{
    const char* const argv[] = {"program", "a", "b", nullptr};
    EXPECT_TRUE(fwenv::words_after_program(0, argv)->empty());
    EXPECT_TRUE(fwenv::words_after_program(1, argv)->empty());
    const auto words = fwenv::words_after_program(3, argv);
    ASSERT_TRUE(words);
    ASSERT_EQ(words->size(), 2U);
    // The span lies over argv itself, from its second entry; no pointer is copied.
    EXPECT_EQ(words->data(), argv + 1);
}

// A null pointer among the words the count takes in is no word.
TEST(WordsAfterProgram, NothingForANullWord)
{
    const char* const argv[] = {"program", "a", nullptr, "b", nullptr};
    // A count of 2 takes in "a" alone, so the null at index 2 goes unseen; counts of 3 and 4 reach
    // it.
    EXPECT_TRUE(fwenv::words_after_program(2, argv));
    EXPECT_FALSE(fwenv::words_after_program(3, argv));
    EXPECT_FALSE(fwenv::words_after_program(4, argv));
    EXPECT_FALSE(fwenv::words_after_program(2, nullptr));
    EXPECT_TRUE(fwenv::words_after_program(1, nullptr)->empty()) << "argv[0] is never examined";
}

} // namespace
