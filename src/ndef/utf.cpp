#include "ndef/utf.h"

#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tapquill::ndef {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// U8_NEXT consumes exactly one maximal invalid subpart when it fails, so one
// replacement per failure is the substitution of maximal subparts.
std::string utf8_lossy(const std::uint8_t* s, std::size_t length) {
    std::string out;
    out.reserve(length);
    std::size_t i = 0;
    while (i != length) {
        const std::size_t start = i;
        UChar32 c = 0;
        U8_NEXT(s, i, length, c);
        if (c < 0) {
            out.append(REPLACEMENT);
        } else {
            out.append(reinterpret_cast<const char*>(s + start), i - start);
        }
    }
    return out;
}

#if defined(__SSE2__)
// 16 bytes at a time, the same rule as U8_NEXT (shortest forms, no surrogates, nothing above
// U+10FFFF) at several times its speed on long texts: every byte must be a continuation byte
// exactly where an earlier lead byte asks for one, lead bytes must be allowed ones, and the
// second byte after E0, ED, F0 and F4 must lie in its narrower range.
class Utf8BlockChecker {
  public:
    // Whether the last block checked was all ASCII, so that ASCII after it needs no check.
    bool after_ascii() const { return _mm_movemask_epi8(previous_) == 0; }

    void check(__m128i block) {
        const __m128i before1 =
            _mm_or_si128(_mm_slli_si128(block, 1), _mm_srli_si128(previous_, 15));
        const __m128i before2 =
            _mm_or_si128(_mm_slli_si128(block, 2), _mm_srli_si128(previous_, 14));
        const __m128i before3 =
            _mm_or_si128(_mm_slli_si128(block, 3), _mm_srli_si128(previous_, 13));
        const __m128i wanted =
            _mm_or_si128(at_least(before1, 0xC0),
                         _mm_or_si128(at_least(before2, 0xE0), at_least(before3, 0xF0)));
        const __m128i is_continuation = _mm_and_si128(at_least(block, 0x80), at_most(block, 0xBF));
        __m128i bad = _mm_xor_si128(wanted, is_continuation);
        bad = _mm_or_si128(bad, _mm_and_si128(equal(before1, 0xE0), below(block, 0xA0)));
        bad = _mm_or_si128(bad, _mm_and_si128(equal(before1, 0xED), above(block, 0x9F)));
        bad = _mm_or_si128(bad, _mm_and_si128(equal(before1, 0xF0), below(block, 0x90)));
        bad = _mm_or_si128(bad, _mm_and_si128(equal(before1, 0xF4), above(block, 0x8F)));
        bad = _mm_or_si128(bad, _mm_or_si128(equal(block, 0xC0), equal(block, 0xC1)));
        bad = _mm_or_si128(bad, at_least(block, 0xF5));
        errors_ = _mm_or_si128(errors_, bad);
        previous_ = block;
    }

    bool valid() const { return _mm_movemask_epi8(errors_) == 0; }

  private:
    static __m128i splat(int value) { return _mm_set1_epi8(static_cast<char>(value)); }
    static __m128i equal(__m128i x, int value) { return _mm_cmpeq_epi8(x, splat(value)); }
    static __m128i at_least(__m128i x, int value) {
        return _mm_cmpeq_epi8(_mm_max_epu8(x, splat(value)), x);
    }
    static __m128i at_most(__m128i x, int value) {
        return _mm_cmpeq_epi8(_mm_min_epu8(x, splat(value)), x);
    }
    static __m128i below(__m128i x, int value) {
        return _mm_andnot_si128(at_least(x, value), splat(0xFF));
    }
    static __m128i above(__m128i x, int value) {
        return _mm_andnot_si128(at_most(x, value), splat(0xFF));
    }

    __m128i previous_ = _mm_setzero_si128();  // the block before; zeros at first
    __m128i errors_ = _mm_setzero_si128();
};

bool is_valid_utf8_by_blocks(const std::uint8_t* s, std::size_t length) {
    const auto load = [s](std::size_t at) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + at));
    };
    Utf8BlockChecker checker;
    std::size_t i = 0;
    while (i + 16 <= length) {
        // Long ASCII runs are the common case: skip them in a loop of their own.
        if (checker.after_ascii()) {
            while (i + 16 <= length && _mm_movemask_epi8(load(i)) == 0) {
                i += 16;
            }
            if (i + 16 > length) {
                break;
            }
        }
        checker.check(load(i));
        i += 16;
    }
    // The rest, padded with zeros: they also end a sequence left open.
    alignas(16) std::uint8_t tail[16] = {};
    std::memcpy(tail, s + i, length - i);
    checker.check(_mm_load_si128(reinterpret_cast<const __m128i*>(tail)));
    return checker.valid();
}
#endif

}  // namespace

void append_utf8(std::string& out, char32_t c) {
    const auto u = static_cast<std::uint32_t>(c);
    if (u < 0x80) {
        out.push_back(static_cast<char>(u));
    } else if (u < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (u >> 6)));
        out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    } else if (u < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (u >> 12)));
        out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (u >> 18)));
        out.push_back(static_cast<char>(0x80 | ((u >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    }
}

bool is_valid_utf8(std::string_view bytes) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const std::size_t length = bytes.size();
#if defined(__SSE2__)
    if (length >= 16) {
        return is_valid_utf8_by_blocks(s, length);
    }
#endif
    std::size_t i = 0;
    while (i != length) {
        UChar32 c = 0;
        U8_NEXT(s, i, length, c);
        if (c < 0) {
            return false;
        }
    }
    return true;
}

std::string decode_utf8_lossy(ByteView bytes) {
    return utf8_lossy(bytes.data(), bytes.size());
}

std::string decode_utf8_lossy(std::string_view bytes) {
    return utf8_lossy(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

std::string decode_utf16be_lossy(ByteView bytes) {
    std::u16string units;
    units.reserve(bytes.size() / 2);
    for (std::size_t k = 0; k + 1 < bytes.size(); k += 2) {
        units.push_back(static_cast<char16_t>((bytes[k] << 8) | bytes[k + 1]));
    }
    std::string out;
    // Three bytes per unit is enough: a lone unit needs at most three, and a surrogate pair needs
    // four for its two units.
    out.reserve(units.size() * 3);
    const std::size_t length = units.size();
    std::size_t i = 0;
    while (i != length) {
        UChar32 c = 0;
        // Joins a valid pair into one code point: D83D DE00 becomes U+1F600, written as F0 9F 98
        // 80.
        U16_NEXT(units.data(), i, length, c);
        // U16_NEXT hands back an unpaired surrogate as itself.
        if (U_IS_SURROGATE(c)) {
            out.append(REPLACEMENT);
        } else {
            append_utf8(out, c);
        }
    }
    return out;
}

}  // namespace tapquill::ndef
