# Run as a test: cmake -DSOURCE_DIR=<tree> -P TarvikLayers.cmake
cmake_minimum_required(VERSION 3.16)
# The layers, lowest first. A file includes from its own layer and the ones
# below it, never from above.
set(layers platform core archive engine ui app)

# The archive layer reads: of the platform it may use only these, and it
# opens nothing for writing.
set(archive_platform_headers utf8locale.h processresources.h)
set(archive_writing_facilities
    "#include <(QSaveFile|QTemporaryFile|QTemporaryDir|QDir|QDirIterator|QLockFile|QFileSystemWatcher|fstream)>"
    "QIODevice::(WriteOnly|ReadWrite|Append|Truncate)"
    "[^a-z_](fopen|creat|mkstemp|unlink|rename|truncate|ftruncate)[ ]*\\(")

# Only platform/ asks which OS it runs on: everything else builds unchanged
# for each OS.
set(os_neutral_folders core archive engine ui app tools tests bench fuzz res launcher)
set(os_test "^[ ]*#[ ]*(if|ifdef|ifndef|elif).*(Q_OS_[A-Z0-9_]+|__linux__|__linux|__unix__|__unix|__APPLE__|_WIN32|_WIN64|__MINGW32__|__MINGW64__|_MSC_VER|__CYGWIN__)")

set(faults "")

function(check_file layer rank file)
    file(STRINGS ${file} includes REGEX "^[ ]*#[ ]*include[ ]*\"[a-z]+/")
    foreach(line IN LISTS includes)
        string(REGEX REPLACE "^[^\"]*\"([a-z]+)/([^\"]*)\".*$" "\\1" folder "${line}")
        string(REGEX REPLACE "^[^\"]*\"([a-z]+)/([^\"]*)\".*$" "\\2" header "${line}")
        list(FIND layers ${folder} included)
        if(included GREATER rank)
            list(APPEND faults "${file}: ${layer} includes ${folder}/${header} from a layer above it")
        elseif(layer STREQUAL "archive" AND folder STREQUAL "platform"
               AND NOT header IN_LIST archive_platform_headers)
            list(APPEND faults "${file}: archive includes platform/${header}, which it may not use")
        endif()
    endforeach()
    if(layer STREQUAL "archive")
        file(READ ${file} text)
        foreach(pattern IN LISTS archive_writing_facilities)
            if(text MATCHES "${pattern}")
                list(APPEND faults "${file}: archive writes (${CMAKE_MATCH_0})")
            endif()
        endforeach()
    endif()
    set(faults ${faults} PARENT_SCOPE)
endfunction()

function(check_os_neutral file)
    file(STRINGS ${file} lines REGEX "${os_test}")
    foreach(line IN LISTS lines)
        string(REGEX MATCH "${os_test}" found "${line}")
        list(APPEND faults "${file}: asks which OS runs (${CMAKE_MATCH_2}) outside platform/")
    endforeach()
    set(faults ${faults} PARENT_SCOPE)
endfunction()

set(rank 0)
foreach(layer IN LISTS layers)
    file(GLOB_RECURSE sources ${SOURCE_DIR}/${layer}/*.h ${SOURCE_DIR}/${layer}/*.cpp)
    if(NOT sources)
        list(APPEND faults "${layer}/ holds no sources")
    endif()
    foreach(file IN LISTS sources)
        check_file(${layer} ${rank} ${file})
    endforeach()
    math(EXPR rank "${rank} + 1")
endforeach()

foreach(folder IN LISTS os_neutral_folders)
    file(GLOB_RECURSE sources ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.cpp ${SOURCE_DIR}/${folder}/*.c)
    foreach(file IN LISTS sources)
        check_os_neutral(${file})
    endforeach()
endforeach()

if(faults)
    list(JOIN faults "\n" text)
    message(FATAL_ERROR "${text}")
endif()
