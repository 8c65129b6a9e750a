#include "firmware_env/listing.h"

#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace fwenv {

namespace {

#if defined(__SSE2__) || defined(__ARM_NEON)
// Where the compiler has 16-byte vectors, the listing goes over the area 64
// bytes at a time instead of an entry at a time, which short entries make
// several times slower: one mask of a block's NULs tells whether the list
// ends in it, and its NULs are turned into newlines in the same pass.
// Elsewhere a byte loop would be slower than the walk from NUL to NUL,
// which the listing then uses.
using Bytes16 = std::uint8_t __attribute__((vector_size(16)));

// The lanes of a pass: Vector, and mask(zeros) with bit i set where lane i
// of zeros (0 or 0xFF in each lane) is set.
struct Lanes16 {
    using Vector = Bytes16;
    static std::uint64_t mask(const Vector& zeros)
    {
#if defined(__SSE2__)
        return static_cast<std::uint16_t>(_mm_movemask_epi8(reinterpret_cast<__m128i>(zeros)));
#else
        constexpr Bytes16 lane_bits{1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
        const uint64x2_t halves = vpaddlq_u32(vpaddlq_u16(vpaddlq_u8(reinterpret_cast<uint8x16_t>(zeros & lane_bits))));
        return vgetq_lane_u64(halves, 0) | (vgetq_lane_u64(halves, 1) << 8);
#endif
    }
};

// The list ends at the first NUL that follows a NUL, or at a NUL at the
// very start: the end of the walk from entry to entry, found from the
// masks.
template <typename Lanes>
Listing list_blocks(std::span<std::uint8_t> vars)
{
    using Vector = typename Lanes::Vector;
    constexpr std::size_t block_size = 64;
    constexpr std::size_t width = sizeof(Vector);
    constexpr std::size_t parts = block_size / width;
    constexpr Vector nul{};
    constexpr Vector newline = nul + '\n';
    std::uint8_t* const bytes = vars.data();
    std::uint64_t after_nul = 1; // the start counts as following a NUL
    std::size_t length = 0;
    std::size_t block = 0;
    for (; block + block_size <= vars.size(); block += block_size) {
        Vector lanes[parts];
        Vector zeros[parts];
        std::uint64_t nuls = 0;
        // Unrolled at -O2 as well: the parts then stay in registers.
#pragma GCC unroll 4
        for (std::size_t part = 0; part < parts; ++part) {
            std::memcpy(&lanes[part], bytes + block + width * part, width);
            zeros[part] = reinterpret_cast<Vector>(lanes[part] == nul);
            nuls |= Lanes::mask(zeros[part]) << (width * part);
        }
        if ((nuls & ((nuls << 1) | after_nul)) != 0)
            break; // the end is in this block: the bytes below take it
#pragma GCC unroll 4
        for (std::size_t part = 0; part < parts; ++part) {
            lanes[part] |= zeros[part] & newline;
            std::memcpy(bytes + block + width * part, &lanes[part], width);
        }
        if (nuls != 0)
            length = block + block_size - static_cast<std::size_t>(std::countl_zero(nuls));
        after_nul = nuls >> 63;
    }
    for (std::size_t position = block; position < vars.size(); ++position) {
        if (bytes[position] != '\0') {
            after_nul = 0;
        } else if (after_nul != 0) {
            return {position, true};
        } else {
            bytes[position] = '\n';
            after_nul = 1;
            length = position + 1;
        }
    }
    return {length, false};
}
#endif

#if defined(__x86_64__)
// Most x86-64 processors have 32-byte vectors too, which halve the work of
// a block; the pass is built for them once more and chosen when the
// processor has them. flatten puts the pass and the mask into this one
// function, whose instruction set they then use.
using Bytes32 = std::uint8_t __attribute__((vector_size(32)));

struct Lanes32 {
    using Vector = Bytes32;
    [[gnu::target("avx2")]] static std::uint64_t mask(const Vector& zeros)
    {
        return static_cast<std::uint32_t>(_mm256_movemask_epi8(reinterpret_cast<__m256i>(zeros)));
    }
};

[[gnu::target("avx2"), gnu::flatten]] Listing list_blocks_avx2(std::span<std::uint8_t> vars)
{
    return list_blocks<Lanes32>(vars);
}
#endif

} // namespace

Listing list_in_place_baseline(std::span<std::uint8_t> vars)
{
#if defined(__SSE2__) || defined(__ARM_NEON)
    return list_blocks<Lanes16>(vars);
#else
    // From NUL to NUL, each turned into a newline.
    std::size_t position = 0;
    while (position < vars.size()) {
        if (vars[position] == '\0')
            return {position, true};
        auto* nul = static_cast<std::uint8_t*>(std::memchr(vars.data() + position, '\0', vars.size() - position));
        if (nul == nullptr)
            break;
        *nul = '\n';
        position = static_cast<std::size_t>(nul - vars.data()) + 1;
    }
    return {position, false};
#endif
}

Listing list_in_place(std::span<std::uint8_t> vars)
{
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2)
        return list_blocks_avx2(vars);
#endif
    return list_in_place_baseline(vars);
}

} // namespace fwenv
