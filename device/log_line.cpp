/*
 * Collects the pieces of a line in buffer_ through append, which every operator ends in, and lets
 * the destructor add the line feed and send what is left to std::cout.
 */
#include "device/log_line.h"

#include <charconv>
#include <iostream>

#include "device/c_real_text.h"
#include "device/line_escape.h"

LogLine::~LogLine()
{
    append("\n", 1);
    std::cout.write(buffer_, static_cast<std::streamsize>(used_));
    std::cout.flush();
}

LogLine& LogLine::operator<<(ConfigText outside)
{
    line_escape::put_text(outside.text, [this](const char* text, std::size_t length) { append(text, length); });
    return *this;
}

LogLine& LogLine::operator<<(double value)
{
    // The stream's default: six significant digits, "%g".
    char digits[c_real_text::kRoom];
    append(digits, c_real_text::write(value, 6, digits));
    return *this;
}

template <class Wide>
LogLine& LogLine::append_integer(Wide value)
{
    // A 64-bit value takes at most 20 characters, sign included, so to_chars cannot run out of
    // room and its error code needs no test.
    char digits[24];
    const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, value);
    append(digits, static_cast<std::size_t>(r.ptr - digits));
    return *this;
}

// The template body is visible only here, so each Wide that the header's operator<< can pick must
// be instantiated here or linking fails.
template LogLine& LogLine::append_integer(long);
template LogLine& LogLine::append_integer(long long);
template LogLine& LogLine::append_integer(unsigned long);
template LogLine& LogLine::append_integer(unsigned long long);

void LogLine::append(const char* text, std::size_t length)
{
    // A line longer than the buffer goes out in pieces.
    while (length > 0) {
        // A full buffer is written only when more text follows: 600 characters on an empty line go
        // out as 512, and the destructor writes the other 88 with the line feed.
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
