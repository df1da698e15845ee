#pragma once

#include <ctime>

namespace standin {

// The process's wall clock as seen through the C library's time(): the
// stand-in library defines time() itself, so every caller in the process, the
// plug-in's Boost clock included, reads this clock. It runs with the real
// clock until a test sets it; then it stands still until set or advanced.
void set_clock(std::time_t seconds_since_epoch);
void advance_clock(long seconds);
void use_real_clock();

} // namespace standin
