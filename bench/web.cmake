# Benchmarks of the web service's pure parts; simdjson is the yardstick for the body reader.
find_package(simdjson REQUIRED)
add_executable(program_request_bench program_request_bench.cpp)
target_link_libraries(program_request_bench PRIVATE tapquill_web_core benchmark::benchmark
                                                    simdjson::simdjson)
