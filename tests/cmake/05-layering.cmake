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

# The program's libraries link downwards only: the link graph is written here (every library of
# the program's folders with its direct links among them) and checked by tests/layering/
# CheckLinks.cmake. The probes add one link that points up and must make the check fail.
function(_tm_layering_collect dir out)
  get_property(_targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(_subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(_sub IN LISTS _subdirs)
    _tm_layering_collect(${_sub} _more)
    list(APPEND _targets ${_more})
  endforeach()
  set(${out} ${_targets} PARENT_SCOPE)
endfunction()

set(_nodes)
get_property(_topDirs DIRECTORY ${CMAKE_SOURCE_DIR} PROPERTY SUBDIRECTORIES)
foreach(_dir IN LISTS _topDirs)
  get_filename_component(_name ${_dir} NAME)
  if(_name MATCHES "^(platform|core|ambrel|src|runner|tessary)$")
    _tm_layering_collect(${_dir} _found)
    foreach(_target IN LISTS _found)
      get_target_property(_type ${_target} TYPE)
      if(_type MATCHES "^(STATIC|SHARED|OBJECT|MODULE|INTERFACE)_LIBRARY$")
        list(APPEND _nodes ${_target})
      endif()
    endforeach()
  endif()
endforeach()
set(_graph "# Written by tests/cmake/05-layering.cmake.\nset(NODES \"${_nodes}\")\n")
foreach(_target IN LISTS _nodes)
  get_target_property(_type ${_target} TYPE)
  if(_type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(_links ${_target} INTERFACE_LINK_LIBRARIES)
  else()
    get_target_property(_links ${_target} LINK_LIBRARIES)
  endif()
  set(_down)
  foreach(_link IN LISTS _links)
    if(_link IN_LIST _nodes AND NOT _link IN_LIST _down)
      list(APPEND _down ${_link})
    endif()
  endforeach()
  string(APPEND _graph "set(LINKS_${_target} \"${_down}\")\n")
endforeach()
get_property(_services GLOBAL PROPERTY TM_SERVICE_LIBRARIES)
string(APPEND _graph "set(SERVICES \"${_services}\")\n")
# Beyond the rules for every library: neither the history, nor sign-in, nor fill needs messaging.
string(APPEND _graph "set(FORBIDDEN \"tm_activity>tm_messaging;tm_signin>tm_messaging;tm_fill>tm_messaging\")\n")
set(_graphFile ${CMAKE_CURRENT_BINARY_DIR}/layering/links.cmake)
file(WRITE ${_graphFile} "${_graph}")

set(_check ${CMAKE_COMMAND} -DGRAPH=${_graphFile} -P ${CMAKE_SOURCE_DIR}/tests/layering/CheckLinks.cmake)
add_test(NAME layering.links_point_down COMMAND ${_check})
set_tests_properties(layering.links_point_down PROPERTIES TIMEOUT 60)
# name | link added | what the check must say
set(_probes
  "keys_and_bindings_link_each_other|ambrel_bindings>ambrel_keys|libraries link each other: ambrel_[a-z]+ -> ambrel_[a-z]+ -> ambrel_[a-z]+")
if(TM_UI)
  list(APPEND _probes
    "service_links_shell|tm_activity>tm_shell|service tm_activity links tm_shell: tm_activity -> tm_shell"
    "service_reaches_shell_through_another|tm_settings>tm_shell|service tm_lock links tm_shell: tm_lock -> tm_settings -> tm_shell"
    "fill_reaches_messaging|tm_fill>tm_peers|tm_fill reaches tm_messaging: tm_fill -> tm_peers -> tm_messaging")
endif()
foreach(_row IN LISTS _probes)
  string(REPLACE "|" ";" _cols "${_row}")
  list(GET _cols 0 _name)
  list(GET _cols 1 _extra)
  list(GET _cols 2 _expect)
  add_test(NAME layering.probe_${_name} COMMAND ${CMAKE_COMMAND} -DGRAPH=${_graphFile} -DEXTRA=${_extra}
    -P ${CMAKE_SOURCE_DIR}/tests/layering/CheckLinks.cmake)
  set_tests_properties(layering.probe_${_name} PROPERTIES TIMEOUT 60 PASS_REGULAR_EXPRESSION "${_expect}")
endforeach()
