# Checks the link graph of the program's libraries, as tests/cmake/05-layering.cmake wrote it at
# configure time (GRAPH), against the includes of their files as they are now:
#  - every library has a layer (LAYERS below) and links none of a higher layer;
#  - screens link another area's screens only where SIDEWAYS allows it, the kit always;
#  - no screens link the core's bindings (CORE_BINDINGS): they reach the core through services;
#  - nothing below the shell screens reaches tm_shell, the main window's own service;
#  - no library in a pair of FORBIDDEN reaches the other, and no library reaches itself;
#  - every include of another library's header is covered by a direct link (or INCLUDES_ALLOWED),
#    and every link is used by an include (but those of AGGREGATES, which take in everything).
# EXTRA ("from>to;...") adds links and EXTRA_INCLUDES ("file>header;...") includes before the
# check, as a probe of the check itself does. Run with cmake -P; fails with every fault.
cmake_minimum_required(VERSION 3.20)
include(${GRAPH})

# Which library is in which layer, lowest first; a library takes the first row its name matches.
set(LAYER_ORDER "platform;base;ambrel;services;screens;shell screens;app")
set(LAYERS
  "app: ^(App|tm_app|runner_host|runner_main)$"
  "shell screens: ^tm_shell_ui$"
  "screens: ^(tm_ui|tm_[a-z]+_ui)$"
  "base: ^tm_base$"
  "services: ^tm_[a-z]+(_flows)?$"
  "ambrel: ^ambrel_"
  # Self-update's formats, transports and controller know no service.
  "base: ^tessary_"
  "platform: ^platform_")
# The core's functions: a screen calls them only through its area's services, so no screen
# library links them.
set(CORE_BINDINGS "ambrel_bindings")
# Links between the screens of two areas (the kit excepted) that are allowed: the settings
# screens hold the pages of other areas, and the backup pages open from settings.
set(SIDEWAYS
  "tm_settings_ui>tm_lock_ui;tm_settings_ui>tm_signin_ui;tm_settings_ui>tm_identity_ui"
  "tm_backup_ui>tm_settings_ui")
set(FORBIDDEN "tm_activity>tm_messaging;tm_signin>tm_messaging;tm_fill>tm_messaging")
# Libraries that take in the whole program: their links need no include.
set(AGGREGATES "App")
# Includes of a library not linked directly ("from>owner"): the core shares the header-only
# descriptor wrapper of platform/posix but links nothing with Qt; the host takes the parts it
# names from App at link time, so that each process-wide instance exists once.
set(INCLUDES_ALLOWED
  "ambrel_core>platform_base"
  "runner_host>platform_base;runner_host>platform_securekey;runner_host>ambrel_keys;runner_host>tessary_native"
  "runner_main>platform_base;runner_main>platform_selfupdate_native")
# Owners of the header-only files in folders that several libraries share (a folder or a file).
set(FOLDER_OWNERS
  "platform>platform_base;platform/posix>platform_base;platform/bridge>platform_bridge_abi"
  "platform/bridge/Entrypoint.h>platform_bridge_qt")

foreach(_edge IN LISTS EXTRA)
  string(REPLACE ">" ";" _pair "${_edge}")
  list(GET _pair 0 _from)
  list(GET _pair 1 _to)
  list(APPEND LINKS_${_from} ${_to})
endforeach()
foreach(_extra IN LISTS EXTRA_INCLUDES)
  string(REPLACE ">" ";" _pair "${_extra}")
  list(GET _pair 0 _file)
  list(GET _pair 1 _header)
  list(APPEND EXTRA_INCLUDES_${_file} "#include \"${_header}\"")
endforeach()

set(_faults)

# Layers.
foreach(_lib IN LISTS NODES)
  foreach(_row IN LISTS LAYERS)
    string(FIND "${_row}" ": " _at)
    string(SUBSTRING "${_row}" 0 ${_at} _layer)
    math(EXPR _at "${_at} + 2")
    string(SUBSTRING "${_row}" ${_at} -1 _pattern)
    if(_lib MATCHES "${_pattern}")
      set(LAYER_${_lib} "${_layer}")
      list(FIND LAYER_ORDER "${_layer}" RANK_${_lib})
      break()
    endif()
  endforeach()
  if(NOT DEFINED LAYER_${_lib})
    list(APPEND _faults "no layer: ${_lib} matches no row of the layer table")
  endif()
