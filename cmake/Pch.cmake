# Precompiled headers: the Qt, coroutine and JSON headers nearly every file parses are compiled
# once per build for libraries, once for executables (the two differ in -fPIC/-fPIE, which a
# precompiled header must match) and once for the test programs (-O0), and every target that
# links Qt reuses them. A header that does
# not fit a file's flags is simply parsed again by the compiler, so a mismatch costs time, never
# correctness.

# Named as system headers, not through a file of ours: the generated header then holds no path of
# the checkout, so a clone in another folder builds the same precompiled header and the compiler
# cache hits on it and on every file that uses it.
set(_TM_PCH_HEADERS
  <QByteArray>
  <QCoreApplication>
  <QDateTime>
  <QDebug>
  <QDir>
  <QElapsedTimer>
  <QFile>
  <QFileInfo>
  <QHash>
  <QList>
  <QMap>
  <QObject>
  <QPointer>
  <QRegularExpression>
  <QSet>
  <QString>
  <QStringList>
  <QTimer>
  <QUrl>
  <QVariant>
  <qcoro/qcorosignal.h>
  <qcoro/qcorotask.h>
  <qcoro/qcorotimer.h>
  <nlohmann/json.hpp>
  <algorithm>
  <chrono>
  <functional>
  <map>
  <memory>
  <optional>
  <string>
  <variant>
  <vector>)

# Whether a target reaches Qt through its own libraries; memoised in global properties.
function(_tm_pch_links_qt target property out)
  get_property(_known GLOBAL PROPERTY _TM_PCH_QT_${target} SET)
  if(_known)
    get_property(_answer GLOBAL PROPERTY _TM_PCH_QT_${target})
    set(${out} ${_answer} PARENT_SCOPE)
    return()
  endif()
  set_property(GLOBAL PROPERTY _TM_PCH_QT_${target} FALSE)
  set(_answer FALSE)
  get_target_property(_libs ${target} ${property})
  if(_libs)
    foreach(_lib IN LISTS _libs)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" _lib "${_lib}")
      if(_lib MATCHES "^(Qt6::|QCoro6::)")
        set(_answer TRUE)
        break()
      endif()
      if(TARGET ${_lib})
        get_target_property(_imported ${_lib} IMPORTED)
        get_target_property(_aliased ${_lib} ALIASED_TARGET)
        if(_aliased)
          set(_lib ${_aliased})
        endif()
        if(NOT _imported)
          _tm_pch_links_qt(${_lib} INTERFACE_LINK_LIBRARIES _dep)
          if(_dep)
            set(_answer TRUE)
            break()
          endif()
        endif()
      endif()
    endforeach()
  endif()
  set_property(GLOBAL PROPERTY _TM_PCH_QT_${target} ${_answer})
  set(${out} ${_answer} PARENT_SCOPE)
endfunction()

function(tm_apply_precompiled_headers)
  # The compiler cache refuses a precompiled header unless told which differences to accept.
  set(_launcher)
  if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
    set(_launcher ${CMAKE_COMMAND} -E env
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      ${CMAKE_CXX_COMPILER_LAUNCHER})
  endif()

  add_library(tm_pch_library STATIC ${CMAKE_SOURCE_DIR}/cmake/pch/Carrier.cpp)
  add_executable(tm_pch_executable ${CMAKE_SOURCE_DIR}/cmake/pch/Carrier.cpp)
  # The test programs are compiled at -O0 (tests/CMakeLists.txt), and a header precompiled with
  # optimisation does not fit them (__OPTIMIZE__ differs): they get one of their own.
  add_executable(tm_pch_test ${CMAKE_SOURCE_DIR}/cmake/pch/Carrier.cpp)
  target_compile_options(tm_pch_test PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-O0>)
  foreach(_carrier tm_pch_library tm_pch_executable tm_pch_test)
    target_link_libraries(${_carrier} PRIVATE Qt6::Core QCoro6::Core nlohmann_json::nlohmann_json)
    set_target_properties(${_carrier} PROPERTIES AUTOMOC OFF POSITION_INDEPENDENT_CODE ON)
    if(_launcher)
      set_target_properties(${_carrier} PROPERTIES CXX_COMPILER_LAUNCHER "${_launcher}")
    endif()
    target_precompile_headers(${_carrier} PRIVATE ${_TM_PCH_HEADERS})
  endforeach()

  tm_targets_below(${CMAKE_SOURCE_DIR} _all)
  foreach(_target IN LISTS _all)
    if(_target MATCHES "^tm_pch_")
      continue()
    endif()
    get_target_property(_type ${_target} TYPE)
    get_target_property(_own ${_target} PRECOMPILE_HEADERS)
    get_target_property(_reuse ${_target} PRECOMPILE_HEADERS_REUSE_FROM)
    get_target_property(_visibility ${_target} CXX_VISIBILITY_PRESET)
    if(_own OR _reuse OR _visibility)
      continue()
    endif()
    get_target_property(_dir ${_target} SOURCE_DIR)
    string(FIND "${_dir}/" "${CMAKE_SOURCE_DIR}/tests/" _in_tests)
    if(_type STREQUAL "EXECUTABLE" AND _in_tests EQUAL 0)
      set(_carrier tm_pch_test)
    elseif(_type STREQUAL "EXECUTABLE")
      set(_carrier tm_pch_executable)
    elseif(_type MATCHES "^(STATIC|SHARED|MODULE|OBJECT)_LIBRARY$")
      set(_carrier tm_pch_library)
    else()
      continue()
    endif()
    _tm_pch_links_qt(${_target} LINK_LIBRARIES _qt)
    if(_qt)
      set_target_properties(${_target} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM ${_carrier})
      add_dependencies(${_target} ${_carrier})
      if(_launcher)
        set_target_properties(${_target} PROPERTIES CXX_COMPILER_LAUNCHER "${_launcher}")
      endif()
    endif()
  endforeach()
endfunction()
