# The decoders: libarchive and the liblzma it decodes through, as
# Tarvik::LibArchive and Tarvik::LZMA. Given TARVIK_DECODER_PREFIX (./tarvik.sh
# gives the one tools/decoders/build.sh makes) their static libraries come
# from there, so the process holds one liblzma, the pinned one. Otherwise
# (the Windows cross-build, whose prefix holds its own static ones, or a
# build set up by hand) what find_package and pkg-config find is used.
set(TARVIK_DECODER_PREFIX "" CACHE PATH "Prefix holding the static liblzma and libarchive to link")

# The liblzma every build must decode through: the upstream part of the
# version tools/windows/common.sh pins, which tests compare with the one linked.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../tools/windows/common.sh TARVIK_LZMA_VERSION REGEX "^readonly XZ_VERSION=")
string(REGEX REPLACE "^readonly XZ_VERSION=([^-]+)-.*$" "\\1" TARVIK_LZMA_VERSION "${TARVIK_LZMA_VERSION}")

if(TARVIK_DECODER_PREFIX)
    foreach(library liblzma.a libarchive.a)
        if(NOT EXISTS ${TARVIK_DECODER_PREFIX}/lib/${library})
            message(FATAL_ERROR "${TARVIK_DECODER_PREFIX}/lib/${library} is missing: run tools/decoders/build.sh")
        endif()
    endforeach()
    find_package(ZLIB REQUIRED)
    find_package(BZip2 REQUIRED)
    add_library(Tarvik::LZMA STATIC IMPORTED GLOBAL)
    set_target_properties(Tarvik::LZMA PROPERTIES
        IMPORTED_LOCATION ${TARVIK_DECODER_PREFIX}/lib/liblzma.a
        INTERFACE_INCLUDE_DIRECTORIES ${TARVIK_DECODER_PREFIX}/include
        INTERFACE_LINK_LIBRARIES Threads::Threads)
    add_library(Tarvik::LibArchive STATIC IMPORTED GLOBAL)
    set_target_properties(Tarvik::LibArchive PROPERTIES
        IMPORTED_LOCATION ${TARVIK_DECODER_PREFIX}/lib/libarchive.a
        INTERFACE_INCLUDE_DIRECTORIES ${TARVIK_DECODER_PREFIX}/include
        INTERFACE_LINK_LIBRARIES "Tarvik::LZMA;ZLIB::ZLIB;BZip2::BZip2")
else()
    find_package(LibArchive REQUIRED)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(LZMA REQUIRED IMPORTED_TARGET liblzma)
    add_library(Tarvik::LZMA INTERFACE IMPORTED GLOBAL)
    set_target_properties(Tarvik::LZMA PROPERTIES INTERFACE_LINK_LIBRARIES PkgConfig::LZMA)
    add_library(Tarvik::LibArchive INTERFACE IMPORTED GLOBAL)
    set_target_properties(Tarvik::LibArchive PROPERTIES INTERFACE_LINK_LIBRARIES LibArchive::LibArchive)
endif()
