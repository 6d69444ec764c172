# Qt's Core headers cost about two seconds of parsing in every file that
# includes one of them, more than most of our files take to compile. They are
# parsed once per build tree into a precompiled header that every target of
# ours built with Qt loads instead; all are compiled alike (-fPIC, one set of
# flags per build). A file still includes what it uses.
option(VEK_PRECOMPILE_HEADERS "Share precompiled headers of Qt per build tree" ON)

set(VEK_PRECOMPILED_HEADERS
  <QByteArray> <QCoreApplication> <QDebug> <QDir> <QElapsedTimer> <QFile> <QList> <QMap>
  <QMutex> <QObject> <QProcess> <QString> <QStringList> <QTemporaryDir> <QThread> <QTimer>
  <algorithm> <array> <atomic> <chrono> <condition_variable> <cstdint> <functional> <memory>
  <mutex> <optional> <string> <thread> <vector>)

# vek_add_pch_host(<name> [HEADERS ...] [LIBS ...]): a library that only
# compiles the precompiled header, of VEK_PRECOMPILED_HEADERS and HEADERS,
# with the flags of the directory it is made in and those of LIBS.
function(vek_add_pch_host name)
  cmake_parse_arguments(H "" "" "HEADERS;LIBS" ${ARGN})
  add_library(${name} STATIC ${PROJECT_SOURCE_DIR}/cmake/pch/PchHost.cpp)
  set_target_properties(${name} PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
  target_link_libraries(${name} PRIVATE Qt6::Core ${H_LIBS})
  target_compile_options(${name} PRIVATE -pthread)
  target_precompile_headers(${name} PRIVATE ${VEK_PRECOMPILED_HEADERS} ${H_HEADERS})
endfunction()

# vek_qt_modules(<target> <out>): the Qt modules whose headers and macros
# (QT_<MODULE>_LIB) <target> compiles with, through the targets it links.
function(vek_qt_modules target out)
  set(modules)
  set(seen)
  get_target_property(pending ${target} LINK_LIBRARIES)
  while(pending)
    list(POP_FRONT pending lib)
    # Link-only items bring no compile flags.
    if(lib MATCHES "^\\$<LINK_ONLY:" OR lib IN_LIST seen OR NOT TARGET ${lib})
      continue()
    endif()
    list(APPEND seen ${lib})
    if(lib MATCHES "^Qt6::(.+)$")
      list(APPEND modules ${CMAKE_MATCH_1})
      continue()
    endif()
    get_target_property(more ${lib} INTERFACE_LINK_LIBRARIES)
    if(more)
      list(APPEND pending ${more})
    endif()
  endwhile()
  set(${out} ${modules} PARENT_SCOPE)
endfunction()

# vek_use_precompiled_headers(<dir> <host> [<test host>]): every target
# defined under <dir> that is built with Qt reuses the header of <host>; with
# <test host>, those built with QtTest and none of QtGui, QtWidgets and
# QtNetwork (whose macros change what QtTest declares) reuse that one. Targets compiled with
# options of their own (the libFuzzer executables) and those that already
# reuse one keep theirs.
function(vek_use_precompiled_headers dir host)
  set(test_host ${ARGV2})
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(options ${target} COMPILE_OPTIONS)
    get_target_property(reuse ${target} PRECOMPILE_HEADERS_REUSE_FROM)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY)$"
       OR reuse OR options MATCHES "-fsanitize=fuzzer")
      continue()
    endif()
    get_target_property(pch ${target} PRECOMPILE_HEADERS)
    vek_qt_modules(${target} modules)
    if(pch OR NOT modules)
      continue()
    endif()
    # Most of ours compile with the thread library's -pthread (through
    # vek_platform), and clang loads a header only into files compiled alike.
    target_compile_options(${target} PRIVATE -pthread)
    if(test_host AND "Test" IN_LIST modules AND NOT "Gui" IN_LIST modules
       AND NOT "Widgets" IN_LIST modules AND NOT "Network" IN_LIST modules)
      target_precompile_headers(${target} REUSE_FROM ${test_host})
    else()
      target_precompile_headers(${target} REUSE_FROM ${host})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    vek_use_precompiled_headers(${subdir} ${host} ${test_host})
  endforeach()
endfunction()
