# What the two Windows toolchain files share: Debian's MinGW-w64 and the
# static liblzma, libarchive and Qt that tools/windows/build-deps.sh puts in
# its cache. Included after CMAKE_SYSTEM_PROCESSOR is set (x86_64 or i686).
set(CMAKE_SYSTEM_NAME Windows)

set(TARVIK_MINGW_TRIPLE ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32)
# The -win32 compilers Debian chooses by default lack std::thread and std::mutex.
set(CMAKE_C_COMPILER ${TARVIK_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TARVIK_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TARVIK_MINGW_TRIPLE}-windres)

# try_compile projects see the prefix through the environment.
if(NOT TARVIK_WINDOWS_PREFIX)
    set(TARVIK_WINDOWS_PREFIX "$ENV{TARVIK_WINDOWS_PREFIX}")
endif()
if(NOT TARVIK_WINDOWS_PREFIX)
    message(FATAL_ERROR "Set TARVIK_WINDOWS_PREFIX to the prefix tools/windows/build-deps.sh built")
endif()
set(ENV{TARVIK_WINDOWS_PREFIX} "${TARVIK_WINDOWS_PREFIX}")

set(CMAKE_FIND_ROOT_PATH "${TARVIK_WINDOWS_PREFIX}" /usr/${TARVIK_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Everything in the prefix is static: no dllimport, and one .exe that needs
# no MinGW runtime DLLs beside it.
set(CMAKE_C_FLAGS_INIT "-DLZMA_API_STATIC -DLIBARCHIVE_STATIC")
set(CMAKE_CXX_FLAGS_INIT "-DLZMA_API_STATIC -DLIBARCHIVE_STATIC")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Qt's link lists spell two system libraries with capitals (Crypt32,
# Secur32); MinGW ships them in lower case and Linux file names are exact.
set(TARVIK_MINGW_ALIASES "${CMAKE_BINARY_DIR}/mingw-aliases")
foreach(library Crypt32 Secur32)
    string(TOLOWER ${library} lower)
    file(MAKE_DIRECTORY "${TARVIK_MINGW_ALIASES}/lib")
    file(CREATE_LINK "/usr/${TARVIK_MINGW_TRIPLE}/lib/lib${lower}.a" "${TARVIK_MINGW_ALIASES}/lib/lib${library}.a"
         SYMBOLIC)
endforeach()
list(APPEND CMAKE_FIND_ROOT_PATH "${TARVIK_MINGW_ALIASES}")
