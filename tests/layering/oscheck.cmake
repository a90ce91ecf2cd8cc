# Run as a test: cmake -DCHECK=<TarvikLayers.cmake> -DWORK_DIR=<dir> -P oscheck.cmake
# Gives the layering check small trees, each a clean one plus one line, and
# expects it to refuse exactly those that ask which OS runs outside platform/.
cmake_minimum_required(VERSION 3.16)

# file | line | refused or accepted
set(cases
    "core/probe.cpp|#ifdef Q_OS_WIN|refused"
    "engine/probe.h|#if defined(__linux__) && 1|refused"
    "app/probe.cpp|#  elif _WIN32|refused"
    "ui/probe.cpp|#ifndef Q_OS_LINUX|refused"
    "tests/probe.cpp|#if defined(Q_OS_UNIX)|refused"
    "launcher/probe.c|#ifdef __unix__|refused"
    "platform/linux/probe.cpp|#ifdef __linux__|accepted"
    "platform/windows/probe.cpp|#ifdef _WIN64|accepted"
    "core/probe.cpp|#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)|accepted"
    "core/probe.cpp|// Q_OS_WIN is never asked here|accepted")

set(failures "")
set(index 0)
foreach(case IN LISTS cases)
    string(REPLACE "|" ";" fields "${case}")
    list(GET fields 0 path)
    list(GET fields 1 line)
    list(GET fields 2 expected)
    set(tree ${WORK_DIR}/${index})
    file(REMOVE_RECURSE ${tree})
    foreach(layer platform core archive engine ui app)
        file(WRITE ${tree}/${layer}/clean.h "#pragma once\n")
    endforeach()
    file(WRITE ${tree}/${path} "${line}\n#endif\n")
    execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${tree} -P ${CHECK}
                    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(expected STREQUAL "refused" AND (result EQUAL 0 OR NOT output MATCHES "/${path}:"))
        list(APPEND failures "not refused: ${path}: ${line}")
    elseif(expected STREQUAL "accepted" AND NOT result EQUAL 0)
        list(APPEND failures "refused: ${path}: ${line}\n${output}")
    endif()
    math(EXPR index "${index} + 1")
endforeach()

if(failures)
    list(JOIN failures "\n" text)
    message(FATAL_ERROR "${text}")
endif()
