// Where the environment store's messages go: one sink per environment,
// standard error unless its maker gives another (a test reads them back).
// The texts are the same whichever sink takes them.
#pragma once

#include <string>
#include <string_view>

namespace fwenv {

class Diagnostics {
public:
    virtual ~Diagnostics() = default;

    // One message, formatted as printf formats it; errno is left as it was.
    void print(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // "<what>: <strerror(errno)>\n", the line perror(what) writes.
    void print_errno(const char* what);
    // "<what> <path>: <strerror(errno)>\n", the form of every message about
    // a flash device, the path shown as printable() shows it.
    void print_device_error(const char* what, std::string_view path);

protected:
    Diagnostics() = default;
    Diagnostics(const Diagnostics&) = default;
    Diagnostics& operator=(const Diagnostics&) = default;

    // Takes one whole message.
    virtual void write(std::string_view text) = 0;
};

// The sink of standard error, which every environment uses unless told
// otherwise.
Diagnostics& standard_error();

// text with every byte outside printable ASCII shown as \xHH, for messages
// that name a path, a variable or a value: a byte-order mark, a control
// character or a stray CR would otherwise be invisible, or move the cursor,
// and the message would name something the user cannot find.
std::string printable(std::string_view text);

// A text formatted as printf formats it, for messages put together in parts.
std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace fwenv
