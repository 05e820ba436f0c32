#include "string_scan.h"

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tapquill::web {
namespace {

// Eight bytes at a time: a set high bit in each byte of the result that may stop a string
// scan. Bytes above the lowest flagged one may be flagged wrongly (borrows), so only the
// lowest one is used.
constexpr std::uint64_t ONES = 0x0101010101010101ULL;
constexpr std::uint64_t HIGHS = 0x8080808080808080ULL;

std::uint64_t zero_bytes(std::uint64_t x) {
    return (x - ONES) & ~x & HIGHS;
}

std::uint64_t string_stops(std::uint64_t x) {
    const std::uint64_t controls = (x - ONES * 0x20) & ~x & HIGHS;
    return controls | zero_bytes(x ^ (ONES * '"')) | zero_bytes(x ^ (ONES * '\\'));
}

std::uint64_t load_word(const char* p) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    if constexpr (std::endian::native == std::endian::big) {
        word = std::byteswap(word);
    }
    return word;
}

bool is_string_stop(unsigned char c) {
    return c < 0x20 || c == '"' || c == '\\';
}

}  // namespace

std::size_t find_string_stop(std::string_view data, std::size_t pos) {
    const char* bytes = data.data();
    const std::size_t size = data.size();
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i last_control = _mm_set1_epi8(0x1F);
    for (; pos + 16 <= size; pos += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + pos));
        const __m128i controls = _mm_cmpeq_epi8(_mm_min_epu8(x, last_control), x);
        const __m128i stops = _mm_or_si128(
            controls, _mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)));
        if (const int mask = _mm_movemask_epi8(stops); mask != 0) {
            return pos + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(mask)));
        }
    }
#endif
    for (; pos + 8 <= size; pos += 8) {
        if (const std::uint64_t stops = string_stops(load_word(bytes + pos)); stops != 0) {
            return pos + static_cast<std::size_t>(std::countr_zero(stops)) / 8;
        }
    }
    while (pos < size && !is_string_stop(static_cast<unsigned char>(bytes[pos]))) {
        ++pos;
    }
    return pos;
}

}  // namespace tapquill::web
