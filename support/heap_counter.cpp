// Counting replacements of malloc, calloc, realloc, free, the aligned
// allocators and operator new/delete. They forward to the C library's own
// allocator entry points, so the heap itself is unchanged. The counters are
// word-sized atomics: lock-free on the 32-bit controller too, and an
// allocation function must not take a lock that might allocate.
//
// Under AddressSanitizer or ThreadSanitizer the sanitizer owns malloc and its
// relatives; there only operator new/delete are replaced, and they count
// what they take from the sanitizer's malloc.
#include "support/heap_counter.h"

#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MIRNAK_SANITIZER_OWNS_MALLOC 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define MIRNAK_SANITIZER_OWNS_MALLOC 1
#endif
#endif

#ifndef MIRNAK_SANITIZER_OWNS_MALLOC
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* block);
}
#endif

namespace {

std::atomic<bool> counting{false};
std::atomic<std::size_t> allocations{0};
std::atomic<std::size_t> bytes_asked{0};
std::atomic<long> live{0};

void note_allocation(void* block, std::size_t size)
{
    if (block == nullptr)
        return;
    live.fetch_add(static_cast<long>(malloc_usable_size(block)), std::memory_order_relaxed);
    if (counting.load(std::memory_order_relaxed)) {
        allocations.fetch_add(1, std::memory_order_relaxed);
        bytes_asked.fetch_add(size, std::memory_order_relaxed);
    }
}

void note_release(void* block)
{
    if (block != nullptr)
        live.fetch_sub(static_cast<long>(malloc_usable_size(block)), std::memory_order_relaxed);
}

// Blocks of operator new: counted by the counting malloc, or here where a
// sanitizer's malloc serves them.
void* counted_new_block(std::size_t size) noexcept
{
    void* block = std::malloc(size == 0 ? 1 : size);
#ifdef MIRNAK_SANITIZER_OWNS_MALLOC
    note_allocation(block, size);
#endif
    return block;
}

void* new_block(std::size_t size)
{
    void* block = counted_new_block(size);
    if (block == nullptr)
        throw std::bad_alloc();
    return block;
}

void delete_block(void* block) noexcept
{
#ifdef MIRNAK_SANITIZER_OWNS_MALLOC
    note_release(block);
#endif
    std::free(block);
}

} // namespace

namespace heap_counter {

void begin()
{
    allocations.store(0);
    bytes_asked.store(0);
    counting.store(true);
}

Tally end()
{
    counting.store(false);
    Tally tally;
    tally.allocations = allocations.load();
    tally.bytes = bytes_asked.load();
    return tally;
}

long live_bytes() { return live.load(); }

long resident_bytes()
{
    long pages_total = 0;
    long pages_resident = 0;
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr)
        return -1;
    const int read = std::fscanf(statm, "%ld %ld", &pages_total, &pages_resident);
    std::fclose(statm);
    return read == 2 ? pages_resident * sysconf(_SC_PAGESIZE) : -1;
}

} // namespace heap_counter

#ifndef MIRNAK_SANITIZER_OWNS_MALLOC
namespace {
void* aligned_block(std::size_t alignment, std::size_t size)
{
    void* block = __libc_memalign(alignment, size);
    note_allocation(block, size);
    return block;
}
} // namespace

extern "C" {

void* malloc(std::size_t size) noexcept
{
    void* block = __libc_malloc(size);
    note_allocation(block, size);
    return block;
}

void* calloc(std::size_t count, std::size_t size) noexcept
{
    void* block = __libc_calloc(count, size);
    note_allocation(block, count * size);
    return block;
}

void* realloc(void* block, std::size_t size) noexcept
{
    const long before = block != nullptr ? static_cast<long>(malloc_usable_size(block)) : 0;
    void* moved = __libc_realloc(block, size);
    if (moved == nullptr && size != 0)
        return nullptr; // the old block is still held
    live.fetch_sub(before, std::memory_order_relaxed);
    note_allocation(moved, size);
    return moved;
}

void free(void* block) noexcept
{
    note_release(block);
    __libc_free(block);
}

void* memalign(std::size_t alignment, std::size_t size) noexcept { return aligned_block(alignment, size); }

void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept { return aligned_block(alignment, size); }

int posix_memalign(void** out, std::size_t alignment, std::size_t size) noexcept
{
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    void* block = aligned_block(alignment, size);
    if (block == nullptr)
        return ENOMEM;
    *out = block;
    return 0;
}

} // extern "C"
#endif

// operator new/delete go through malloc and free; the aligned forms reach
// them through the C++ library's aligned_alloc and free.
void* operator new(std::size_t size) { return new_block(size); }
void* operator new[](std::size_t size) { return new_block(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return counted_new_block(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return counted_new_block(size); }
void operator delete(void* block) noexcept { delete_block(block); }
void operator delete[](void* block) noexcept { delete_block(block); }
void operator delete(void* block, std::size_t) noexcept { delete_block(block); }
void operator delete[](void* block, std::size_t) noexcept { delete_block(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { delete_block(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { delete_block(block); }
