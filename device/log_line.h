#pragma once

#include <charconv>
#include <cstddef>
#include <iostream>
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
    ~LogLine()
    {
        append("\n", 1);
        std::cout.write(buffer_, static_cast<std::streamsize>(used_));
        std::cout.flush();
    }

    LogLine& operator<<(std::string_view text)
    {
        append(text.data(), text.size());
        return *this;
    }
    LogLine& operator<<(const char* text) { return *this << std::string_view(text); }

    // A text without control characters goes out as it is. In one with them,
    // a line feed becomes \n, every other control character \xHH and a
    // backslash \\, so the line stays one line and reads back unambiguously.
    LogLine& operator<<(ConfigText outside)
    {
        const std::string_view text = outside.text;
        bool plain = true;
        for (const char c : text)
            plain = plain && !is_control(c);
        if (plain)
            return *this << text;
        for (const char c : text)
            append_escaped(c);
        return *this;
    }

    template <class Int, std::enable_if_t<std::is_integral_v<Int>, int> = 0>
    LogLine& operator<<(Int value)
    {
        char digits[24];
        const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, value);
        append(digits, static_cast<std::size_t>(r.ptr - digits));
        return *this;
    }

    // Six significant digits, as a stream writes a float or double by default.
    LogLine& operator<<(double value)
    {
        char digits[32];
        const std::to_chars_result r =
            std::to_chars(digits, digits + sizeof digits, value, std::chars_format::general, 6);
        append(digits, static_cast<std::size_t>(r.ptr - digits));
        return *this;
    }

private:
    static bool is_control(char c)
    {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    }

    void append_escaped(char c)
    {
        if (c == '\n') {
            append("\\n", 2);
        } else if (c == '\\') {
            append("\\\\", 2);
        } else if (is_control(c)) {
            static constexpr char kHex[] = "0123456789abcdef";
            const auto byte = static_cast<unsigned char>(c);
            const char escaped[4] = {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xF]};
            append(escaped, sizeof escaped);
        } else {
            append(&c, 1);
        }
    }

    void append(const char* text, std::size_t length)
    {
        // A line longer than the buffer goes out in pieces.
        while (length > 0) {
            if (used_ == sizeof buffer_) {
                std::cout.write(buffer_, static_cast<std::streamsize>(used_));
                used_ = 0;
            }
            const std::size_t room = sizeof buffer_ - used_;
            const std::size_t n = length < room ? length : room;
            for (std::size_t i = 0; i < n; ++i)
                buffer_[used_ + i] = text[i];
            used_ += n;
            text += n;
            length -= n;
        }
    }

    char buffer_[512];
    std::size_t used_ = 0;
};
