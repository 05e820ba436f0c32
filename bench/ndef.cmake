# Benchmarks of the NDEF codec.
add_executable(ndef_bench ndef_bench.cpp)
target_link_libraries(ndef_bench PRIVATE tapquill_ndef benchmark::benchmark)
