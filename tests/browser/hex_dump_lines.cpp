// Prints the tag library's raw-memory dump of the bytes given as hex arguments, one line per
// page, so that the browser tests can compare the page's own dump with it.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "ndef/bytes.h"
#include "ndef/hex.h"
#include "reader/hex_dump.h"

namespace {

// Accepts "0A", "0a1b2c" or any mix of both, one argument or many.
bool append_hex(std::string_view text, tapquill::Bytes& out) {
    if (text.size() % 2 != 0)
        return false;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = tapquill::ndef::hex_value(text[i]);
        const int low = tapquill::ndef::hex_value(text[i + 1]);
        if (high < 0 || low < 0)
            return false;
        out.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    tapquill::Bytes bytes;
    for (int i = 1; i < argc; ++i) {
        if (!append_hex(argv[i], bytes)) {
            std::fprintf(stderr, "hex_dump_lines: not hex bytes: %s\n", argv[i]);
            return 2;
        }
    }
    for (const std::string& line : tapquill::reader::hex_dump_pages(bytes, 4, 0)) {
        std::printf("%s\n", line.c_str());
    }
    return 0;
}