endforeach()
foreach(_lib IN LISTS NODES)
  foreach(_to IN LISTS LINKS_${_lib})
    if(DEFINED RANK_${_lib} AND DEFINED RANK_${_to})
      if(RANK_${_to} GREATER RANK_${_lib})
        list(APPEND _faults
          "link points up: ${_lib} (${LAYER_${_lib}}) links ${_to} (${LAYER_${_to}})")
      elseif(LAYER_${_lib} STREQUAL "screens" AND LAYER_${_to} STREQUAL "screens"
             AND NOT _to STREQUAL "tm_ui" AND NOT "${_lib}>${_to}" IN_LIST SIDEWAYS)
        list(APPEND _faults "link points sideways: ${_lib} links ${_to}, another area's screens")
      endif()
    endif()
  endforeach()
endforeach()

foreach(_lib IN LISTS NODES)
  if(LAYER_${_lib} MATCHES "screens$")
    foreach(_to IN LISTS CORE_BINDINGS)
      if(_to IN_LIST LINKS_${_lib})
        list(APPEND _faults "screens link the core: ${_lib} links ${_to}; call it through a service")
      endif()
    endforeach()
  endif()
endforeach()

# The shortest chain of links from `from` to `to` ("a -> b -> c"), or empty. Starts at the
# direct links of `from`, so from == to finds a cycle through it.
function(link_path from to out)
  set(_queue)
  set(_seen)
  foreach(_n IN LISTS LINKS_${from})
    if(NOT _n IN_LIST _seen)
      list(APPEND _seen ${_n})
      list(APPEND _queue ${_n})
      set(_via_${_n} ${from})
    endif()
  endforeach()
  while(_queue)
    list(POP_FRONT _queue _n)
    if(_n STREQUAL to)
      set(_path ${_n})
      set(_c ${_n})
      while(TRUE)
        set(_c ${_via_${_c}})
        list(PREPEND _path ${_c})
        if(_c STREQUAL from)
          break()
        endif()
      endwhile()
      list(JOIN _path " -> " _text)
      set(${out} "${_text}" PARENT_SCOPE)
      return()
    endif()
    foreach(_m IN LISTS LINKS_${_n})
      if(NOT _m IN_LIST _seen)
        list(APPEND _seen ${_m})
        list(APPEND _queue ${_m})
        set(_via_${_m} ${_n})
      endif()
    endforeach()
  endwhile()
  set(${out} "" PARENT_SCOPE)
endfunction()

list(FIND LAYER_ORDER "shell screens" _shellRank)
foreach(_lib IN LISTS NODES)
  if(DEFINED RANK_${_lib} AND RANK_${_lib} LESS _shellRank AND NOT _lib STREQUAL "tm_shell")
    link_path(${_lib} tm_shell _path)
    if(_path)
      list(APPEND _faults "${_lib} reaches tm_shell, which only the shell screens and the app use: ${_path}")
    endif()
  endif()
endforeach()
foreach(_rule IN LISTS FORBIDDEN)
  string(REPLACE ">" ";" _pair "${_rule}")
  list(GET _pair 0 _from)
  list(GET _pair 1 _to)
  link_path(${_from} ${_to} _path)
  if(_path)
    list(APPEND _faults "${_from} reaches ${_to}: ${_path}")
  endif()
endforeach()
set(_inCycle)
foreach(_lib IN LISTS NODES)
  # One report per cycle: its other members are not reported again.
  if(NOT _lib IN_LIST _inCycle)
    link_path(${_lib} ${_lib} _path)
    if(_path)
      list(APPEND _faults "libraries link each other: ${_path}")
      string(REPLACE " -> " ";" _members "${_path}")
      list(APPEND _inCycle ${_members})
    endif()
  endif()
endforeach()

# Who owns a file (paths relative to SOURCE_ROOT): the library that lists it, or a source of
# the same name; a header of its own, the one library with sources in its folder (or above it).
foreach(_lib IN LISTS NODES)
  foreach(_file IN LISTS SOURCES_${_lib})
    set(OWNER_${_file} ${_lib})
    string(REGEX REPLACE "\\.[^./]+$" "" _stem "${_file}")
    set(STEM_${_stem} ${_lib})
    get_filename_component(_dir "${_file}" DIRECTORY)
    if(NOT DEFINED FOLDER_${_dir})
      set(FOLDER_${_dir} ${_lib})
    elseif(NOT FOLDER_${_dir} STREQUAL _lib)
      set(FOLDER_${_dir} "")
    endif()
  endforeach()
