# Icons of the design module: appended to the lists of CMakeLists.txt.
list(APPEND DESIGN_SOURCES IconProvider.hpp IconProvider.cpp)
list(APPEND DESIGN_QML_FILES qml/Icon.qml)
file(GLOB DESIGN_ICON_FILES RELATIVE ${CMAKE_CURRENT_LIST_DIR} CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_LIST_DIR}/icons/*.svg)
list(APPEND DESIGN_RESOURCES ${DESIGN_ICON_FILES})
list(APPEND DESIGN_LIBS Qt6::Svg)
