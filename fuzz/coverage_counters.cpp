// Edge counters for code that g++ instruments with -fsanitize-coverage=trace-pc, handed to
// libFuzzer as an inline 8-bit counter table. Built without instrumentation itself.
#include <cstddef>
#include <cstdint>

extern "C" {
void __sanitizer_cov_8bit_counters_init(std::uint8_t* begin, std::uint8_t* end);
void __sanitizer_cov_pcs_init(const std::uintptr_t* begin, const std::uintptr_t* end);
}

namespace {

constexpr std::size_t SLOTS = std::size_t{1} << 16;

std::uint8_t counters[SLOTS];
// libFuzzer wants one (pc, flags) pair per counter; the slot number stands in for the pc.
std::uintptr_t pc_table[2 * SLOTS];
thread_local std::uintptr_t previous_block;

// Mixes the return address so that nearby blocks spread over the table.
std::uintptr_t block_id(std::uintptr_t pc) {
    pc ^= pc >> 17;
    pc *= 0xED5AD4BBu;
    pc ^= pc >> 11;
    return pc;
}

__attribute__((constructor)) void register_counters() {
    for (std::size_t i = 0; i < SLOTS; ++i) {
        pc_table[2 * i] = i + 1;
        pc_table[2 * i + 1] = 0;
    }
    __sanitizer_cov_8bit_counters_init(counters, counters + SLOTS);
    __sanitizer_cov_pcs_init(pc_table, pc_table + 2 * SLOTS);
}

}  // namespace

extern "C" {

// Called at the start of every instrumented basic block: counts the edge from the previous
// block of this thread to this one, as AFL does.
void __sanitizer_cov_trace_pc() {
    const std::uintptr_t current =
        block_id(reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)));
    ++counters[(current ^ previous_block) % SLOTS];
    previous_block = current >> 1;
}

// g++ also emits these for floating-point compares; libFuzzer has no use for them.
void __sanitizer_cov_trace_cmpf(float, float) {}
void __sanitizer_cov_trace_cmpd(double, double) {}

}  // extern "C"
