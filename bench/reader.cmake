# The tag library against the real PC/SC stack, beside the bare PC/SC call
# sequences it has to make. Run under the harness:
#   scripts/virtual-reader --profile ntag216 -- build/release/bench/reader_bench
add_executable(reader_bench reader_bench.cpp)
target_link_libraries(reader_bench PRIVATE tapquill_tag tapquill::pcsc benchmark::benchmark)
target_include_directories(reader_bench PRIVATE ${PCSC_INCLUDE_DIRS})
if(TARGET virtual-tag)
  add_dependencies(reader_bench virtual-tag)
endif()
