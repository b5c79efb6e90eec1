#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace records {

// Where two given byte values sit in a block of up to 64 bytes, as bit masks (bit i for byte i).
// The record scans walk whole files block by block with these instead of byte by byte.
struct ByteMasks
{
    std::uint64_t first = 0;
    std::uint64_t second = 0;
};

inline ByteMasks findBytes(const char *block, std::size_t size, char first, char second)
{
    ByteMasks masks;
#if defined(__SSE2__) || defined(_M_X64)
    if (size == 64) {
        const __m128i a = _mm_set1_epi8(first);
        const __m128i b = _mm_set1_epi8(second);
        for (int part = 0; part < 4; ++part) {
            const __m128i bytes =
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(block + 16 * part));
            const auto shift = 16 * part;
            masks.first |= static_cast<std::uint64_t>(static_cast<std::uint16_t>(
                               _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, a))))
                << shift;
            masks.second |= static_cast<std::uint64_t>(static_cast<std::uint16_t>(
                                _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, b))))
                << shift;
        }
        return masks;
    }
#endif
    for (std::size_t i = 0; i < size; ++i) {
        masks.first |= static_cast<std::uint64_t>(block[i] == first) << i;
        masks.second |= static_cast<std::uint64_t>(block[i] == second) << i;
    }
    return masks;
}

// The bits of mask below bit n, for n from 0 to 64.
inline std::uint64_t bitsBelow(std::uint64_t mask, unsigned n)
{
    return n >= 64 ? mask : mask & ((std::uint64_t { 1 } << n) - 1);
}

} // namespace records
