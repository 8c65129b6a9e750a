#pragma once
// Counts the heap allocations the program makes: this unit replaces malloc,
// calloc and realloc (operator new allocates through malloc), forwarding to
// the C library's allocator; under AddressSanitizer, which owns those, it
// counts through the sanitizer's allocation hook.

#include <cstdint>

namespace bench {

std::uint64_t allocation_count() noexcept;

} // namespace bench
