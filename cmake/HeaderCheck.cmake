# Every header of the project compiles on its own: one generated source per header that includes
# nothing else, compiled with the flags of the target whose sources share the header's folder
# (or the nearest folder above it that has one), warnings as errors. Unity batches and a file's
# earlier includes hide a header that does not include what it uses; these sources do not.

function(_tm_header_check_targets dir out)
  get_property(_targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(_subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(_sub IN LISTS _subdirs)
    _tm_header_check_targets(${_sub} _more)
    list(APPEND _targets ${_more})
  endforeach()
  set(${out} ${_targets} PARENT_SCOPE)
endfunction()

# tm_add_header_check(<folder>… [EXCLUDE <folder>…]): the headers below the given folders of the
# source tree, but for those below the excluded ones.
function(tm_add_header_check)
  cmake_parse_arguments(H "" "" "EXCLUDE" ${ARGN})
  _tm_header_check_targets(${CMAKE_SOURCE_DIR} _all)
  # A header's owner is the first target (in the order CMake made them) with a source beside it
  # that includes it, else the library with sources in its folder, else the first target that
  # includes it by its path or its bare name, else the first target with a source in its folder
  # or the nearest folder above: many test programs share a folder, and only those that include a
  # header give it its definitions and libraries.
  foreach(_target IN LISTS _all)
    get_target_property(_type ${_target} TYPE)
    if(NOT _type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    get_target_property(_sources ${_target} SOURCES)
    get_target_property(_dir ${_target} SOURCE_DIR)
    foreach(_source IN LISTS _sources)
      if(_source MATCHES "\\$<" OR NOT _source MATCHES "\\.(c|cpp|h)$")
        continue()
      endif()
      cmake_path(ABSOLUTE_PATH _source BASE_DIRECTORY ${_dir} NORMALIZE OUTPUT_VARIABLE _path)
      cmake_path(IS_PREFIX CMAKE_BINARY_DIR ${_path} _generated)
      if(_generated OR NOT EXISTS ${_path})
        continue()
      endif()
      cmake_path(GET _path PARENT_PATH _folder)
      string(MAKE_C_IDENTIFIER "${_folder}" _key)
      if(NOT DEFINED _owner_${_key} AND _path MATCHES "\\.(c|cpp)$")
        set(_owner_${_key} ${_target})
      endif()
      if(NOT DEFINED _library_${_key} AND _path MATCHES "\\.(c|cpp)$" AND _type MATCHES "LIBRARY$")
        set(_library_${_key} ${_target})
      endif()
      file(STRINGS ${_path} _includes REGEX "^#include \"[^\"]+\"")
      foreach(_include IN LISTS _includes)
        string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" _name "${_include}")
        string(MAKE_C_IDENTIFIER "${_name}" _name)
        # By the including file's folder and the name as written, resolved below.
        string(MAKE_C_IDENTIFIER "${_folder}" _from)
        if(NOT DEFINED _includer_${_from}__${_name})
          set(_includer_${_from}__${_name} ${_target})
        endif()
        if(NOT DEFINED _includer_any__${_name})
          set(_includer_any__${_name} ${_target})
        endif()
      endforeach()
    endforeach()
  endforeach()

  set(_globs)
  foreach(_top IN LISTS H_UNPARSED_ARGUMENTS)
    list(APPEND _globs ${CMAKE_SOURCE_DIR}/${_top}/*.h)
  endforeach()
  file(GLOB_RECURSE _headers CONFIGURE_DEPENDS ${_globs})
  foreach(_excluded IN LISTS H_EXCLUDE)
    list(FILTER _headers EXCLUDE REGEX "^${CMAKE_SOURCE_DIR}/${_excluded}/")
  endforeach()
  list(SORT _headers)
  set(_owners)
  foreach(_header IN LISTS _headers)
    cmake_path(GET _header PARENT_PATH _folder)
    cmake_path(GET _header FILENAME _bare)
    file(RELATIVE_PATH _relative ${CMAKE_SOURCE_DIR} ${_header})
    string(MAKE_C_IDENTIFIER "${_folder}" _here)
    string(MAKE_C_IDENTIFIER "${_bare}" _bareKey)
    set(_owner)
    # A path that ends in its path from a library root (its path from the source root less
    # leading folders), then its bare name from elsewhere (a test helper in an include folder).
    if(DEFINED _includer_${_here}__${_bareKey})
      set(_owner ${_includer_${_here}__${_bareKey}})
    elseif(DEFINED _library_${_here})
      set(_owner ${_library_${_here}})
    else()
      set(_tail ${_relative})
      while(NOT _owner AND _tail MATCHES "/")
        string(MAKE_C_IDENTIFIER "${_tail}" _tailKey)
        if(DEFINED _includer_any__${_tailKey})
          set(_owner ${_includer_any__${_tailKey}})
        endif()
        string(REGEX REPLACE "^[^/]+/" "" _tail "${_tail}")
      endwhile()
      if(NOT _owner AND DEFINED _includer_any__${_bareKey})
        set(_owner ${_includer_any__${_bareKey}})
      endif()
    endif()
    while(NOT _owner)
      string(MAKE_C_IDENTIFIER "${_folder}" _key)
      if(DEFINED _owner_${_key})
        set(_owner ${_owner_${_key}})
      elseif(_folder STREQUAL CMAKE_SOURCE_DIR)
        message(FATAL_ERROR "No target compiles the sources beside ${_header}")
      else()
        cmake_path(GET _folder PARENT_PATH _folder)
      endif()
    endwhile()
    # Included by its path from the source root, so the generated text names no checkout folder
    # and a clone elsewhere hits the compiler cache.
    set(_generated ${CMAKE_BINARY_DIR}/header-check/${_relative}.cpp)
    file(CONFIGURE OUTPUT ${_generated} CONTENT "#include \"${_relative}\"\n" @ONLY)
    list(APPEND _sources_${_owner} ${_generated})
    list(APPEND _owners ${_owner})
  endforeach()
  list(REMOVE_DUPLICATES _owners)

  # Out of the default target: the test script builds header_check beside the tests, which need
  # none of it. The compile checks (TM_COMPILE_CHECK) go with it.
  add_custom_target(header_check)
  foreach(_target IN LISTS _all)
    get_target_property(_checkOnly ${_target} TM_COMPILE_CHECK)
    if(_checkOnly)
      set_target_properties(${_target} PROPERTIES EXCLUDE_FROM_ALL ON)
      add_dependencies(header_check ${_target})
    endif()
  endforeach()
  foreach(_owner IN LISTS _owners)
    set(_check ${_owner}_header_check)
    add_library(${_check} OBJECT EXCLUDE_FROM_ALL ${_sources_${_owner}})
    target_include_directories(${_check} PRIVATE ${CMAKE_SOURCE_DIR}
      $<TARGET_PROPERTY:${_owner},INCLUDE_DIRECTORIES>)
    target_compile_definitions(${_check} PRIVATE $<TARGET_PROPERTY:${_owner},COMPILE_DEFINITIONS>)
    target_compile_options(${_check} PRIVATE $<TARGET_PROPERTY:${_owner},COMPILE_OPTIONS> -Werror)
    set_target_properties(${_check} PROPERTIES UNITY_BUILD OFF AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
    # Generated headers (the bindings, moc's) exist once the owner's own steps have run.
    add_dependencies(${_check} ${_owner})
    add_dependencies(header_check ${_check})
  endforeach()

  # A test of the build tree, so that it runs beside the other tests instead of before them, at
  # the lowest priority: the tests keep the processor whenever they want it (most wait on
  # processes, sockets and timers) and the check takes what they leave. It holds the build tree's
  # lock, as the layering probes do, so that no two builds run in it at once.
  find_program(TM_NICE nice REQUIRED)
  mark_as_advanced(TM_NICE)
  add_test(NAME build.header_check COMMAND ${TM_NICE} -n 19 ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR}
    --target header_check)
  # COST: started first on a fresh build folder, the longest of the run.
  set_tests_properties(build.header_check PROPERTIES TIMEOUT 3600 COST 1000 RESOURCE_LOCK build_tree)
endfunction()
