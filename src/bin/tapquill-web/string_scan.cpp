#include "string_scan.h"

#include <cstdint>
#include <cstring>

namespace tapquill::web::string_scan_detail {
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

std::size_t find_string_stop_in_long_run(std::string_view data, std::size_t pos) {
    const char* bytes = data.data();
    const std::size_t size = data.size();
#if defined(__SSE2__)
    // Two blocks a step: long texts are what this loop spends its time on.
    for (; pos + 32 <= size; pos += 32) {
        if (const unsigned mask =
                stops_in_block(bytes + pos) | (stops_in_block(bytes + pos + 16) << 16);
            mask != 0) {
            return pos + static_cast<std::size_t>(std::countr_zero(mask));
        }
    }
    if (pos + 16 <= size) {
        if (const unsigned mask = stops_in_block(bytes + pos); mask != 0) {
            return pos + static_cast<std::size_t>(std::countr_zero(mask));
        }
        pos += 16;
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

}  // namespace tapquill::web::string_scan_detail
