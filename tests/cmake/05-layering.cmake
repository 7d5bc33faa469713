# A service library never reaches a widget: for each tm_<area> service target, a probe that
# includes <QWidget> with that target's usage requirements must fail to compile.
if(TM_UI)
  get_property(_services GLOBAL PROPERTY TM_SERVICE_LIBRARIES)
  set(_probe ${CMAKE_CURRENT_BINARY_DIR}/layering/WidgetProbe.cpp)
  file(WRITE ${_probe} "#include <QWidget>\nint main() { return 0; }\n")
  foreach(_lib IN LISTS _services)
    # One compile and nothing else: no link, no moc pass over the probe.
    add_library(layering_${_lib} OBJECT EXCLUDE_FROM_ALL ${_probe})
    set_target_properties(layering_${_lib} PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
    target_link_libraries(layering_${_lib} PRIVATE ${_lib})
    add_test(NAME layering.${_lib}_has_no_widgets
      COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target layering_${_lib})
    set_tests_properties(layering.${_lib}_has_no_widgets PROPERTIES TIMEOUT 120 RESOURCE_LOCK build_tree
      PASS_REGULAR_EXPRESSION "QWidget: No such file")
  endforeach()
endif()

# The program's libraries link downwards only, each link used by an include and each include of
# another library's header covered by a link: the graph is written here (every library of the
# program's folders with its direct links among them, its sources and its include folders) and
# checked by tests/layering/CheckLinks.cmake, which reads the includes when it runs. The probes
# add one link or include that breaks a rule and must make the check fail.
# The folders under the source root among `dirs` (generator expressions and folders outside the
# tree left out), relative to it.
function(_tm_layering_folders dirs out)
  set(_kept)
  foreach(_d IN LISTS dirs)
    string(REGEX REPLACE "^\\$<BUILD_INTERFACE:(.*)>$" "\\1" _d "${_d}")
    if(NOT _d MATCHES "[$<>]" AND IS_ABSOLUTE "${_d}")
      file(RELATIVE_PATH _rel ${CMAKE_SOURCE_DIR} ${_d})
      if(_rel STREQUAL "")
        set(_rel ".")
      endif()
      if(NOT _rel MATCHES "^\\.\\./" AND NOT _rel IN_LIST _kept)
        list(APPEND _kept ${_rel})
      endif()
    endif()
  endforeach()
  set(${out} ${_kept} PARENT_SCOPE)
endfunction()

set(_nodes)
get_property(_topDirs DIRECTORY ${CMAKE_SOURCE_DIR} PROPERTY SUBDIRECTORIES)
foreach(_dir IN LISTS _topDirs)
  get_filename_component(_name ${_dir} NAME)
  if(_name MATCHES "^(platform|core|ambrel|src|runner|tessary)$")
    tm_targets_below(${_dir} _found)
    foreach(_target IN LISTS _found)
      get_target_property(_type ${_target} TYPE)
      # A compile check (TM_COMPILE_CHECK) builds sources of a library once more and links nothing.
      get_target_property(_checkOnly ${_target} TM_COMPILE_CHECK)
      if(_type MATCHES "^(STATIC|SHARED|OBJECT|MODULE|INTERFACE)_LIBRARY$" AND NOT _checkOnly)
        list(APPEND _nodes ${_target})
      endif()
    endforeach()
  endif()
endforeach()
set(_graph "# Written by tests/cmake/05-layering.cmake.\nset(SOURCE_ROOT \"${CMAKE_SOURCE_DIR}\")\nset(NODES \"${_nodes}\")\n")
set(_roots)
foreach(_target IN LISTS _nodes)
  get_target_property(_type ${_target} TYPE)
  get_target_property(_dir ${_target} SOURCE_DIR)
  if(_type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(_links ${_target} INTERFACE_LINK_LIBRARIES)
    set(_sources)
    set(_includes)
  else()
    get_target_property(_links ${_target} LINK_LIBRARIES)
    get_target_property(_sources ${_target} SOURCES)
    get_target_property(_includes ${_target} INCLUDE_DIRECTORIES)
  endif()
  set(_down)
  foreach(_link IN LISTS _links)
    if(_link IN_LIST _nodes AND NOT _link IN_LIST _down)
      list(APPEND _down ${_link})
    endif()
  endforeach()
  set(_files)
  foreach(_source IN LISTS _sources)
    if(NOT _source MATCHES "[$<>]")
      get_filename_component(_abs ${_source} ABSOLUTE BASE_DIR ${_dir})
      file(RELATIVE_PATH _rel ${CMAKE_SOURCE_DIR} ${_abs})
      if(NOT _rel MATCHES "^\\.\\./" AND EXISTS ${_abs})
        list(APPEND _files ${_rel})
      endif()
    endif()
  endforeach()
  _tm_layering_folders("${_includes}" _own)
  get_target_property(_public ${_target} INTERFACE_INCLUDE_DIRECTORIES)
  _tm_layering_folders("${_public}" _exported)
  list(APPEND _roots ${_own} ${_exported})
  string(APPEND _graph "set(LINKS_${_target} \"${_down}\")\nset(SOURCES_${_target} \"${_files}\")\n"
    "set(INCLUDES_${_target} \"${_own}\")\n")
endforeach()
list(REMOVE_DUPLICATES _roots)
string(APPEND _graph "set(INCLUDE_ROOTS \"${_roots}\")\n")
set(_graphFile ${CMAKE_CURRENT_BINARY_DIR}/layering/links.cmake)
file(WRITE ${_graphFile} "${_graph}")

set(_check ${CMAKE_COMMAND} -DGRAPH=${_graphFile} -P ${CMAKE_SOURCE_DIR}/tests/layering/CheckLinks.cmake)
add_test(NAME layering.links_point_down COMMAND ${_check})
set_tests_properties(layering.links_point_down PROPERTIES TIMEOUT 60)
# name | link (from>to) or include (file>header) added | what the check must say
set(_probes
  "keys_and_bindings_link_each_other|ambrel_bindings>ambrel_keys|libraries link each other: ambrel_[a-z]+ -> ambrel_[a-z]+ -> ambrel_[a-z]+")
if(TM_UI)
  list(APPEND _probes
    "http_links_kit|platform_http>tm_ui|link points up: platform_http \\(platform\\) links tm_ui \\(screens\\)"
    "http_links_lock|platform_http>tm_lock|link points up: platform_http \\(platform\\) links tm_lock \\(services\\)"
    "service_links_shell|tm_activity>tm_shell|tm_activity reaches tm_shell, which only the shell screens and the app use: tm_activity -> tm_shell"
    "service_reaches_shell_through_another|tm_settings>tm_shell|tm_lock reaches tm_shell, which only the shell screens and the app use: tm_lock -> tm_settings -> tm_shell"
    "screens_link_shell|tm_messaging_ui>tm_shell|tm_messaging_ui reaches tm_shell, which only the shell screens and the app use: tm_messaging_ui -> tm_shell"
    "screens_link_other_screens|tm_messaging_ui>tm_signin_ui|link points sideways: tm_messaging_ui links tm_signin_ui"
    "link_without_include|tm_messaging_ui>tm_update|link without an include: tm_messaging_ui links tm_update"
    "include_without_link|src/peers/ui/PeerCards.cpp>shell/ui/MainShell.h|include without a link: src/peers/ui/PeerCards.cpp includes \"shell/ui/MainShell.h\" of tm_shell_ui, which tm_peers_ui does not link"
    "fill_reaches_messaging|tm_fill>tm_peers|tm_fill reaches tm_messaging: tm_fill -> tm_peers -> tm_messaging"
    "screens_link_core|tm_peers_ui>ambrel_bindings|screens link the core: tm_peers_ui links ambrel_bindings")
endif()
foreach(_row IN LISTS _probes)
  string(REPLACE "|" ";" _cols "${_row}")
  list(GET _cols 0 _name)
  list(GET _cols 1 _extra)
  list(GET _cols 2 _expect)
  if(_extra MATCHES "/")
    set(_add -DEXTRA_INCLUDES=${_extra})
  else()
    set(_add -DEXTRA=${_extra})
  endif()
  add_test(NAME layering.probe_${_name} COMMAND ${CMAKE_COMMAND} -DGRAPH=${_graphFile} ${_add}
    -P ${CMAKE_SOURCE_DIR}/tests/layering/CheckLinks.cmake)
  set_tests_properties(layering.probe_${_name} PROPERTIES TIMEOUT 60 PASS_REGULAR_EXPRESSION "${_expect}")
endforeach()
