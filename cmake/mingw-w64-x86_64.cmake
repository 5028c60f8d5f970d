# cmake/mingw-w64-x86_64.cmake — cross-builds the project for 64-bit Windows with Debian's
# MinGW-w64 compilers (the posix-threads variant, which std::thread and std::mutex need),
# into static executables that need no DLL beside them.
#
# TS_WINDOWS_DEPS (a cache variable or the environment variable of the same name) is the
# prefix where scripts/build-windows installs the libraries it builds for Windows
# (googletest, snappy, libdeflate, the JSON headers); libraries and headers are looked up
# there and in the MinGW-w64 sysroot only, never in the build machine's own folders.
#
#   cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DTS_WINDOWS_DEPS=$PWD/build/windows-deps
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TS_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TS_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TS_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TS_MINGW_TRIPLE}-windres)

if(NOT TS_WINDOWS_DEPS AND DEFINED ENV{TS_WINDOWS_DEPS})
  set(TS_WINDOWS_DEPS "$ENV{TS_WINDOWS_DEPS}")
endif()
# try_compile projects read this file again; hand them the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TS_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${TS_MINGW_TRIPLE} ${TS_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
if(TS_WINDOWS_DEPS)
  set(CMAKE_C_STANDARD_INCLUDE_DIRECTORIES ${TS_WINDOWS_DEPS}/include)
  set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES ${TS_WINDOWS_DEPS}/include)
  set(ENV{PKG_CONFIG_LIBDIR} ${TS_WINDOWS_DEPS}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()
# Static archives only: the C and C++ runtimes, winpthreads, zlib and the rest go into the
# executable itself (FindZLIB would otherwise prefer the import library of zlib1.dll).
set(ZLIB_USE_STATIC_LIBS ON)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# Release executables without symbols (half the size of tilestamp.exe).
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")

# Test executables run under Wine (CTest prefixes each test command with this).
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
