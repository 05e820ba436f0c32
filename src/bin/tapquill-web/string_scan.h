// Finding where the plain run of a JSON string ends, many bytes at a time: the hot loop of
// reading a request body, since a text may be two mebibytes long.
#pragma once

#include <bit>
#include <cstddef>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tapquill::web {
namespace string_scan_detail {

#if defined(__SSE2__)
// One bit per byte of the 16 at `p` that is a quote, a backslash or a control byte.
inline unsigned stops_in_block(const char* p) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i controls = _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(0x1F)), x);
    const __m128i quotes = _mm_cmpeq_epi8(x, _mm_set1_epi8('"'));
    const __m128i backslashes = _mm_cmpeq_epi8(x, _mm_set1_epi8('\\'));
    return static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(controls, _mm_or_si128(quotes, backslashes))));
}
#endif

std::size_t find_string_stop_in_long_run(std::string_view data, std::size_t pos);

}  // namespace string_scan_detail

// The index of the first quote, backslash or control byte at or after `pos`, or the size.
// Most strings end within their first block, which is looked at inline, so that skipping
// many short strings costs no call each.
inline std::size_t find_string_stop(std::string_view data, std::size_t pos) {
#if defined(__SSE2__)
    if (pos + 16 <= data.size()) {
        if (const unsigned mask = string_scan_detail::stops_in_block(data.data() + pos);
            mask != 0) {
            return pos + static_cast<std::size_t>(std::countr_zero(mask));
        }
        pos += 16;
    }
#endif
    return string_scan_detail::find_string_stop_in_long_run(data, pos);
}

}  // namespace tapquill::web
