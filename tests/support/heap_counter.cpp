/*
 * Replaces the global new and delete operators so that each allocation passes through allocate()
 * and each release through release(), which keep two atomic counters. The live total rises and
 * falls with the blocks, while the allocation count only rises, so a test compares readings taken
 * before and after a step.
 */
#include "tests/support/heap_counter.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {
std::atomic<long long> live{0};
std::atomic<long long> count{0};

// Each block carries its size in front, so sized and unsized deletes agree.
constexpr std::size_t kHeader = alignof(std::max_align_t);

// Returns the address just past the header, whose length keeps the block aligned for ordinary
// types. With a 16-byte header, a request for 100 bytes takes 116 from malloc but adds 100 to the
// live total.
void* allocate(std::size_t size)
{
    void* block = std::malloc(size + kHeader);
    if (block == nullptr)
        throw std::bad_alloc();
    *static_cast<std::size_t*>(block) = size;
    live += static_cast<long long>(size);
    ++count;
    return static_cast<char*>(block) + kHeader;
}

void release(void* p) noexcept
{
    if (p == nullptr)
        return;
    void* block = static_cast<char*>(p) - kHeader;
    // The size must be read before free, as it lies inside the block.
    live -= static_cast<long long>(*static_cast<std::size_t*>(block));
    std::free(block);
}
} // namespace

namespace heap_counter {
long long live_bytes() { return live.load(); }
long long allocations() { return count.load(); }
} // namespace heap_counter

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    // An exception leaving a noexcept function would end the program, so a failed allocation
    // becomes null here.
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
