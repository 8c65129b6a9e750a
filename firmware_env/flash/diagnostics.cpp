/*
 * Formats each message into one string and hands it to the sink in a single write. The errno forms
 * read errno first and go through print, which skips empty texts and puts errno back after the
 * sink has run. Paths pass through printable on the way.
 */
#include "firmware_env/flash/diagnostics.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace fwenv {

namespace {

class StandardError final : public Diagnostics {
protected:
    // One fwrite per message, as one fprintf would write it.
    void write(std::string_view text) override { std::fwrite(text.data(), 1, text.size(), stderr); }
};

__attribute__((format(printf, 1, 0))) std::string vformatted(const char* format, std::va_list arguments)
{
    // Measuring uses up the list it is given, so it works on a copy and leaves arguments for the
    // second pass.
    std::va_list measuring;
    va_copy(measuring, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, measuring);
    va_end(measuring);
    if (length <= 0)
        return {};
    // Room for the NUL that vsnprintf adds: "Error: x\n" measures 9, so 10 bytes are made and the
    // last is dropped.
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, arguments);
    text.pop_back();
    return text;
}

} // namespace

std::string formatted(const char* format, ...)
{
    std::va_list arguments;
    va_start(arguments, format);
    std::string text = vformatted(format, arguments);
    va_end(arguments);
    return text;
}

void Diagnostics::print(const char* format, ...)
{
    // The message reports a failure whose errno the caller still needs.
    const int error = errno;
    std::va_list arguments;
    va_start(arguments, format);
    const std::string text = vformatted(format, arguments);
    va_end(arguments);
    if (!text.empty())
        write(text);
    errno = error;
}

void Diagnostics::print_errno(const char* what)
{
    const int error = errno;
    print("%s: %s\n", what, std::strerror(error));
}

void Diagnostics::print_device_error(const char* what, std::string_view path)
{
    // Saved before printable allocates, which may change errno.
    const int error = errno;
    print("%s %s: %s\n", what, printable(path).c_str(), std::strerror(error));
}

std::string printable(std::string_view text)
{
    static constexpr char hex_digits[] = "0123456789ABCDEF";
    std::string shown;
    shown.reserve(text.size());
    for (const char c : text) {
        // A plain char may be signed, and 0xEF would then be a negative index; unsigned, it gives
        // digits 14 and 15, "EF".
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F) {
            shown.push_back(c);
        } else {
            shown.append("\\x");
            shown.push_back(hex_digits[byte >> 4]);
            shown.push_back(hex_digits[byte & 0xF]);
        }
    }
    return shown;
}

Diagnostics& standard_error()
{
    static StandardError sink;
    return sink;
}

} // namespace fwenv
