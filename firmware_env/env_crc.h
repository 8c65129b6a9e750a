// The CRC-32 of a variable area: zlib's crc32 from 0 over every byte of it.
//
// An area usually ends in a long run of one byte value, the erased 0xFF or
// a fill of zeros behind the list. zlib goes over such a run byte by byte;
// the CRC of count equal bytes is an affine map of the CRC before them,
// whose power-of-two steps are known in advance, so the run costs a few
// dozen word operations per bit of its length instead. The result is the
// one zlib gives for the whole area.
#pragma once

#include <cstdint>
#include <span>

namespace fwenv {

// zlib's crc32(0, ...) over area (shorter than 2^32 bytes, as every
// configured image is).
std::uint32_t env_crc(std::span<const std::uint8_t> area);

// What zlib's crc32(crc, run, count) gives for count bytes all equal to
// byte.
std::uint32_t crc32_of_run(std::uint32_t crc, std::uint8_t byte, std::uint32_t count);

} // namespace fwenv
