// Throughput of the NDEF codec on the largest Type 2 tag (NTAG216, 872 data bytes):
// scanning and parsing a full data area, and encoding and wrapping a long text.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ndef/content.h"
#include "ndef/encode.h"
#include "ndef/parse.h"

namespace tapquill::ndef {
namespace {

constexpr std::size_t NTAG216_DATA_BYTES = 872;

// A full data area holding one TLV with the given message, zero-padded.
Bytes data_area(const Bytes& message) {
    Bytes data = wrap_tlv(message);
    data.resize(NTAG216_DATA_BYTES, 0x00);
    return data;
}

// As many short records ("Text" of 12 bytes) as fit in the data area.
Bytes many_short_records() {
    const Bytes one = encode_record(Text{"Hello, world"});
    Bytes message;
    while (message.size() + one.size() + 5 <= NTAG216_DATA_BYTES) {
        message.insert(message.end(), one.begin(), one.end());
    }
    for (std::size_t at = 0; at < message.size(); at += one.size()) {
        message[at] = 0x11;  // SR, well-known; no MB, no ME
    }
    message[0] |= 0x80;
    message[message.size() - one.size()] |= 0x40;
    return message;
}

// One Text record in Thai and ASCII that fills the data area (the long record
// form adds 10 bytes to the text, the TLV 5 more).
Bytes one_long_text() {
    const std::string_view piece = "\xE0\xB9\x84\xE0\xB8\x97\xE0\xB8\xA2 abc ";
    std::string text;
    while (text.size() + piece.size() + 15 <= NTAG216_DATA_BYTES) {
        text += piece;
    }
    return encode_record(Text{text});
}

void scan_and_parse(benchmark::State& state, const Bytes& data) {
    for (auto _ : state) {
        const auto found = find_ndef_tlv(data);
        auto records = parse_records((*found)->message);
        benchmark::DoNotOptimize(records);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(data.size()));
}

void BM_ParseManyShortRecords(benchmark::State& state) {
    const Bytes data = data_area(many_short_records());
    state.counters["records"] =
        static_cast<double>(parse_records((*find_ndef_tlv(data))->message)->size());
    scan_and_parse(state, data);
}
BENCHMARK(BM_ParseManyShortRecords);

void BM_ParseOneLongText(benchmark::State& state) {
    scan_and_parse(state, data_area(one_long_text()));
}
BENCHMARK(BM_ParseOneLongText);

// 850 bytes of Thai and ASCII with spaces, as a user would type it.
std::string text_of_850_bytes() {
    const std::string_view piece =
        "\xE0\xB8\xAA\xE0\xB8\xA7\xE0\xB8\xB1\xE0\xB8\xAA\xE0\xB8\x94\xE0\xB8\xB5 hello ";
    std::string text;
    while (text.size() + piece.size() < 850) {
        text += piece;
    }
    text.resize(850, 'x');
    return text;
}

void BM_EncodeAndWrap850ByteText(benchmark::State& state) {
    const Content content = Text{text_of_850_bytes()};
    for (auto _ : state) {
        Bytes tlv = wrap_tlv(encode_record(content));
        benchmark::DoNotOptimize(tlv);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 850);
}
BENCHMARK(BM_EncodeAndWrap850ByteText);

void BM_ClassifyEncodeAndWrap850ByteText(benchmark::State& state) {
    const std::string text = text_of_850_bytes();
    for (auto _ : state) {
        Bytes tlv = wrap_tlv(encode_record(classify_input(text)));
        benchmark::DoNotOptimize(tlv);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 850);
}
BENCHMARK(BM_ClassifyEncodeAndWrap850ByteText);

}  // namespace
}  // namespace tapquill::ndef

BENCHMARK_MAIN();
