# Cross-building for 64-bit Windows with Debian's mingw-w64. The "-posix" compilers carry the
# thread model that std::thread, std::mutex and std::jthread need.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(HALVORNS_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${HALVORNS_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${HALVORNS_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${HALVORNS_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${HALVORNS_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${HALVORNS_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

# Only the target's own libraries and headers; never the build machine's /usr/include.
set(CMAKE_FIND_ROOT_PATH /usr/${HALVORNS_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The programs carry their C and C++ runtimes and the thread library inside, so they start
# under Wine or on a bare Windows without DLLs beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Programs built for the target run on the build machine under Wine (tests, test discovery).
find_program(HALVORNS_WINE NAMES wine wine64)
if(HALVORNS_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${HALVORNS_WINE})
endif()
