// The exported C functions over the real devices and /etc/fw_env.config:
// what they do before, or without, touching any device.
#include "firmware_env/fw_env.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Neither count leaves a word for the name: with argc 1 only the program name remains, and argv[1]
// is the closing null.
TEST(CAbi, SetenvWithoutANameFailsWithEinval)
{
    char program[] = "fw_setenv";
    char* argv[] = {program, nullptr};
    for (int argc : {0, 1}) {
        // Cleared before each call, so that an EINVAL left over from the previous count cannot
        // pass the check below.
        errno = 0;
        EXPECT_EQ(fw_setenv(argc, argv), -1);
        EXPECT_EQ(errno, EINVAL);
    }
}

// Refused before the configuration is read: no message of it follows.
TEST(CAbi, SetenvRefusesNamesNoEntryCanHold)
{
    char program[] = "fw_setenv";
    char value[] = "x";
    char with_equals[] = "a=b";
    char empty[] = "";
    struct Case {
        char* name;
        const char* message;
    };
    for (const Case& test : {Case{with_equals, "Error: variable name \"a=b\" must not contain '='\n"},
                             Case{empty, "Error: empty variable name\n"}}) {
        char* argv[] = {program, test.name, value, nullptr};
        CaptureStderr();
        errno = 0;
        EXPECT_EQ(fw_setenv(3, argv), -1);
        EXPECT_EQ(errno, EINVAL);
        // The whole of stderr is compared, so a further line about the configuration would fail
        // the test too.
        EXPECT_EQ(GetCapturedStderr(), test.message);
    }
}

// A null pointer among the words a program hands over is refused before
// anything is read: no message of the configuration follows.
TEST(CAbi, ANullWordIsRefusedWithEinval)
{
    char program[] = "program";
    char name[] = "bootdelay";
    char value_only[] = "-n";
    // Used with two counts: with argc 2 the null is the last word counted, with argc 3 a usable
    // name follows it, so looking at the last word alone would not be enough.
    char* null_first[] = {program, nullptr, name, nullptr};
    char* null_value[] = {program, name, nullptr, nullptr};
    char* null_name[] = {program, value_only, nullptr, nullptr};
    const struct {
        const char* call;
        int (*function)(int, char**);
        int argc;
        char** argv;
    } cases[] = {
        {"fw_printenv(2, {program, NULL})", fw_printenv, 2, null_first},
        {"fw_printenv(3, {program, NULL, bootdelay})", fw_printenv, 3, null_first},
        {"fw_printenv(3, {program, -n, NULL})", fw_printenv, 3, null_name},
        {"fw_printenv(2, NULL)", fw_printenv, 2, nullptr},
        {"fw_setenv(2, {program, NULL})", fw_setenv, 2, null_first},
        {"fw_setenv(3, {program, bootdelay, NULL})", fw_setenv, 3, null_value},
        {"fw_setenv(2, NULL)", fw_setenv, 2, nullptr},
    };
    for (const auto& c : cases) {
        CaptureStderr();
        errno = 0;
        EXPECT_EQ(c.function(c.argc, c.argv), -1) << c.call;
        EXPECT_EQ(errno, EINVAL) << c.call;
        EXPECT_EQ(GetCapturedStderr(), "") << c.call;
    }
}

// The offsets pin down the end of the list: eeprom=n has 8 characters at 194 to 201, its NUL is at
// 202, and the NUL at 203 is the empty entry that closes the list, which gives 204 bytes.
TEST(CAbi, DefaultEnvironmentIsTheBuiltInList)
{
    EXPECT_EQ(default_environment_size, 204U);
    // strcmp stops at the first NUL, so this compares the first entry alone.
    EXPECT_EQ(std::strcmp(default_environment, "bootargs="), 0);
    EXPECT_EQ(default_environment[202], '\0');
    EXPECT_EQ(default_environment[203], '\0');
    EXPECT_EQ(std::strcmp(default_environment + 194, "eeprom=n"), 0);
}

TEST(CAbi, MissingSystemConfigurationIsReported)
{
    struct stat info {};
    if (stat("/etc/fw_env.config", &info) == 0)
        GTEST_SKIP() << "this machine has an /etc/fw_env.config";
    char program[] = "fw_printenv";
    char* argv[] = {program, nullptr};
    CaptureStderr();
    EXPECT_EQ(fw_printenv(1, argv), -1);
    EXPECT_EQ(fw_getenv("bootcmd"), nullptr);
    // Two lines, one from each call: fw_getenv tries the configuration again after fw_printenv has
    // failed on it, and reports the failure itself.
    EXPECT_EQ(GetCapturedStderr(), "Cannot parse config file: No such file or directory\n"
                                   "Cannot parse config file: No such file or directory\n");
}

} // namespace
