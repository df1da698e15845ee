#pragma once

#include <cstddef>
#include <vector>

#include "sim/register_bank.h"

namespace sim {

// Round `round` (from 1) of a series of register maps given one per round:
// the round-th map; nullptr past the last, where the bank keeps the last map
// and what was written to it since.
inline const RegisterBank* map_for_round(const std::vector<RegisterBank>& series, long long round)
{
    return round >= 1 && static_cast<std::size_t>(round) <= series.size() ? &series[static_cast<std::size_t>(round) - 1]
                                                                          : nullptr;
}

} // namespace sim
