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

} // namespace
