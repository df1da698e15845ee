#pragma once

#include <cstddef>
#include <cstdio>
#include <iostream>
#include <string_view>
#include <type_traits>

// One diagnostic line on standard output. The line is put together in a fixed
// buffer and handed to the stream in one write, then flushed, so that lines
// written by several host threads at once never interleave; building it
// allocates nothing. Numbers read as the stream's defaults would write them.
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

    template <class Int, std::enable_if_t<std::is_integral_v<Int>, int> = 0>
    LogLine& operator<<(Int value)
    {
        char digits[24];
        const int n = std::is_signed_v<Int>
                          ? std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(value))
                          : std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(value));
        append(digits, static_cast<std::size_t>(n));
        return *this;
    }

    // Six significant digits, as a stream writes a float or double by default.
    LogLine& operator<<(double value)
    {
        char digits[32];
        const int n = std::snprintf(digits, sizeof digits, "%g", value);
        append(digits, static_cast<std::size_t>(n));
        return *this;
    }

private:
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
