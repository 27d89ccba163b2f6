# The Windows program: one quorvane.exe linked with a static Qt, its
# platform and style plugins, the version block, the icon and a manifest.

# Manifest: common controls 6, per-monitor DPI awareness, long paths.
file(TO_CMAKE_PATH "${CMAKE_CURRENT_SOURCE_DIR}/quorvane.manifest" QV_MANIFESTE)
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/manifeste.rc
  CONTENT "1 24 \"${QV_MANIFESTE}\"\n")
target_sources(quorvane PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/manifeste.rc)
set_property(SOURCE ${CMAKE_CURRENT_BINARY_DIR}/manifeste.rc APPEND PROPERTY
  OBJECT_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/quorvane.manifest)

get_target_property(QV_QT_TYPE Qt6::Core TYPE)
if(NOT QV_QT_TYPE STREQUAL "STATIC_LIBRARY")
  return()
endif()
# A static Qt: only the plugins the program uses, none of the image formats
# (its pictures are BMP, which Qt reads by itself).
set(QV_STYLE_WINDOWS "")
if(TARGET Qt6::QWindowsVistaStylePlugin)
  set(QV_STYLE_WINDOWS Qt6::QWindowsVistaStylePlugin)
endif()
qt_import_plugins(quorvane
  INCLUDE_BY_TYPE platforms Qt6::QWindowsIntegrationPlugin
  INCLUDE_BY_TYPE styles ${QV_STYLE_WINDOWS}
  EXCLUDE_BY_TYPE imageformats)
