// Throughput of the program-request reader over bodies at the 2 MiB limit, beside simdjson
// validating the same bytes.
#include "program_request.h"

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace {

// This is 2,097,152 bytes. It caps head, chunks and tail together, so a body built by fill_body
// ends less than one chunk short of it.
constexpr std::size_t BODY_LIMIT = 2 * 1024 * 1024;

// Repeats `chunk` while the body stays within the limit once `tail` is added.
std::string fill_body(std::string head, std::string_view chunk, std::string_view tail) {
    // The tail is counted before it is added, so the closing JSON still fits after the last whole
    // chunk.
    while (head.size() + chunk.size() + tail.size() <= BODY_LIMIT) {
        head.append(chunk);
    }
    head.append(tail);
    return head;
}

// One long `text`, mostly ASCII words with some accented letters, dashes and Thai.
const std::string& long_text_body() {
    // The static is built on the first call and then reused. Callers fetch it before their timing
    // loop starts, so filling 2 MiB is not measured.
    static const std::string body =
        fill_body(R"({"text":")",
                  "Tapquill writes one record \xe2\x80\x94 caf\xc3\xa9 \xe0\xb8\x97\xe0\xb8\xa2 "
                  "https://example.com/path?q=1 and reads it back. ",
                  R"("})");
    return body;
}

// One long `text` of plain ASCII.
const std::string& long_ascii_body() {
    static const std::string body = fill_body(
        R"({"text":")", "The quick brown fox jumps over the lazy dog, 0123456789. ", R"("})");
    return body;
}

// A small `text` after one large member of nested arrays, objects and strings.
const std::string& skipped_member_body() {
    // The head leaves two arrays open. Each chunk is one balanced array plus a comma, and the
    // tail's leading [] is the element that the last comma needs before ]] closes both arrays.
    static const std::string body = fill_body(
        R"({"skip":[[)",
        R"([["alpha",["beta","gamma \"quoted\""],[[["delta"]]]],{"k":"v","n":[1,2.5e3,true,null]}],)",
        R"([]]],"text":"https://example.com"})");
    return body;
}

void read_body(benchmark::State& state, const std::string& body) {
    for (auto _ : state) {
        auto request = tapquill::web::read_program_request(body);
        if (!request) {
            state.SkipWithError(request.error().message.c_str());
            // SkipWithError only marks the run as failed, so the loop has to be left explicitly.
            break;
        }
        benchmark::DoNotOptimize(request);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

void validate_with_simdjson(benchmark::State& state, const std::string& body) {
    // simdjson may read some bytes past the end of its input, so it needs a padded copy. The copy
    // is made once, outside the timed loop.
    const simdjson::padded_string padded(body);
    simdjson::dom::parser parser;
    // Allocating for the full size up front keeps buffer growth out of the first timed parse.
    if (parser.allocate(padded.size()) != simdjson::SUCCESS) {
        state.SkipWithError("simdjson could not allocate");
        return;
    }
    for (auto _ : state) {
        auto document = parser.parse(padded);
        if (document.error() != simdjson::SUCCESS) {
            state.SkipWithError(simdjson::error_message(document.error()));
            break;
        }
        benchmark::DoNotOptimize(document);
    }
    // The same byte count as in read_body, without the padding, so the two throughputs compare
    // directly.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

void BM_ReadLongText(benchmark::State& state) {
    read_body(state, long_text_body());
}
void BM_ReadLongAsciiText(benchmark::State& state) {
    read_body(state, long_ascii_body());
}
void BM_ReadAfterSkippedMember(benchmark::State& state) {
    read_body(state, skipped_member_body());
}
void BM_SimdjsonLongText(benchmark::State& state) {
    validate_with_simdjson(state, long_text_body());
}
void BM_SimdjsonLongAsciiText(benchmark::State& state) {
    validate_with_simdjson(state, long_ascii_body());
}
void BM_SimdjsonSkippedMember(benchmark::State& state) {
    validate_with_simdjson(state, skipped_member_body());
}

// Reader and simdjson are registered in pairs over the same body, so their results are printed
// next to each other.
BENCHMARK(BM_ReadLongText);
BENCHMARK(BM_SimdjsonLongText);
BENCHMARK(BM_ReadLongAsciiText);
BENCHMARK(BM_SimdjsonLongAsciiText);
BENCHMARK(BM_ReadAfterSkippedMember);
BENCHMARK(BM_SimdjsonSkippedMember);

}  // namespace

BENCHMARK_MAIN();
