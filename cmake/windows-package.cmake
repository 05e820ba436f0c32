# The Windows zip: both programs, a README for Windows users and the licence texts of what is
# linked into them. `cmake --build --preset windows --target windows_zip`.
set(TAPQUILL_PACKAGE_NAME tapquill-${PROJECT_VERSION}-windows-x64)
set(TAPQUILL_ZIP ${CMAKE_BINARY_DIR}/${TAPQUILL_PACKAGE_NAME}.zip)
set(package_root ${CMAKE_BINARY_DIR}/package)
set(stage ${package_root}/${TAPQUILL_PACKAGE_NAME})

configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/README.txt ${package_root}/README.txt
               @ONLY NEWLINE_STYLE CRLF)

set(licence_dir ${TAPQUILL_WINDOWS_PREFIX}/share/licenses)
set(licences
  ${licence_dir}/icu/LICENSE ICU.txt
  ${licence_dir}/glfw/LICENSE.md GLFW.txt
  ${licence_dir}/imgui/LICENSE.txt DearImGui.txt
  /usr/share/doc/fonts-dejavu-core/copyright DejaVu-fonts.txt
  /usr/share/doc/mingw-w64-x86-64-dev/copyright MinGW-w64-runtime.txt)
set(copy_licences)
set(licence_files)
while(licences)
  list(POP_FRONT licences from to)
  list(APPEND copy_licences COMMAND ${CMAKE_COMMAND} -E copy ${from} ${stage}/licenses/${to})
  list(APPEND licence_files ${from})
endwhile()

find_program(TAPQUILL_WINDOWS_STRIP ${TAPQUILL_WINDOWS_HOST}-strip REQUIRED)
add_custom_command(
  OUTPUT ${TAPQUILL_ZIP}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage} ${TAPQUILL_ZIP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${stage}/licenses
  COMMAND ${TAPQUILL_WINDOWS_STRIP} -o ${stage}/tapquill.exe $<TARGET_FILE:tapquill>
  COMMAND ${TAPQUILL_WINDOWS_STRIP} -o ${stage}/tapquill-web.exe $<TARGET_FILE:tapquill-web>
  COMMAND ${CMAKE_COMMAND} -E copy ${package_root}/README.txt ${stage}/README.txt
  ${copy_licences}
  COMMAND ${CMAKE_COMMAND} -E chdir ${package_root}
          ${CMAKE_COMMAND} -E tar cf ${TAPQUILL_ZIP} --format=zip ${TAPQUILL_PACKAGE_NAME}
  DEPENDS tapquill tapquill-web ${package_root}/README.txt ${licence_files}
  COMMENT "Packing ${TAPQUILL_PACKAGE_NAME}.zip"
  VERBATIM)
add_custom_target(windows_zip DEPENDS ${TAPQUILL_ZIP})
