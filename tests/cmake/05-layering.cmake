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
