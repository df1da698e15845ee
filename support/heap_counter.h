#pragma once

#include <cstddef>

// Counts the process's heap traffic. A program that links heap_counter.cpp
// replaces the C library's allocation functions and operator new/delete with
// counting ones, so every allocation of the loaded plug-in, of JsonCpp and of
// the C++ library is seen. (Under a sanitizer, which keeps malloc for itself,
// only what goes through operator new is seen.) Link the object library
// `heap_counter` directly into the program: the replacements must never be
// picked from an archive on demand.
namespace heap_counter {

struct Tally {
    std::size_t allocations = 0;
    std::size_t bytes = 0; // bytes asked for

    Tally& operator+=(const Tally& other)
    {
        allocations += other.allocations;
        bytes += other.bytes;
        return *this;
    }
};

// Allocations made between begin() and end() are counted; outside, only the
// bytes held are tracked.
void begin();
Tally end();

// Usable bytes of all blocks the process holds now (tracked from start-up).
long live_bytes();

// Resident memory of the process in bytes.
long resident_bytes();

} // namespace heap_counter
