#include "firmware_env/flash/diagnostics.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

namespace {

// A sink whose writes change errno, as a write to a closed standard error
// does.
class ErrnoChangingSink final : public fwenv::Diagnostics {
public:
    std::string text;

protected:
    void write(std::string_view message) override
    {
        text.append(message);
        errno = EBADF;
    }
};

// A message reports a failure: the errno of that failure is still the
// caller's to return once it is printed.
TEST(Diagnostics, MessagesLeaveErrnoAsItWas)
{
    const std::string erofs = std::strerror(EROFS);
    const struct {
        std::function<void(fwenv::Diagnostics&)> print;
        std::string text;
    } cases[] = {
        {[](fwenv::Diagnostics& d) { d.print("Error: %s\n", "x"); }, "Error: x\n"},
        {[](fwenv::Diagnostics& d) { d.print_errno("Could not set obsolete flag"); },
         "Could not set obsolete flag: " + erofs + "\n"},
        {[](fwenv::Diagnostics& d) { d.print_device_error("Write error on", "/dev/mtd0"); },
         "Write error on /dev/mtd0: " + erofs + "\n"},
    };
    for (const auto& c : cases) {
        ErrnoChangingSink sink;
        errno = EROFS;
        c.print(sink);
        EXPECT_EQ(errno, EROFS) << c.text;
        EXPECT_EQ(sink.text, c.text);
    }
}

// Bytes a terminal would not show, or would act on, are spelled out; text
// that is printable ASCII stays as it is.
TEST(Diagnostics, PrintableSpellsOutWhatATerminalWouldHide)
{
    const struct {
        std::string_view text;
        std::string_view shown;
    } cases[] = {
        {"/dev/mtd0", "/dev/mtd0"},
        {"\xEF\xBB\xBF"
         "env0.img",
         "\\xEF\\xBB\\xBFenv0.img"},
        {"name\r", "name\\x0D"},
        {std::string_view("a\0b\n\x7F", 5), "a\\x00b\\x0A\\x7F"},
        {"", ""},
    };
    for (const auto& test : cases)
        EXPECT_EQ(fwenv::printable(test.text), test.shown);
}

TEST(Diagnostics, DeviceMessagesShowThePathPrintable)
{
    ErrnoChangingSink sink;
    errno = ENOENT;
    sink.print_device_error("Cannot access MTD device", "\xEF\xBB\xBF"
                                                        "env0.img");
    EXPECT_EQ(sink.text,
              std::string("Cannot access MTD device \\xEF\\xBB\\xBFenv0.img: ") + std::strerror(ENOENT) + "\n");
}

} // namespace
