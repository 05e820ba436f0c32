/*
 * Formats bytes as dump lines: a right-aligned number, hex pairs, then printable ASCII.
 * hex_dump_pages cuts the input into runs and numbers them, dump_line lays out one run, and
 * hex_dump is the four-byte case counting from 0.
 */
#include "reader/hex_dump.h"

#include <algorithm>

#include "reader/hex_text.h"

namespace tapquill::reader {
namespace {

constexpr std::size_t NUMBER_WIDTH = 3;
// Four pairs and three spaces. A shorter last run is padded to this width, a longer run is not
// cut.
constexpr std::size_t HEX_WIDTH = 11;

std::string dump_line(ByteView run, std::size_t number) {
    std::string number_text = std::to_string(number);
    // The min keeps the unsigned subtraction from wrapping when a number has four or more digits.
    std::string line(NUMBER_WIDTH - std::min(NUMBER_WIDTH, number_text.size()), ' ');
    line += number_text;
    line += "  ";

    std::string hex = hex_text(run, " ");
    hex.resize(std::max(hex.size(), HEX_WIDTH), ' ');
    line += hex;
    line += "  ";

    for (std::uint8_t b : run) {
        line.push_back(b >= 0x20 && b <= 0x7E ? static_cast<char>(b) : '.');
    }
    return line;
}

}  // namespace

std::vector<std::string> hex_dump_pages(ByteView bytes, std::size_t bytes_per_line,
                                        std::size_t first_number) {
    std::vector<std::string> lines;
    if (bytes_per_line == 0) {
        return lines;  // a caller error; refused rather than looping forever
    }
    for (std::size_t offset = 0; offset < bytes.size(); offset += bytes_per_line) {
        const std::size_t length = std::min(bytes_per_line, bytes.size() - offset);
        lines.push_back(dump_line(bytes.subspan(offset, length), first_number + lines.size()));
    }
    return lines;
}

std::vector<std::string> hex_dump(ByteView bytes) {
    return hex_dump_pages(bytes, 4, 0);
}

}  // namespace tapquill::reader
