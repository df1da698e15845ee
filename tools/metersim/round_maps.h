#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "meter/register_map.h"
#include "sim/register_bank.h"

namespace metersim {

// A fault that shows only between rounds is a series of register maps: the
// first one for round 1, the next for round 2 and so on, the last one from
// there on. The meter's device reads PT and CT (from register 141) first in
// every round, so each read from 141 after the first begins the next round.
// Only reads that are answered count: one a fault keeps silent does not, but
// a read sent again after a reply came too late counts as a round of its own.
class RoundMaps {
public:
    // A round starts with the poll chain's first read.
    static constexpr unsigned kRoundStart = mirnak::kRegisterBlocks[0].first;

    // `series`: the maps of rounds 1, 2, ...; one or none: every round from
    // one map.
    explicit RoundMaps(std::vector<sim::RegisterBank> series) : series_(std::move(series)) {}

    // Before `pdu` is answered: a read that begins another round puts that
    // round's map into `bank` (writes stored meanwhile go with the old one).
    void before(const std::uint8_t* pdu, std::size_t length, sim::RegisterBank& bank);

private:
    std::vector<sim::RegisterBank> series_;
    std::size_t rounds_begun_ = 0;
};

} // namespace metersim
