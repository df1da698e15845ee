#include "tools/meterhost/run/round_times.h"

#include <algorithm>
#include <cmath>

namespace meterhost {

namespace {

// The number of significant bits of `v`.
unsigned bit_length(std::uint64_t v)
{
    unsigned bits = 0;
    for (; v != 0; v >>= 1)
        ++bits;
    return bits;
}

} // namespace

unsigned RoundTimes::bin_of(std::uint64_t us)
{
    if (us < kExactBins)
        return static_cast<unsigned>(us);
    // `us` >> shift lies in [64, 128): the bin within the octave.
    const unsigned shift = bit_length(us) - 7;
    const unsigned bin = kExactBins + (shift - 1) * kBinsPerOctave + static_cast<unsigned>((us >> shift) - 64);
    return std::min(bin, kBins - 1);
}

std::uint64_t RoundTimes::middle_of(unsigned bin)
{
    if (bin < kExactBins)
        return bin;
    const unsigned shift = (bin - kExactBins) / kBinsPerOctave + 1;
    const std::uint64_t low = std::uint64_t{64 + (bin - kExactBins) % kBinsPerOctave} << shift;
    return low + ((std::uint64_t{1} << shift) >> 1);
}

void RoundTimes::add(std::chrono::microseconds took)
{
    const std::uint64_t us = took.count() > 0 ? static_cast<std::uint64_t>(took.count()) : 0;
    min_ = count_ == 0 ? us : std::min(min_, us);
    max_ = count_ == 0 ? us : std::max(max_, us);
    ++count_;
    sum_ += us;
    ++bins_[bin_of(us)];
}

// The time of the round of 0-based rank `rank` in time order, as its bin's
// middle, never outside the least and greatest times seen. The last bin has
// no upper end: it stands for the greatest time.
std::uint64_t RoundTimes::at_rank(long long rank) const
{
    long long below = 0;
    for (unsigned bin = 0; bin + 1 < kBins; ++bin) {
        below += static_cast<long long>(bins_[bin]);
        if (below > rank)
            return std::clamp(middle_of(bin), min_, max_);
    }
    return max_;
}

std::chrono::microseconds RoundTimes::percentile(double p) const
{
    if (count_ == 0)
        return std::chrono::microseconds(0);
    const double fraction = std::clamp(p, 0.0, 1.0);
    const long long rank = std::max(0LL, static_cast<long long>(std::ceil(fraction * static_cast<double>(count_))) - 1);
    return std::chrono::microseconds(static_cast<long long>(at_rank(rank)));
}

double RoundTimes::median_us() const
{
    if (count_ == 0)
        return 0.0;
    return (static_cast<double>(at_rank((count_ - 1) / 2)) + static_cast<double>(at_rank(count_ / 2))) / 2.0;
}

} // namespace meterhost
