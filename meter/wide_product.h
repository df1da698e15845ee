#pragma once

#include <cstdint>

// The full 128-bit product of two 64-bit numbers, as the values text needs
// it to find a real's 17 digits exactly.
namespace mirnak {

struct Wide {
    std::uint64_t high;
    std::uint64_t low;
};

// Four 32 x 32-bit products with their carries: what a 32-bit processor (the
// controller) computes. Compiled on every build, so its tests run here too.
inline Wide multiply_by_halves(std::uint64_t a, std::uint64_t b)
{
    const std::uint64_t a0 = a & 0xFFFFFFFFu, a1 = a >> 32, b0 = b & 0xFFFFFFFFu, b1 = b >> 32;
    const std::uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    // At most 3 x (2^32 - 1): no overflow, its upper half carries.
    const std::uint64_t middle = (p00 >> 32) + (p01 & 0xFFFFFFFFu) + (p10 & 0xFFFFFFFFu);
    return {p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32), (middle << 32) | (p00 & 0xFFFFFFFFu)};
}

inline Wide multiply(std::uint64_t a, std::uint64_t b)
{
#if defined(__SIZEOF_INT128__)
    const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
    return {static_cast<std::uint64_t>(product >> 64), static_cast<std::uint64_t>(product)};
#else
    return multiply_by_halves(a, b);
#endif
}

} // namespace mirnak
