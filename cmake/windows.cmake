# Dependencies of the Windows build (see cmake/mingw-w64-x86_64.cmake): the system's WinSCard,
# Winsock and OpenGL, Boost's headers from the build machine, and ICU, GLFW, Dear ImGui and
# GoogleTest as scripts/windows-deps built them into TAPQUILL_WINDOWS_PREFIX.
if(NOT EXISTS "${TAPQUILL_WINDOWS_PREFIX}/stamps/icu")
  message(FATAL_ERROR "No Windows libraries in ${TAPQUILL_WINDOWS_PREFIX}: run scripts/windows-deps")
endif()

# Windows 10 and later; Asio picks its Winsock and IOCP features from this.
add_compile_definitions(_WIN32_WINNT=0x0A00 NOMINMAX)
# Asio's internal threads are pthreads whenever <pthread.h> came in before Asio's own
# configuration (libstdc++'s <thread> brings it with MinGW's posix threads), and Windows threads
# otherwise. Left to include order, translation units disagree on what detail::thread is: an
# io_context then joins its timer thread as the other kind, frees itself while that thread still
# writes into it, and the heap is corrupted (crashes and garbled requests in the in-process web
# tests under Wine). One choice for every translation unit keeps the program whole.
add_compile_definitions(BOOST_ASIO_HAS_PTHREADS=1)

find_library(TAPQUILL_ICUUC icuuc REQUIRED)
find_path(TAPQUILL_ICU_INCLUDE unicode/uchar.h REQUIRED)
add_library(ICU::uc STATIC IMPORTED)
set_target_properties(ICU::uc PROPERTIES
  IMPORTED_LOCATION "${TAPQUILL_ICUUC}"
  INTERFACE_INCLUDE_DIRECTORIES "${TAPQUILL_ICU_INCLUDE}"
  INTERFACE_COMPILE_DEFINITIONS U_STATIC_IMPLEMENTATION)

# Boost.Asio and Beast are header-only: a directory holding only a link to Debian's Boost
# headers keeps the rest of /usr/include (Linux's C library) out of the cross build.
set(boost_link_dir "${CMAKE_BINARY_DIR}/boost-include")
if(NOT EXISTS "${boost_link_dir}/boost")
  file(MAKE_DIRECTORY "${boost_link_dir}")
  file(CREATE_LINK /usr/include/boost "${boost_link_dir}/boost" SYMBOLIC)
endif()
set(Boost_NO_BOOST_CMAKE ON)
set(Boost_INCLUDE_DIR "${boost_link_dir}" CACHE PATH "Boost headers for the Windows build")

add_library(tapquill_windows_imgui INTERFACE)
find_library(TAPQUILL_IMGUI imgui REQUIRED)
find_path(TAPQUILL_IMGUI_INCLUDE imgui/imgui.h REQUIRED)
target_link_libraries(tapquill_windows_imgui INTERFACE "${TAPQUILL_IMGUI}")
target_include_directories(tapquill_windows_imgui INTERFACE "${TAPQUILL_IMGUI_INCLUDE}/imgui")

# Windows test executables run under Wine, in a prefix inside the build tree.
set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/scripts/wine-run --prefix
                                  ${CMAKE_BINARY_DIR}/wine --batch)