endforeach()
foreach(_row IN LISTS FOLDER_OWNERS)
  string(REPLACE ">" ";" _pair "${_row}")
  list(GET _pair 0 _dir)
  list(GET _pair 1 FOLDER_${_dir})
endforeach()
function(file_owner file out)
  if(DEFINED FOLDER_${file})
    set(${out} ${FOLDER_${file}} PARENT_SCOPE)
    return()
  endif()
  if(DEFINED OWNER_${file})
    set(${out} ${OWNER_${file}} PARENT_SCOPE)
    return()
  endif()
  string(REGEX REPLACE "\\.[^./]+$" "" _stem "${file}")
  if(DEFINED STEM_${_stem})
    set(${out} ${STEM_${_stem}} PARENT_SCOPE)
    return()
  endif()
  get_filename_component(_dir "${file}" DIRECTORY)
  while(NOT _dir STREQUAL "")
    if(DEFINED FOLDER_${_dir})
      set(${out} "${FOLDER_${_dir}}" PARENT_SCOPE)
      return()
    endif()
    get_filename_component(_dir "${_dir}" DIRECTORY)
  endwhile()
  set(${out} "" PARENT_SCOPE)
endfunction()

# The files each library is made of: its sources and the headers it owns, found in the top
# folders its sources are in.
set(_headerRoots)
foreach(_lib IN LISTS NODES)
  foreach(_file IN LISTS SOURCES_${_lib})
    string(REGEX REPLACE "/.*$" "" _top "${_file}")
    list(APPEND _headerRoots "${SOURCE_ROOT}/${_top}/*.h" "${SOURCE_ROOT}/${_top}/*.def")
  endforeach()
endforeach()
list(REMOVE_DUPLICATES _headerRoots)
file(GLOB_RECURSE _headers RELATIVE ${SOURCE_ROOT} ${_headerRoots})
list(REMOVE_DUPLICATES _headers)
foreach(_lib IN LISTS NODES)
  set(FILES_${_lib} ${SOURCES_${_lib}})
endforeach()
foreach(_header IN LISTS _headers)
  if(NOT DEFINED OWNER_${_header})
    file_owner("${_header}" _owner)
    if(_owner)
      set(OWNER_${_header} ${_owner})
      list(APPEND FILES_${_owner} ${_header})
    endif()
  endif()
endforeach()

# Every include of another library's header needs a direct link.
foreach(_lib IN LISTS NODES)
  set(_used)
  foreach(_file IN LISTS FILES_${_lib})
    file(STRINGS "${SOURCE_ROOT}/${_file}" _lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    list(APPEND _lines ${EXTRA_INCLUDES_${_file}})
    get_filename_component(_here "${_file}" DIRECTORY)
    foreach(_line IN LISTS _lines)
      string(REGEX REPLACE "^[^\"]*\"([^\"]+)\".*$" "\\1" _include "${_line}")
      set(_found "")
      foreach(_base IN LISTS _here INCLUDES_${_lib} INCLUDE_ROOTS)
        if(EXISTS "${SOURCE_ROOT}/${_base}/${_include}")
          cmake_path(SET _found NORMALIZE "${_base}/${_include}")
          break()
        endif()
      endforeach()
      # A header made at build time is owned by the library whose folder its path names.
      if(NOT _found AND _include MATCHES "/")
        set(_found "${_include}")
      endif()
      if(_found)
        file_owner("${_found}" _owner)
        if(_owner AND NOT _owner STREQUAL _lib)
          if(NOT _owner IN_LIST _used)
            list(APPEND _used ${_owner})
          endif()
          if(NOT _owner IN_LIST LINKS_${_lib} AND NOT "${_lib}>${_owner}" IN_LIST INCLUDES_ALLOWED)
            list(APPEND _faults
              "include without a link: ${_file} includes \"${_include}\" of ${_owner}, which ${_lib} does not link")
          endif()
        endif()
      endif()
    endforeach()
  endforeach()
  if(NOT _lib IN_LIST AGGREGATES)
    foreach(_to IN LISTS LINKS_${_lib})
      if(NOT _to IN_LIST _used)
        list(APPEND _faults "link without an include: ${_lib} links ${_to} and includes none of its headers")
      endif()
    endforeach()
  endif()
endforeach()

list(LENGTH NODES _count)
if(_faults)
  list(JOIN _faults "\n  " _text)
  message(FATAL_ERROR "layering: links and includes that break the layers:\n  ${_text}")
endif()
message(STATUS "layering: ${_count} libraries, every link points down and matches the includes")
