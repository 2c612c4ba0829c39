# Cross compiling for Windows x64 with Debian's mingw-w64 compilers, posix-threads variant (so
# that std::thread and std::mutex work). The runtime libraries (libgcc, libstdc++, winpthread) are
# linked statically: the executables need no DLL beside them.
#
# The libraries come from the prefix scripts/build-windows-deps.sh fills: NUVARIDOKEL_WIN_DEPS
# (a CMake variable or the environment), by default ${XDG_CACHE_HOME:-~/.cache}/nuvaridokel-win-deps.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_mingw}-windres)

if(NOT NUVARIDOKEL_WIN_DEPS)
  if(DEFINED ENV{NUVARIDOKEL_WIN_DEPS})
    set(NUVARIDOKEL_WIN_DEPS "$ENV{NUVARIDOKEL_WIN_DEPS}")
  elseif(DEFINED ENV{XDG_CACHE_HOME})
    set(NUVARIDOKEL_WIN_DEPS "$ENV{XDG_CACHE_HOME}/nuvaridokel-win-deps")
  else()
    set(NUVARIDOKEL_WIN_DEPS "$ENV{HOME}/.cache/nuvaridokel-win-deps")
  endif()
endif()
# try_compile projects read this file again: hand them the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES NUVARIDOKEL_WIN_DEPS)

# Headers and libraries from the cross sysroot and the prefix only; programs from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${_mingw} ${NUVARIDOKEL_WIN_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_PREFIX_PATH ${NUVARIDOKEL_WIN_DEPS})

# pkg-config sees the prefix's .pc files, never the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} "${NUVARIDOKEL_WIN_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Static libraries of the prefix, linked the way their own builds expect.
set(OPENSSL_ROOT_DIR ${NUVARIDOKEL_WIN_DEPS})
set(OPENSSL_USE_STATIC_LIBS TRUE)
set(CURL_NO_CURL_CMAKE OFF)
set(Boost_NO_BOOST_CMAKE ON)
set(BOOST_INCLUDEDIR ${NUVARIDOKEL_WIN_DEPS}/include)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Tests run under Wine.
find_program(NUVARIDOKEL_WINE NAMES wine)
if(NUVARIDOKEL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${NUVARIDOKEL_WINE})
endif()
