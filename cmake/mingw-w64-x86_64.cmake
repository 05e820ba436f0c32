# Cross-building for 64-bit Windows with Debian's MinGW-w64 (posix threads). The libraries that
# Debian ships only as source (ICU, GLFW, Dear ImGui, GoogleTest) are built once by
# scripts/windows-deps into the cache below and found there.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TAPQUILL_WINDOWS_HOST x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TAPQUILL_WINDOWS_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TAPQUILL_WINDOWS_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${TAPQUILL_WINDOWS_HOST}-windres)

# Same rule as scripts/windows-env.
if(NOT TAPQUILL_WINDOWS_PREFIX)
  if(DEFINED ENV{TAPQUILL_WINDOWS_CACHE})
    set(cache_dir "$ENV{TAPQUILL_WINDOWS_CACHE}")
  elseif(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(cache_dir "$ENV{XDG_CACHE_HOME}/tapquill-windows")
  else()
    set(cache_dir "$ENV{HOME}/.cache/tapquill-windows")
  endif()
  set(TAPQUILL_WINDOWS_PREFIX "${cache_dir}/${TAPQUILL_WINDOWS_HOST}")
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${TAPQUILL_WINDOWS_HOST} ${TAPQUILL_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No libstdc++, libgcc or winpthread DLLs to ship.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
