#pragma once

#include <array>
#include <chrono>
#include <cstdint>

namespace meterhost {

// The times of a run's completed rounds, in constant memory however long the
// run: their count, sum, least and greatest, and a fixed histogram for the
// percentiles. Below 128 µs every microsecond has its own bin, so those times
// are exact; above, each power of two is split into 64 bins, so a percentile
// is within 1/128 of the time it stands for.
class RoundTimes {
public:
    void add(std::chrono::microseconds took);

    long long count() const { return count_; }
    std::chrono::microseconds sum() const { return std::chrono::microseconds(sum_); }
    std::chrono::microseconds min() const { return std::chrono::microseconds(min_); }
    std::chrono::microseconds max() const { return std::chrono::microseconds(max_); }
    // The time below which the fraction `p` (0 to 1) of the rounds fall, as
    // the time of the round of that rank; 0 when there are none.
    std::chrono::microseconds percentile(double p) const;
    // The middle time; for an even count the mean of the two middle ones.
    double median_us() const;

    static constexpr unsigned kExactBins = 128;
    static constexpr unsigned kBinsPerOctave = 64;
    // Octaves above the exact bins: up to 2^41 µs (about 25 days) a round;
    // longer rounds count in the last bin, which stands for the greatest.
    static constexpr unsigned kOctaves = 34;
    static constexpr unsigned kBins = kExactBins + kOctaves * kBinsPerOctave;

private:
    static unsigned bin_of(std::uint64_t us);
    // The time a bin stands for: the middle of its range.
    static std::uint64_t middle_of(unsigned bin);
    std::uint64_t at_rank(long long rank) const;

    long long count_ = 0;
    std::uint64_t sum_ = 0;
    std::uint64_t min_ = 0;
    std::uint64_t max_ = 0;
    std::array<std::uint64_t, kBins> bins_ = {};
};

} // namespace meterhost
