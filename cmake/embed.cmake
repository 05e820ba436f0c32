# Builds files into a program as constants: the web page as text, the window's fonts as bytes.
#
# include(embed) gives
#   tapquill_embed(TARGET INPUT NAME NAMESPACE [BINARY])
# which generates a C++ source defining NAME in NAMESPACE from INPUT's bytes and adds it to
# TARGET. NAME is a std::string_view (the bytes and a terminating NUL behind its end), or with
# BINARY a std::span<const std::uint8_t>; declare it `extern const` in a header of your own.
#
# The generator itself runs as a script at build time:
#   cmake -DINPUT=... -DOUTPUT=... -DNAME=... -DNAMESPACE=... [-DBINARY=ON] -P embed.cmake

if(NOT CMAKE_SCRIPT_MODE_FILE)
  function(tapquill_embed target input name namespace)
    cmake_parse_arguments(PARSE_ARGV 4 EMBED "BINARY" "" "")
    get_filename_component(input_name ${input} NAME)
    set(output ${CMAKE_CURRENT_BINARY_DIR}/embedded/${name}.cpp)
    add_custom_command(
      OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} -DNAME=${name}
              -DNAMESPACE=${namespace} -DBINARY=${EMBED_BINARY} -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
      DEPENDS ${input} ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
      COMMENT "Embedding ${input_name}"
      VERBATIM)
    # Debug information would hold the whole table a second time.
    set_source_files_properties(${output} PROPERTIES COMPILE_OPTIONS -g0)
    target_sources(${target} PRIVATE ${output})
  endfunction()
  return()
endif()

file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR byte_count "${hex_length} / 2")
if(BINARY)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," values "${hex}")
  set(includes "#include <cstdint>\n#include <span>\n")
  set(array "constexpr std::uint8_t bytes[${byte_count}] = {${values}};\n")
  set(type "std::span<const std::uint8_t>")
  set(init "bytes")
else()
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," values "${hex}")
  set(includes "#include <string_view>\n")
  set(array "constexpr char bytes[${byte_count} + 1] = {${values} '\\0'};\n")
  set(type "std::string_view")
  set(init "bytes, ${byte_count}")
endif()
file(WRITE "${OUTPUT}"
  "// Generated from ${INPUT}; do not edit.\n"
  "${includes}"
  "namespace ${NAMESPACE} {\n"
  "namespace {\n"
  "${array}"
  "}  // namespace\n"
  "extern const ${type} ${NAME};\n"
  "const ${type} ${NAME}{${init}};\n"
  "}  // namespace ${NAMESPACE}\n")
