/*
 * Converts between bytes and spaced upper-case hex text, so that tests can write frames and show
 * them in one notation. What hex_text gives, hex_bytes reads back to the same bytes; an empty text
 * and no bytes stand for each other.
 */
#pragma once

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

// Frames in the tests are written as the trace shows them: "01 03 00 8D".
inline std::vector<std::uint8_t> hex_bytes(const std::string& text)
{
    std::vector<std::uint8_t> out;
    unsigned value = 0;
    int digits = 0;
    for (char c : text) {
        // Spaces are dropped wherever they stand, even inside a byte: "0 1" reads as 01.
        if (c == ' ')
            continue;
        // Lower-case digits are refused too, with -1.
        const int nibble = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (nibble < 0)
            throw std::invalid_argument("not a hex digit in \"" + text + "\"");
        // The high digit comes first: for "8D", 8 and then 8 x 16 + 13 = 141.
        value = value * 16 + static_cast<unsigned>(nibble);
        if (++digits == 2) {
            out.push_back(static_cast<std::uint8_t>(value));
            value = 0;
            digits = 0;
        }
    }
    if (digits != 0)
        throw std::invalid_argument("odd number of hex digits in \"" + text + "\"");
    return out;
}

inline std::string hex_text(const std::uint8_t* bytes, std::size_t length)
{
    std::string out;
    char two[4];
    for (std::size_t k = 0; k < length; ++k) {
        std::snprintf(two, sizeof two, "%02X", bytes[k]);
        out += (k > 0 ? " " : "") + std::string(two);
    }
    return out;
}

inline std::string hex_text(const std::vector<std::uint8_t>& bytes) { return hex_text(bytes.data(), bytes.size()); }
