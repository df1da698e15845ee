#pragma once

#include "host/ttime.h"
#include "meter/signal_table.h"

// A signal's engineering value read from a record image by its rule: what the
// snapshot object holds and what the values text shows.
namespace mirnak {

// The value of a signal of any rule but text.
double real_value(const Signal& signal, const unsigned char* image);

// The round's time stamp of a record image.
ttime image_stamp(const unsigned char* image);

} // namespace mirnak
