# Cross-compiles for Windows x64 with Debian's mingw-w64 (the POSIX thread
# model, whose C++ runtime has std::thread and std::mutex).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZRN_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZRN_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZRN_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${ZRN_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ZRN_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One program file: the compiler's C++, thread and C runtimes linked in, so no
# DLL of the compiler needs to lie beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
