#pragma once

// Counts the bytes held through the global operator new of the test program,
// which the loaded plug-in also allocates with.
namespace heap_counter {
long long live_bytes();
// Allocations made so far.
long long allocations();
}
