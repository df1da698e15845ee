#pragma once

#include <cstddef>
#include <string_view>
#include <type_traits>

// Text from the device configuration, to be written into a log line. Such a
// text may hold anything; a line feed in it must not start a line of its own.
struct ConfigText {
    std::string_view text;
};

// One diagnostic line on standard output. The line is put together in a fixed
// buffer and handed to the stream in one write, then flushed, so that lines
// written by several host threads at once never interleave; building it
// allocates nothing. Numbers read as the stream's defaults would write them,
// whatever C locale the host process has set.
// Usage: LogLine() << "rvSize is " << n;  (written when the statement ends)
class LogLine {
public:
    LogLine() = default;
    LogLine(const LogLine&) = delete;
    LogLine& operator=(const LogLine&) = delete;
    ~LogLine();

    LogLine& operator<<(std::string_view text)
    {
        append(text.data(), text.size());
        return *this;
    }
    LogLine& operator<<(const char* text) { return *this << std::string_view(text); }

    // Written as device/line_escape.h says: the line stays one line and
    // reads back unambiguously.
    LogLine& operator<<(ConfigText outside);

    template <class Int, std::enable_if_t<std::is_integral_v<Int>, int> = 0>
    LogLine& operator<<(Int value)
    {
        // The narrowest conversion that holds the type: on the 32-bit
        // controller, 64-bit division is a lot of code.
        if constexpr (std::is_signed_v<Int> && sizeof(Int) <= sizeof(long))
            return append_integer(static_cast<long>(value));
        else if constexpr (std::is_signed_v<Int>)
            return append_integer(static_cast<long long>(value));
        else if constexpr (sizeof(Int) <= sizeof(unsigned long))
            return append_integer(static_cast<unsigned long>(value));
        else
            return append_integer(static_cast<unsigned long long>(value));
    }

    // Six significant digits, as a stream writes a float or double by default.
    LogLine& operator<<(double value);

private:
    // Defined for long, long long and their unsigned forms.
    template <class Wide>
    LogLine& append_integer(Wide value);
    void append(const char* text, std::size_t length);

    char buffer_[512];
    std::size_t used_ = 0;
};
