# Cross-build for 32-bit Windows, against the i686 prefix:
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake -DTARVIK_WINDOWS_PREFIX=<cache>/prefix
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
