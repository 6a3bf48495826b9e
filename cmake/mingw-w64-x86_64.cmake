# Cross-compiles for 64-bit Windows with Debian's MinGW-w64. The posix thread
# model is required: the win32 one lacks std::mutex and std::thread.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(RUZAVIZ_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${RUZAVIZ_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${RUZAVIZ_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${RUZAVIZ_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${RUZAVIZ_MINGW_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${RUZAVIZ_MINGW_TRIPLE}-ranlib CACHE FILEPATH "")

# The cross libraries built by scripts/build-windows are searched first; the
# framework's CMake package and its host tool (juceaide, which only writes
# sources) come from the host and are found through CMAKE_PREFIX_PATH.
set(CMAKE_FIND_ROOT_PATH /usr/${RUZAVIZ_MINGW_TRIPLE} ${RUZAVIZ_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
