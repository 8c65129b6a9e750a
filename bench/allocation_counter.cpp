#include "bench/allocation_counter.h"

#include <atomic>
#include <cstddef>

namespace {
std::atomic<std::uint64_t> allocations{0};
}

std::uint64_t bench::allocation_count() noexcept
{
    return allocations.load(std::memory_order_relaxed);
}

#if defined(__SANITIZE_ADDRESS__)

// AddressSanitizer owns malloc and its relatives, so they cannot be replaced
// here; it reports every allocation to a hook instead.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void* pointer,
                                                                             std::size_t size),
                                                         void (*free_hook)(const volatile void* pointer));

namespace {
void count_allocation(const volatile void*, std::size_t)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
}
void ignore_free(const volatile void*) {}
const int hooks_installed = __sanitizer_install_malloc_and_free_hooks(count_allocation, ignore_free);
} // namespace

#else

// The C library's own allocator, under the names it exports for programs
// that replace malloc.
extern "C" void* __libc_malloc(std::size_t size);
extern "C" void* __libc_calloc(std::size_t count, std::size_t size);
extern "C" void* __libc_realloc(void* pointer, std::size_t size);
extern "C" void __libc_free(void* pointer);

extern "C" void* malloc(std::size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}

extern "C" void* calloc(std::size_t count, std::size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}

extern "C" void* realloc(void* pointer, std::size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(pointer, size);
}

extern "C" void free(void* pointer)
{
    __libc_free(pointer);
}

#endif
