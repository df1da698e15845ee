#pragma once

#include <cstddef>
#include <cstdint>

// Little-endian words in record images, joined and split with shifts so the
// layout does not depend on the processor's byte order or on alignment.
namespace le {

inline std::uint16_t load16(const unsigned char* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline void store16(unsigned char* p, std::uint16_t v)
{
    p[0] = static_cast<unsigned char>(v & 0xFF);
    p[1] = static_cast<unsigned char>(v >> 8);
}

// Two consecutive register words, the first one the high word.
inline std::uint32_t load_word_pair(const unsigned char* p)
{
    return (static_cast<std::uint32_t>(load16(p)) << 16) | load16(p + 2);
}

} // namespace le
