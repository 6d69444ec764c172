# Runs one shard of a Qt test program: its test rows (function and data tag)
# dealt out in turn to SHARDS shards, so ctest -j runs the shards side by side
# and a new function or row lands in some shard without being named here.
#   cmake -DEXE=<program> -DSHARD=<1..SHARDS> -DSHARDS=<n>
#         [-DFUNCTIONS=<f;...>] [-DEXCLUDE=<f;...>] [-DEMULATOR=<runner>] -P RunTestShard.cmake
# FUNCTIONS keeps only those functions, EXCLUDE leaves those out (names separated by commas).
# EMULATOR runs the program where it cannot run itself (a cross build's
# CMAKE_CROSSCOMPILING_EMULATOR, Wine for Windows programs).
cmake_minimum_required(VERSION 3.22)

foreach(var EXE SHARD SHARDS)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "RunTestShard: ${var} not set")
  endif()
endforeach()

foreach(var FUNCTIONS EXCLUDE)
  if(DEFINED ${var})
    string(REPLACE "," ";" ${var} "${${var}}")
  endif()
endforeach()

set(run)
if(EMULATOR)
  string(REPLACE "," ";" run "${EMULATOR}")
endif()

execute_process(COMMAND ${run} "${EXE}" -datatags
  OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "RunTestShard: ${EXE} -datatags failed (${rc})")
endif()

# Each line: "<Class> <function>" or "<Class> <function> <data tag>"; a tag may
# hold spaces, each row becomes one argument "function:tag".
if(listing MATCHES ";")
  message(FATAL_ERROR "RunTestShard: a data tag of ${EXE} holds ';', which a CMake list cannot carry")
endif()
# Windows programs end their lines with CRLF.
string(REPLACE "\r" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(rows)
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^[^ ]+ ([^ ]+)( (.*))?$")
    continue()
  endif()
  set(function "${CMAKE_MATCH_1}")
  set(tag "${CMAKE_MATCH_3}")
  if(DEFINED FUNCTIONS AND NOT function IN_LIST FUNCTIONS)
    continue()
  endif()
  if(DEFINED EXCLUDE AND function IN_LIST EXCLUDE)
    continue()
  endif()
  if(tag STREQUAL "")
    list(APPEND rows "${function}")
  else()
    list(APPEND rows "${function}:${tag}")
  endif()
endforeach()

set(mine)
set(index 0)
foreach(row IN LISTS rows)
  math(EXPR turn "${index} % ${SHARDS} + 1")
  if(turn EQUAL SHARD)
    list(APPEND mine "${row}")
  endif()
  math(EXPR index "${index} + 1")
endforeach()
if(NOT mine)
  message(FATAL_ERROR "RunTestShard: shard ${SHARD} of ${SHARDS} of ${EXE} has no rows")
endif()

execute_process(COMMAND ${run} "${EXE}" ${mine} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "RunTestShard: ${EXE} shard ${SHARD} of ${SHARDS} failed (${rc})")
endif()
