// Fuzz target: the TLV scan and the record parser on arbitrary tag memory, as inspection
// calls them (the found message goes to the parser).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz_checks.h"
#include "ndef/parse.h"

namespace {

using tapquill::fuzz::is_valid_utf8;
using tapquill::fuzz::require;

bool is_scan_message(const std::string& message) {
    return message == "truncated TLV" || message == "truncated TLV length" ||
           message == "NDEF TLV runs past end of tag";
}

void check_records(tapquill::ByteView message) {
    const auto records = tapquill::ndef::parse_records(message);
    if (!records) {
        require(records.error() == "NDEF record truncated", "unexpected parse message");
        return;
    }
    require(!records->empty() || message.empty(), "records of a non-empty message are empty");
    for (const auto& record : *records) {
        require(!record.kind.empty(), "record without a kind");
        require(is_valid_utf8(record.kind), "record kind is not valid UTF-8");
        require(is_valid_utf8(record.value), "record value is not valid UTF-8");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A copy of exactly the input's size, so that any read past the end is a heap overflow.
    auto copy = std::make_unique<std::uint8_t[]>(size);
    std::copy(data, data + size, copy.get());
    const tapquill::ByteView area(copy.get(), size);

    const auto scan = tapquill::ndef::find_ndef_tlv(area);
    if (!scan) {
        require(is_scan_message(scan.error()), "unexpected scan message");
    } else if (*scan) {
        const auto& tlv = **scan;
        const auto offset = static_cast<std::size_t>(tlv.message.data() - area.data());
        require(tlv.message.empty() || (offset <= size && tlv.message.size() <= size - offset),
                "NDEF message lies outside the data");
        require(tlv.end <= size, "end lies past the data");
        require(tlv.message.empty() || tlv.end == offset + tlv.message.size(),
                "end is not just past the message");
        check_records(tlv.message);
    }

    // The parser also meets messages that no TLV framed.
    check_records(area);
    return 0;
}
